#include "io/ieioformats.h"

#include <memory>

#include "core/ieviewhost.h"
#include "io/iedetect.h"
#include "io/ieimageio.h"
#include "io/iemetafile.h"

namespace ie {

namespace {

// The reads by type and by extension draw the picture at its own size, with
// what it leaves undrawn transparent.
void ReadMetafile(TIECodecHost& host, TStream& stream, TIEBitmap*, TIOParamsVals&, TIEProgressRecord& progress,
                  bool paramsOnly) {
    TImageIO& io = static_cast<TImageIO&>(host);
    if (paramsOnly) {
        io.ReadMetafileHeader(stream);
        return;
    }
    IMetafileRenderer* renderer = InstalledMetafileRenderer();
    std::unique_ptr<IMetafile> metafile = renderer ? renderer->Load(stream) : nullptr;
    if (!metafile) {
        progress.Abort();
        return;
    }
    io.ImportMetafile(*metafile, -1, true, -1);
}

// Only an attached view of the right kind holds layers and objects; a read
// without one would need a view of its own, which the engine does not have.
template <TIEFileTypeId Type>
void ReadIntoView(TIECodecHost& host, TStream& stream, TIEBitmap*, TIOParamsVals&, TIEProgressRecord& progress,
                  bool paramsOnly) {
    IViewHost* view = host.AttachedView();
    bool done = false;
    if (view && !paramsOnly) {
        if (Type == ieftLayers)
            done = view->IsImageView() && view->LoadLayersFromStream(stream);
        else if (Type == ieftVectorObjects)
            done = view->IsVectorView() && view->LoadObjectsFromStream(stream);
        else
            done = view->IsVectorView() && view->LoadObjectsAndLayersFromStream(stream);
    }
    if (!done) progress.Abort();
}

bool IsAviTest(TStream& s, int64_t) {
    return IsAVIStream(s);
}

constexpr TIEDetectStep kAviDetect[] = {{18, &IsAviTest}};

}  // namespace

const TIECodecDescriptor kWmfFormat = {
    .Type = ieftWMF,
    .Description = "Windows Metafile",
    .Extensions = "WMF",
    .ListsRead = true,
    .Read = &ReadMetafile,
};

const TIECodecDescriptor kEmfFormat = {
    .Type = ieftEMF,
    .Description = "Enhanced Windows Metafile",
    .Extensions = "EMF",
    .ListsRead = true,
    .Read = &ReadMetafile,
};

const TIECodecDescriptor kVectorObjectsFormat = {
    .Type = ieftVectorObjects,
    .Description = "Vectorial objects",
    .Extensions = "IEV",
    .ListsRead = true,
    .ListsWrite = true,
    .Read = &ReadIntoView<ieftVectorObjects>,
};

const TIECodecDescriptor kLayersFormat = {
    .Type = ieftLayers,
    .Description = "Layers",
    .Extensions = "LYR",
    .ListsRead = true,
    .ListsWrite = true,
    .Read = &ReadIntoView<ieftLayers>,
};

const TIECodecDescriptor kLayersAndObjectsFormat = {
    .Type = ieftLayersAndObjects,
    .Description = "Layers and objects",
    .Extensions = "ALL",
    .ListsRead = true,
    .ListsWrite = true,
    .Read = &ReadIntoView<ieftLayersAndObjects>,
};

// No registry row: AVI is recognised, and its frames are read by the frame
// entries only.
const TIECodecDescriptor kAviFormat = {
    .Type = ieftAVI,
    .Detect = kAviDetect,
};

}  // namespace ie
