// The ordered list of the format descriptors. Its order is the registry's:
// dialogs list the formats in it, and an extension that two rows listed would
// go to the earlier one. Detection runs the descriptors' content tests by
// their step numbers.
#pragma once

#include <span>
#include <string>

#include "formats/iecodec.h"

namespace ie {

std::span<const TIECodecDescriptor* const> CodecDescriptors();

// The descriptor of a type, or null.
const TIECodecDescriptor* FindCodec(TIEFileTypeId type);

// The type a write by extension (lower case, with the dot) takes: the first
// descriptor whose registry extensions or extra write extensions list it;
// 0 for none.
TIEFileTypeId WriteTypeOfExtension(const std::string& extension);

}  // namespace ie
