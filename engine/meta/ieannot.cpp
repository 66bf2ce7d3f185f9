#include "meta/ieannot.h"

#include "core/iebitmap.h"
#include "core/iebytes.h"

namespace ie {

TIEImagingObject::TIEImagingObject() = default;
TIEImagingObject::~TIEImagingObject() = default;

void TIEImagingObject::CopyFrom(const TIEImagingObject& other) {
    if (&other == this) return;
    Attributes = other.Attributes;
    Points = other.Points;
    Text = other.Text;
    if (other.Image) {
        if (!Image) Image = std::make_unique<TIEBitmap>();
        Image->Assign(other.Image.get());
    } else {
        Image.reset();
    }
}

int32_t TIEImagingObject::MarkType() const { return int32_t(LoadLE32(Attributes.data())); }

void TIEImagingAnnot::CopyFrom(const TIEImagingAnnot& other) {
    if (&other == this) return;
    objects_.clear();
    for (const auto& src : other.objects_) AddObject().CopyFrom(*src);
    rawBlock_ = other.rawBlock_;
}

void TIEImagingAnnot::ParseBlock(const uint8_t* data, int64_t length) {
    rawBlock_.clear();
    if (data && length > 0) rawBlock_.assign(data, data + length);
    Changed = 0;
}

}  // namespace ie
