// jxrlib's calls and pixel format identifiers that the HD Photo layer uses,
// each call forwarding to the library, which is loaded on the first of them
// (system/ielazylib.h); the identifiers are the format's own values, which
// the library compares by value. All of them hidden, so that the library,
// once loaded, never finds these in place of its own.
#include "system/ielazylib.h"

#include <exception>

// After the standard headers: jxrlib's own min and max macros would break them.
#pragma GCC visibility push(hidden)
#include <JXRGlue.h>
#pragma GCC visibility pop

namespace {

// Its coder (libjpegxr) comes with it, and its calls are found through it.
iesys::TLazyLibrary gJxrGlue(IE_JXRGLUE_SONAME, "HD Photo");

constexpr GUID PixelFormat(unsigned char last) {
    return {0x6fddc324, 0x4e03, 0x4bfe, {0xb1, 0x85, 0x3d, 0x77, 0x76, 0x8d, 0xc9, last}};
}

}  // namespace

namespace iehdphoto {

bool LoadJxrLibrary() {
    try {
        gJxrGlue.Symbol("PKImageDecode_Create_WMP");
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace iehdphoto

const PKPixelFormatGUID GUID_PKPixelFormatBlackWhite = PixelFormat(0x05);
const PKPixelFormatGUID GUID_PKPixelFormat8bppGray = PixelFormat(0x08);
const PKPixelFormatGUID GUID_PKPixelFormat16bppGray = PixelFormat(0x0b);
const PKPixelFormatGUID GUID_PKPixelFormat24bppBGR = PixelFormat(0x0c);
const PKPixelFormatGUID GUID_PKPixelFormat24bppRGB = PixelFormat(0x0d);
const PKPixelFormatGUID GUID_PKPixelFormat32bppBGR = PixelFormat(0x0e);
const PKPixelFormatGUID GUID_PKPixelFormat32bppBGRA = PixelFormat(0x0f);
const PKPixelFormatGUID GUID_PKPixelFormat48bppRGB = PixelFormat(0x15);
const PKPixelFormatGUID GUID_PKPixelFormat64bppRGBA = PixelFormat(0x16);
const PKPixelFormatGUID GUID_PKPixelFormat32bppCMYK = PixelFormat(0x1c);

IE_LAZY_CALL(gJxrGlue, ERR, PKImageDecode_Create_WMP, (PKImageDecode** decoder), (decoder))
IE_LAZY_CALL(gJxrGlue, ERR, PKImageEncode_Create_WMP, (PKImageEncode** encoder), (encoder))
IE_LAZY_CALL(gJxrGlue, ERR, PKCodecFactory_CreateFormatConverter, (PKFormatConverter** converter), (converter))
IE_LAZY_CALL(gJxrGlue, ERR, PKFormatConverter_Release, (PKFormatConverter** converter), (converter))
IE_LAZY_CALL(gJxrGlue, ERR, PKFormatConverter_EnumConversions,
             (const PKPixelFormatGUID* source, const U32 index, const PKPixelFormatGUID** target),
             (source, index, target))
IE_LAZY_CALL(gJxrGlue, Int, ImageStrDecTerm, (CTXSTRCODEC context), (context))
IE_LAZY_CALL(gJxrGlue, ERR, PixelFormatLookup, (PKPixelInfo* info, U8 lookupType), (info, lookupType))
