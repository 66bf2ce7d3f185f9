// zlib's calls that the engine makes (deflate streams in PNG, TIFF, PDF,
// DICOM and the embedded profile), each forwarding to the library, which is
// loaded on the first of them (system/ielazylib.h): a run that inflates or
// deflates nothing never maps it. Hidden, so that the library, once loaded,
// never finds these in place of its own.
#include "system/ielazylib.h"

#pragma GCC visibility push(hidden)
#include <zlib.h>

namespace {

iesys::TLazyLibrary gZlib(IE_ZLIB_SONAME, "zlib");

}  // namespace

// clang-format off
IE_LAZY_CALL(gZlib, int, deflate, (z_streamp strm, int flush), (strm, flush))
IE_LAZY_CALL(gZlib, int, deflateEnd, (z_streamp strm), (strm))
IE_LAZY_CALL(gZlib, int, deflateInit2_, (z_streamp strm, int level, int method, int windowBits, int memLevel, int strategy, const char *version, int stream_size), (strm, level, method, windowBits, memLevel, strategy, version, stream_size))
IE_LAZY_CALL(gZlib, int, inflate, (z_streamp strm, int flush), (strm, flush))
IE_LAZY_CALL(gZlib, int, inflateEnd, (z_streamp strm), (strm))
IE_LAZY_CALL(gZlib, int, inflateInit2_, (z_streamp strm, int windowBits, const char *version, int stream_size), (strm, windowBits, version, stream_size))
IE_LAZY_CALL(gZlib, int, inflateInit_, (z_streamp strm, const char *version, int stream_size), (strm, version, stream_size))
IE_LAZY_CALL(gZlib, int, inflateReset, (z_streamp strm), (strm))
// clang-format on
#pragma GCC visibility pop
