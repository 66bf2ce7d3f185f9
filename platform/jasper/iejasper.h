// JPEG 2000 in the shape of the JasPer library, backed by OpenJPEG 2.5: the
// format table, streams over caller-supplied operations or memory, decoding
// with automatic format detection, encoding with an option text, images and
// their components, component reads and writes through matrices.
//
// Two formats are known: index 0 "jp2" (the JP2 file, recognised by its
// signature box) and index 1 "jpc" (the bare code stream, recognised by its
// first two markers FF4F FF51).
//
// Nothing here raises. A failure is reported by the return value (null, or a
// negative number), and the reason, OpenJPEG's own messages included, by
// jas_lasterror() on the calling thread. Stream operations must not raise
// either: they run inside the library's frames.
#pragma once

#include <cstddef>
#include <cstdint>

// --- colour spaces, component types ------------------------------------------

inline constexpr int JAS_IMAGE_CS_UNKNOWN = 0;
inline constexpr int JAS_IMAGE_CS_GRAY = 1;
inline constexpr int JAS_IMAGE_CS_RGB = 2;
inline constexpr int JAS_IMAGE_CS_YCBCR = 3;

inline constexpr int JAS_IMAGE_CT_GRAY_Y = 0;
inline constexpr int JAS_IMAGE_CT_RGB_R = 0;
inline constexpr int JAS_IMAGE_CT_RGB_G = 1;
inline constexpr int JAS_IMAGE_CT_RGB_B = 2;
inline constexpr int JAS_IMAGE_CT_YCBCR_Y = 0;
inline constexpr int JAS_IMAGE_CT_YCBCR_CB = 1;
inline constexpr int JAS_IMAGE_CT_YCBCR_CR = 2;
inline constexpr int JAS_IMAGE_CT_OPACITY = 0x8000;
inline constexpr int JAS_IMAGE_CT_UNKNOWN = 0x10000;

// --- the format table ------------------------------------------------------

struct jas_image_fmtinfo_t {
    int id;
    const char* name;
    const char* desc;
};

// Fills the format table with "jp2" and "jpc". 0 on success.
int jas_init();
// Empties the format table: until the next jas_init no format is found.
void jas_image_clearfmts();
// The row of a format index; null for an index the table does not hold.
const jas_image_fmtinfo_t* jas_image_lookupfmtbyid(int id);
// Index of a format name; -1 when the table does not hold it.
int jas_image_strtofmt(const char* name);

// --- streams ---------------------------------------------------------------

// What a stream over someone else's storage does. Positions are counted from
// where that storage starts; origin 0 is the start, 1 the current position, 2
// the end. read and write return the bytes moved or -1; seek the new position
// or -1; close 0 or -1. None of them may raise.
struct jas_stream_ops_t {
    int64_t (*read_)(void* obj, void* buf, int64_t cnt);
    int64_t (*write_)(void* obj, const void* buf, int64_t cnt);
    int64_t (*seek_)(void* obj, int64_t offset, int origin);
    int (*close_)(void* obj);
};

struct jas_stream_t;

// A stream over ops and obj, opened for reading ("rb"), writing ("w+b") or
// both. The ops must outlive the stream; close_ (when set) runs at
// jas_stream_close. Null for a mode without "r", "w" or "+".
jas_stream_t* jas_stream_fromops(const jas_stream_ops_t* ops, void* obj, const char* mode);
// A stream in memory. With buf and bufsize the bytes are read from (and written
// into, up to bufsize) the caller's buffer; with no buffer the stream keeps a
// growable one of its own.
jas_stream_t* jas_stream_memopen(char* buf, int64_t bufsize);

int64_t jas_stream_read(jas_stream_t* stream, void* buf, int64_t cnt);
int64_t jas_stream_write(jas_stream_t* stream, const void* buf, int64_t cnt);
int64_t jas_stream_seek(jas_stream_t* stream, int64_t offset, int origin);
int64_t jas_stream_tell(jas_stream_t* stream);
// Bytes from the start to the end; -1 when the stream cannot seek.
int64_t jas_stream_length(jas_stream_t* stream);
// 0, or -1 once an operation of the stream failed.
int jas_stream_flush(jas_stream_t* stream);
// Closes and frees the stream; the result of its close operation.
int jas_stream_close(jas_stream_t* stream);
// The bytes of a memory stream that keeps its own buffer (null otherwise), and
// their count.
const uint8_t* jas_stream_memdata(jas_stream_t* stream, int64_t* size);

// --- matrices --------------------------------------------------------------

using jas_seqent_t = int32_t;
struct jas_matrix_t;

