// The engine's clipboard on the desktop's clipboard through Qt. What the engine
// places between Open and Close goes to the clipboard at Close, in one piece:
// - a packed DIB (CF_DIB) as "image/bmp", with the 14-byte file header put in
//   front so that other programs can paste it as a BMP file, and as a picture
//   that Qt offers in the other image types (PNG for most programs);
// - a private format under "application/x-" and its name in lower case, blanks
//   as dashes ("IEBITMAP RAW FORMAT": "application/x-iebitmap-raw-format").
#pragma once

#include <QByteArray>
#include <QString>
#include <map>
#include <string>

#include "core/ieclipboard.h"

namespace app {

class TClipboardQt : public ie::IClipboard {
public:
    uint32_t RegisterFormat(const std::string& name) override;
    bool Open() override;
    bool Empty() override;
    bool SetData(uint32_t format, std::vector<uint8_t> data) override;
    bool Close() override;

    // The MIME type a format is placed under; empty for an unknown format.
    QString MimeType(uint32_t format) const;
    // A packed DIB with the BMP file header in front; empty when the DIB's
    // header is too short or inconsistent.
    static QByteArray DibToBmpFile(const std::vector<uint8_t>& dib);

private:
    std::map<std::string, uint32_t> formats_;
    std::map<uint32_t, QByteArray> pending_;
    bool open_ = false;
    bool changed_ = false;
};

}  // namespace app
