// The PDF object model: one class per kind of PDF object, each writing its own
// syntax, and the routines that number the indirect objects of a document,
// make its catalog, page tree and pages, and write it with its cross-reference
// table and trailer. Everything is 8-bit text except stream contents; lines
// end with a line feed. Every write raises EWriteError when the stream takes
// fewer bytes than it was given.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ie {

class TStream;

class TIEPDFObject {
public:
    virtual ~TIEPDFObject() = default;
    // Records the stream position as the object's offset, then writes its syntax.
    void Write(TStream& stream);

    int32_t Number = 0;   // 0 until the object is added to a document
    int64_t Offset = 0;   // where it was last written
    bool Shared = false;  // a shared object is not freed by the container holding it

protected:
    virtual void WriteSyntax(TStream& stream) = 0;
};

// A document's indirect objects in the order of their numbers; the list does
// not own them.
using TIEPDFObjectList = std::vector<TIEPDFObject*>;

class TIEPDFRefObject : public TIEPDFObject {
public:
    TIEPDFRefObject(int32_t number, int32_t generation) : RefNumber(number), Generation(generation) {}
    int32_t RefNumber, Generation;

protected:
    void WriteSyntax(TStream& stream) override;
};

class TIEPDFBooleanObject : public TIEPDFObject {
public:
    explicit TIEPDFBooleanObject(bool value) : Value(value) {}
    bool Value;

protected:
    void WriteSyntax(TStream& stream) override;
};

class TIEPDFNumericObject : public TIEPDFObject {
public:
    explicit TIEPDFNumericObject(double value) : Value(value) {}
    double Value;

protected:
    void WriteSyntax(TStream& stream) override;
};

class TIEPDFStringObject : public TIEPDFObject {
public:
    explicit TIEPDFStringObject(std::string text) : Text(std::move(text)) {}
    std::string Text;

protected:
    void WriteSyntax(TStream& stream) override;
};

class TIEPDFNameObject : public TIEPDFObject {
public:
    // The name without its slash.
    explicit TIEPDFNameObject(std::string name) : Name(std::move(name)) {}
    std::string Name;

protected:
    void WriteSyntax(TStream& stream) override;
};

class TIEPDFArrayObject : public TIEPDFObject {
public:
    TIEPDFArrayObject() = default;
    TIEPDFArrayObject(const TIEPDFArrayObject&) = delete;
    TIEPDFArrayObject& operator=(const TIEPDFArrayObject&) = delete;
    ~TIEPDFArrayObject() override;
    // Appends the object; the array frees it unless it is shared.
    TIEPDFObject* Add(TIEPDFObject* item);
    template <class T>
    T* Add(std::unique_ptr<T> item) {
        return static_cast<T*>(Add(static_cast<TIEPDFObject*>(item.release())));
    }
    std::vector<TIEPDFObject*> Items;

protected:
    void WriteSyntax(TStream& stream) override;
};

class TIEPDFDictionaryObject : public TIEPDFObject {
public:
    TIEPDFDictionaryObject() = default;
    TIEPDFDictionaryObject(const TIEPDFDictionaryObject&) = delete;
    TIEPDFDictionaryObject& operator=(const TIEPDFDictionaryObject&) = delete;
    ~TIEPDFDictionaryObject() override;
    // Appends the entry at the end; the dictionary frees the value unless it
    // is shared.
    TIEPDFObject* Add(const std::string& key, TIEPDFObject* value);
    template <class T>
    T* Add(const std::string& key, std::unique_ptr<T> value) {
        return static_cast<T*>(Add(key, static_cast<TIEPDFObject*>(value.release())));
    }
    // The value of the first entry with the key, or null.
    TIEPDFObject* Find(const std::string& key) const;
    std::vector<std::pair<std::string, TIEPDFObject*>> Entries;

protected:
    void WriteSyntax(TStream& stream) override;
};

class TIEPDFStreamObject : public TIEPDFObject {
public:
    // The dictionary starts with the entry Length = 0.
    TIEPDFStreamObject();
    // A copy of the bytes.
    TIEPDFStreamObject(const void* data, int64_t length);
    TIEPDFDictionaryObject Dictionary;
    std::vector<uint8_t> Data;

protected:
    // The dictionary's Length becomes the data's length.
    void WriteSyntax(TStream& stream) override;
};

// The number as plain decimal text: at most 15 significant digits, "." as
// the separator, never an exponent (1E20 is no PDF number).
std::string PdfNumberText(double value);

// Appends the object; its number becomes the list's new count.
void AddPDFObject(TIEPDFObjectList& objects, TIEPDFObject* object);
// Type /Catalog, added to the list (the first object of a document).
std::unique_ptr<TIEPDFDictionaryObject> CreatePDFCatalog(TIEPDFObjectList& objects);
// Type /Page, Resources (a reference, when given), MediaBox (owned by the
// page) and Contents (a reference); added to the object and the page list.
std::unique_ptr<TIEPDFDictionaryObject> CreatePDFPage(TIEPDFObjectList& objects, TIEPDFObjectList& pages,
                                                      TIEPDFDictionaryObject* resources, int32_t contentsNumber,
                                                      std::unique_ptr<TIEPDFArrayObject> mediaBox);
// Type /Pages, Kids and Count, added to the object list; every page gets its
// Parent and the first object (the catalog) its Pages.
std::unique_ptr<TIEPDFDictionaryObject> CreatePDFPageTree(TIEPDFObjectList& objects, TIEPDFObjectList& pages);

void WritePDFLine(TStream& stream, const std::string& text);
void WritePDFText(TStream& stream, const std::string& text);
void WritePDFHeader(TStream& stream);
// Each object framed by "n 0 obj" and "endobj"; its offset is where the frame starts.
void WritePDFObjects(TStream& stream, TIEPDFObjectList& objects);
// The cross-reference table, the trailer naming object 1 as the root and the
// information dictionary, startxref and %%EOF.
void WritePDFTrailer(TStream& stream, TIEPDFObjectList& objects, TIEPDFObject& info);

}  // namespace ie
