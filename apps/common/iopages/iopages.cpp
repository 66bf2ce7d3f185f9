// The table of the save-parameters dialog's pages. A format's page is added with
// its own file beside this one and one line in the table (with its builder's
// declaration); no other page and not the dialog change.
#include "iopage.h"

namespace app::iopages {

TStrankaParametru* StrankaJpeg(const ie::TIOParamsVals& p);
TStrankaParametru* StrankaBmp(const ie::TIOParamsVals& p);
TStrankaParametru* StrankaGif(const ie::TIOParamsVals& p);
TStrankaParametru* StrankaJ2000(const ie::TIOParamsVals& p);
TStrankaParametru* StrankaPng(const ie::TIOParamsVals& p);
TStrankaParametru* StrankaPcx(const ie::TIOParamsVals& p);
TStrankaParametru* StrankaTga(const ie::TIOParamsVals& p);
TStrankaParametru* StrankaTiff(const ie::TIOParamsVals& p);

namespace {

constexpr TPopisStranky kStranky[] = {
    {ie::ioppJPEG, "JPEG", StrankaJpeg},
    {ie::ioppTIFF, "TIFF", StrankaTiff},
    {ie::ioppGIF, "GIF", StrankaGif},
    {ie::ioppBMP, "BMP", StrankaBmp},
    {ie::ioppJPEG2000, "JPEG 2000", StrankaJ2000},
    {ie::ioppPNG, "PNG", StrankaPng},
    {ie::ioppPCX, "PCX", StrankaPcx},
    {ie::ioppTGA, "TGA", StrankaTga},
};

}  // namespace

std::span<const TPopisStranky> Stranky() {
    return kStranky;
}

bool MaStranku(ie::TIOOptionPages stranky) {
    for (const TPopisStranky& s : kStranky)
        if (stranky & s.Stranka) return true;
    return false;
}

}  // namespace app::iopages
