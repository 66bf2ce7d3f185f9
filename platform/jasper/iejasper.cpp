#include "jasper/iejasper.h"

#include <openjpeg.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <vector>

// --- failure text ------------------------------------------------------------

namespace {

// A plain buffer, not a string: a thread-local object with a destructor would
// keep a shared library that carries this code loaded until the thread ends.
thread_local char tLastError[1024];

void ClearError() {
    tLastError[0] = 0;
}

void SetError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(tLastError, sizeof tLastError, format, args);
    va_end(args);
}

// OpenJPEG's messages of one call, kept until the call knows whether it failed.
// The handlers run inside the library: they catch everything.
struct TMessages {
    std::string errors;

    static void OnError(const char* msg, void* client) {
        try {
            auto* self = static_cast<TMessages*>(client);
            std::string_view m(msg ? msg : "");
            while (!m.empty() && (m.back() == '\n' || m.back() == '\r')) m.remove_suffix(1);
            if (m.empty() || self->errors.size() > 600) return;
            if (!self->errors.empty()) self->errors += "; ";
            self->errors.append(m);
        } catch (...) {
        }
    }
    static void Quiet(const char*, void*) {}

    void Attach(opj_codec_t* codec) {
        opj_set_error_handler(codec, OnError, this);
        opj_set_warning_handler(codec, Quiet, this);
        opj_set_info_handler(codec, Quiet, this);
    }
    void Fail(const char* what) const {
        if (errors.empty())
            SetError("%s", what);
        else
            SetError("%s: %s", what, errors.c_str());
    }
};

// --- the format table --------------------------------------------------------

constexpr jas_image_fmtinfo_t kFormats[] = {
    {0, "jp2", "JPEG-2000 JP2 File Format Syntax (ISO/IEC 15444-1)"},
    {1, "jpc", "JPEG-2000 Code Stream Syntax (ISO/IEC 15444-1)"},
};
// Written only by the engine's start and end, under its lock.
bool gFormatsRegistered = false;

constexpr int kFmtJp2 = 0;
constexpr int kFmtJpc = 1;

}  // namespace

int jas_init() {
    gFormatsRegistered = true;
    return 0;
}

void jas_image_clearfmts() {
    gFormatsRegistered = false;
}

const jas_image_fmtinfo_t* jas_image_lookupfmtbyid(int id) {
    if (!gFormatsRegistered) return nullptr;
    for (const auto& f : kFormats)
        if (f.id == id) return &f;
    return nullptr;
}

int jas_image_strtofmt(const char* name) {
    if (!gFormatsRegistered || !name) return -1;
    for (const auto& f : kFormats)
        if (std::strcmp(f.name, name) == 0) return f.id;
    return -1;
}

// --- streams -----------------------------------------------------------------

struct jas_stream_t {
    const jas_stream_ops_t* ops = nullptr;
    void* obj = nullptr;
    bool readable = false;
    bool writable = false;
    bool failed = false;
    bool ownsObj = false;  // a memory stream's buffer
};

namespace {

// The storage of a memory stream.
struct TMemObj {
    std::vector<uint8_t> own;
    char* ext = nullptr;  // the caller's buffer, when given
    int64_t extSize = 0;
    int64_t length = 0;  // bytes in use
    int64_t pos = 0;

    uint8_t* Data() { return ext ? reinterpret_cast<uint8_t*>(ext) : own.data(); }
};

int64_t MemRead(void* obj, void* buf, int64_t cnt) {
    auto* m = static_cast<TMemObj*>(obj);
    const int64_t n = std::clamp<int64_t>(m->length - m->pos, 0, std::max<int64_t>(cnt, 0));
    if (n > 0) std::memcpy(buf, m->Data() + m->pos, size_t(n));
    m->pos += n;
    return n;
}

int64_t MemWrite(void* obj, const void* buf, int64_t cnt) {
    auto* m = static_cast<TMemObj*>(obj);
    if (cnt < 0) return -1;
    int64_t end;
    if (__builtin_add_overflow(m->pos, cnt, &end)) return -1;
    if (m->ext) {
        if (end > m->extSize) return -1;
    } else if (end > int64_t(m->own.size())) {
        try {
            m->own.resize(size_t(end));
        } catch (...) {
            return -1;
        }
    }
    if (cnt > 0) std::memcpy(m->Data() + m->pos, buf, size_t(cnt));
    m->pos = end;
    m->length = std::max(m->length, end);
    return cnt;
}

int64_t MemSeek(void* obj, int64_t offset, int origin) {
    auto* m = static_cast<TMemObj*>(obj);
    int64_t base;
    switch (origin) {
        case 0: base = 0; break;
        case 1: base = m->pos; break;
        case 2: base = m->length; break;
        default: return -1;
    }
    int64_t to;
    if (__builtin_add_overflow(base, offset, &to) || to < 0) return -1;
    m->pos = to;
    return to;
}

int MemClose(void* obj) {
    delete static_cast<TMemObj*>(obj);
    return 0;
}

constexpr jas_stream_ops_t kMemOps = {MemRead, MemWrite, MemSeek, MemClose};

}  // namespace

