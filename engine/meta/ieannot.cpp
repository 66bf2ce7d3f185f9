/*
 * Turns the records of an annotation block into a list of marks and back. ParseBlock gathers one
 * mark at a time in a TPendingMark, TakeMarkBlock sorts its named blocks by mark type, and
 * FinishMark decodes them into a stored object when the next attribute record or the end arrives.
 * WriteBlock goes the other way through TBlockWriter, which fills in data sizes afterwards. Group
 * and index blocks are dropped on reading and made anew on writing. Images pass through two shared
 * function pointers, so SetImagingDIBCodec has to run before parsing for pictures to be decoded.
 */
#include "meta/ieannot.h"

#include <algorithm>
#include <cstring>

#include "core/iebitmap.h"
#include "core/iebytes.h"
#include "core/ienumeric.h"

namespace ie {

namespace {

TImagingDIBReader gDIBReader = nullptr;
TImagingDIBWriter gDIBWriter = nullptr;

constexpr int64_t kAttributes = 164;
constexpr int64_t kRotationRecord = 56;
constexpr int32_t kFontHeightAt = 48;
// The creation scale at which a font height is kept as it stands.
constexpr int64_t kScale = 7500;
// The engine has no display of its own: image marks are written for the
// standard display resolution.
constexpr int32_t kDisplayDpi = 96;

bool IsLine(int32_t type) { return type == iemtStraightLine || type == iemtFreehandLine; }
bool IsText(int32_t type) { return type >= iemtTypedText && type <= iemtAttachANote; }

// An eight-character name such as OiAnoDat fills the array and leaves no closing zero.
std::array<uint8_t, 8> BlockName(const char* name) {
    std::array<uint8_t, 8> n{};
    std::memcpy(n.data(), name, std::min<size_t>(std::strlen(name), 8));
    return n;
}

// What ParseBlock gathers for the mark being read.
struct TPendingMark {
    // All zeros reads as type 0, which FinishMark takes as no mark; ParseBlock starts in this
    // state.
    std::array<uint8_t, 164> attributes{};
    std::vector<TIEImagingPoint> points;
    bool hasText = false;
    std::vector<uint8_t> text;  // the whole "OiAnText" data
    bool hasDib = false;
    std::vector<uint8_t> dib;
    std::vector<TIEImagingNamedBlock> blocks, defaults;
    int32_t Type() const { return int32_t(LoadLE32(attributes.data())); }
};

// Texts of the format end at their zero byte, or with their data.
std::string ZeroTerminated(const uint8_t* p, int64_t length) {
    // The search is bounded because a full eight-byte name or a cut text has no zero of its own.
    const auto* end = static_cast<const uint8_t*>(std::memchr(p, 0, size_t(length)));
    return std::string(reinterpret_cast<const char*>(p), end ? size_t(end - p) : size_t(length));
}

// The mark type decides where a block goes, so the attribute record must be in m before the call.
// A block that no case takes stays raw in m.blocks.
void TakeMarkBlock(TPendingMark& m, TIEImagingNamedBlock&& block) {
    const std::string name = block.NameText();
    const std::vector<uint8_t>& d = block.Data;
    const int32_t type = m.Type();
    if (name == "OiGroup" || name == "OiIndex") return;  // written afresh for every mark
    if (name == "OiAnoDat" && IsLine(type)) {
        m.points.clear();
        if (d.size() < 8) return;
        // The count is the file's word: only the points the data hold are taken.
        const int64_t count = std::clamp<int64_t>(int32_t(LoadLE32(d.data() + 4)), 0, int64_t(d.size() - 8) / 8);
        // With 24 data bytes and a stated count of 5, (24 - 8) / 8 leaves 2 points; a negative
        // count gives none.
        m.points.resize(size_t(count));
        for (int64_t i = 0; i < count; ++i)
            m.points[size_t(i)] = {int32_t(LoadLE32(d.data() + 8 + 8 * i)), int32_t(LoadLE32(d.data() + 12 + 8 * i))};
        return;
    }
    if (name == "OiDIB" && type == iemtImageEmbedded) {
        m.hasDib = true;
        m.dib = d;
        return;
    }
    if (name == "OiAnText" && IsText(type) && d.size() >= 16) {
        m.hasText = true;
        m.text = d;
        return;
    }
    m.blocks.push_back(std::move(block));
}

// Moves the contents out of m, so the caller must assign a fresh mark before using it again.
void FinishMark(TPendingMark& m, std::vector<std::unique_ptr<TIEImagingObject>>& marks,
                std::vector<TIEImagingNamedBlock>& pendingDefaults) {
    const int32_t type = m.Type();
    if (type < 1) {
        // Not a mark: its default blocks go to the next one.
        m.defaults.insert(m.defaults.end(), std::make_move_iterator(pendingDefaults.begin()),
                          std::make_move_iterator(pendingDefaults.end()));
        // The older blocks go in front to keep file order: A held by the non-mark and B read after
        // it reach the next mark as A, B.
        pendingDefaults = std::move(m.defaults);
        return;
    }
    auto mark = std::make_unique<TIEImagingObject>();
    mark->Attributes = m.attributes;
    mark->DefaultBlocks = std::move(m.defaults);
    mark->Blocks = std::move(m.blocks);
    if (type == iemtImageEmbedded && m.hasDib) {
        auto image = std::make_unique<TIEBitmap>();
        // With no reader installed, or when it refuses the data, the raw bytes rejoin Blocks, from
        // which WriteBlock emits them again.
        if (gDIBReader && gDIBReader(m.dib.data(), int64_t(m.dib.size()), *image))
            mark->Image = std::move(image);
        else
            mark->Blocks.push_back({BlockName("OiDIB"), std::move(m.dib)});
    }
    if (IsLine(type)) mark->Points = std::move(m.points);
    if (IsText(type) && m.hasText) {
        const uint8_t* d = m.text.data();
        const int64_t size = int64_t(m.text.size());
        // TakeMarkBlock took the data only with at least 16 bytes, so these reads and size - 16
        // stay in range.
        mark->TextOrientation = int32_t(LoadLE32(d));
        int64_t scale = int32_t(LoadLE32(d + 8));
        // Zero would divide by zero below; read as 7,500 it leaves the height unchanged.
        if (scale == 0) scale = kScale;
        const int64_t length = std::clamp<int64_t>(int32_t(LoadLE32(d + 12)), 0, size - 16);
        mark->Text = ZeroTerminated(d + 16, length);
        // Heights are kept for the scale of 7,500 that the writer states, in
        // one step: truncating at 1/1000 first would turn a height of 7 at
        // that very scale into 0.
        const int64_t h = mark->FontHeight() * kScale / scale;
        // A height of 10 at scale 3,750 becomes 10 * 7,500 / 3,750 = 20. The product fits int64,
        // but a small scale can push the quotient past int32, hence the clamp.
        mark->SetFontHeight(int32_t(std::clamp<int64_t>(h, INT32_MIN, INT32_MAX)));
    }
    marks.push_back(std::move(mark));
}

// --- writing ---------------------------------------------------------------------

struct TBlockWriter {
    std::vector<uint8_t> out;

