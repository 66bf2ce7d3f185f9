/*
 * Turns a tree of PDF objects into file bytes. Indirect objects are numbered by their place in a
 * list that does not own them, and they point at each other through reference objects holding
 * those numbers. A document is built in a fixed order: the catalog first, then the other objects
 * and the pages, then the page tree once all pages are known. Writing has an order too: header,
 * objects, trailer, because the cross-reference table is made from the offsets stored while the
 * objects are written.
 */
#include "formats/pdf/pdfobjects.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/ieexcept.h"
#include "core/iestream.h"

namespace ie {

namespace {

// A count of 0 never reaches the stream, so the data pointer of an empty vector, which may be
// null, is not used.
void WriteBytes(TStream& stream, const void* data, int64_t count) {
    if (count > 0 && stream.Write(data, count) != count) throw EWriteError("Stream write error");
}

// The delimiters of the PDF syntax, which a name may not hold as they are.
bool IsPdfDelimiter(uint8_t c) {
    // strchr also finds the terminating zero of its string, so byte 0 would pass as a delimiter
    // without the second test.
    return std::strchr("()<>[]{}/%#", c) != nullptr && c != 0;
}

// Pads with zeros on the left: 1234 at width 10 gives 0000001234. A number longer than the width
// is not cut.
std::string Padded(int64_t value, int width) {
    std::string s = std::to_string(value);
    if (int(s.size()) < width) s.insert(0, size_t(width) - s.size(), '0');
    return s;
}

}  // namespace

// Works on the digits and exponent of the scientific form. 1234.5 gives digits 12345 and exponent
// 3, so the first 4 digits are the whole part and 5 is the fraction.
std::string PdfNumberText(double value) {
    if (!std::isfinite(value)) return "0";
    char buf[64];
    // One digit before the point and 14 after it make the 15 significant digits.
    std::snprintf(buf, sizeof buf, "%.14e", value);
    const char* p = buf;
    std::string sign;
    if (*p == '-') sign = "-", ++p;
    std::string digits;
    // Keeping only digits drops the decimal separator, whichever character the C locale uses for
    // it.
    for (; *p && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9') digits += *p;
    const int exponent = *p == 'e' ? std::atoi(p + 1) : 0;
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    // A zero loses all its digits above. Returning here, before the sign is used, also turns -0
    // into 0.
    if (digits.empty()) return "0";
    std::string whole, fraction;
    if (exponent >= 0) {
        const size_t n = size_t(exponent) + 1;
        whole = digits.substr(0, std::min(n, digits.size()));
        // Restores zeros that were stripped or lie beyond the digits: 300 has the digit 3 and
        // exponent 2, so two zeros are appended.
        if (whole.size() < n) whole.append(n - whole.size(), '0');
        if (digits.size() > n) fraction = digits.substr(n);
    } else {
        whole = "0";
        // 0.05 has the digit 5 and exponent -2, so one zero goes before the digit.
        fraction = std::string(size_t(-exponent - 1), '0') + digits;
    }
    return sign + whole + (fraction.empty() ? "" : "." + fraction);
}

void TIEPDFObject::Write(TStream& stream) {
    Offset = stream.Position();
    WriteSyntax(stream);
}

void TIEPDFRefObject::WriteSyntax(TStream& stream) {
    WritePDFText(stream, std::to_string(RefNumber) + " " + std::to_string(Generation) + " R");
}

void TIEPDFBooleanObject::WriteSyntax(TStream& stream) {
    WritePDFText(stream, Value ? "true" : "false");
}

void TIEPDFNumericObject::WriteSyntax(TStream& stream) {
    WritePDFText(stream, PdfNumberText(Value));
}

// Every parenthesis is escaped, so unbalanced ones cannot end the string early. A bare carriage
// return would be read back as a line feed, which matters for UTF-16 text, where any byte value
// can occur. Other bytes, zero included, go out unchanged.
void TIEPDFStringObject::WriteSyntax(TStream& stream) {
    std::string s = "(";
    for (char ch : Text) {
        switch (ch) {
            case '\b': s += "\\b"; break;
            case '\t': s += "\\t"; break;
            case '\n': s += "\\n"; break;
            case '\f': s += "\\f"; break;
            case '\r': s += "\\r"; break;
            case '(': s += "\\("; break;
            case ')': s += "\\)"; break;
            case '\\': s += "\\\\"; break;
            default: s += ch; break;
        }
    }
    s += ")";
    WritePDFText(stream, s);
}

void TIEPDFNameObject::WriteSyntax(TStream& stream) {
    // "#" and the delimiters are escaped too: left as they are, they would
    // end the name or start an escape a reader decodes.
    static const char kHex[] = "0123456789ABCDEF";
    std::string s = "/";
    for (char ch : Name) {
        const uint8_t c = uint8_t(ch);
        // The range leaves out the space, control bytes and everything above 126; these are
        // written as # and two hex digits, so "A B" becomes /A#20B.
        if (c >= '!' && c <= '~' && !IsPdfDelimiter(c)) {
            s += ch;
        } else {
            s += '#';
            s += kHex[c >> 4];
            s += kHex[c & 15];
        }
    }
    WritePDFText(stream, s);
}

// An object that is not shared may sit in one container only; in two it would be freed twice.
TIEPDFArrayObject::~TIEPDFArrayObject() {
    for (TIEPDFObject* item : Items)
        if (!item->Shared) delete item;
}

TIEPDFObject* TIEPDFArrayObject::Add(TIEPDFObject* item) {
    Items.push_back(item);
    return item;
}

void TIEPDFArrayObject::WriteSyntax(TStream& stream) {
    WritePDFText(stream, "[");
    for (TIEPDFObject* item : Items) {
        item->Write(stream);
        WritePDFText(stream, " ");
    }
    WritePDFText(stream, "]");
}

TIEPDFDictionaryObject::~TIEPDFDictionaryObject() {
    for (auto& entry : Entries)
        if (!entry.second->Shared) delete entry.second;
}

// Keys are not checked for duplicates: a second entry with the same key is written as well, while
// Find still returns the first. The value must not be null, since writing and freeing both use it.
TIEPDFObject* TIEPDFDictionaryObject::Add(const std::string& key, TIEPDFObject* value) {
    Entries.emplace_back(key, value);
    return value;
}

TIEPDFObject* TIEPDFDictionaryObject::Find(const std::string& key) const {
    for (const auto& entry : Entries)
        if (entry.first == key) return entry.second;
    return nullptr;
}

void TIEPDFDictionaryObject::WriteSyntax(TStream& stream) {
    WritePDFText(stream, "<< ");
    for (auto& entry : Entries) {
        // The key passes through a temporary name object so that it gets the same escapes as any
        // other name.
        TIEPDFNameObject(entry.first).Write(stream);
        WritePDFText(stream, " ");
        entry.second->Write(stream);
        WritePDFText(stream, "\n");
    }
    WritePDFText(stream, ">>");
}

TIEPDFStreamObject::TIEPDFStreamObject() {
    Dictionary.Add("Length", std::make_unique<TIEPDFNumericObject>(0));
}

TIEPDFStreamObject::TIEPDFStreamObject(const void* data, int64_t length) : TIEPDFStreamObject() {
    const auto* b = static_cast<const uint8_t*>(data);
    if (length > 0) Data.assign(b, b + length);
}

void TIEPDFStreamObject::WriteSyntax(TStream& stream) {
    // The length is set at the time of writing, so Data may be filled or replaced at any point
    // before that.
    if (auto* length = dynamic_cast<TIEPDFNumericObject*>(Dictionary.Find("Length")))
        length->Value = double(Data.size());
    Dictionary.Write(stream);
    WritePDFText(stream, "\nstream\n");
    WriteBytes(stream, Data.data(), int64_t(Data.size()));
    // The line feed before endstream is not part of the data and is not counted in Length.
    WritePDFText(stream, "\nendstream");
}

// The number is the list position plus 1, and the cross-reference table relies on it, so the list
// must not be reordered or shortened afterwards.
void AddPDFObject(TIEPDFObjectList& objects, TIEPDFObject* object) {
    objects.push_back(object);
    object->Number = int32_t(objects.size());
}

// Must be the first object added: the trailer names object 1 as the root, and the page tree looks
// for the catalog at the front of the list.
std::unique_ptr<TIEPDFDictionaryObject> CreatePDFCatalog(TIEPDFObjectList& objects) {
    auto catalog = std::make_unique<TIEPDFDictionaryObject>();
    catalog->Add("Type", std::make_unique<TIEPDFNameObject>("Catalog"));
    AddPDFObject(objects, catalog.get());
    return catalog;
}

// The resources and contents must already have their numbers, as the references copy them here.
// Parent is still missing; CreatePDFPageTree adds it.
std::unique_ptr<TIEPDFDictionaryObject> CreatePDFPage(TIEPDFObjectList& objects, TIEPDFObjectList& pages,
                                                      TIEPDFDictionaryObject* resources, int32_t contentsNumber,
                                                      std::unique_ptr<TIEPDFArrayObject> mediaBox) {
    auto page = std::make_unique<TIEPDFDictionaryObject>();
    page->Add("Type", std::make_unique<TIEPDFNameObject>("Page"));
    if (resources) page->Add("Resources", std::make_unique<TIEPDFRefObject>(resources->Number, 0));
    page->Add("MediaBox", std::move(mediaBox));
    page->Add("Contents", std::make_unique<TIEPDFRefObject>(contentsNumber, 0));
    AddPDFObject(objects, page.get());
    pages.push_back(page.get());
    return page;
}

// Call it once, after the last page: Kids and Count are taken from the page list as it stands, and
// each call would add another Parent to every page.
std::unique_ptr<TIEPDFDictionaryObject> CreatePDFPageTree(TIEPDFObjectList& objects, TIEPDFObjectList& pages) {
    auto tree = std::make_unique<TIEPDFDictionaryObject>();
    // Added before the references are made, because its number is 0 until then.
    AddPDFObject(objects, tree.get());
    tree->Add("Type", std::make_unique<TIEPDFNameObject>("Pages"));
    auto kids = std::make_unique<TIEPDFArrayObject>();
    for (TIEPDFObject* page : pages) kids->Add(std::make_unique<TIEPDFRefObject>(page->Number, 0));
    tree->Add("Kids", std::move(kids));
    tree->Add("Count", std::make_unique<TIEPDFNumericObject>(double(pages.size())));
    for (TIEPDFObject* page : pages)
        if (auto* d = dynamic_cast<TIEPDFDictionaryObject*>(page))
            d->Add("Parent", std::make_unique<TIEPDFRefObject>(tree->Number, 0));
    if (auto* catalog = dynamic_cast<TIEPDFDictionaryObject*>(objects.front()))
        catalog->Add("Pages", std::make_unique<TIEPDFRefObject>(tree->Number, 0));
    return tree;
}

void WritePDFText(TStream& stream, const std::string& text) {
    WriteBytes(stream, text.data(), int64_t(text.size()));
}

void WritePDFLine(TStream& stream, const std::string& text) {
    WritePDFText(stream, text + "\n");
}

void WritePDFHeader(TStream& stream) {
    WritePDFLine(stream, "%PDF-1.4");
    // Bytes above 127 tell transfer programs that the file is binary.
    WritePDFLine(stream, "%\xC8\xD2\xF0\xFE");
}

void WritePDFObjects(TStream& stream, TIEPDFObjectList& objects) {
    for (TIEPDFObject* object : objects) {
        const int64_t at = stream.Position();
        WritePDFLine(stream, std::to_string(object->Number) + " 0 obj");
        object->Write(stream);
        WritePDFText(stream, "\n");
        WritePDFLine(stream, "endobj");
        // Write has just stored the position after the "n 0 obj" line; the cross-reference table
        // needs the start of that line, so the offset is replaced.
        object->Offset = at;
    }
}

// Needs the offsets left by WritePDFObjects, so it must run after it.
void WritePDFTrailer(TStream& stream, TIEPDFObjectList& objects, TIEPDFObject& info) {
    const int64_t xref = stream.Position();
    // One more than the objects, for the free entry 0 that heads the table.
    const std::string size = std::to_string(objects.size() + 1);
    WritePDFLine(stream, "xref");
    WritePDFLine(stream, "0 " + size);
    // Each entry must be exactly 20 bytes, so the space before the line feed has to stay.
    WritePDFLine(stream, "0000000000 65535 f ");
    for (TIEPDFObject* object : objects) WritePDFLine(stream, Padded(object->Offset, 10) + " 00000 n ");
    WritePDFLine(stream, "trailer");
    WritePDFLine(stream, "<< /Size " + size);
    WritePDFLine(stream, "/Root 1 0 R");
    WritePDFLine(stream, "/Info " + std::to_string(info.Number) + " 0 R");
    WritePDFLine(stream, ">>");
    WritePDFLine(stream, "startxref");
    WritePDFLine(stream, std::to_string(xref));
    WritePDFLine(stream, "%%EOF");
}

}  // namespace ie
