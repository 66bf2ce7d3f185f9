// The PSD reader: header, colour mode data, image resources, layer records
// with their channel data, and the merged image.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "core/iebitmap.h"
#include "core/iebytes.h"
#include "core/ieexcept.h"
#include "core/ieglobals.h"
#include "core/ieguard.h"
#include "core/ieprogress.h"
#include "core/iestream.h"
#include "core/iestreams.h"
#include "core/iezlib.h"
#include "formats/jpeg/jpegfilt.h"
#include "formats/psd/psdformat.h"
#include "formats/psd/psdfilt.h"
#include "meta/ieicc.h"
#include "meta/ieparams.h"

namespace ie {

namespace {

// A name is one length byte long, but the reader keeps no more than this of
// whatever a file claims.
constexpr size_t kMaxNameLength = 1023;
// Channels a layer record may list: the format's most (colour, alpha and masks).
constexpr int64_t kMaxLayerChannels = 56;

// Id is the file's 16-bit id read as signed: 0 and up a colour channel, -1 the alpha channel, -2
// the user mask. Length counts the two-byte compression word before the channel's data, so
// ReadLayer hands ReadChannel two bytes fewer.
struct TLayerChannel {
    int32_t Id = 0;
    int64_t Length = 0;
};

// The edges are signed 32-bit values in the file but are held in 64 bits, so that a difference
// cannot overflow: Right 2147483647 and Left -2147483648 give a width of 4294967295.
// ReadLayerRecords refuses a layer rectangle that ends before it starts, but lets one of zero size
// through.
struct TLayerRecord {
    int64_t Top = 0, Left = 0, Bottom = 0, Right = 0;
    std::vector<TLayerChannel> Channels;
    std::string BlendMode;
    uint8_t Opacity = 255, Clipping = 0, Flags = 0;
    // Set when the record holds a mask rectangle that does not end before it starts. The rectangle
    // may still be empty, so ReadLayer also tests its width and height.
    bool HasMask = false;
    int64_t MaskTop = 0, MaskLeft = 0, MaskBottom = 0, MaskRight = 0;
    std::string Name;

    int64_t Width() const { return Right - Left; }
    int64_t Height() const { return Bottom - Top; }
    int64_t MaskWidth() const { return MaskRight - MaskLeft; }
    int64_t MaskHeight() const { return MaskBottom - MaskTop; }
};

// The least bytes a channel of these rows takes in its coding, with its
// compression word: raw rows, the run-length table with one two-byte packet
// per 128 bytes of each row, or deflate data, which pack at most 1,032 bytes
// into one.
int64_t LeastChannelBytes(uint16_t compression, int64_t rows, int64_t rowBytes) {
    // For 10 rows of 100 bytes, raw coding needs 2 + 1000 = 1002 bytes, run-length coding 2 + 10 *
    // (2 + 2 * 1) = 42, and ZIP 2 + 1000 / 1032 = 2. ReadLayer has refused codes above 3 by then,
    // so the default case stands for the two ZIP codings, 2 and 3.
    switch (compression) {
    case 0:
        return 2 + rows * rowBytes;
    case 1:
        return 2 + rows * (2 + 2 * ((rowBytes + 127) / 128));
    default:
        return 2 + rows * rowBytes / 1032;
    }
}

// Reads one picture from the stream's position at construction. Run walks the sections in file
// order, because each one starts where the one before it ends; the header and the resources leave
// their results in the fields, which the layer and merged image code then use. A failure that ends
// the read goes through Fail or Guarded, which abort the progress record, while a layer that
// cannot be read becomes a warning.
class TPsdReader {
public:
    // Members are initialised in the order of their declaration, so s_, start_, size_ and guard_
    // must stay declared in that order: size_ is worked out from start_, and guard_ takes size_.
    TPsdReader(TStream& stream, TIOParamsVals& params, TIEProgressRecord& progress)
        : s_(stream),
          p_(params),
          progress_(progress),
          start_(stream.Position()),
          size_(std::max<int64_t>(stream.Size() - start_, 0)),
          guard_("PSD", size_) {}

    void Run(TIEBitmap* target, TIELayerList* layers, bool loadLayers, std::vector<std::string>* blendModes);

private:
    // The result is false in every case, so that a caller can report and leave in one statement,
    // as in "return Fail(...)".
    bool Fail(const std::string& message) {
        guard_.Fail(message);
        progress_.Abort();
        return false;
    }
    // Stops the read when the guard refused something.
    bool Guarded(bool ok) {
        if (!ok) progress_.Abort();
        return ok;
    }
    bool ReadBytes(void* buffer, int64_t count) { return ReadFully(s_, buffer, count) == count; }
    // Positions in this class count from the start of the PSD data, not of the stream. Pos and
    // SeekTo must be used as a pair, or a picture that starts further into a stream is read from
    // the wrong place.
    int64_t Pos() { return s_.Position() - start_; }
    void SeekTo(int64_t at) { s_.Seek(start_ + at, soBeginning); }
    bool ReadBE16(uint16_t& v) {
        uint8_t b[2];
        if (!ReadBytes(b, 2)) return false;
        v = LoadBE16(b);
        return true;
    }
    bool ReadBE32(uint32_t& v) {
        uint8_t b[4];
        if (!ReadBytes(b, 4)) return false;
        v = LoadBE32(b);
        return true;
    }
    // A 32-bit section length at the position that the stream holds whole.
    bool ReadSectionLength(const char* field, int64_t& end) {
        // On success the position is the section's first byte and end is the first byte after it.
        // With the length word at 26 and a length of 768, the section runs from 30 to 798. On
        // failure end is left as it was.
        uint32_t length = 0;
        if (!ReadBE32(length)) return Fail(std::string("the file ends before the ") + field);
        if (!Guarded(guard_.CheckRange(field, Pos(), length))) return false;
        end = Pos() + int64_t(length);
        return true;
    }

