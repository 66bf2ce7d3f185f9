// The file dialogs of the input/output object as the engine sees them: the
// image open and save dialogs (with their preview) and the save-parameters
// dialog. The programs install an implementation (the Qt layer); without one
// the dialogs choose nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "meta/iefiletype.h"
#include "io/ieregistry.h"

namespace ie {

class TIEBitmap;
class TIOParamsVals;
struct TIESaveFilterEntry;

// What the open and save dialogs are asked to show.
struct TIEFileDialogRequest {
    std::string InitialFolder;
    std::string FileName;
    // "name|pattern|name|pattern..."; empty: the dialog offers its own list.
    std::string Filter;
    std::string Title;  // empty: the dialog's own
    std::string DefaultExtension;
    int32_t FilterIndex = 0;     // 1-based as the dialog counts, 0 = the first
    bool AlwaysAnimate = false;  // the preview plays animated pictures
    bool AutoAdjustDPI = false;  // how the preview loads
    bool FilteredAdjustDPI = false;
};

struct TIEFileDialogResult {
    bool Chosen = false;
    std::string FileName;
    int32_t SelectedFrame = 0;  // the frame the open dialog's preview showed
    int32_t FilterIndex = 0;    // the entry of the filter chosen, from 1; 0 not told
};

// Options of the save-parameters dialog.
using TIOPreviewsParams = uint8_t;
inline constexpr TIOPreviewsParams ioppDefaultLockPreview = 1;
inline constexpr TIOPreviewsParams ioppApplyButton = 2;

struct TIEParamsDialogRequest {
    TIOOptionPages Pages = 0;
    TIOParamsVals* Params = nullptr;  // the pages edit these
    TIEBitmap* Source = nullptr;      // what the preview encodes (ie24RGB or ie1g)
    TIOPreviewsParams Options = 0;
    bool Simplified = true;  // the smaller form with fewer options
};

enum class TIEParamsDialogOutcome {
    Refused,  // the dialog has none of the pages asked for
    Ok,
    Cancelled,
};

class IIODialogs {
public:
    virtual ~IIODialogs() = default;
    virtual TIEFileDialogResult OpenImageDialog(const TIEFileDialogRequest& request) = 0;
    // The dialog's advanced button calls advanced(type of the chosen format),
    // which shows the parameters dialog for it.
    virtual TIEFileDialogResult SaveImageDialog(const TIEFileDialogRequest& request,
                                                const std::function<bool(TIEFileTypeId)>& advanced) = 0;
    // beforeShow runs once the dialog has accepted the pages, before it is
    // shown modally.
    virtual TIEParamsDialogOutcome ParamsDialog(const TIEParamsDialogRequest& request,
                                                const std::function<void()>& beforeShow) = 0;
};

// Installs the dialogs (not owned; null removes them). Returns the previous ones.
IIODialogs* InstallIODialogs(IIODialogs* dialogs);
IIODialogs* InstalledIODialogs();

// The save dialog's list of formats in the order JPEG, GIF, TIFF, PCX, PNG,
// BMP, OS/2 BMP, TGA, PXM, PPM, PGM, PBM, JP2, J2K and DCX, each only when the
// engine can write it.
std::string SaveDialogFilter();
// The entry of the save dialog's list that a file saved under the name stands
// for: the chosen one (filterIndex, from 1, as in SaveDialogFilter) when the
// name has its extension, otherwise the first entry with the name's
// extension; null when no entry has it.
const TIESaveFilterEntry* SaveDialogEntry(int32_t filterIndex, const std::string& fileName);
// The open dialog's list: every pattern the engine can read first, then one
// entry per registry row that reads and has extensions.
std::string OpenDialogFilter();

}  // namespace ie
