/*
 * Copies imaging annotations object by object; each object holds its picture in a bitmap of its
 * own, so two copies never share one bitmap object.
 */
#include "io/ieannot.h"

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
    // Without the self check above, this would empty the source before the loop reads it.
    objects_.clear();
    for (const auto& src : other.objects_) AddObject().CopyFrom(*src);
}

}  // namespace ie