    bool ReadHeader();
    bool ReadResources();
    void ReadResource(uint16_t id, const std::vector<uint8_t>& data);
    bool ReadLayerSection(TIELayerList* layers, bool loadLayers, std::vector<std::string>* blendModes);
    // The reason when the records cannot be read.
    std::string ReadLayerRecords(int64_t count, int64_t infoEnd, std::vector<TLayerRecord>& records);
    bool ReadLayerPixels(const std::vector<TLayerRecord>& records, int64_t infoEnd, TIELayerList& layers,
                         std::vector<std::string>* blendModes);
    std::string ReadLayer(const TLayerRecord& r, int64_t dataStart, TIELayerList& layers,
                          std::vector<std::string>* blendModes, int64_t& pixels);
    std::string ReadChannel(int64_t start, int64_t length, uint16_t compression, TIEBitmap& bitmap, int32_t role,
                            int64_t width, int64_t height, bool mask);
    // A layer that cannot be read never costs the merged picture: it is left
    // out, and the read says why.
    void Warn(const std::string& message) { p_.AddReadWarning("PSD: " + message); }
    void LeaveOutLayers(const std::string& why) { Warn("the layers are left out: " + why); }
    bool CheckMerged(uint16_t& compression);
    bool ReadMerged(TIEBitmap& target);
    void BringToRGB(TIEBitmap* target, TIELayerList* layers);

    TStream& s_;
    TIOParamsVals& p_;
    TIEProgressRecord& progress_;
    int64_t start_, size_;
    TIEReaderGuard guard_;

