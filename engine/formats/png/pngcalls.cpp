// libpng's calls that the PNG codec makes, each forwarding to the library,
// which is loaded on the first of them (system/ielazylib.h) with the zlib it
// needs: a run that codes no PNG never maps it. Hidden, so that the library,
// once loaded, never finds these in place of its own.
#include <cstdlib>

#include "system/ielazylib.h"

#pragma GCC visibility push(hidden)
#include <png.h>

namespace {

iesys::TLazyLibrary gPng(IE_PNG_SONAME, "PNG");

}  // namespace

// The library's error never returns: it leaves by the codec's error function.
extern "C" void png_error(png_const_structrp png_ptr, png_const_charp error_message) {
    // The lookup runs on the first error only: a function's static is initialised once, even when
    // several threads arrive together, and later calls reuse the pointer. Should the lookup throw,
    // the static stays uninitialised and the next call tries again. The type is taken from the
    // declaration in png.h, so it follows the header in use; decltype does not evaluate its
    // operand, so naming the function inside itself calls nothing. The cast checks nothing against
    // the text, however: with the name of another function in the quotes this would still compile,
    // and would then call that function with these arguments.
    static const auto call = reinterpret_cast<decltype(&::png_error)>(gPng.Symbol("png_error"));
    // The call has to go through the pointer, since the plain name here means this very function
    // and would recurse without end. Both arguments pass on unchanged, and the library hands the
    // message to the error_fn that was given when png_ptr was created for reading or writing. Only
    // errors raised by the codec's own code come this way; those libpng finds while it works use
    // its internal function and reach the same error_fn. That function may leave by a long jump,
    // which runs no destructors, so this frame should hold no local object that needs one.
    call(png_ptr, error_message);
    // Reached only if the library's function came back after all. png.h declares png_error as not
    // returning, so the compiler may drop whatever follows a call to it, and running off the end
    // of this body would be undefined behaviour. Ending the process keeps that promise on this
    // path too, and stops a caller from going on with a png_ptr whose operation has already
    // failed. It is also the reason for the cstdlib include. The forwards below need no such
    // ending, as they hand control back to the codec in the normal case.
    std::abort();
}