jas_stream_t* jas_stream_fromops(const jas_stream_ops_t* ops, void* obj, const char* mode) {
    if (!ops || !mode) return nullptr;
    const bool r = std::strchr(mode, 'r') != nullptr, w = std::strchr(mode, 'w') != nullptr,
               plus = std::strchr(mode, '+') != nullptr;
    if (!r && !w && !plus) return nullptr;
    auto* s = new (std::nothrow) jas_stream_t;
    if (!s) return nullptr;
    s->ops = ops;
    s->obj = obj;
    s->readable = r || plus;
    s->writable = w || plus;
    return s;
}

jas_stream_t* jas_stream_memopen(char* buf, int64_t bufsize) {
    auto* m = new (std::nothrow) TMemObj;
    if (!m) return nullptr;
    if (buf && bufsize > 0) {
        m->ext = buf;
        m->extSize = bufsize;
        m->length = bufsize;
    }
    jas_stream_t* s = jas_stream_fromops(&kMemOps, m, "w+b");
    if (!s) {
        delete m;
        return nullptr;
    }
    s->ownsObj = true;
    return s;
}

int64_t jas_stream_read(jas_stream_t* stream, void* buf, int64_t cnt) {
    if (!stream || !stream->readable || !stream->ops->read_ || cnt < 0) return -1;
    const int64_t n = stream->ops->read_(stream->obj, buf, cnt);
    if (n < 0) stream->failed = true;
    return n;
}

int64_t jas_stream_write(jas_stream_t* stream, const void* buf, int64_t cnt) {
    if (!stream || !stream->writable || !stream->ops->write_ || cnt < 0) return -1;
    const int64_t n = stream->ops->write_(stream->obj, buf, cnt);
    if (n != cnt) stream->failed = true;
    return n;
}

int64_t jas_stream_seek(jas_stream_t* stream, int64_t offset, int origin) {
    if (!stream || !stream->ops->seek_ || origin < 0 || origin > 2) return -1;
    return stream->ops->seek_(stream->obj, offset, origin);
}

int64_t jas_stream_tell(jas_stream_t* stream) {
    return jas_stream_seek(stream, 0, 1);
}

int64_t jas_stream_length(jas_stream_t* stream) {
    const int64_t here = jas_stream_tell(stream);
    if (here < 0) return -1;
    const int64_t end = jas_stream_seek(stream, 0, 2);
    if (jas_stream_seek(stream, here, 0) != here) return -1;
    return end;
}

int jas_stream_flush(jas_stream_t* stream) {
    return !stream || stream->failed ? -1 : 0;
}

int jas_stream_close(jas_stream_t* stream) {
    if (!stream) return -1;
    int result = stream->failed ? -1 : 0;
    if (stream->ops->close_ && stream->ops->close_(stream->obj) != 0) result = -1;
    delete stream;
    return result;
}

const uint8_t* jas_stream_memdata(jas_stream_t* stream, int64_t* size) {
    if (!stream || !stream->ownsObj) return nullptr;
    auto* m = static_cast<TMemObj*>(stream->obj);
    if (m->ext) return nullptr;
    if (size) *size = m->length;
    return m->own.data();
}

// --- matrices ----------------------------------------------------------------

struct jas_matrix_t {
    int64_t rows = 0, cols = 0;
    std::vector<jas_seqent_t> data;
};

jas_matrix_t* jas_matrix_create(int64_t numrows, int64_t numcols) {
    int64_t n;
    if (numrows < 0 || numcols < 0 || __builtin_mul_overflow(numrows, numcols, &n) ||
        uint64_t(n) > std::numeric_limits<size_t>::max() / sizeof(jas_seqent_t)) {
        SetError("matrix of %lld x %lld elements cannot be made", (long long)numrows, (long long)numcols);
        return nullptr;
    }
    try {
        auto* m = new jas_matrix_t;
        m->rows = numrows;
        m->cols = numcols;
        try {
            m->data.resize(size_t(n));
        } catch (...) {
            delete m;
            throw;
        }
        return m;
    } catch (...) {
        SetError("no memory for a matrix of %lld x %lld elements", (long long)numrows, (long long)numcols);
        return nullptr;
    }
}