    void Int(int32_t v) {
        uint8_t b[4];
        StoreLE32(b, uint32_t(v));
        out.insert(out.end(), b, b + 4);
    }
    void Bytes(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    }
    // A type 2 or 6 record with its named block; the data follow through the
    // returned writer calls and the size is filled in by End.
    size_t Begin(int32_t recordType, const std::array<uint8_t, 8>& name) {
        Int(recordType);
        // The record size counts the name and the size field, 8 + 4 = 12, but not the data behind
        // them.
        Int(12);
        Bytes(name.data(), 8);
        Int(0);
        // An offset to the first data byte stays valid when out reallocates; End finds the size
        // field in the four bytes before it.
        return out.size();
    }
    void End(size_t start) { StoreLE32(out.data() + start - 4, uint32_t(out.size() - start)); }
    void Named(int32_t recordType, const std::array<uint8_t, 8>& name, const void* data, size_t n) {
        const size_t at = Begin(recordType, name);
        Bytes(data, n);
        End(at);
    }
    void Text(int32_t recordType, const char* name, const std::string& text) {
        // The extra byte is the closing zero that c_str() supplies, so "0" takes 2 data bytes.
        Named(recordType, BlockName(name), text.c_str(), text.size() + 1);
    }
};

}  // namespace

void SetImagingDIBCodec(TImagingDIBReader reader, TImagingDIBWriter writer) {
    gDIBReader = reader;
    gDIBWriter = writer;
}

std::string TIEImagingNamedBlock::NameText() const {
    return ZeroTerminated(Name.data(), 8);
}

TIEImagingObject::TIEImagingObject() = default;
TIEImagingObject::~TIEImagingObject() = default;

void TIEImagingObject::CopyFrom(const TIEImagingObject& other) {
    if (&other == this) return;
    Attributes = other.Attributes;
    Points = other.Points;
    Text = other.Text;
    TextOrientation = other.TextOrientation;
    Blocks = other.Blocks;
    DefaultBlocks = other.DefaultBlocks;
    if (other.Image) {
        if (!Image) Image = std::make_unique<TIEBitmap>();
        Image->Assign(other.Image.get());
    } else {
        Image.reset();
    }
}

int32_t TIEImagingObject::MarkType() const { return int32_t(LoadLE32(Attributes.data())); }
int32_t TIEImagingObject::FontHeight() const { return int32_t(LoadLE32(Attributes.data() + kFontHeightAt)); }
void TIEImagingObject::SetFontHeight(int32_t height) { StoreLE32(Attributes.data() + kFontHeightAt, uint32_t(height)); }

void TIEImagingAnnot::CopyFrom(const TIEImagingAnnot& other) {
    // Clearing would empty the source if both were the same list. Parent and Changed are not
    // copied.
    if (&other == this) return;
    objects_.clear();
    for (const auto& src : other.objects_) AddObject().CopyFrom(*src);
    TrailingBlocks = other.TrailingBlocks;
}

void TIEImagingAnnot::ParseBlock(const uint8_t* data, int64_t length) {
    Clear();
    Changed = 0;
    if (!data || length < 8) return;
    // Other integer formats put 4 more bytes after each named block's size.
    const int64_t sizeField = LoadLE32(data + 4) == 1 ? 4 : 8;
    TPendingMark current;
    std::vector<TIEImagingNamedBlock> pendingDefaults;
    int64_t pos = 8;
    while (pos < length) {
        if (length - pos < 8) break;
        const int32_t type = int32_t(LoadLE32(data + pos));
        // The size in the record header is skipped: an attribute record is taken as 164 bytes and
        // a named block by its inner size.
        pos += 8;
        if (type == 5) {
            if (length - pos < kAttributes) break;
            // An attribute record also closes the mark before it. This must precede the move
            // below, since a non-mark hands its default blocks back through pendingDefaults.
            FinishMark(current, objects_, pendingDefaults);
            current = TPendingMark{};
            current.defaults = std::move(pendingDefaults);
            pendingDefaults.clear();
            std::memcpy(current.attributes.data(), data + pos, size_t(kAttributes));
            pos += kAttributes;
        } else if (type == 2 || type == 6) {
            if (length - pos < 8 + sizeField) break;
            TIEImagingNamedBlock block;
            std::memcpy(block.Name.data(), data + pos, 8);
            const int64_t size = int32_t(LoadLE32(data + pos + 8));
            pos += 8 + sizeField;
            // A negative size or data past the end end the block: nothing
            // after them can be found again.
            if (size < 0 || size > length - pos) break;
            block.Data.assign(data + pos, data + pos + size);
            pos += size;
            if (type == 6) {
                TakeMarkBlock(current, std::move(block));
            } else {
                const std::string name = block.NameText();
                if (name != "OiGroup" && name != "OiIndex") pendingDefaults.push_back(std::move(block));
            }
        }
        // Other record types carry nothing more: the next record follows.
    }
    // No attribute record follows the last mark, so it is closed here. The breaks above also lead
    // here, and a mark cut short keeps the blocks read so far.
    FinishMark(current, objects_, pendingDefaults);
    TrailingBlocks = std::move(pendingDefaults);
}

std::vector<uint8_t> TIEImagingAnnot::WriteBlock() const {
    if (objects_.empty() && TrailingBlocks.empty()) return {};
    TBlockWriter w;
    w.Int(0);
    w.Int(1);
    w.Text(2, "OiGroup", "0");
    w.Text(2, "OiIndex", "1");
    for (size_t i = 0; i < objects_.size(); ++i) {
        const TIEImagingObject& m = *objects_[i];
        // Default blocks precede the attribute record because ParseBlock gives them to the mark
        // that follows.
        for (const auto& b : m.DefaultBlocks) w.Named(2, b.Name, b.Data.data(), b.Data.size());
        w.Int(5);
        w.Int(int32_t(kAttributes));
        w.Bytes(m.Attributes.data(), m.Attributes.size());
        const int32_t type = m.MarkType();
        // The rotation record of an image mark read from a file is written back
        // as it was read; a new mark gets an unturned one.
        const TIEImagingNamedBlock* rotation = nullptr;
        if (type == iemtImageEmbedded) {
            for (const auto& b : m.Blocks)
                if (b.NameText() == "OiAnoDat") {
                    // The address is remembered so that the loop over Blocks below skips this one
                    // block; a second one of the same name is still written there.
                    rotation = &b;
                    break;
                }
            if (rotation) {
                w.Named(6, rotation->Name, rotation->Data.data(), rotation->Data.size());
            } else {
                uint8_t r[kRotationRecord] = {};
                const int32_t fields[8] = {1, 1000, kDisplayDpi, kDisplayDpi, kDisplayDpi, kDisplayDpi, 0, 0};
                // The eight fields fill 32 of the 56 bytes; the other 24 stay zero.
                for (int k = 0; k < 8; ++k) StoreLE32(r + 4 * k, uint32_t(fields[k]));
                w.Named(6, BlockName("OiAnoDat"), r, sizeof r);
            }
            if (m.Image && gDIBWriter) {
                const std::vector<uint8_t> dib = gDIBWriter(*m.Image);
                if (!dib.empty()) w.Named(6, BlockName("OiDIB"), dib.data(), dib.size());
            }
        } else if (IsLine(type)) {
            const size_t at = w.Begin(6, BlockName("OiAnoDat"));
            // The count stands twice, and TakeMarkBlock reads the second. Two points give 8 + 2 *
            // 8 = 24 data bytes.
            w.Int(int32_t(m.Points.size()));
            w.Int(int32_t(m.Points.size()));
            for (const auto& p : m.Points) w.Int(p.X), w.Int(p.Y);
            w.End(at);
        } else if (IsText(type)) {
            const size_t at = w.Begin(6, BlockName("OiAnText"));
            w.Int(m.TextOrientation);
            w.Int(1000);
            // FinishMark brought the height to this scale, so reading the block again leaves it
            // unchanged.
            w.Int(int32_t(kScale));
            // The stated length leaves out the closing zero written after the text.
            w.Int(int32_t(m.Text.size()));
            w.Bytes(m.Text.c_str(), m.Text.size() + 1);
            w.End(at);
        }
        for (const auto& b : m.Blocks)
            if (&b != rotation) w.Named(6, b.Name, b.Data.data(), b.Data.size());
        w.Text(6, "OiGroup", "0");
        // The index is the mark's current position in the list, counted from 0, whatever the file
        // it came from stated.
        w.Text(6, "OiIndex", std::to_string(i));
    }
    for (const auto& b : TrailingBlocks) w.Named(2, b.Name, b.Data.data(), b.Data.size());
    return w.out;
}

}  // namespace ie