// clang-format off
IE_LAZY_CALL(gPng, png_infop, png_create_info_struct, (png_const_structrp png_ptr), (png_ptr))
IE_LAZY_CALL(gPng, png_structp, png_create_read_struct, (png_const_charp user_png_ver, png_voidp error_ptr, png_error_ptr error_fn, png_error_ptr warn_fn), (user_png_ver, error_ptr, error_fn, warn_fn))
IE_LAZY_CALL(gPng, png_structp, png_create_write_struct, (png_const_charp user_png_ver, png_voidp error_ptr, png_error_ptr error_fn, png_error_ptr warn_fn), (user_png_ver, error_ptr, error_fn, warn_fn))
IE_LAZY_CALL(gPng, void, png_destroy_read_struct, (png_structpp png_ptr_ptr, png_infopp info_ptr_ptr, png_infopp end_info_ptr_ptr), (png_ptr_ptr, info_ptr_ptr, end_info_ptr_ptr))
IE_LAZY_CALL(gPng, void, png_destroy_write_struct, (png_structpp png_ptr_ptr, png_infopp info_ptr_ptr), (png_ptr_ptr, info_ptr_ptr))
IE_LAZY_CALL(gPng, png_uint_32, png_get_IHDR, (png_const_structrp png_ptr, png_const_inforp info_ptr, png_uint_32 *width, png_uint_32 *height, int *bit_depth, int *color_type, int *interlace_method, int *compression_method, int *filter_method), (png_ptr, info_ptr, width, height, bit_depth, color_type, interlace_method, compression_method, filter_method))
IE_LAZY_CALL(gPng, png_uint_32, png_get_PLTE, (png_const_structrp png_ptr, png_inforp info_ptr, png_colorp *palette, int *num_palette), (png_ptr, info_ptr, palette, num_palette))
IE_LAZY_CALL(gPng, png_uint_32, png_get_bKGD, (png_const_structrp png_ptr, png_inforp info_ptr, png_color_16p *background), (png_ptr, info_ptr, background))
IE_LAZY_CALL(gPng, png_byte, png_get_channels, (png_const_structrp png_ptr, png_const_inforp info_ptr), (png_ptr, info_ptr))
IE_LAZY_CALL(gPng, png_voidp, png_get_error_ptr, (png_const_structrp png_ptr), (png_ptr))
IE_LAZY_CALL(gPng, png_uint_32, png_get_iCCP, (png_const_structrp png_ptr, png_inforp info_ptr, png_charpp name, int *compression_type, png_bytepp profile, png_uint_32 *proflen), (png_ptr, info_ptr, name, compression_type, profile, proflen))
IE_LAZY_CALL(gPng, png_voidp, png_get_io_ptr, (png_const_structrp png_ptr), (png_ptr))
IE_LAZY_CALL(gPng, png_uint_32, png_get_pHYs, (png_const_structrp png_ptr, png_const_inforp info_ptr, png_uint_32 *res_x, png_uint_32 *res_y, int *unit_type), (png_ptr, info_ptr, res_x, res_y, unit_type))
IE_LAZY_CALL(gPng, size_t, png_get_rowbytes, (png_const_structrp png_ptr, png_const_inforp info_ptr), (png_ptr, info_ptr))
IE_LAZY_CALL(gPng, int, png_get_text, (png_const_structrp png_ptr, png_inforp info_ptr, png_textp *text_ptr, int *num_text), (png_ptr, info_ptr, text_ptr, num_text))
IE_LAZY_CALL(gPng, png_uint_32, png_get_valid, (png_const_structrp png_ptr, png_const_inforp info_ptr, png_uint_32 flag), (png_ptr, info_ptr, flag))
IE_LAZY_CALL(gPng, void, png_read_end, (png_structrp png_ptr, png_inforp info_ptr), (png_ptr, info_ptr))
IE_LAZY_CALL(gPng, void, png_read_info, (png_structrp png_ptr, png_inforp info_ptr), (png_ptr, info_ptr))
IE_LAZY_CALL(gPng, void, png_read_row, (png_structrp png_ptr, png_bytep row, png_bytep display_row), (png_ptr, row, display_row))
IE_LAZY_CALL(gPng, void, png_read_update_info, (png_structrp png_ptr, png_inforp info_ptr), (png_ptr, info_ptr))
IE_LAZY_CALL(gPng, void, png_set_IHDR, (png_const_structrp png_ptr, png_inforp info_ptr, png_uint_32 width, png_uint_32 height, int bit_depth, int color_type, int interlace_method, int compression_method, int filter_method), (png_ptr, info_ptr, width, height, bit_depth, color_type, interlace_method, compression_method, filter_method))
IE_LAZY_CALL(gPng, void, png_set_PLTE, (png_structrp png_ptr, png_inforp info_ptr, png_const_colorp palette, int num_palette), (png_ptr, info_ptr, palette, num_palette))
IE_LAZY_CALL(gPng, void, png_set_bKGD, (png_const_structrp png_ptr, png_inforp info_ptr, png_const_color_16p background), (png_ptr, info_ptr, background))
IE_LAZY_CALL(gPng, void, png_set_benign_errors, (png_structrp png_ptr, int allowed), (png_ptr, allowed))
IE_LAZY_CALL(gPng, void, png_set_bgr, (png_structrp png_ptr), (png_ptr))
IE_LAZY_CALL(gPng, void, png_set_chunk_malloc_max, (png_structrp png_ptr, png_alloc_size_t user_chunk_cache_max), (png_ptr, user_chunk_cache_max))
IE_LAZY_CALL(gPng, void, png_set_compression_level, (png_structrp png_ptr, int level), (png_ptr, level))
IE_LAZY_CALL(gPng, void, png_set_expand_gray_1_2_4_to_8, (png_structrp png_ptr), (png_ptr))
IE_LAZY_CALL(gPng, void, png_set_filter, (png_structrp png_ptr, int method, int filters), (png_ptr, method, filters))
IE_LAZY_CALL(gPng, void, png_set_gray_to_rgb, (png_structrp png_ptr), (png_ptr))
IE_LAZY_CALL(gPng, void, png_set_iCCP, (png_const_structrp png_ptr, png_inforp info_ptr, png_const_charp name, int compression_type, png_const_bytep profile, png_uint_32 proflen), (png_ptr, info_ptr, name, compression_type, profile, proflen))
IE_LAZY_CALL(gPng, int, png_set_interlace_handling, (png_structrp png_ptr), (png_ptr))
IE_LAZY_CALL(gPng, void, png_set_pHYs, (png_const_structrp png_ptr, png_inforp info_ptr, png_uint_32 res_x, png_uint_32 res_y, int unit_type), (png_ptr, info_ptr, res_x, res_y, unit_type))
IE_LAZY_CALL(gPng, void, png_set_packing, (png_structrp png_ptr), (png_ptr))
IE_LAZY_CALL(gPng, void, png_set_palette_to_rgb, (png_structrp png_ptr), (png_ptr))
IE_LAZY_CALL(gPng, void, png_set_read_fn, (png_structrp png_ptr, png_voidp io_ptr, png_rw_ptr read_data_fn), (png_ptr, io_ptr, read_data_fn))
IE_LAZY_CALL(gPng, void, png_set_strip_16, (png_structrp png_ptr), (png_ptr))
IE_LAZY_CALL(gPng, void, png_set_swap, (png_structrp png_ptr), (png_ptr))
IE_LAZY_CALL(gPng, void, png_set_tRNS, (png_structrp png_ptr, png_inforp info_ptr, png_const_bytep trans_alpha, int num_trans, png_const_color_16p trans_color), (png_ptr, info_ptr, trans_alpha, num_trans, trans_color))
IE_LAZY_CALL(gPng, void, png_set_tRNS_to_alpha, (png_structrp png_ptr), (png_ptr))
IE_LAZY_CALL(gPng, void, png_set_text, (png_const_structrp png_ptr, png_inforp info_ptr, png_const_textp text_ptr, int num_text), (png_ptr, info_ptr, text_ptr, num_text))
IE_LAZY_CALL(gPng, void, png_set_user_limits, (png_structrp png_ptr, png_uint_32 user_width_max, png_uint_32 user_height_max), (png_ptr, user_width_max, user_height_max))
IE_LAZY_CALL(gPng, void, png_set_write_fn, (png_structrp png_ptr, png_voidp io_ptr, png_rw_ptr write_data_fn, png_flush_ptr output_flush_fn), (png_ptr, io_ptr, write_data_fn, output_flush_fn))
IE_LAZY_CALL(gPng, int, png_sig_cmp, (png_const_bytep sig, size_t start, size_t num_to_check), (sig, start, num_to_check))
IE_LAZY_CALL(gPng, void, png_write_end, (png_structrp png_ptr, png_inforp info_ptr), (png_ptr, info_ptr))
IE_LAZY_CALL(gPng, void, png_write_info, (png_structrp png_ptr, png_const_inforp info_ptr), (png_ptr, info_ptr))
IE_LAZY_CALL(gPng, void, png_write_row, (png_structrp png_ptr, png_const_bytep row), (png_ptr, row))
// clang-format on
#pragma GCC visibility pop