void jas_matrix_destroy(jas_matrix_t* matrix) {
    delete matrix;
}
int64_t jas_matrix_numrows(const jas_matrix_t* matrix) {
    return matrix->rows;
}
int64_t jas_matrix_numcols(const jas_matrix_t* matrix) {
    return matrix->cols;
}
jas_seqent_t jas_matrix_get(const jas_matrix_t* matrix, int64_t i, int64_t j) {
    return matrix->data[size_t(i * matrix->cols + j)];
}
void jas_matrix_set(jas_matrix_t* matrix, int64_t i, int64_t j, jas_seqent_t v) {
    matrix->data[size_t(i * matrix->cols + j)] = v;
}
jas_seqent_t* jas_matrix_getref(jas_matrix_t* matrix, int64_t i) {
    return matrix->data.data() + i * matrix->cols;
}

// --- images ------------------------------------------------------------------

namespace {

struct TCmpt {
    jas_image_cmptparm_t p;
    int type = JAS_IMAGE_CT_UNKNOWN;
    jas_seqent_t* data = nullptr;  // width × height samples, row by row; null without samples
    std::vector<jas_seqent_t> own;
};

}  // namespace

struct jas_image_t {
    std::vector<TCmpt> cmpts;
    int clrspc = JAS_IMAGE_CS_UNKNOWN;
    opj_image_t* decoded = nullptr;  // owner of the samples of a decoded image
};

namespace {

bool ValidParm(const jas_image_cmptparm_t& p) {
    int64_t n;
    return p.tlx >= 0 && p.tly >= 0 && p.hstep >= 1 && p.vstep >= 1 && p.hstep <= 255 && p.vstep <= 255 &&
           p.width >= 1 && p.height >= 1 && p.width <= INT32_MAX && p.height <= INT32_MAX && p.tlx <= INT32_MAX &&
           p.tly <= INT32_MAX && p.prec >= 1 && p.prec <= 31 && (p.sgnd == 0 || p.sgnd == 1) &&
           !__builtin_mul_overflow(p.width, p.height, &n) &&
           uint64_t(n) <= std::numeric_limits<size_t>::max() / sizeof(jas_seqent_t);
}

// The component's right and bottom edges on the image grid: one past its last
// sample.
int64_t CmptBrx(const TCmpt& c) {
    return c.p.tlx + c.p.hstep * (c.p.width - 1) + 1;
}
int64_t CmptBry(const TCmpt& c) {
    return c.p.tly + c.p.vstep * (c.p.height - 1) + 1;
}

}  // namespace

jas_image_t* jas_image_create0() {
    return new (std::nothrow) jas_image_t;
}

int jas_image_addcmpt(jas_image_t* image, int cmptno, const jas_image_cmptparm_t* cmptparm) {
    if (!image || !cmptparm || cmptno < -1 || cmptno > int(image->cmpts.size())) return -1;
    if (!ValidParm(*cmptparm)) {
        SetError("component of %lld x %lld samples at %d bits cannot be made", (long long)cmptparm->width,
                 (long long)cmptparm->height, cmptparm->prec);
        return -1;
    }
    try {
        TCmpt c;
        c.p = *cmptparm;
        c.own.assign(size_t(c.p.width * c.p.height), 0);
        c.data = c.own.data();
        const size_t at = cmptno < 0 ? image->cmpts.size() : size_t(cmptno);
        image->cmpts.insert(image->cmpts.begin() + ptrdiff_t(at), std::move(c));
        return 0;
    } catch (...) {
        SetError("no memory for a component of %lld x %lld samples", (long long)cmptparm->width,
                 (long long)cmptparm->height);
        return -1;
    }
}

jas_image_t* jas_image_create(int numcmpts, const jas_image_cmptparm_t* cmptparms, int clrspc) {
    if (numcmpts < 0 || (numcmpts > 0 && !cmptparms)) return nullptr;
    jas_image_t* image = jas_image_create0();
    if (!image) return nullptr;
    image->clrspc = clrspc;
    for (int i = 0; i < numcmpts; ++i) {
        if (jas_image_addcmpt(image, -1, &cmptparms[i]) != 0) {
            jas_image_destroy(image);
            return nullptr;
        }
        image->cmpts.back().type = i;
    }
    return image;
}

void jas_image_destroy(jas_image_t* image) {
    if (!image) return;
    if (image->decoded) opj_image_destroy(image->decoded);
    delete image;
}

int jas_image_numcmpts(const jas_image_t* image) {
    return int(image->cmpts.size());
}

