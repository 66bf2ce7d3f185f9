/*
 * Gathers the formats of one clipboard session in pending_ and turns them into a single QMimeData
 * when the session ends. The order is Open, optionally Empty, SetData for each format, then Close;
 * outside a session Empty, SetData and Close return false. Open starts with nothing pending, so a
 * Close after a change replaces the whole desktop content, while an unchanged session leaves it
 * alone.
 */
#include "clipboardqt.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <cstring>

#include "core/iebytes.h"

namespace app {

namespace {
// Private formats get ids from here on, as the system numbers registered formats.
constexpr uint32_t kPrvniSoukromy = 0xC000;
const QString kMimeBmp = QStringLiteral("image/bmp");
}  // namespace

uint32_t TClipboardQt::RegisterFormat(const std::string& name) {
    if (name.empty()) return 0;
    auto it = formats_.find(name);
    if (it != formats_.end()) return it->second;
    // Entries are not removed from formats_, so its size gives the next free id: the first name
    // gets 0xC000, the second 0xC001.
    const uint32_t id = kPrvniSoukromy + uint32_t(formats_.size());
    formats_[name] = id;
    return id;
}

QString TClipboardQt::MimeType(uint32_t format) const {
    if (format == ie::CF_DIB) return kMimeBmp;
    for (const auto& [name, id] : formats_) {
        if (id != format) continue;
        QString mime = QString::fromStdString(name).toLower();
        for (QChar& c : mime)
            if (!c.isLetterOrNumber()) c = u'-';
        return QStringLiteral("application/x-") + mime;
    }
    return {};
}

bool TClipboardQt::Open() {
    if (open_) return false;
    open_ = true;
    changed_ = false;
    pending_.clear();
    return true;
}

bool TClipboardQt::Empty() {
    if (!open_) return false;
    pending_.clear();
    changed_ = true;
    return true;
}

bool TClipboardQt::SetData(uint32_t format, std::vector<uint8_t> data) {
    if (!open_ || data.empty()) return false;
    QByteArray bytes;
    if (format == ie::CF_DIB)
        bytes = DibToBmpFile(data);
    else if (!MimeType(format).isEmpty())
        bytes = QByteArray(reinterpret_cast<const char*>(data.data()), qsizetype(data.size()));
    // Still empty here means a DIB that DibToBmpFile refused or an id that RegisterFormat did not
    // hand out; nothing is stored and changed_ keeps its value.
    if (bytes.isEmpty()) return false;
    pending_[format] = bytes;
    changed_ = true;
    return true;
}

bool TClipboardQt::Close() {
    if (!open_) return false;
    open_ = false;
    if (!changed_) return true;
    auto* mime = new QMimeData;
    for (const auto& [format, bytes] : pending_) {
        mime->setData(MimeType(format), bytes);
        if (format == ie::CF_DIB) {
            const QImage obraz = QImage::fromData(bytes, "BMP");
            if (!obraz.isNull()) mime->setImageData(obraz);
        }
    }
    pending_.clear();
    QClipboard* schranka = QGuiApplication::clipboard();
    if (!schranka) {
        // setMimeData below takes ownership of the object, so it is freed here, where there is no
        // clipboard to take it.
        delete mime;
        return false;
    }
    schranka->setMimeData(mime);
    return true;
}

QByteArray TClipboardQt::DibToBmpFile(const std::vector<uint8_t>& dib) {
    if (dib.size() < 16) return {};
    const uint32_t headerSize = ie::LoadLE32(dib.data());
    if (headerSize < 12 || headerSize > dib.size()) return {};
    uint32_t bitCount = 0, compression = 0, colorsUsed = 0;
    if (headerSize == 12) {
        bitCount = ie::LoadLE16(dib.data() + 10);
    } else {
        if (headerSize < 40) return {};
        bitCount = ie::LoadLE16(dib.data() + 14);
        compression = ie::LoadLE32(dib.data() + 16);
        colorsUsed = ie::LoadLE32(dib.data() + 32);
    }
    // Bytes between the header and the pixels. At 8 bits with colorsUsed 0 the table has 256
    // entries of 4 bytes, so after a 40-byte header the pixels start at 14 + 40 + 1024 = 1078; at
    // 24 bits they start at 54.
    uint64_t table = 0;
    if (bitCount <= 8)
        table = uint64_t(colorsUsed ? colorsUsed : (1u << bitCount)) * (headerSize == 12 ? 3 : 4);
    else if (compression == 3 && headerSize == 40)
        table = 12;  // the three bit-field masks
    // Summed in 64 bits so that a huge colorsUsed cannot wrap round to a small offset and pass the
    // check below.
    const uint64_t offset = 14 + uint64_t(headerSize) + table;
    const uint64_t fileSize = 14 + uint64_t(dib.size());
    if (offset > fileSize || fileSize > 0xFFFFFFFFu) return {};
    QByteArray out(qsizetype(fileSize), '\0');
    auto* p = reinterpret_cast<uint8_t*>(out.data());
    p[0] = 'B';
    p[1] = 'M';
    ie::StoreLE32(p + 2, uint32_t(fileSize));
    ie::StoreLE32(p + 10, uint32_t(offset));
    std::memcpy(p + 14, dib.data(), dib.size());
    return out;
}

}  // namespace app
