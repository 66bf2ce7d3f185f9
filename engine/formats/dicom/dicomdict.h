// The DICOM data dictionary: the value representation of each standard data
// element, for data sets written with implicit VR. The table is generated
// (scripts/make-dicom-dictionary.sh) and sorted by group, then element.
#pragma once

#include <cstdint>

namespace ie {

struct TDicomDictEntry {
    uint16_t Group;
    uint16_t Element;
    // Two letters; "xs" when the VR depends on the data, "!!" for the item and
    // delimiter tags, which carry no VR field.
    char VR[3];
};

extern const TDicomDictEntry kDicomDictionary[];
extern const int32_t kDicomDictionarySize;

// The VR of a tag by binary search; "xs" for a tag the table lacks.
const char* DicomDictionaryVR(uint16_t group, uint16_t element);

}  // namespace ie