int64_t jas_image_tlx(const jas_image_t* image) {
    int64_t v = image->cmpts.empty() ? 0 : INT64_MAX;
    for (const auto& c : image->cmpts) v = std::min(v, c.p.tlx);
    return v;
}
int64_t jas_image_tly(const jas_image_t* image) {
    int64_t v = image->cmpts.empty() ? 0 : INT64_MAX;
    for (const auto& c : image->cmpts) v = std::min(v, c.p.tly);
    return v;
}
int64_t jas_image_brx(const jas_image_t* image) {
    int64_t v = 0;
    for (const auto& c : image->cmpts) v = std::max(v, CmptBrx(c));
    return v;
}
int64_t jas_image_bry(const jas_image_t* image) {
    int64_t v = 0;
    for (const auto& c : image->cmpts) v = std::max(v, CmptBry(c));
    return v;
}
int64_t jas_image_width(const jas_image_t* image) {
    return jas_image_brx(image) - jas_image_tlx(image);
}
int64_t jas_image_height(const jas_image_t* image) {
    return jas_image_bry(image) - jas_image_tly(image);
}
int jas_image_colorspace(const jas_image_t* image) {
    return image->clrspc;
}
void jas_image_setcolorspace(jas_image_t* image, int clrspc) {
    image->clrspc = clrspc;
}

int64_t jas_image_cmpttlx(const jas_image_t* image, int cmptno) {
    return image->cmpts[size_t(cmptno)].p.tlx;
}
int64_t jas_image_cmpttly(const jas_image_t* image, int cmptno) {
    return image->cmpts[size_t(cmptno)].p.tly;
}
int64_t jas_image_cmpthstep(const jas_image_t* image, int cmptno) {
    return image->cmpts[size_t(cmptno)].p.hstep;
}
int64_t jas_image_cmptvstep(const jas_image_t* image, int cmptno) {
    return image->cmpts[size_t(cmptno)].p.vstep;
}
int64_t jas_image_cmptwidth(const jas_image_t* image, int cmptno) {
    return image->cmpts[size_t(cmptno)].p.width;
}
int64_t jas_image_cmptheight(const jas_image_t* image, int cmptno) {
    return image->cmpts[size_t(cmptno)].p.height;
}
int jas_image_cmptprec(const jas_image_t* image, int cmptno) {
    return image->cmpts[size_t(cmptno)].p.prec;
}
int jas_image_cmptsgnd(const jas_image_t* image, int cmptno) {
    return image->cmpts[size_t(cmptno)].p.sgnd;
}
int jas_image_cmpttype(const jas_image_t* image, int cmptno) {
    return image->cmpts[size_t(cmptno)].type;
}
void jas_image_setcmpttype(jas_image_t* image, int cmptno, int type) {
    image->cmpts[size_t(cmptno)].type = type;
}
int jas_image_getcmptbytype(const jas_image_t* image, int type) {
    for (size_t i = 0; i < image->cmpts.size(); ++i)
        if (image->cmpts[i].type == type) return int(i);
    return -1;
}
bool jas_image_cmpthasdata(const jas_image_t* image, int cmptno) {
    return image->cmpts[size_t(cmptno)].data != nullptr;
}

namespace {

// Finds the component and checks the area against it and the matrix.
TCmpt* CmptArea(jas_image_t* image, int cmptno, int64_t x, int64_t y, int64_t w, int64_t h,
                const jas_matrix_t* data) {
    if (!image || !data || cmptno < 0 || cmptno >= int(image->cmpts.size())) {
        SetError("no component %d", cmptno);
        return nullptr;
    }
    TCmpt& c = image->cmpts[size_t(cmptno)];
    if (!c.data) {
        SetError("component %d holds no samples", cmptno);
        return nullptr;
    }
    if (x < 0 || y < 0 || w < 0 || h < 0 || x > c.p.width - w || y > c.p.height - h || data->rows < h ||
        data->cols < w) {
        SetError("area %lld, %lld, %lld x %lld lies outside component %d or its matrix", (long long)x, (long long)y,
                 (long long)w, (long long)h, cmptno);
        return nullptr;
    }
    return &c;
}

}  // namespace

int jas_image_readcmpt(jas_image_t* image, int cmptno, int64_t x, int64_t y, int64_t w, int64_t h,
                       jas_matrix_t* data) {
    TCmpt* c = CmptArea(image, cmptno, x, y, w, h, data);
    if (!c) return -1;
    for (int64_t i = 0; i < h; ++i)
        if (w > 0)
            std::memcpy(jas_matrix_getref(data, i), c->data + (y + i) * c->p.width + x, size_t(w) * sizeof(jas_seqent_t));
    return 0;
}

int jas_image_writecmpt(jas_image_t* image, int cmptno, int64_t x, int64_t y, int64_t w, int64_t h,
                        const jas_matrix_t* data) {
    TCmpt* c = CmptArea(image, cmptno, x, y, w, h, data);
    if (!c) return -1;
    for (int64_t i = 0; i < h; ++i)
        if (w > 0)
            std::memcpy(c->data + (y + i) * c->p.width + x, data->data.data() + i * data->cols,
                        size_t(w) * sizeof(jas_seqent_t));
    return 0;
}

