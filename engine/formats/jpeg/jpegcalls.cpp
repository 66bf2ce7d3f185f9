// libjpeg's calls that the JPEG codec makes (also for JPEG in TIFF, DICOM and
// camera RAW previews), each forwarding to the library, which is loaded on
// the first of them (system/ielazylib.h): a run that codes no JPEG never maps
// it. Hidden, so that the library, once loaded, never finds these in place of
// its own.
#include <cstddef>
#include <cstdio>

#include "system/ielazylib.h"

#pragma GCC visibility push(hidden)
#include <jpeglib.h>

namespace {

iesys::TLazyLibrary gJpeg(IE_JPEG_SONAME, "JPEG");

}  // namespace

// clang-format off
IE_LAZY_CALL(gJpeg, void, jpeg_CreateCompress, (j_compress_ptr cinfo, int version, size_t structsize), (cinfo, version, structsize))
IE_LAZY_CALL(gJpeg, void, jpeg_CreateDecompress, (j_decompress_ptr cinfo, int version, size_t structsize), (cinfo, version, structsize))
IE_LAZY_CALL(gJpeg, void, jpeg_calc_output_dimensions, (j_decompress_ptr cinfo), (cinfo))
IE_LAZY_CALL(gJpeg, void, jpeg_destroy_compress, (j_compress_ptr cinfo), (cinfo))
IE_LAZY_CALL(gJpeg, void, jpeg_destroy_decompress, (j_decompress_ptr cinfo), (cinfo))
IE_LAZY_CALL(gJpeg, void, jpeg_finish_compress, (j_compress_ptr cinfo), (cinfo))
IE_LAZY_CALL(gJpeg, boolean, jpeg_finish_decompress, (j_decompress_ptr cinfo), (cinfo))
IE_LAZY_CALL(gJpeg, int, jpeg_read_header, (j_decompress_ptr cinfo, boolean require_image), (cinfo, require_image))
IE_LAZY_CALL(gJpeg, JDIMENSION, jpeg_read_scanlines, (j_decompress_ptr cinfo, JSAMPARRAY scanlines, JDIMENSION max_lines), (cinfo, scanlines, max_lines))
IE_LAZY_CALL(gJpeg, boolean, jpeg_resync_to_restart, (j_decompress_ptr cinfo, int desired), (cinfo, desired))
IE_LAZY_CALL(gJpeg, void, jpeg_save_markers, (j_decompress_ptr cinfo, int marker_code, unsigned int length_limit), (cinfo, marker_code, length_limit))
IE_LAZY_CALL(gJpeg, void, jpeg_set_colorspace, (j_compress_ptr cinfo, J_COLOR_SPACE colorspace), (cinfo, colorspace))
IE_LAZY_CALL(gJpeg, void, jpeg_set_defaults, (j_compress_ptr cinfo), (cinfo))
IE_LAZY_CALL(gJpeg, void, jpeg_set_quality, (j_compress_ptr cinfo, int quality, boolean force_baseline), (cinfo, quality, force_baseline))
IE_LAZY_CALL(gJpeg, void, jpeg_simple_progression, (j_compress_ptr cinfo), (cinfo))
IE_LAZY_CALL(gJpeg, void, jpeg_start_compress, (j_compress_ptr cinfo, boolean write_all_tables), (cinfo, write_all_tables))
IE_LAZY_CALL(gJpeg, boolean, jpeg_start_decompress, (j_decompress_ptr cinfo), (cinfo))
IE_LAZY_CALL(gJpeg, struct jpeg_error_mgr *, jpeg_std_error, (struct jpeg_error_mgr *err), (err))
IE_LAZY_CALL(gJpeg, void, jpeg_write_marker, (j_compress_ptr cinfo, int marker, const JOCTET *dataptr, unsigned int datalen), (cinfo, marker, dataptr, datalen))
IE_LAZY_CALL(gJpeg, JDIMENSION, jpeg_write_scanlines, (j_compress_ptr cinfo, JSAMPARRAY scanlines, JDIMENSION num_lines), (cinfo, scanlines, num_lines))
// clang-format on
#pragma GCC visibility pop
