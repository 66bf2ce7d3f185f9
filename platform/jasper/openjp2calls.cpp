// OpenJPEG's calls that the JPEG 2000 layer makes, each forwarding to the
// library, which is loaded on the first of them (system/ielazylib.h). The
// header's static-library form declares them hidden, so that the library,
// once loaded, never finds these in place of its own functions.
#define OPJ_STATIC
#include <openjpeg.h>

#include "system/ielazylib.h"

namespace {

// Holds the one handle that all the calls below share, so whichever of them runs first loads the
// library and the others find it loaded. The constructor is constexpr and stores two pointers, so
// the object is ready before any dynamic initialisation and a static constructor elsewhere may
// already call OpenJPEG. Nothing closes the handle, which keeps the function addresses cached
// below valid until the process ends. A failed load leaves the handle null, and the next call
// tries again. The second argument appears in the error text, as in "the JPEG 2000 library (...)
// could not be loaded".
iesys::TLazyLibrary gOpenJpeg(IE_OPENJP2_SONAME, "JPEG 2000");

}  // namespace

// Each line becomes a function whose static pointer is filled on its first call, under the
// language's own guard for statics, so threads may race to it. When the lookup throws, the static
// stays unset and the next call repeats it. Callers therefore have to expect std::runtime_error
// from any of these, besides the library's own OPJ_FALSE or null results. The pointer's type is
// taken from the header, and the last list must name the parameters in their declared order. A
// call of OpenJPEG not listed here stays unresolved at link time, since the program is not linked
// with the library.
IE_LAZY_CALL(gOpenJpeg, OPJ_BOOL, opj_codec_set_threads, (opj_codec_t* p_codec, int num_threads), (p_codec, num_threads))
IE_LAZY_CALL(gOpenJpeg, opj_codec_t*, opj_create_compress, (OPJ_CODEC_FORMAT format), (format))
IE_LAZY_CALL(gOpenJpeg, opj_codec_t*, opj_create_decompress, (OPJ_CODEC_FORMAT format), (format))
IE_LAZY_CALL(gOpenJpeg, OPJ_BOOL, opj_decode, (opj_codec_t* p_decompressor, opj_stream_t* p_stream, opj_image_t* p_image), (p_decompressor, p_stream, p_image))
IE_LAZY_CALL(gOpenJpeg, void, opj_destroy_codec, (opj_codec_t* p_codec), (p_codec))
IE_LAZY_CALL(gOpenJpeg, OPJ_BOOL, opj_encode, (opj_codec_t* p_codec, opj_stream_t* p_stream), (p_codec, p_stream))
IE_LAZY_CALL(gOpenJpeg, OPJ_BOOL, opj_end_compress, (opj_codec_t* p_codec, opj_stream_t* p_stream), (p_codec, p_stream))
IE_LAZY_CALL(gOpenJpeg, OPJ_BOOL, opj_end_decompress, (opj_codec_t* p_codec, opj_stream_t* p_stream), (p_codec, p_stream))
IE_LAZY_CALL(gOpenJpeg, OPJ_BOOL, opj_has_thread_support, (), ())
IE_LAZY_CALL(gOpenJpeg, opj_image_t*, opj_image_create, (OPJ_UINT32 numcmpts, opj_image_cmptparm_t* cmptparms, OPJ_COLOR_SPACE clrspc), (numcmpts, cmptparms, clrspc))
IE_LAZY_CALL(gOpenJpeg, void*, opj_image_data_alloc, (OPJ_SIZE_T size), (size))
IE_LAZY_CALL(gOpenJpeg, void, opj_image_data_free, (void* ptr), (ptr))
IE_LAZY_CALL(gOpenJpeg, void, opj_image_destroy, (opj_image_t* image), (image))
IE_LAZY_CALL(gOpenJpeg, opj_image_t*, opj_image_tile_create, (OPJ_UINT32 numcmpts, opj_image_cmptparm_t* cmptparms, OPJ_COLOR_SPACE clrspc), (numcmpts, cmptparms, clrspc))
IE_LAZY_CALL(gOpenJpeg, OPJ_BOOL, opj_read_header, (opj_stream_t* p_stream, opj_codec_t* p_codec, opj_image_t** p_image), (p_stream, p_codec, p_image))
IE_LAZY_CALL(gOpenJpeg, void, opj_set_default_decoder_parameters, (opj_dparameters_t* parameters), (parameters))
IE_LAZY_CALL(gOpenJpeg, void, opj_set_default_encoder_parameters, (opj_cparameters_t* parameters), (parameters))
IE_LAZY_CALL(gOpenJpeg, OPJ_BOOL, opj_set_error_handler, (opj_codec_t* p_codec, opj_msg_callback p_callback, void* p_user_data), (p_codec, p_callback, p_user_data))
IE_LAZY_CALL(gOpenJpeg, OPJ_BOOL, opj_set_info_handler, (opj_codec_t* p_codec, opj_msg_callback p_callback, void* p_user_data), (p_codec, p_callback, p_user_data))
IE_LAZY_CALL(gOpenJpeg, OPJ_BOOL, opj_set_warning_handler, (opj_codec_t* p_codec, opj_msg_callback p_callback, void* p_user_data), (p_codec, p_callback, p_user_data))
IE_LAZY_CALL(gOpenJpeg, OPJ_BOOL, opj_setup_decoder, (opj_codec_t* p_codec, opj_dparameters_t* parameters), (p_codec, parameters))
IE_LAZY_CALL(gOpenJpeg, OPJ_BOOL, opj_setup_encoder, (opj_codec_t* p_codec, opj_cparameters_t* parameters, opj_image_t* image), (p_codec, parameters, image))
IE_LAZY_CALL(gOpenJpeg, OPJ_BOOL, opj_start_compress, (opj_codec_t* p_codec, opj_image_t* p_image, opj_stream_t* p_stream), (p_codec, p_image, p_stream))
IE_LAZY_CALL(gOpenJpeg, opj_stream_t*, opj_stream_create, (OPJ_SIZE_T p_buffer_size, OPJ_BOOL p_is_input), (p_buffer_size, p_is_input))
IE_LAZY_CALL(gOpenJpeg, void, opj_stream_destroy, (opj_stream_t* p_stream), (p_stream))
IE_LAZY_CALL(gOpenJpeg, void, opj_stream_set_read_function, (opj_stream_t* p_stream, opj_stream_read_fn p_function), (p_stream, p_function))
IE_LAZY_CALL(gOpenJpeg, void, opj_stream_set_seek_function, (opj_stream_t* p_stream, opj_stream_seek_fn p_function), (p_stream, p_function))
IE_LAZY_CALL(gOpenJpeg, void, opj_stream_set_skip_function, (opj_stream_t* p_stream, opj_stream_skip_fn p_function), (p_stream, p_function))
IE_LAZY_CALL(gOpenJpeg, void, opj_stream_set_user_data, (opj_stream_t* p_stream, void* p_data, opj_stream_free_user_data_fn p_function), (p_stream, p_data, p_function))
IE_LAZY_CALL(gOpenJpeg, void, opj_stream_set_user_data_length, (opj_stream_t* p_stream, OPJ_UINT64 data_length), (p_stream, data_length))
IE_LAZY_CALL(gOpenJpeg, void, opj_stream_set_write_function, (opj_stream_t* p_stream, opj_stream_write_fn p_function), (p_stream, p_function))