// --- decoding ----------------------------------------------------------------

namespace {

constexpr uint8_t kJp2Signature[12] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
constexpr uint8_t kJpcSignature[4] = {0xFF, 0x4F, 0xFF, 0x51};

// The library's view of a jas stream: positions counted from where the codec
// started, so that a code stream inside a larger file reads as a whole.
struct TOpjStreamCtx {
    jas_stream_t* s;
    int64_t start;
};

OPJ_SIZE_T OpjRead(void* buffer, OPJ_SIZE_T n, void* user) {
    auto* ctx = static_cast<TOpjStreamCtx*>(user);
    const int64_t got = jas_stream_read(ctx->s, buffer, int64_t(std::min<OPJ_SIZE_T>(n, INT64_MAX)));
    return got <= 0 ? OPJ_SIZE_T(-1) : OPJ_SIZE_T(got);
}

OPJ_SIZE_T OpjWrite(void* buffer, OPJ_SIZE_T n, void* user) {
    auto* ctx = static_cast<TOpjStreamCtx*>(user);
    const int64_t put = jas_stream_write(ctx->s, buffer, int64_t(std::min<OPJ_SIZE_T>(n, INT64_MAX)));
    return put != int64_t(n) ? OPJ_SIZE_T(-1) : OPJ_SIZE_T(put);
}

OPJ_OFF_T OpjSkip(OPJ_OFF_T n, void* user) {
    auto* ctx = static_cast<TOpjStreamCtx*>(user);
    const int64_t here = jas_stream_tell(ctx->s);
    if (here < 0) return -1;
    // A skip past the end is allowed on writing (the gap is filled later).
    const int64_t to = jas_stream_seek(ctx->s, n, 1);
    return to < 0 ? -1 : OPJ_OFF_T(to - here);
}

OPJ_BOOL OpjSeek(OPJ_OFF_T pos, void* user) {
    auto* ctx = static_cast<TOpjStreamCtx*>(user);
    int64_t to;
    if (pos < 0 || __builtin_add_overflow(ctx->start, int64_t(pos), &to)) return OPJ_FALSE;
    return jas_stream_seek(ctx->s, to, 0) == to ? OPJ_TRUE : OPJ_FALSE;
}

struct TOpjStream {
    opj_stream_t* s = nullptr;
    ~TOpjStream() {
        if (s) opj_stream_destroy(s);
    }
};
struct TOpjCodec {
    opj_codec_t* c = nullptr;
    ~TOpjCodec() {
        if (c) opj_destroy_codec(c);
    }
};

bool ReadExactly(jas_stream_t* s, void* buf, int64_t n) {
    return jas_stream_read(s, buf, n) == n;
}

uint32_t Big32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// The number of colour columns of the palette box in the JP2 header, 0 when
// there is none. The library expands a palette image into that many
// components after decoding; the header check must see them beforehand. The
// scan is bounded and gives up quietly on anything odd: the library judges
// the file itself.
int Jp2PaletteColumns(jas_stream_t* s, int64_t start, int64_t length) {
    int64_t pos = 12;  // past the signature box
    int64_t end = length;
    bool inHeader = false;
    for (int boxes = 0; boxes < 256 && pos + 8 <= end; ++boxes) {
        uint8_t h[16];
        if (jas_stream_seek(s, start + pos, 0) != start + pos || !ReadExactly(s, h, 8)) return 0;
        int64_t boxLength = Big32(h);
        const uint32_t type = Big32(h + 4);
        int64_t headerLength = 8;
        if (boxLength == 1) {
            if (!ReadExactly(s, h + 8, 8)) return 0;
            const uint64_t xl = (uint64_t(Big32(h + 8)) << 32) | Big32(h + 12);
            if (xl > uint64_t(INT64_MAX)) return 0;
            boxLength = int64_t(xl);
            headerLength = 16;
        } else if (boxLength == 0) {
            boxLength = end - pos;
        }
        if (boxLength < headerLength || boxLength > end - pos) return 0;
        if (!inHeader && type == 0x6A703268) {  // 'jp2h': look inside
            inHeader = true;
            end = pos + boxLength;
            pos += headerLength;
            continue;
        }
        if (inHeader && type == 0x70636C72) {  // 'pclr': NE (2 bytes), NPC (1 byte)
            uint8_t p[3];
            if (boxLength - headerLength < 3 || !ReadExactly(s, p, 3)) return 0;
            return p[2];
        }
        if (type == 0x6A703263) return 0;  // 'jp2c': the code stream begins
        pos += boxLength;
    }
    return 0;
}

int ColourSpaceOf(const opj_image_t* oi) {
    switch (oi->color_space) {
        case OPJ_CLRSPC_SRGB: return JAS_IMAGE_CS_RGB;
        case OPJ_CLRSPC_GRAY: return JAS_IMAGE_CS_GRAY;
        case OPJ_CLRSPC_SYCC: return JAS_IMAGE_CS_YCBCR;
        case OPJ_CLRSPC_UNSPECIFIED: return oi->numcomps >= 3 ? JAS_IMAGE_CS_RGB : JAS_IMAGE_CS_GRAY;
        default: return JAS_IMAGE_CS_UNKNOWN;
    }
}

// The components of the library's image, relative to the image's origin.
// extraColumns > 0 stands for the palette expansion still to come: that many
// components of the first one's geometry take the place of all of them.
bool DescribeComponents(jas_image_t* image, const opj_image_t* oi, int extraColumns, bool withData) {
    if (oi->numcomps == 0 || !oi->comps) {
        SetError("the image has no components");
        return false;
    }
    image->cmpts.clear();
    image->clrspc = ColourSpaceOf(oi);
    const uint32_t count = extraColumns > 0 ? uint32_t(extraColumns) : oi->numcomps;
    int colour = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const opj_image_comp_t& oc = oi->comps[extraColumns > 0 ? 0 : i];
        if (oc.dx == 0 || oc.dy == 0 || oc.w == 0 || oc.h == 0) {
            SetError("component %u is empty", i);
            return false;
        }
        TCmpt c;
        c.p.hstep = oc.dx;
        c.p.vstep = oc.dy;
        c.p.width = oc.w;
        c.p.height = oc.h;
        // The component's first sample lies at x0 × dx on the grid, at or
        // after the image's origin.
        c.p.tlx = std::max<int64_t>(int64_t(oc.x0) * oc.dx - oi->x0, 0);
        c.p.tly = std::max<int64_t>(int64_t(oc.y0) * oc.dy - oi->y0, 0);
        c.p.prec = int(oc.prec);
        c.p.sgnd = oc.sgnd ? 1 : 0;
        const bool opacity = extraColumns == 0 && oc.alpha != 0;
        c.type = opacity ? JAS_IMAGE_CT_OPACITY : colour < 3 ? colour : JAS_IMAGE_CT_UNKNOWN;
        if (!opacity) ++colour;
        if (withData) {
            if (!oc.data) {
                SetError("component %u was not decoded", i);
                return false;
            }
            c.data = oc.data;
        }
        image->cmpts.push_back(std::move(c));
    }
    return true;
}

}  // namespace