// Null for a negative size or when the memory cannot be had.
jas_matrix_t* jas_matrix_create(int64_t numrows, int64_t numcols);
void jas_matrix_destroy(jas_matrix_t* matrix);
int64_t jas_matrix_numrows(const jas_matrix_t* matrix);
int64_t jas_matrix_numcols(const jas_matrix_t* matrix);
// No range checks: keep 0 <= i < rows, 0 <= j < columns.
jas_seqent_t jas_matrix_get(const jas_matrix_t* matrix, int64_t i, int64_t j);
void jas_matrix_set(jas_matrix_t* matrix, int64_t i, int64_t j, jas_seqent_t v);
// The first element of row i; the row's elements follow it.
jas_seqent_t* jas_matrix_getref(jas_matrix_t* matrix, int64_t i);

// --- images ----------------------------------------------------------------

// One component: its origin and sample spacing on the image's grid, its size
// in samples, its precision in bits and whether its samples are signed.
struct jas_image_cmptparm_t {
    int64_t tlx = 0, tly = 0;
    int64_t hstep = 1, vstep = 1;
    int64_t width = 0, height = 0;
    int prec = 8;
    int sgnd = 0;
};

struct jas_image_t;

// An image of numcmpts components (their samples 0; types 0, 1, 2, ... in
// order) in the colour space clrspc. Null for sizes, steps or precisions
// outside 1..31 bits that no sample array can hold. With zeroed false the
// samples are left as the allocator gives them, for a caller that writes
// every sample before anything reads one: the pages of a large image are
// then first touched by that caller's own (parallel) writes.
jas_image_t* jas_image_create(int numcmpts, const jas_image_cmptparm_t* cmptparms, int clrspc, bool zeroed = true);
// An empty image: no components, colour space unknown.
jas_image_t* jas_image_create0();
// Inserts a component before cmptno (-1 or the count: at the end), of type
// unknown. 0 on success.
int jas_image_addcmpt(jas_image_t* image, int cmptno, const jas_image_cmptparm_t* cmptparm);
void jas_image_destroy(jas_image_t* image);

int jas_image_numcmpts(const jas_image_t* image);
// The image area (origin, bottom-right corner past the last sample, width and
// height): a decoded image's is the code stream's own, with its origin at 0,
// 0; a created image's is the area its components span.
int64_t jas_image_tlx(const jas_image_t* image);
int64_t jas_image_tly(const jas_image_t* image);
int64_t jas_image_brx(const jas_image_t* image);
int64_t jas_image_bry(const jas_image_t* image);
int64_t jas_image_width(const jas_image_t* image);
int64_t jas_image_height(const jas_image_t* image);
int jas_image_colorspace(const jas_image_t* image);
// The ICC profile that a decoded JP2 file gives as its colour (null, size 0,
// when it gives an enumerated colour space or is a bare code stream).
const uint8_t* jas_image_iccprofile(const jas_image_t* image, int64_t* size);
// The grid resolution, in pixels a metre, that a decoded JP2 file's capture
// resolution box gives or, without one, its default display resolution box.
// False (and 0, 0) when it gives neither.
bool jas_image_resolution(const jas_image_t* image, double* x, double* y);
// What a JP2 file written from the image carries besides its samples: an ICC
// profile (copied; it goes in the colour box in place of the colour space's
// name) and a capture resolution in pixels a metre (0 for none). A bare code
// stream has no place for either. False when the profile cannot be held.
bool jas_image_seticcprofile(jas_image_t* image, const uint8_t* profile, int64_t size);
void jas_image_setresolution(jas_image_t* image, double x, double y);
void jas_image_setcolorspace(jas_image_t* image, int clrspc);

// Accessors of component cmptno (no range check: keep 0 <= cmptno < count).
int64_t jas_image_cmpttlx(const jas_image_t* image, int cmptno);
int64_t jas_image_cmpttly(const jas_image_t* image, int cmptno);
int64_t jas_image_cmpthstep(const jas_image_t* image, int cmptno);
int64_t jas_image_cmptvstep(const jas_image_t* image, int cmptno);
int64_t jas_image_cmptwidth(const jas_image_t* image, int cmptno);
int64_t jas_image_cmptheight(const jas_image_t* image, int cmptno);
int jas_image_cmptprec(const jas_image_t* image, int cmptno);
int jas_image_cmptsgnd(const jas_image_t* image, int cmptno);
int jas_image_cmpttype(const jas_image_t* image, int cmptno);
void jas_image_setcmpttype(jas_image_t* image, int cmptno, int type);
// The first component of a type, or -1.
int jas_image_getcmptbytype(const jas_image_t* image, int type);
// Whether the component holds samples (an image decoded for its header only
// does not).
bool jas_image_cmpthasdata(const jas_image_t* image, int cmptno);

// Copies the samples of the w × h area at component column x, row y into the
// matrix (which must be at least h × w), or writes them from it. Signed
// components hold signed values. 0 on success, -1 for an area outside the
// component or a component without samples.
int jas_image_readcmpt(jas_image_t* image, int cmptno, int64_t x, int64_t y, int64_t w, int64_t h,
                       jas_matrix_t* data);
int jas_image_writecmpt(jas_image_t* image, int cmptno, int64_t x, int64_t y, int64_t w, int64_t h,
                        const jas_matrix_t* data);