    TPsdHeader h_;
    // Set by ReadHeader, and may stay NoPixelFormat without failing there. ReadLayerPixels and
    // CheckMerged refuse it before any pixels are read.
    TIEBitmapPixelFormat format_ = NoPixelFormat;
    std::vector<uint8_t> palette_;  // the 768 planar bytes of an indexed file, else empty
    // The palette index that ReadMerged turns into alpha 0, or -1 when the file names none.
    int32_t transparentIndex_ = -1;
    // Set when the file itself brought a profile, so that one the parameters already held is not
    // applied to this picture.
    bool hadProfile_ = false;
    bool thumbnailRead_ = false;
};

// Besides filling h_ and format_, this publishes the picture's size, depth and channel count in
// the parameters, so they are known even when a later section fails.
bool TPsdReader::ReadHeader() {
    uint8_t b[kPsdHeaderSize];
    if (!ReadBytes(b, kPsdHeaderSize) || !ParsePsdHeader(b, h_))
        return Fail("not a PSD header (signature, version 1, 1 to 24 channels, 1 to 16 bits, mode up to 9)");
    // The upper limit keeps the casts to int32_t below from changing the values.
    if (!Guarded(guard_.CheckValue("width", h_.Width, 1, INT32_MAX)) ||
        !Guarded(guard_.CheckValue("height", h_.Height, 1, INT32_MAX)))
        return false;
    format_ = PsdPixelFormat(h_.Mode, h_.Depth);
    p_.SetImageCount(1);
    p_.Width = p_.OriginalWidth = int32_t(h_.Width);
    p_.Height = p_.OriginalHeight = int32_t(h_.Height);
    p_.BitsPerSample = h_.Depth;
    p_.SamplesPerPixel = h_.Channels;
    // A default that must be set before ReadResources runs, since a resolution resource found
    // there replaces it.
    p_.SetDpiX(96);
    p_.SetDpiY(96);
    return true;
}

bool TPsdReader::ReadResources() {
    int64_t end = 0;
    if (!ReadSectionLength("colour mode data", end)) return false;
    // Only a block of exactly 768 bytes is taken as a palette. Any other length is stepped over by
    // the seek below, and palette_ stays empty.
    if (end - Pos() == 768) {
        palette_.resize(768);
        if (!ReadBytes(palette_.data(), 768)) return Fail("the colour mode data cannot be read");
    }
    SeekTo(end);

    if (!ReadSectionLength("image resources", end)) return false;
    // A resource with a data size of 0 is a resource like any other; only one
    // that is not whole ends the walk.
    while (Pos() < end) {
        // Resources start at even offsets from the start of the PSD data. At an odd one a single
        // byte is skipped and the loop condition is tested again, as that byte may have been the
        // section's last.
        if (Pos() & 1) {
            SeekTo(Pos() + 1);
            continue;
        }
        // Signature, id, an empty name and the size.
        if (end - Pos() < 12) break;
        // Four signature bytes, two id bytes and the length byte of the name. An unexpected
        // signature ends the walk but does not fail the read.
        uint8_t head[7];
        if (!ReadBytes(head, 7) || std::memcmp(head, "8BIM", 4) != 0) break;
        const uint16_t id = LoadBE16(head + 4);
        // The length byte and the name together are padded to an even count: an empty name takes 2
        // bytes, a name of 3 takes 4, and one of 4 takes 6. The length byte has been read already,
        // hence the 1 taken off in the seek.
        const int64_t nameBytes = (1 + int64_t(head[6]) + 1) & ~int64_t(1);
        SeekTo(Pos() + nameBytes - 1);
        uint32_t size = 0;
        if (Pos() + 4 > end || !ReadBE32(size)) break;
        const int64_t dataStart = Pos();
        // Tested before the vector below is made, so that a damaged size cannot ask for up to 4 GB
        // of storage.
        if (int64_t(size) > end - dataStart) break;
        if (id == 1005 || id == 1028 || id == 1036 || id == 1039 || id == 1047 || id == 1060) {
            std::vector<uint8_t> data(size);
            if (!ReadBytes(data.data(), size)) break;
            ReadResource(id, data);
        }
        // Seeks from dataStart and not from the current position, which differs between resources
        // that were read and those that were passed over. Data of odd size are followed by one
        // padding byte.
        SeekTo(dataStart + int64_t(size) + (size & 1));
    }
    // The loop may have been left anywhere in the section; the layer section has to be read from
    // this exact place.
    SeekTo(end);
    return true;
}

// Takes the data of one resource, already read whole, into the parameters or the reader's fields.
// Data too short for their kind are passed over without a warning where a case tests for it.
void TPsdReader::ReadResource(uint16_t id, const std::vector<uint8_t>& data) {
    const uint8_t* d = data.data();
    const int64_t n = int64_t(data.size());
    switch (id) {
    case 1005:
        // Both resolutions are 16.16 fixed-point numbers, of which the whole part is kept:
        // 0x00480000 gives 72, and 72.5 also gives 72.
        if (n >= 16) {
            p_.SetDpiX(int32_t(LoadBE32(d) >> 16));
            p_.SetDpiY(int32_t(LoadBE32(d + 8) >> 16));
        }
        break;
    case 1028:
        p_.IPTC_Info.ParseBlock(d, n);
        break;
    case 1036: {
        // Format 1 is JPEG data after the 28-byte header.
        if (n <= 28 || LoadBE32(d) != 1) break;
        TIEMemStream jpeg(d + 28, n - 28);
        // The thumbnail gets parameters and an abort flag of its own, so that decoding it neither
        // overwrites what was read about the picture nor stops the main read when the JPEG data
        // are damaged.
        TIOParamsVals scratch;
        bool aborted = false;
        TIEProgressRecord inner(aborted);
        TJpegDecodeOptions options;
        options.Metadata = false;
        options.ReadProfile = false;
        TIEBitmap& thumbnail = p_.CreateEXIFBitmap();
        DecodeJpegStream(jpeg, &thumbnail, scratch, inner, options);
        // A thumbnail that failed is removed again and thumbnailRead_ stays false, which makes Run
        // fall back to the layers or the merged image.
        if (aborted || thumbnail.Width() <= 0)
            p_.FreeEXIFBitmap();
        else
            thumbnailRead_ = true;
        break;
    }
    case 1039:
        p_.GetInputICCProfile().LoadFromBuffer(d, n);
        hadProfile_ = true;
        break;
    case 1047:
        // Kept as a 16-bit value. An index above 255 matches no pixel in ReadMerged, which then
        // gives every pixel alpha 255.
        if (n >= 2) transparentIndex_ = LoadBE16(d);
        break;
    case 1060:
        p_.XMP_Text.assign(reinterpret_cast<const char*>(d), size_t(n));
        break;
    default:
        break;
    }
}

// Returns false only when the whole read must stop. Layer information that does not hold together
// is reported as a warning, and the section's end is still reached, so the merged image can be
// read.
bool TPsdReader::ReadLayerSection(TIELayerList* layers, bool loadLayers, std::vector<std::string>* blendModes) {
    int64_t end = 0;
    if (!ReadSectionLength("layer and mask information", end)) return false;
    // Six bytes are the least that can hold the length of the layer information and the layer
    // count.
    if (layers && end - Pos() >= 6) {
        uint32_t infoLength = 0;
        ReadBE32(infoLength);
        const int64_t infoEnd = Pos() + int64_t(infoLength);
        uint16_t rawCount = 0;
        if (infoEnd > end) {
            LeaveOutLayers("the layer information passes the end of its section");
        } else if (infoLength >= 2 && ReadBE16(rawCount)) {
            // The sign only says where the merged image's alpha lives.
            const int64_t count = std::abs(int64_t(int16_t(rawCount)));
            // Without loadLayers, a file with a single layer still has that layer read. Run then
            // reads the merged image as well, since it leaves that out only when loadLayers is
            // set.
            if (count > 0 && (loadLayers || count <= 1)) {
                std::vector<TLayerRecord> records;
                const std::string why = ReadLayerRecords(count, infoEnd, records);
                if (!why.empty())
                    LeaveOutLayers(why);
                else if (!ReadLayerPixels(records, infoEnd, *layers, blendModes))
                    return false;
            }
        }
    }
    // Also passes whatever follows the layer information in this section, which is not read.
    SeekTo(end);
    return true;
}

// Returns an empty string on success, with the position at the first layer's channel data, which
// follow the last record directly. Every length is tested against the block that encloses it
// before it is used for a seek or an allocation.
std::string TPsdReader::ReadLayerRecords(int64_t count, int64_t infoEnd, std::vector<TLayerRecord>& records) {
    // The smallest record: rectangle, channel count, signature, key, four
    // bytes of settings and the extra data length.
    constexpr int64_t kLeastRecord = 16 + 2 + 4 + 4 + 4 + 4;
    // Tested before the resize, so that the count cannot claim more storage than the data justify:
    // 100 layers need at least 3400 bytes here.
    if (count > (infoEnd - Pos()) / kLeastRecord)
        return std::to_string(count) + " layer records cannot fit in " + std::to_string(infoEnd - Pos()) + " bytes";
    records.resize(size_t(count));
    for (TLayerRecord& r : records) {
        // The index comes from the element's address, which works because the vector is not
        // resized inside this loop.
        const std::string which = "layer record " + std::to_string(&r - records.data());
        uint8_t b[18];
        if (Pos() + 18 > infoEnd || !ReadBytes(b, 18)) return which + " passes its section's end";
        // The casts through int32_t keep the sign, as a layer may start above or to the left of
        // the picture.
        r.Top = int32_t(LoadBE32(b));
        r.Left = int32_t(LoadBE32(b + 4));
        r.Bottom = int32_t(LoadBE32(b + 8));
        r.Right = int32_t(LoadBE32(b + 12));
        if (r.Bottom < r.Top || r.Right < r.Left)
            return which + ": its rectangle ends before it starts (" + std::to_string(r.Top) + ", " +
                   std::to_string(r.Left) + ", " + std::to_string(r.Bottom) + ", " + std::to_string(r.Right) + ")";
        const int64_t channels = LoadBE16(b + 16);
        if (channels > kMaxLayerChannels)
            return which + ": " + std::to_string(channels) + " channels, expected at most " +
                   std::to_string(kMaxLayerChannels);
        // Each channel entry takes 6 bytes, and 16 bytes of settings follow the list. Four
        // channels therefore need 24 + 16 = 40 more bytes inside the section.
        if (Pos() + channels * 6 + 16 > infoEnd) return which + " passes its section's end";
        r.Channels.resize(size_t(channels));
        for (TLayerChannel& c : r.Channels) {
            uint8_t e[6];
            if (!ReadBytes(e, 6)) return which + " is cut";
            // The cast makes 0xFFFF into -1, the alpha channel, and 0xFFFE into -2, the user mask.
            c.Id = int16_t(LoadBE16(e));
            c.Length = LoadBE32(e + 2);
        }
        // These are the signature, the blend mode's key, opacity, clipping, flags, one byte that
        // is not used here, and from byte 12 the length of the extra data.
        uint8_t m[16];
        if (!ReadBytes(m, 16)) return which + " is cut";
        if (std::memcmp(m, "8BIM", 4) != 0) return which + " lacks its 8BIM signature";
        r.BlendMode.assign(reinterpret_cast<const char*>(m + 4), 4);
        r.Opacity = m[8];
        r.Clipping = m[9];
        r.Flags = m[10];
        const int64_t extraStart = Pos();
        const int64_t extraEnd = extraStart + int64_t(LoadBE32(m + 12));
        if (extraEnd > infoEnd) return which + ": its extra data pass the section's end";
        uint32_t length = 0;
        if (Pos() + 4 <= extraEnd && ReadBE32(length)) {
            const int64_t maskEnd = Pos() + int64_t(length);
            if (maskEnd > extraEnd) return which + ": its mask data pass its extra data";
            // The mask's rectangle takes the first 16 bytes. With a length of 20, the last 4 are
            // passed by the seek to maskEnd; a shorter block is skipped whole and leaves the layer
            // without a mask.
            if (length >= 16) {
                uint8_t k[16];
                if (!ReadBytes(k, 16)) return which + ": its mask data are cut";
                r.HasMask = true;
                r.MaskTop = int32_t(LoadBE32(k));
                r.MaskLeft = int32_t(LoadBE32(k + 4));
                r.MaskBottom = int32_t(LoadBE32(k + 8));
                r.MaskRight = int32_t(LoadBE32(k + 12));
                // A reversed mask rectangle costs only the mask, whereas a reversed layer
                // rectangle ends the reading of all the records.
                if (r.MaskBottom < r.MaskTop || r.MaskRight < r.MaskLeft) r.HasMask = false;
            }
            SeekTo(maskEnd);
        }
        if (Pos() + 4 <= extraEnd && ReadBE32(length)) {
            if (Pos() + int64_t(length) > extraEnd) return which + ": its blending ranges pass its extra data";
            SeekTo(Pos() + int64_t(length));
        }
        uint8_t nameLength = 0;
        if (Pos() + 1 <= extraEnd && ReadBytes(&nameLength, 1)) {
            // The name is also cut to what is left of the extra data, so a length byte that claims
            // too much shortens the name and does not lose the layers.
            const int64_t n = std::min<int64_t>({nameLength, extraEnd - Pos(), int64_t(kMaxNameLength)});
            r.Name.resize(size_t(n));
            if (!ReadBytes(r.Name.data(), n)) return which + ": its name is cut";
        }
        // The additional information blocks are not kept.
        SeekTo(extraEnd);
    }
    return "";
}

// Channel roles: 0 and up a colour channel, -1 the alpha channel, anything
// else is not kept.
constexpr int32_t kIgnored = -100;

// Expects the position at the first layer's channel data. False stops the whole read; a single bad
// layer brings a warning and the loop goes on with the next. When blendModes is given, it must
// hold one entry per layer already in the list, because both are erased by the same index below.
bool TPsdReader::ReadLayerPixels(const std::vector<TLayerRecord>& records, int64_t infoEnd, TIELayerList& layers,
                                 std::vector<std::string>* blendModes) {
    if (format_ == NoPixelFormat)
        return Fail("no pixel format for colour mode " + std::to_string(h_.Mode) + " at " + std::to_string(h_.Depth) +
                    " bits");
    // The recorded lengths place every channel's data; when they pass the
    // layer information, no layer's data can be found.
    int64_t total = 0;
    // With at most 32,768 records of 56 channels, each under 4 GB, the sum stays far inside 64
    // bits.
    for (const TLayerRecord& r : records)
        for (const TLayerChannel& c : r.Channels) total += c.Length;
    if (Pos() + total > infoEnd) {
        LeaveOutLayers("the layers' channel data (" + std::to_string(total) + " bytes) pass the layer information");
        return true;
    }

    // Layers that the caller already had come before this index and are left alone by the removal
    // below.
    const size_t first = layers.size();
    int64_t pixels = 0;  // of the layers taken so far
    for (size_t i = 0; i < records.size() && !progress_.Aborted(); ++i) {
        const TLayerRecord& r = records[i];
        const int64_t dataStart = Pos();
        int64_t dataLength = 0;
        for (const TLayerChannel& c : r.Channels) dataLength += c.Length;
        const std::string why = ReadLayer(r, dataStart, layers, blendModes, pixels);
        if (!why.empty()) Warn("layer " + std::to_string(i) + " is left out: " + why);
        // The next layer is found from the recorded lengths, wherever ReadLayer stopped. This is
        // what lets the loop go on after a layer that failed.
        SeekTo(dataStart + dataLength);
        progress_.Fire(int32_t(double(i + 1) / double(records.size()) * 100));
    }
    // Layers without pixels go, each with the mask that belongs to it.
    for (size_t i = first; i < layers.size();) {
        TIEBitmap& b = *layers[i]->Bitmap();
        if (b.Width() > 0 && b.Height() > 0) {
            ++i;
            continue;
        }
        // An empty layer takes the mask directly behind it along, even when that mask has pixels,
        // since it would otherwise follow a layer it does not belong to. An empty mask goes alone
        // and its layer stays. The index is not advanced, because the next layer has moved into
        // this place.
        size_t n = 1;
        if (!layers[i]->IsMask && i + 1 < layers.size() && layers[i + 1]->IsMask) n = 2;
        layers.erase(layers.begin() + long(i), layers.begin() + long(i + n));
        if (blendModes) blendModes->erase(blendModes->begin() + long(i), blendModes->begin() + long(i + n));
    }
    return !progress_.Aborted();
}

// One layer's channels, whose data start at dataStart, into a new layer
// appended to the list (with its mask layer after it); the reason when the
// layer cannot be read, with nothing appended.
std::string TPsdReader::ReadLayer(const TLayerRecord& r, int64_t dataStart, TIELayerList& layers,
                                  std::vector<std::string>* blendModes, int64_t& pixels) {
    // Works in two passes over the channels: the first plans and checks them, the second allocates
    // and decodes. The layer and its mask stay in local owners until all channels are read, so
    // that any early return leaves the list unchanged.
    const int32_t colours = PsdColourChannels(h_.Mode);
    const bool sized = r.Width() > 0 && r.Height() > 0;
    const bool maskSized = r.HasMask && r.MaskWidth() > 0 && r.MaskHeight() > 0;

    // What each channel becomes, where its data are and how they are coded,
    // checked against the rows it must fill before anything is allocated.
    struct TPlan {
        int32_t Role = kIgnored;  // kMask for the user mask
        int64_t Start = 0;
        uint16_t Compression = 0;
    };
    // A role apart from the alpha channel's -1 and from kIgnored. It is used only within this
    // method; ReadChannel is told about a mask by its own argument.
    constexpr int32_t kMask = -2;
    std::vector<TPlan> plans(r.Channels.size());
    bool hasColour = false;
    int64_t at = dataStart;
    for (size_t k = 0; k < r.Channels.size(); ++k) {
        const TLayerChannel& c = r.Channels[k];
        TPlan& plan = plans[k];
        plan.Start = at;
        // Advanced before anything can skip the channel, because an ignored channel still takes up
        // its bytes in the file.
        at += c.Length;
        if (c.Id != -2) hasColour = true;
        // With three colour channels, ids 0 to 2 keep their number as role, -1 becomes the alpha
        // channel, and 3 or -3 is ignored. A layer without an area keeps none of these, and a
        // 1-bit picture takes no alpha channel, though either may still have a mask.
        if (c.Id == -2)
            plan.Role = maskSized ? kMask : kIgnored;
        else if (!sized || (c.Id == -1 && format_ == ie1g))
            plan.Role = kIgnored;
        else
            plan.Role = c.Id == -1 ? -1 : c.Id >= 0 && c.Id < colours ? c.Id : kIgnored;
        // An ignored channel is not checked any further, so damage in it does not cost the layer.
        if (plan.Role == kIgnored) continue;
        const std::string channel = "channel " + std::to_string(c.Id);
        if (c.Length < 2) return channel + " has no data";
        SeekTo(plan.Start);
        if (!ReadBE16(plan.Compression)) return channel + " is cut";
        if (plan.Compression > 3)
            return channel + " has compression " + std::to_string(plan.Compression) + ", which is not known";
        // ReadChannel can undo the prediction for whole bytes and for 16-bit samples only.
        if (plan.Compression == 3 && h_.Depth != 8 && h_.Depth != 16)
            return channel + " has ZIP with prediction on " + std::to_string(h_.Depth) + "-bit rows";
        const int64_t w = plan.Role == kMask ? r.MaskWidth() : r.Width();
        const int64_t h = plan.Role == kMask ? r.MaskHeight() : r.Height();
        if (c.Length < LeastChannelBytes(plan.Compression, h, PsdRowBytes(w, h_.Depth)))
            return channel + " of " + std::to_string(c.Length) + " bytes cannot hold " + std::to_string(w) + " x " +
                   std::to_string(h) + " samples";
    }
    if (sized && !hasColour) return "it has a size but no channel";

    // All layers together within the budget that one picture has.
    const int64_t own = (sized ? r.Width() * r.Height() : 0) + (maskSized ? r.MaskWidth() * r.MaskHeight() : 0);
    const TIEGlobals& g = IEGlobals();
    if (pixels + own > g.MaxImagePixels || (pixels + own) * IEBitsPerPixel[format_] / 8 > g.MaxImageBytes)
        return "with the layers before it, it passes the budget of " + std::to_string(g.MaxImagePixels) +
               " pixels and " + std::to_string(g.MaxImageBytes) + " bytes";
    // Counted before the allocation, so a layer that fails from here on still uses up its part of
    // the budget.
    pixels += own;

    // Without an area the bitmap stays unallocated. ReadLayerPixels later removes such a layer by
    // its missing width and height.
    auto bitmap = std::make_unique<TIEBitmap>();
    if (sized) {
        if (!bitmap->AllocateImage(int32_t(r.Width()), int32_t(r.Height()), format_)) return "no storage for it";
        if (format_ == ie8p) FillPsdPalette(*bitmap, palette_);
    }
    auto layer = std::make_unique<TIELayer>(nullptr, true, bitmap.release());
    layer->PosX = int32_t(r.Left);
    layer->PosY = int32_t(r.Top);
    layer->Opacity = r.Opacity;
    layer->Name = r.Name;
    // The bit of value 2 hides the layer: flags of 10 give Visible 0, and flags of 8 give 1.
    layer->Visible = (r.Flags & 2) ? 0 : 1;
    layer->BoxFlag = r.Clipping == 0 ? 1 : 0;
    std::unique_ptr<TIELayer> maskLayer;
    for (size_t k = 0; k < r.Channels.size(); ++k) {
        const TLayerChannel& c = r.Channels[k];
        const TPlan& plan = plans[k];
        // Only the first mask channel makes a mask layer; a repeated one decodes into the same
        // bitmap.
        if (c.Id == -2 && !maskLayer) {
            // A mask channel makes its layer even when it has no size of its
            // own; such a layer goes with the others that have no pixels.
            auto maskBitmap = std::make_unique<TIEBitmap>();
            if (maskSized && !maskBitmap->AllocateImage(int32_t(r.MaskWidth()), int32_t(r.MaskHeight()), ie8g))
                return "no storage for its mask";
            maskLayer = std::make_unique<TIELayer>(nullptr, true, maskBitmap.release());
            maskLayer->PosX = int32_t(r.MaskLeft);
            maskLayer->PosY = int32_t(r.MaskTop);
            maskLayer->IsMask = 1;
            maskLayer->Visible = 0;
        }
        if (plan.Role == kIgnored) continue;
        // PutPsdChannelRow expects the alpha channel to exist when it is given role -1, so it is
        // made before the rows are read.
        if (plan.Role == -1) layer->Bitmap()->EnsureAlphaChannel();
        const bool mask = plan.Role == kMask;
        // The data start after the compression word, which the first pass has read into the plan.
        // A mask's ie8g bitmap takes its own size rather than the layer's.
        const std::string why =
            ReadChannel(plan.Start + 2, c.Length - 2, plan.Compression, mask ? *maskLayer->Bitmap() : *layer->Bitmap(),
                        mask ? 0 : plan.Role, mask ? r.MaskWidth() : r.Width(), mask ? r.MaskHeight() : r.Height(),
                        mask);
        if (!why.empty()) return "channel " + std::to_string(c.Id) + ": " + why;
    }
    if (layer->Bitmap()->AlphaChannelPresent()) layer->Bitmap()->AlphaChannel()->UpdateAlphaFull();
    layers.push_back(std::move(layer));
    if (blendModes) blendModes->push_back(r.BlendMode);
    if (maskLayer) {
        // The mask goes directly behind its layer, where ReadLayerPixels looks for it, and the
        // empty blend mode keeps both lists at the same length.
        layers.push_back(std::move(maskLayer));
        if (blendModes) blendModes->push_back("");
    }
    return "";
}

// One channel's rows, coded as compression says in the length bytes at
// start, into the bitmap. Raw and run-length rows stop where the channel's
// data do; ZIP data must inflate to every row. The reason when they cannot
// be read.
std::string TPsdReader::ReadChannel(int64_t start, int64_t length, uint16_t compression, TIEBitmap& bitmap,
                                    int32_t role, int64_t width, int64_t height, bool mask) {
    // One row buffer serves all rows, whatever the coding; put moves it into the bitmap once it
    // holds plain samples.
    const int64_t rowBytes = PsdRowBytes(width, h_.Depth);
    std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
    const auto put = [&](int64_t y) {
        if (mask)
            PutPsdMaskRow(bitmap, int32_t(y), row.data(), h_.Depth);
        else
            PutPsdChannelRow(bitmap, int32_t(y), role, row.data(), h_.Depth);
    };
    SeekTo(start);
    if (compression >= 2) {
        // The channel's own bytes only: a deflate stream that does not end
        // inside them must not take the next channel's.
        std::vector<uint8_t> packed(static_cast<size_t>(length));
        if (!ReadBytes(packed.data(), length)) return "its ZIP data are cut";
        TIEMemStream source(packed.data(), length);
        try {
            TZDecompressionStream inflated(source);
            for (int64_t y = 0; y < height; ++y) {
                if (ReadFully(inflated, row.data(), rowBytes) != rowBytes)
                    return "its ZIP data end at row " + std::to_string(y) + " of " + std::to_string(height);
                // Prediction stores each sample as its difference from the
                // one before it in the row.
                if (compression == 3 && h_.Depth == 8) {
                    // Must run from left to right, since each step adds to a sample already
                    // restored. Stored bytes 10, 5, 250 become 10, 15, 9, the last sum wrapping
                    // from 265 at 256.
                    for (int64_t x = 1; x < rowBytes; ++x) row[size_t(x)] = uint8_t(row[size_t(x)] + row[size_t(x - 1)]);
                } else if (compression == 3) {
                    // The same sum over big-endian 16-bit samples, each added to the one two bytes
                    // back: 0x01FF followed by 0x0001 gives 0x0200, a carry that adding byte by
                    // byte would lose.
                    for (int64_t x = 2; x + 1 < rowBytes; x += 2)
                        StoreBE16(&row[size_t(x)], uint16_t(LoadBE16(&row[size_t(x)]) + LoadBE16(&row[size_t(x - 2)])));
                }
                put(y);
            }
        } catch (const EZLibError& e) {
            // Damaged deflate data become a reason like any other, so that they cost this layer
            // and not the whole read.
            return std::string("its ZIP data are damaged (") + e.what() + ")";
        }
        return "";
    }
    const int64_t end = start + length;
    std::vector<uint16_t> counts;
    if (compression == 1) {
        // An empty reason means success to the caller: a channel cut short here, or at a row
        // below, keeps its layer with the rows placed so far.
        if (Pos() + height * 2 > end) return "";
        std::vector<uint8_t> table(size_t(height * 2));
        if (!ReadBytes(table.data(), height * 2)) return "";
        counts.resize(size_t(height));
        for (int64_t y = 0; y < height; ++y) counts[size_t(y)] = LoadBE16(&table[size_t(y * 2)]);
    }
    std::vector<uint8_t> packed;
    for (int64_t y = 0; y < height; ++y) {
        // A packed row may decode to fewer bytes than the row has. Without the clearing, the rest
        // would show the samples of the row before.
        std::fill(row.begin(), row.end(), 0);
        if (compression == 1) {
            const int64_t n = counts[size_t(y)];
            if (Pos() + n > end) return "";
            packed.resize(size_t(n));
            if (!ReadBytes(packed.data(), n)) return "";
            PackBitsDecode(packed.data(), n, row.data(), rowBytes);
        } else {
            if (Pos() + rowBytes > end || !ReadBytes(row.data(), rowBytes)) return "";
        }
        put(y);
    }
    return "";
}

// The compression word, then the merged image's size against the budget and
// against the least bytes its rows take in the stream. Also run when the
// layers are the picture: the layer under an offset first layer has the
// merged image's size.
bool TPsdReader::CheckMerged(uint16_t& compression) {
    // Leaves the position at the first byte after the compression word, where ReadMerged goes on
    // reading. Unlike a layer's channels, the merged image is accepted only raw (0) or run-length
    // coded (1).
    if (format_ == NoPixelFormat)
        return Fail("no pixel format for colour mode " + std::to_string(h_.Mode) + " at " + std::to_string(h_.Depth) +
                    " bits");
    if (!ReadBE16(compression)) return Fail("the file ends before the merged image");
    if (compression > 1) return Fail("merged image compression " + std::to_string(compression) + " is not known");
    const int64_t rowBytes = PsdRowBytes(h_.Width, h_.Depth);
    const int64_t rows = int64_t(h_.Channels) * h_.Height;
    // Three channels of 200 x 100 samples at 8 bits make 300 rows: 60,000 bytes raw, or at least
    // 300 * (2 + 2 * 2) = 1800 bytes when run-length coded.
    const int64_t least = compression == 1 ? rows * (2 + 2 * ((rowBytes + 127) / 128)) : rows * rowBytes;
    if (!Guarded(guard_.CheckRange("merged image data", Pos(), least))) return false;
    // At least 24 bits a pixel are counted, because BringToRGB may widen a picture of fewer bits
    // to ie24RGB.
    return Guarded(guard_.CheckImage(h_.Width, h_.Height, std::max(IEBitsPerPixel[format_], 24)));
}

// The channels follow one another whole, each with all its rows from the top down. Data that end
// early fail the read here, whereas ReadChannel accepts them for a layer.
bool TPsdReader::ReadMerged(TIEBitmap& target) {
    uint16_t compression = 0;
    if (!CheckMerged(compression)) return false;
    const int64_t width = h_.Width, height = h_.Height, channels = h_.Channels;
    const int64_t rowBytes = PsdRowBytes(width, h_.Depth);
    const int64_t rows = channels * height;
    std::vector<uint16_t> counts;
    if (compression == 1) {
        // One table in front of the data holds the byte counts for the rows of all channels, so
        // row y of channel c has entry c * height + y. In a layer each channel has a table of its
        // own.
        std::vector<uint8_t> table(size_t(rows * 2));
        if (!ReadBytes(table.data(), rows * 2)) return Fail("the row byte counts are cut");
        counts.resize(size_t(rows));
        for (int64_t i = 0; i < rows; ++i) counts[size_t(i)] = LoadBE16(&table[size_t(i * 2)]);
    }

    if (!target.AllocateImage(int32_t(width), int32_t(height), format_))
        return Fail("no storage for a " + std::to_string(width) + " x " + std::to_string(height) + " image");
    if (format_ == ie8p) FillPsdPalette(target, palette_);
    const int32_t colours = PsdColourChannels(h_.Mode);
    // In 1-bit and palette pictures an extra channel is not taken as alpha. A palette picture gets
    // its transparency from transparentIndex_ at the end of this method.
    const bool alphaRule = format_ != ie1g && format_ != ie8p;
    if (alphaRule && channels > colours) target.EnsureAlphaChannel();

    progress_.BeginRows(rows);
    std::vector<uint8_t> packed, row(static_cast<size_t>(rowBytes));
    for (int64_t c = 0; c < channels && !progress_.Aborted(); ++c) {
        // With three colour channels and five in the file, the roles are 0, 1, 2, -1 and ignored.
        const int32_t role = c < colours ? int32_t(c) : (alphaRule && c == colours) ? -1 : kIgnored;
        for (int64_t y = 0; y < height; ++y) {
            const int64_t i = c * height + y;
            if (compression == 1) {
                const int64_t n = counts[size_t(i)];
                // Packed rows differ in length, so an ignored channel is passed row by row with
                // the help of its counts.
                if (role == kIgnored) {
                    SeekTo(Pos() + n);
                    continue;
                }
                packed.resize(size_t(n));
                if (!ReadBytes(packed.data(), n)) return Fail("the merged image is cut at row " + std::to_string(i));
                std::fill(row.begin(), row.end(), 0);
                PackBitsDecode(packed.data(), n, row.data(), rowBytes);
            } else {
                // Raw data need no seek here: once one channel is ignored, all the later ones are
                // too, and nothing more is read.
                if (role == kIgnored) break;
                if (!ReadBytes(row.data(), rowBytes))
                    return Fail("the merged image is cut at row " + std::to_string(i));
            }
            PutPsdChannelRow(target, int32_t(y), role, row.data(), h_.Depth);
            progress_.FireRow(i);
        }
    }
    // Runs after all rows are in place, as it compares the finished pixels. With a transparent
    // index of 5, pixels of value 5 get alpha 0 and the others 255.
    if (format_ == ie8p && transparentIndex_ >= 0) {
        TIEBitmap* alpha = target.EnsureAlphaChannel();
        for (int32_t y = 0; y < target.Height(); ++y) {
            const uint8_t* in = target.RowPointer(y);
            std::vector<uint8_t> a(in, in + target.Width());
            uint8_t* out = alpha->RowPointer(y);
            for (int32_t x = 0; x < target.Width(); ++x) out[x] = a[size_t(x)] == transparentIndex_ ? 0 : 255;
        }
    }
    if (target.AlphaChannelPresent()) target.AlphaChannel()->UpdateAlphaFull();
    return !progress_.Aborted();
}

// Decided once for every bitmap of the file: converting the first one marks
// the profile applied, which must not send the others down the other road.
void TPsdReader::BringToRGB(TIEBitmap* target, TIELayerList* layers) {
    TIEICC* input = p_.InputICCProfile();
    // All of these must hold for the colour-managed road: a profile from this file, colour
    // management switched on, and an input profile that is valid and not yet applied.
    const bool profiled = hadProfile_ && IEGlobals().ColorManagement && input && input->IsValid() && !input->Applied;
    TIEICC* output = profiled ? &p_.GetOutputICCProfile() : nullptr;
    const auto convert = [&](TIEBitmap& b) {
        // Bitmaps without pixels have nothing to convert, and 1-bit pictures keep their format.
        if (b.Width() <= 0 || b.PixelFormat() == ie1g) return;
        // When the profile conversion reports failure, the bitmap still gets the plain change of
        // format below.
        if (output && output->IsValid() && input->ConvertBitmap(b, ie24RGB, *output)) return;
        if (!b.SetPixelFormat(ie24RGB)) Fail("no storage to convert the picture to 24 bits");
    };
    // Mask layers keep their 8-bit grey format.
    if (layers)
        for (auto& layer : *layers)
            if (!layer->IsMask) convert(*layer->Bitmap());
    if (target) convert(*target);
}

void TPsdReader::Run(TIEBitmap* target, TIELayerList* layers, bool loadLayers,
                     std::vector<std::string>* blendModes) {
    progress_.Fire(0);
    if (!ReadHeader() || !ReadResources()) return;
    // The list may already hold layers of the caller, so only its growth tells whether this file
    // brought any.
    const size_t layersBefore = layers ? layers->size() : 0;
    if (!ReadLayerSection(layers, loadLayers, blendModes)) return;
    // Without a target the read ends here, with the parameters and layers filled and the layers
    // still in the file's pixel format.
    if (!target) return;
    const bool layersRead = layers && layers->size() > layersBefore;
    if (p_.LoadEXIFThumbnail() && thumbnailRead_) {
        if (!target->Assign(p_.EXIF_Bitmap())) Fail("no storage for the thumbnail");
    } else if (!(loadLayers && layersRead)) {
        // A caller's class-library bitmap cannot hold every PSD pixel format:
        // the picture is made apart and handed over at the end.
        if (target->Location() == ieTBitmap) {
            TIEBitmap own;
            if (!ReadMerged(own)) return;
            // Converted before the hand-over, while the pixels are still in the reader's own
            // bitmap.
            if (!p_.NativePixelFormat) BringToRGB(&own, nullptr);
            if (!target->Assign(&own)) Fail("no storage for the picture");
            // Keeps the last step from converting the target a second time; the layers still go
            // through it.
            target = nullptr;
        } else if (!ReadMerged(*target)) {
            return;
        }
    } else {
        // The layers stand for the picture, so the merged image is checked but not decoded, and
        // the target stays as the caller passed it.
        uint16_t compression = 0;
        if (!CheckMerged(compression)) return;
        target = nullptr;
    }
    if (!p_.NativePixelFormat && !progress_.Aborted()) BringToRGB(target, layers);
}

}  // namespace

// Judges the 26 header bytes alone. A true result does not promise a decode, since the size
// limits, the pixel format and the sections are checked later by the reader.
bool ProbePsdStream(TStream& stream) {
    TIEPositionKeeper keep(stream);
    uint8_t b[kPsdHeaderSize];
    TPsdHeader h;
    return ReadFully(stream, b, kPsdHeaderSize) == kPsdHeaderSize && ParsePsdHeader(b, h);
}

// The target, layers and blendModes may each be null, and what belongs to them is then not
// delivered. Failures are reported through the guard and the aborted progress record, not by a
// result; running out of memory during Run is turned into the same kind of failure.
void DecodePsdStream(TStream& stream, TIEBitmap* target, TIOParamsVals& params, TIELayerList* layers,
                     bool loadLayers, TIEProgressRecord& progress, std::vector<std::string>* blendModes) {
    TPsdReader reader(stream, params, progress);
    try {
        reader.Run(target, layers, loadLayers, blendModes);
    } catch (const std::bad_alloc&) {
        TIEReaderGuard("PSD", -1).Fail("no storage for the picture");
        progress.Abort();
    }
}

// Returns the number of bytes written, which is less than outLength when the input ends early. The
// input FE AA 02 80 00 2A gives AA AA AA 80 00 2A: FE is -2 and repeats the next byte 1 + 2 = 3
// times, and 02 copies the next 3 bytes.
int64_t PackBitsDecode(const uint8_t* in, int64_t inLength, uint8_t* out, int64_t outLength) {
    int64_t i = 0, o = 0;
    while (i < inLength && o < outLength) {
        const int8_t n = int8_t(in[i++]);
        if (n >= 0) {
            // A copy is limited by the packet, by the input left and by the room left in the
            // output. The input index still moves by the whole packet, and when that takes it past
            // the end the loop stops.
            const int64_t count = std::min<int64_t>({int64_t(n) + 1, inLength - i, outLength - o});
            std::memcpy(out + o, in + i, size_t(count));
            i += int64_t(n) + 1;
            o += count;
        } else if (n != -128) {
            // A repeat packet at the very end of the input lacks its value byte, so decoding stops
            // before reading past the buffer.
            if (i >= inLength) break;
            const int64_t count = std::min<int64_t>(1 - int64_t(n), outLength - o);
            std::memset(out + o, in[i++], size_t(count));
            o += count;
        }
    }
    return o;
}

}  // namespace ie