int jas_image_getfmt(jas_stream_t* in) {
    if (!gFormatsRegistered) return -1;
    const int64_t at = jas_stream_tell(in);
    if (at < 0) return -1;
    uint8_t b[12] = {};
    const int64_t n = jas_stream_read(in, b, 12);
    jas_stream_seek(in, at, 0);
    if (n == 12 && std::memcmp(b, kJp2Signature, 12) == 0) return kFmtJp2;
    if (n >= 4 && std::memcmp(b, kJpcSignature, 4) == 0) return kFmtJpc;
    return -1;
}

jas_image_t* jas_image_decode(jas_stream_t* in, int fmt, const char* optstr, const jas_image_decodehooks_t* hooks) {
    ClearError();
    if (!in || !in->readable) {
        SetError("no stream to read");
        return nullptr;
    }
    if (!gFormatsRegistered) {
        SetError("no format is registered (jas_init has not run)");
        return nullptr;
    }
    if (fmt < 0) fmt = jas_image_getfmt(in);
    if (fmt < 0 || !jas_image_lookupfmtbyid(fmt)) {
        SetError("no JPEG 2000 file or code stream");
        return nullptr;
    }
    TOpjStreamCtx ctx{in, jas_stream_tell(in)};
    const int64_t end = jas_stream_length(in);
    if (ctx.start < 0 || end < ctx.start) {
        SetError("the stream cannot seek");
        return nullptr;
    }
    const int64_t length = end - ctx.start;
    const int paletteColumns = fmt == kFmtJp2 ? Jp2PaletteColumns(in, ctx.start, length) : 0;
    if (jas_stream_seek(in, ctx.start, 0) != ctx.start) {
        SetError("the stream cannot seek");
        return nullptr;
    }

    TMessages messages;
    TOpjStream stream;
    TOpjCodec codec;
    jas_image_t* image = nullptr;
    opj_image_t* oi = nullptr;
    auto fail = [&](const char* what) -> jas_image_t* {
        messages.Fail(what);
        if (image)
            jas_image_destroy(image);  // frees oi once it is attached
        else if (oi)
            opj_image_destroy(oi);
        return nullptr;
    };

    stream.s = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE);
    codec.c = opj_create_decompress(fmt == kFmtJp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
    image = jas_image_create0();
    if (!stream.s || !codec.c || !image) return fail("no memory for the decoder");
    opj_stream_set_user_data(stream.s, &ctx, nullptr);
    opj_stream_set_user_data_length(stream.s, OPJ_UINT64(length));
    opj_stream_set_read_function(stream.s, OpjRead);
    opj_stream_set_skip_function(stream.s, OpjSkip);
    opj_stream_set_seek_function(stream.s, OpjSeek);
    messages.Attach(codec.c);

    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(codec.c, &parameters)) return fail("the decoder cannot be set up");
    if (!opj_read_header(stream.s, codec.c, &oi) || !oi) return fail("the header cannot be read");
    image->decoded = oi;

    if (!DescribeComponents(image, oi, paletteColumns, false)) return fail(std::string(tLastError).c_str());
    if (hooks && hooks->check && !hooks->check(image, hooks->ctx)) return fail("the image was refused");
    if (hooks && hooks->headeronly) return image;

    if (!opj_decode(codec.c, stream.s, oi) || !opj_end_decompress(codec.c, stream.s))
        return fail("the image cannot be decoded");
    if (!DescribeComponents(image, oi, 0, true)) return fail(std::string(tLastError).c_str());
    (void)optstr;  // the decoder knows no options
    return image;
}

