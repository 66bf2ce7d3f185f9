#include "formats/dicom/dicomcodec.h"

#include "formats/dicom/iedicom.h"
#include "meta/ieparams.h"

namespace ie {

namespace {

void ReadDicom(TIECodecHost&, TStream& stream, TIEBitmap* target, TIOParamsVals& params,
               TIEProgressRecord& progress, bool paramsOnly) {
    DecodeDicomStream(stream, params, target, paramsOnly, progress);
}

bool IsDicom(TStream& s, int64_t) {
    return ProbeDicomStream(s);
}

constexpr TIEDetectStep kDetect[] = {{11, &IsDicom}};

}  // namespace

// DICOM keeps the DPI a read leaves (the files state none) and shows none to
// the view; the reader buffers its own reads.
const TIECodecDescriptor kDicomCodec = {
    .Type = ieftDICOM,
    .Description = "DICOM Bitmap",
    .Extensions = "DCM;DIC;DICOM;V2",
    .ListsRead = true,
    .ListsWrite = false,
    .Read = &ReadDicom,
    .Flags = ieefAbortUntilOpen,
    .Detect = kDetect,
    .PageCount = &CountDicomFramesInStream,
};

}  // namespace ie