// --- decoding and encoding -------------------------------------------------

// The format of the bytes at the stream's position (which is kept): 0, 1, or
// -1 when neither signature is there or the table is empty.
int jas_image_getfmt(jas_stream_t* in);

// What decoding a code stream would cost, read from its main header and the
// headers of its tile-parts before the library sees any of it (the library
// sets up every tile while it reads the main header, and a few bytes can
// declare tens of thousands of tiles). Figures of the library's own
// bookkeeping are estimates from its structures; they err on the high side.
struct jas_image_codinginfo_t {
    int64_t length = 0;  // bytes of the code stream that the walk vouches for,
                         // from its first marker: where a tile-part cannot be
                         // walked, the library is shown a stream that ends there
    int64_t width = 0, height = 0;  // the image area
    int numcmpts = 0;
    int64_t tiles = 0;       // tiles the image is cut into
    int64_t tileparts = 0;   // tile-parts walked; only their tiles are decoded
    int64_t samples = 0;     // samples decoded, of every tile and component
    int64_t codeblocks = 0;  // code-blocks, of every tile
    int64_t packets = 0;     // packets, of every tile (a whole stream holds one
                             // byte of each at least)
    int maxlevels = 0;       // decomposition levels, the most of any component
    int maxlayers = 0;       // quality layers, the most of any tile
    int64_t headerbytes = 0;  // memory taken while the header is read (the
                              // coding of every tile and component)
    int64_t memory = 0;       // the decoder's peak memory: the header's, the
                              // decoded image and the costliest tile's
    int64_t work = 0;         // memory set up and filled over the whole
                              // decoding: the header's, the image and every
                              // tile's in turn
};

// Checks made before and while decoding. checkcoding, when set, sees what the
// code stream declares before the library reads it; returning false ends the
// decoding without an image (a stream whose headers cannot be walked ends it
// too, with the reason). check, when set, sees the image with its components
// described but without samples; returning false ends the decoding without an
// image. headeronly ends it after the header with that image.
struct jas_image_decodehooks_t {
    bool (*checkcoding)(const jas_image_codinginfo_t* info, void* ctx) = nullptr;
    bool (*check)(const jas_image_t* header, void* ctx) = nullptr;
    void* ctx = nullptr;
    bool headeronly = false;
};

// Decodes the image at the stream's position, of format fmt or, for -1, of the
// detected one. Options, separated by blanks: "threads=N" decodes on N threads
// of the library's own (1 by default; the samples are the same for any N);
// unknown ones are ignored. Colour spaces: sRGB, grey and sYCC as they are
// declared; an image that declares none (every bare code stream) or one the
// library does not name is RGB with 3 or more components, else grey; one
// given by an ICC profile is what the profile's colour space names (grey,
// RGB or YCbCr); others are unknown. Opacity components are
// typed as such, the others by their place among the colour components. The
// image area is the code stream's own: a subsampled component's first sample
// may lie right of or below its corner (its tlx, tly), and its last one may
// leave part of a sample's cell outside the area. Null on failure.
jas_image_t* jas_image_decode(jas_stream_t* in, int fmt, const char* optstr,
                              const jas_image_decodehooks_t* hooks = nullptr);

// The samples of component cmptno, row by row (width × height, no gaps), or
// null when it holds none.
const jas_seqent_t* jas_image_cmptdata(const jas_image_t* image, int cmptno);
jas_seqent_t* jas_image_cmptdata(jas_image_t* image, int cmptno);
// Tells that rows [firstrow, endrow) of component cmptno are no longer
// needed: the memory of whole pages among them may be handed back, and their
// samples read as 0 afterwards. For readers that convert a large image row
// by row (from several threads, each discarding rows of its own).
void jas_image_cmptdiscard(jas_image_t* image, int cmptno, int64_t firstrow, int64_t endrow);

// Encodes the image into the stream at its position as format fmt. Options,
// separated by blanks: "rate=R" is the size wanted as a fraction of the
// uncompressed size (R >= 1, the default, keeps every bit; 0 < R < 1 allocates
// the bits to reach that size); "prg=" one of lrcp, rlcp, rpcl, pcrl, cprl is
// the progression order (lrcp by default); "threads=N" codes on N threads of
// the library's own (the bytes are the same for any N). The coding is the
// library's default at every rate: the reversible wavelet, 64 x 64
// code-blocks, one quality layer, one tile, up to 5 decomposition levels; an
// RGB image of three like components is coded with the colour transform. The
// colour space is written into a JP2 file as declared (grey or sRGB; sYCC for
// YCbCr). With keepsamples false the encoder takes the image's samples over
// instead of copying them (afterwards the components hold none). 0 on
// success.
int jas_image_encode(jas_image_t* image, jas_stream_t* out, int fmt, const char* optstr, bool keepsamples = true);

// The reason of the last failure on this thread (empty when none).
const char* jas_lasterror();