// --- encoding ----------------------------------------------------------------

namespace {

struct TEncodeOptions {
    double rate = 1.0;
    OPJ_PROG_ORDER order = OPJ_LRCP;
};

bool ParseOptions(const char* optstr, TEncodeOptions& o) {
    std::string_view rest(optstr ? optstr : "");
    while (!rest.empty()) {
        const size_t blank = rest.find_first_of(" \t\n");
        const std::string_view word = rest.substr(0, blank);
        rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
        if (word.empty()) continue;
        const size_t eq = word.find('=');
        const std::string_view name = word.substr(0, eq);
        const std::string_view value = eq == std::string_view::npos ? std::string_view() : word.substr(eq + 1);
        if (name == "rate") {
            double r = 0;
            const auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), r);
            if (ec != std::errc() || p != value.data() + value.size() || !(r > 0) || !std::isfinite(r)) {
                SetError("rate \"%.*s\" is not a number above 0", int(value.size()), value.data());
                return false;
            }
            o.rate = r;
        } else if (name == "prg") {
            static constexpr std::pair<std::string_view, OPJ_PROG_ORDER> kOrders[] = {
                {"lrcp", OPJ_LRCP}, {"rlcp", OPJ_RLCP}, {"rpcl", OPJ_RPCL}, {"pcrl", OPJ_PCRL}, {"cprl", OPJ_CPRL}};
            bool known = false;
            for (const auto& [text, order] : kOrders)
                if (value == text) o.order = order, known = true;
            if (!known) {
                SetError("progression \"%.*s\" is not one of lrcp, rlcp, rpcl, pcrl, cprl", int(value.size()),
                         value.data());
                return false;
            }
        }
        // Other options belong to encoders not built here; they are ignored.
    }
    return true;
}

int64_t CeilDiv(int64_t a, int64_t b) {
    return (a + b - 1) / b;
}

}  // namespace

