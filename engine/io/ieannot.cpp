#include "io/ieannot.h"

#include "core/iebytes.h"

namespace ie {

int32_t TIEImagingObject::MarkType() const { return int32_t(LoadLE32(Attributes.data())); }

void TIEImagingAnnot::CopyFrom(const TIEImagingAnnot& other) {
    if (&other == this) return;
    objects_.clear();
    for (const auto& src : other.objects_) objects_.push_back(std::make_unique<TIEImagingObject>(*src));
}

}  // namespace ie
