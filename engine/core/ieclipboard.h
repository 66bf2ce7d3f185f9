// The clipboard as the engine sees it. The programs install a backend (the Qt
// layer); without one the engine's clipboard operations simply fail.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ie {

// Standard format of a packed device-independent bitmap.
inline constexpr uint32_t CF_DIB = 8;

class IClipboard {
public:
    virtual ~IClipboard() = default;
    // A format id for a private format name (the same id for the same name); 0 on failure.
    virtual uint32_t RegisterFormat(const std::string& name) = 0;
    // False while someone else holds the clipboard.
    virtual bool Open() = 0;
    virtual bool Empty() = 0;
    // Takes the bytes; false when the data is refused.
    virtual bool SetData(uint32_t format, std::vector<uint8_t> data) = 0;
    virtual bool Close() = 0;
};

// Installs the backend (not owned; null removes it). Returns the previous one.
IClipboard* InstallClipboard(IClipboard* clipboard);
IClipboard* InstalledClipboard();

// Opens the installed clipboard, trying up to 10 times 20 ms apart; false when
// all tries fail or no clipboard is installed.
bool OpenClipboardRetrying();

}  // namespace ie