int jas_image_encode(jas_image_t* image, jas_stream_t* out, int fmt, const char* optstr) {
    ClearError();
    if (!image || !out || !out->writable) {
        SetError("no image or no stream to write");
        return -1;
    }
    if (!jas_image_lookupfmtbyid(fmt)) {
        SetError("format %d is not registered", fmt);
        return -1;
    }
    TEncodeOptions options;
    if (!ParseOptions(optstr, options)) return -1;
    const int n = jas_image_numcmpts(image);
    if (n < 1 || n > 16384) {
        SetError("an image of %d components cannot be written", n);
        return -1;
    }
    const int64_t x0 = jas_image_tlx(image), y0 = jas_image_tly(image);
    const int64_t x1 = jas_image_brx(image), y1 = jas_image_bry(image);
    if (x1 > UINT32_MAX || y1 > UINT32_MAX) {
        SetError("the image grid is too large");
        return -1;
    }
    std::vector<opj_image_cmptparm_t> parms(static_cast<size_t>(n));
    int64_t minSide = INT64_MAX;
    for (int i = 0; i < n; ++i) {
        const TCmpt& c = image->cmpts[size_t(i)];
        if (!c.data) {
            SetError("component %d holds no samples", i);
            return -1;
        }
        // The code stream places every component by the image's origin and
        // its own spacing alone.
        if (CeilDiv(x1, c.p.hstep) - CeilDiv(x0, c.p.hstep) != c.p.width ||
            CeilDiv(y1, c.p.vstep) - CeilDiv(y0, c.p.vstep) != c.p.height) {
            SetError("component %d does not fit the image grid", i);
            return -1;
        }
        opj_image_cmptparm_t& p = parms[size_t(i)];
        std::memset(&p, 0, sizeof p);
        p.dx = OPJ_UINT32(c.p.hstep);
        p.dy = OPJ_UINT32(c.p.vstep);
        p.w = OPJ_UINT32(c.p.width);
        p.h = OPJ_UINT32(c.p.height);
        p.x0 = OPJ_UINT32(CeilDiv(x0, c.p.hstep));
        p.y0 = OPJ_UINT32(CeilDiv(y0, c.p.vstep));
        p.prec = OPJ_UINT32(c.p.prec);
        p.sgnd = OPJ_UINT32(c.p.sgnd);
        minSide = std::min({minSide, c.p.width, c.p.height});
    }
    OPJ_COLOR_SPACE space = OPJ_CLRSPC_UNSPECIFIED;
    switch (image->clrspc) {
        case JAS_IMAGE_CS_GRAY: space = OPJ_CLRSPC_GRAY; break;
        case JAS_IMAGE_CS_RGB: space = OPJ_CLRSPC_SRGB; break;
        case JAS_IMAGE_CS_YCBCR: space = OPJ_CLRSPC_SYCC; break;
        default: break;
    }

    TMessages messages;
    opj_image_t* oi = opj_image_create(OPJ_UINT32(n), parms.data(), space);
    if (!oi) {
        messages.Fail("no memory for the image");
        return -1;
    }
    struct TImageOwner {
        opj_image_t* p;
        ~TImageOwner() { opj_image_destroy(p); }
    } owner{oi};
    oi->x0 = OPJ_UINT32(x0);
    oi->y0 = OPJ_UINT32(y0);
    oi->x1 = OPJ_UINT32(x1);
    oi->y1 = OPJ_UINT32(y1);
    for (int i = 0; i < n; ++i) {
        const TCmpt& c = image->cmpts[size_t(i)];
        std::memcpy(oi->comps[i].data, c.data, size_t(c.p.width * c.p.height) * sizeof(jas_seqent_t));
        oi->comps[i].alpha = c.type == JAS_IMAGE_CT_OPACITY ? 1 : 0;
    }

    opj_cparameters_t parameters;
    opj_set_default_encoder_parameters(&parameters);
    parameters.tcp_numlayers = 1;
    parameters.cp_disto_alloc = 1;
    const bool lossless = options.rate >= 1.0;
    parameters.irreversible = lossless ? 0 : 1;
    // The library's rate is a compression ratio; 0 keeps every bit.
    parameters.tcp_rates[0] = lossless ? 0.0f : float(1.0 / options.rate);
    parameters.prog_order = options.order;
    // Each level halves the smallest component; the library refuses more
    // levels than the size allows.
    int levels = 1;
    while (levels < 6 && (int64_t(1) << levels) <= minSide) ++levels;
    parameters.numresolution = levels;
    const auto& c0 = image->cmpts[0];
    bool alike = n >= 3;
    for (int i = 1; alike && i < 3; ++i) {
        const auto& c = image->cmpts[size_t(i)];
        alike = c.p.hstep == c0.p.hstep && c.p.vstep == c0.p.vstep && c.p.width == c0.p.width &&
                c.p.height == c0.p.height;
    }
    parameters.tcp_mct = alike && image->clrspc == JAS_IMAGE_CS_RGB ? 1 : 0;

    TOpjCodec codec;
    TOpjStream stream;
    TOpjStreamCtx ctx{out, jas_stream_tell(out)};
    if (ctx.start < 0) {
        SetError("the stream cannot seek");
        return -1;
    }
    codec.c = opj_create_compress(fmt == kFmtJp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
    stream.s = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE);
    if (!codec.c || !stream.s) {
        messages.Fail("no memory for the encoder");
        return -1;
    }
    messages.Attach(codec.c);
    opj_stream_set_user_data(stream.s, &ctx, nullptr);
    opj_stream_set_write_function(stream.s, OpjWrite);
    opj_stream_set_skip_function(stream.s, OpjSkip);
    opj_stream_set_seek_function(stream.s, OpjSeek);
    if (!opj_setup_encoder(codec.c, &parameters, oi)) {
        messages.Fail("the encoder cannot be set up");
        return -1;
    }
    if (!opj_start_compress(codec.c, oi, stream.s) || !opj_encode(codec.c, stream.s) ||
        !opj_end_compress(codec.c, stream.s)) {
        messages.Fail("the image cannot be encoded");
        return -1;
    }
    if (out->failed) {
        SetError("the stream could not be written");
        return -1;
    }
    return 0;
}

const char* jas_lasterror() {
    return tLastError;
}
