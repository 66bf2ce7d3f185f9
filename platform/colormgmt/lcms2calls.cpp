// LittleCMS's calls that colour management makes, each forwarding to the
// library, which is loaded on the first of them (system/ielazylib.h): a run
// that converts no colours never maps it. Hidden, so that the library, once
// loaded, never finds these in place of its own.
#include "system/ielazylib.h"

#pragma GCC visibility push(hidden)
#include <lcms2.h>

namespace {

iesys::TLazyLibrary gLcms(IE_LCMS2_SONAME, "colour management (LittleCMS)");

}  // namespace

// clang-format off
IE_LAZY_CALL(gLcms, cmsBool, cmsCloseProfile, (cmsHPROFILE hProfile), (hProfile))
IE_LAZY_CALL(gLcms, cmsHTRANSFORM, cmsCreateTransform, (cmsHPROFILE Input, cmsUInt32Number InputFormat, cmsHPROFILE Output, cmsUInt32Number OutputFormat, cmsUInt32Number Intent, cmsUInt32Number dwFlags), (Input, InputFormat, Output, OutputFormat, Intent, dwFlags))
IE_LAZY_CALL(gLcms, cmsHPROFILE, cmsCreate_sRGBProfile, (), ())
IE_LAZY_CALL(gLcms, void, cmsDeleteTransform, (cmsHTRANSFORM hTransform), (hTransform))
IE_LAZY_CALL(gLcms, void, cmsDoTransform, (cmsHTRANSFORM Transform, const void * InputBuffer, void * OutputBuffer, cmsUInt32Number Size), (Transform, InputBuffer, OutputBuffer, Size))
IE_LAZY_CALL(gLcms, cmsColorSpaceSignature, cmsGetColorSpace, (cmsHPROFILE hProfile), (hProfile))
IE_LAZY_CALL(gLcms, cmsHPROFILE, cmsOpenProfileFromMem, (const void * MemPtr, cmsUInt32Number dwSize), (MemPtr, dwSize))
// clang-format on
#pragma GCC visibility pop
