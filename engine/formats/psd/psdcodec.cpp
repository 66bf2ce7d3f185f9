#include "formats/psd/psdcodec.h"

#include <memory>
#include <new>
#include <vector>

#include "core/iebitmap.h"
#include "core/ieguard.h"
#include "core/ieprogress.h"
#include "core/ieviewhost.h"
#include "formats/psd/psdfilt.h"
#include "meta/ieparams.h"

namespace ie {

namespace {

// The layers read go into the view: the first one into the target layer,
// the others after it. A first layer that does not start at the corner
// gets a transparent layer of the picture's size below it, so that the
// picture keeps its size.
void PlaceLayers(IViewHost& view, TIELayerList& list, TIOParamsVals& params) {
    TIEViewUpdateLock lock(view);
    if (params.PSD_ReplaceLayers) view.LayersClear();
    int32_t target = params.PSD_ReplaceLayers ? 0 : view.LayersAdd();
    if (list.front()->PosX != 0 || list.front()->PosY != 0) {
        TIELayer& under = *view.Layer(target);
        under.ResetProperties();
        under.DisplayFlagB = 1;
        TIEBitmap& b = *under.Bitmap();
        if (!b.AllocateImage(params.Width, params.Height, ie24RGB)) throw std::bad_alloc();
        TIEBitmap* alpha = b.EnsureAlphaChannel();
        alpha->FillAll(0);
        alpha->SetFull(false);
        b.SetFull(false);
        target = view.LayersAdd();
    }
    view.Layer(target)->CopyProperties(*list.front());
    for (size_t i = 1; i < list.size(); ++i) view.Layer(view.LayersAdd())->CopyProperties(*list[i]);
    view.Update();
}

// The one layer's alpha channel, at its place in a channel of the
// picture's size; outside the layer nothing shows.
void LayerAlphaToTarget(TIELayer& layer, TIEBitmap& target) {
    const int32_t w = target.Width(), h = target.Height();
    if (w <= 0 || h <= 0) return;
    auto alpha = TIEBitmap::CreateAlphaChannel(w, h, target.Location());
    alpha->FillAll(0);
    TIEBitmap& b = *layer.Bitmap();
    TIEBitmap source(b.Width(), b.Height(), ie8g);
    if (source.Width() != b.Width()) throw std::bad_alloc();
    if (b.AlphaChannelPresent())
        source.Assign(b.AlphaChannel());
    else
        source.FillAll(255);
    source.CopyRectangleTo(*alpha, 0, 0, b.Width(), b.Height(), layer.PosX, layer.PosY);
    alpha->UpdateAlphaFull();
    target.AttachAlphaChannel(std::move(alpha));
    target.SetFull(false);
}

void ReadPsd(TIECodecHost& host, TStream& stream, TIEBitmap* target, TIOParamsVals& params,
             TIEProgressRecord& progress, bool paramsOnly) {
    if (paramsOnly) {
        DecodePsdStream(stream, nullptr, params, nullptr, false, progress);
        return;
    }
    IViewHost* view = host.AttachedView();
    // Layers are loaded only where they can go; elsewhere the merged image
    // is the picture.
    const bool intoView = params.PSD_LoadLayers && view && view->IsImageView();
    TIELayerList list;
    DecodePsdStream(stream, target, params, &list, intoView, progress);
    // The view's layers change only once the file was read whole.
    if (progress.Aborted() || list.empty()) return;
    if (intoView) {
        PlaceLayers(*view, list, params);
    } else if (list.size() == 1 && !params.LoadEXIFThumbnail() && target) {
        LayerAlphaToTarget(*list.front(), *target);
    }
}

// With an image view the file gets the view's layers and their merged
// picture in the pixel format of the first layer; otherwise, and from a view
// whose one picture is no layer object of its own, the picture.
void WriteLayered(TIECodecHost& host, TStream& stream, TIEBitmap& source, TIOParamsVals& params,
                  TIEProgressRecord& progress) {
    IViewHost* view = host.AttachedView();
    if (!view || !view->IsImageView() || view->LayersCount() <= 0 || !view->Layer(0)) {
        EncodePsdStream(stream, params, progress, {}, source);
        return;
    }
    TIEBitmap merged;
    view->LayersMergeTo(merged);
    TIEBitmap* first = view->LayerBitmap(0);
    if (merged.Width() <= 0 || !first || !merged.ConvertPixelFormat(first->PixelFormat())) {
        SetWriterError("PSD", "the view's layers give no picture in the first layer's pixel format");
        progress.Abort();
        return;
    }
    std::vector<TIELayer*> layers;
    for (int32_t i = 0; i < view->LayersCount(); ++i) layers.push_back(view->Layer(i));
    EncodePsdStream(stream, params, progress, layers, merged);
}

void WritePsd(TIECodecHost& host, TStream& stream, TIEBitmap& source, TIOParamsVals& params,
              TIEProgressRecord& progress) {
    try {
        WriteLayered(host, stream, source, params, progress);
    } catch (const std::bad_alloc&) {
        SetWriterError("PSD", "no storage for the merged picture or a layer's copy");
        progress.Abort();
    }
}

bool IsPsd(TStream& s, int64_t) {
    return ProbePsdStream(s);
}

constexpr TIEDetectStep kPsdDetect[] = {{22, &IsPsd}};

constexpr TIEParamField kPsdFields[] = {
    {"PSD_LoadLayers", [](TIOParamsVals& p, int32_t v) { p.PSD_LoadLayers = v != 0; }},
    {"PSD_ReplaceLayers", [](TIOParamsVals& p, int32_t v) { p.PSD_ReplaceLayers = v != 0; }},
};

}  // namespace

// The writer takes every format that has a colour mode; it refuses the
// others itself, since a copy would write what the caller did not ask for.
const TIECodecDescriptor kPsdCodec = {
    .Type = ieftPSD,
    .Description = "Photoshop PSD",
    .Extensions = "PSD",
    .ListsRead = true,
    .ListsWrite = true,
    .Read = &ReadPsd,
    .Write = &WritePsd,
    .Flags = ieefFixDpi | ieefDpiToView,
    .WriteFormats = IEAllPixelFormats,
    .Detect = kPsdDetect,
    .Fields = kPsdFields,
};

}  // namespace ie
