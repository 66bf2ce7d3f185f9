#include "io/ieioformats.h"

#include <memory>

#include "core/ieexcept.h"
#include "core/ieguard.h"
#include "core/ielayer.h"
#include "core/ieviewhost.h"
#include "formats/metafile/metafileprobe.h"
#include "io/iedetect.h"
#include "io/ieimageio.h"
#include "io/ielayers.h"
#include "io/iemetafile.h"

namespace ie {

namespace {

// The reads by type and by extension draw the picture at its own size, with
// what it leaves undrawn transparent.
void ReadMetafile(TIECodecHost& host, TStream& stream, TIEBitmap*, TIOParamsVals&, TIEProgressRecord& progress,
                  bool paramsOnly) {
    TImageIO& io = static_cast<TImageIO&>(host);
    // A metafile the renderer refuses is bad data like any other: the reason
    // is kept and the read aborts.
    try {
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
    } catch (const EInvalidGraphic& e) {
        TIEReaderGuard("Metafile", -1).Fail(e.what());
        progress.Abort();
    }
}

// Layers and objects go into an attached view of the right kind. Without a
// view a layers file is read into a host of its own, whose layers merged
// become the picture; a stream read needs the view.
template <TIEFileTypeId Type>
void ReadIntoView(TIECodecHost& host, TStream& stream, TIEBitmap* target, TIOParamsVals&,
                  TIEProgressRecord& progress, bool paramsOnly) {
    TImageIO& io = static_cast<TImageIO&>(host);
    IViewHost* view = host.AttachedView();
    bool done = false;
    if (view && !paramsOnly) {
        if (Type == ieftLayers)
            done = view->IsImageView() && ReadLayersStream(*view, stream, &io);
        else if (Type == ieftVectorObjects)
            done = view->IsVectorView() && view->LoadObjectsFromStream(stream);
        else
            done = view->IsVectorView() && view->LoadObjectsAndLayersFromStream(stream);
    } else if (Type == ieftLayers && !view && !paramsOnly && target && io.ReadsFile()) {
        TIELayerHost layers;
        done = ReadLayersStream(layers, stream, &io);
        // The merged picture takes layer 0's size as the file states it.
        TIELayer& base = *layers.Layer(0);
        done = done && TIEReaderGuard("Layers", -1).CheckImage(base.EffectiveWidth(), base.EffectiveHeight(), 24);
        if (done) layers.LayersMergeTo(*target);
    }
    if (!done) progress.Abort();
}

bool IsAviTest(TStream& s, int64_t) {
    return IsAVIStream(s);
}

constexpr TIEDetectStep kAviDetect[] = {{18, &IsAviTest}};

bool IsLayersTest(TStream& s, int64_t) {
    return IsLayersStream(s);
}

constexpr TIEDetectStep kLayersDetect[] = {{24, &IsLayersTest}};

bool IsWmfTest(TStream& s, int64_t) {
    return ProbeWmfStream(s);
}

bool IsEmfTest(TStream& s, int64_t) {
    return ProbeEmfStream(s);
}

constexpr TIEDetectStep kWmfDetect[] = {{20, &IsWmfTest}};
constexpr TIEDetectStep kEmfDetect[] = {{21, &IsEmfTest}};

bool HasMetafileRenderer() {
    return InstalledMetafileRenderer() != nullptr;
}

// Layers and vector objects go only into a view that takes them, which a
// list for any caller cannot promise.
bool NoListedView() {
    return false;
}

}  // namespace

const TIECodecDescriptor kWmfFormat = {
    .Type = ieftWMF,
    .Description = "Windows Metafile",
    .Extensions = "WMF",
    .ListsRead = true,
    .Read = &ReadMetafile,
    .Detect = kWmfDetect,
    .ReadsNow = &HasMetafileRenderer,
};

const TIECodecDescriptor kEmfFormat = {
    .Type = ieftEMF,
    .Description = "Enhanced Windows Metafile",
    .Extensions = "EMF",
    .ListsRead = true,
    .Read = &ReadMetafile,
    .Detect = kEmfDetect,
    .ReadsNow = &HasMetafileRenderer,
};

const TIECodecDescriptor kVectorObjectsFormat = {
    .Type = ieftVectorObjects,
    .Description = "Vectorial objects",
    .Extensions = "IEV",
    .ListsRead = true,
    .ListsWrite = true,
    .Read = &ReadIntoView<ieftVectorObjects>,
    .ReadsNow = &NoListedView,
};

const TIECodecDescriptor kLayersFormat = {
    .Type = ieftLayers,
    .Description = "Layers",
    .Extensions = "LYR",
    .ListsRead = true,
    .ListsWrite = true,
    .Read = &ReadIntoView<ieftLayers>,
    .Detect = kLayersDetect,
    .ReadsNow = &NoListedView,
};

const TIECodecDescriptor kLayersAndObjectsFormat = {
    .Type = ieftLayersAndObjects,
    .Description = "Layers and objects",
    .Extensions = "ALL",
    .ListsRead = true,
    .ListsWrite = true,
    .Read = &ReadIntoView<ieftLayersAndObjects>,
    .ReadsNow = &NoListedView,
};

// No registry row: AVI is recognised, and its frames are read by the frame
// entries only.
const TIECodecDescriptor kAviFormat = {
    .Type = ieftAVI,
    .Detect = kAviDetect,
};

}  // namespace ie
