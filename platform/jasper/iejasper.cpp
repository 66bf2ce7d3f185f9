#include "jasper/iejasper.h"

#include <openjpeg.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "jasper/iejpcwalk.h"
#include "system/iesys.h"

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

// Samples of a created image, in the library's own allocation, so that the
// encoder can take them over instead of copying them.
struct TSampleFree {
    void operator()(jas_seqent_t* p) const { opj_image_data_free(p); }
};

struct TCmpt {
    jas_image_cmptparm_t p;
    int type = JAS_IMAGE_CT_UNKNOWN;
    jas_seqent_t* data = nullptr;  // width × height samples, row by row; null without samples
    std::unique_ptr<jas_seqent_t, TSampleFree> own;
};

}  // namespace

struct jas_image_t {
    std::vector<TCmpt> cmpts;
    int clrspc = JAS_IMAGE_CS_UNKNOWN;
    opj_image_t* decoded = nullptr;  // owner of the samples of a decoded image
    // A decoded image's area, from the code stream; a created one spans its
    // components.
    bool hasArea = false;
    int64_t areaWidth = 0, areaHeight = 0;
    std::vector<uint8_t> icc;  // a JP2 file's ICC profile (from its first colour box)
    double resolutionX = 0, resolutionY = 0;  // a JP2 file's grid, in pixels a metre (0: not given)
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

namespace {

int AddComponent(jas_image_t* image, int cmptno, const jas_image_cmptparm_t* cmptparm, bool zeroed) {
    if (!image || !cmptparm || cmptno < -1 || cmptno > int(image->cmpts.size())) return -1;
    if (!ValidParm(*cmptparm)) {
        SetError("component of %lld x %lld samples at %d bits cannot be made", (long long)cmptparm->width,
                 (long long)cmptparm->height, cmptparm->prec);
        return -1;
    }
    try {
        TCmpt c;
        c.p = *cmptparm;
        const size_t bytes = size_t(c.p.width * c.p.height) * sizeof(jas_seqent_t);
        c.own.reset(static_cast<jas_seqent_t*>(opj_image_data_alloc(bytes)));
        if (!c.own) throw std::bad_alloc();
        if (zeroed) std::memset(c.own.get(), 0, bytes);
        c.data = c.own.get();
        const size_t at = cmptno < 0 ? image->cmpts.size() : size_t(cmptno);
        image->cmpts.insert(image->cmpts.begin() + ptrdiff_t(at), std::move(c));
        return 0;
    } catch (...) {
        SetError("no memory for a component of %lld x %lld samples", (long long)cmptparm->width,
                 (long long)cmptparm->height);
        return -1;
    }
}

}  // namespace

int jas_image_addcmpt(jas_image_t* image, int cmptno, const jas_image_cmptparm_t* cmptparm) {
    return AddComponent(image, cmptno, cmptparm, true);
}

jas_image_t* jas_image_create(int numcmpts, const jas_image_cmptparm_t* cmptparms, int clrspc, bool zeroed) {
    if (numcmpts < 0 || (numcmpts > 0 && !cmptparms)) return nullptr;
    jas_image_t* image = jas_image_create0();
    if (!image) return nullptr;
    image->clrspc = clrspc;
    for (int i = 0; i < numcmpts; ++i) {
        if (AddComponent(image, -1, &cmptparms[i], zeroed) != 0) {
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

bool jas_image_resolution(const jas_image_t* image, double* x, double* y) {
    *x = image->resolutionX;
    *y = image->resolutionY;
    return *x > 0 && *y > 0;
}

const uint8_t* jas_image_iccprofile(const jas_image_t* image, int64_t* size) {
    *size = int64_t(image->icc.size());
    return image->icc.empty() ? nullptr : image->icc.data();
}

bool jas_image_seticcprofile(jas_image_t* image, const uint8_t* profile, int64_t size) {
    // The colour box's length field counts the box's own eleven bytes too.
    if (!profile || size <= 0 || size > int64_t(UINT32_MAX) - 11) return false;
    try {
        image->icc.assign(profile, profile + size);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void jas_image_setresolution(jas_image_t* image, double x, double y) {
    image->resolutionX = x > 0 ? x : 0;
    image->resolutionY = y > 0 ? y : 0;
}

int jas_image_numcmpts(const jas_image_t* image) {
    return int(image->cmpts.size());
}

int64_t jas_image_tlx(const jas_image_t* image) {
    if (image->hasArea) return 0;
    int64_t v = image->cmpts.empty() ? 0 : INT64_MAX;
    for (const auto& c : image->cmpts) v = std::min(v, c.p.tlx);
    return v;
}
int64_t jas_image_tly(const jas_image_t* image) {
    if (image->hasArea) return 0;
    int64_t v = image->cmpts.empty() ? 0 : INT64_MAX;
    for (const auto& c : image->cmpts) v = std::min(v, c.p.tly);
    return v;
}
int64_t jas_image_brx(const jas_image_t* image) {
    if (image->hasArea) return image->areaWidth;
    int64_t v = 0;
    for (const auto& c : image->cmpts) v = std::max(v, CmptBrx(c));
    return v;
}
int64_t jas_image_bry(const jas_image_t* image) {
    if (image->hasArea) return image->areaHeight;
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
const jas_seqent_t* jas_image_cmptdata(const jas_image_t* image, int cmptno) {
    return image->cmpts[size_t(cmptno)].data;
}

jas_seqent_t* jas_image_cmptdata(jas_image_t* image, int cmptno) {
    return image->cmpts[size_t(cmptno)].data;
}

void jas_image_cmptdiscard(jas_image_t* image, int cmptno, int64_t firstrow, int64_t endrow) {
    TCmpt& c = image->cmpts[size_t(cmptno)];
    firstrow = std::max<int64_t>(firstrow, 0);
    endrow = std::min(endrow, c.p.height);
    if (!c.data || endrow <= firstrow) return;
    static const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t first = (reinterpret_cast<uintptr_t>(c.data + firstrow * c.p.width) + page - 1) & ~(page - 1);
    const uintptr_t end = reinterpret_cast<uintptr_t>(c.data + endrow * c.p.width) & ~(page - 1);
    // Whole pages inside the rows only: neighbouring rows, and the
    // allocator's own words around the block, stay. Pages handed back read
    // as zeros, which nobody reads again.
    if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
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
    int64_t end = INT64_MAX;  // reading stops here, as if the stream ended
};

OPJ_SIZE_T OpjRead(void* buffer, OPJ_SIZE_T n, void* user) {
    auto* ctx = static_cast<TOpjStreamCtx*>(user);
    const int64_t here = jas_stream_tell(ctx->s);
    if (here < 0 || here >= ctx->end) return OPJ_SIZE_T(-1);
    const int64_t want = std::min<int64_t>(int64_t(std::min<OPJ_SIZE_T>(n, INT64_MAX)), ctx->end - here);
    const int64_t got = jas_stream_read(ctx->s, buffer, want);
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

// Where the code stream of a JP2 file lies, and the number of colour columns
// of the palette box in its header (0 when there is none: the library
// expands a palette image into that many components after decoding, and the
// header check must see them beforehand). The walk is bounded; the library
// judges the boxes itself.
struct TJp2Layout {
    int paletteColumns = 0;
    int64_t codestream = -1, codestreamLength = 0;  // from the file's start
    std::vector<uint8_t> icc;  // the profile of the first colour box, when it holds one
    // Pixels a metre of the capture ('resc') and of the default display
    // ('resd') resolution boxes; 0 where a box is missing or unsound.
    double captureX = 0, captureY = 0, displayX = 0, displayY = 0;
};

// The ten bytes of a resolution box: vertical numerator and denominator,
// horizontal ones (16 bits each), then the vertical and horizontal exponents
// of ten (signed bytes). False for a zero or a value no grid has.
bool ResolutionOf(const uint8_t* r, double& x, double& y) {
    const auto value = [](uint32_t num, uint32_t den, int8_t exp) {
        return den == 0 ? 0.0 : double(num) / double(den) * std::pow(10.0, double(exp));
    };
    const double v = value((uint32_t(r[0]) << 8) | r[1], (uint32_t(r[2]) << 8) | r[3], int8_t(r[8]));
    const double h = value((uint32_t(r[4]) << 8) | r[5], (uint32_t(r[6]) << 8) | r[7], int8_t(r[9]));
    // From a pixel a metre to 40 million a metre (a million a inch).
    if (!(v >= 1 && v <= 4e7 && h >= 1 && h <= 4e7)) return false;
    x = h;
    y = v;
    return true;
}

// A profile larger than this is not taken (the largest in use are a few
// megabytes).
constexpr int64_t kIccAtMost = int64_t(64) << 20;

bool WalkJp2(jas_stream_t* s, int64_t start, int64_t length, TJp2Layout& out) {
    auto box = [&](int64_t pos, int64_t end, uint32_t& type, int64_t& header, int64_t& size) {
        uint8_t h[16];
        if (jas_stream_seek(s, start + pos, 0) != start + pos || !ReadExactly(s, h, 8)) return false;
        size = Big32(h);
        type = Big32(h + 4);
        header = 8;
        if (size == 1) {
            if (!ReadExactly(s, h + 8, 8)) return false;
            const uint64_t xl = (uint64_t(Big32(h + 8)) << 32) | Big32(h + 12);
            if (xl > uint64_t(INT64_MAX)) return false;
            size = int64_t(xl);
            header = 16;
        } else if (size == 0) {
            size = end - pos;
        }
        return size >= header;
    };
    int64_t pos = 12;  // past the signature box
    for (int boxes = 0; boxes < 1024 && pos + 8 <= length; ++boxes) {
        uint32_t type;
        int64_t header, size;
        if (!box(pos, length, type, header, size)) return false;
        if (type == 0x6A703263) {  // 'jp2c': to its end, or to the file's when cut short
            out.codestream = pos + header;
            out.codestreamLength = std::min(size, length - pos) - header;
            return out.codestreamLength >= 0;
        }
        if (size > length - pos) return false;
        if (type == 0x6A703268) {  // 'jp2h': the colour, the palette and the resolution are among its boxes
            const int64_t end = pos + size;
            int64_t inner = pos + header;
            bool colour = false;
            for (int n = 0; n < 256 && inner + 8 <= end; ++n) {
                uint32_t t;
                int64_t h, sz;
                if (!box(inner, end, t, h, sz) || sz > end - inner) break;
                if (t == 0x636F6C72 && !colour) {  // 'colr': METH, PREC, APPROX, then a profile for METH 2
                    // The library, too, takes the first colour box only.
                    colour = true;
                    uint8_t c[3];
                    if (sz - h > 3 + 20 && sz - h - 3 <= kIccAtMost && ReadExactly(s, c, 3) && c[0] == 2) {
                        out.icc.resize(size_t(sz - h - 3));
                        if (!ReadExactly(s, out.icc.data(), int64_t(out.icc.size()))) out.icc.clear();
                    }
                }
                if (t == 0x72657320) {  // 'res ': a capture and a display resolution box
                    const int64_t resEnd = inner + sz;
                    int64_t r = inner + h;
                    for (int k = 0; k < 2 && r + 8 <= resEnd; ++k) {
                        uint32_t rt;
                        int64_t rh, rsz;
                        uint8_t v[10];
                        if (!box(r, resEnd, rt, rh, rsz) || rsz > resEnd - r) break;
                        if (rsz - rh >= 10 && ReadExactly(s, v, 10)) {
                            if (rt == 0x72657363) ResolutionOf(v, out.captureX, out.captureY);  // 'resc'
                            if (rt == 0x72657364) ResolutionOf(v, out.displayX, out.displayY);  // 'resd'
                        }
                        r += rsz;
                    }
                }
                if (t == 0x70636C72) {  // 'pclr': NE (2 bytes), NPC (1 byte)
                    uint8_t p[3];
                    if (sz - h >= 3 && ReadExactly(s, p, 3)) out.paletteColumns = p[2];
                }
                inner += sz;
            }
        }
        pos += size;
    }
    return false;
}

// icc: the JP2 file's profile, when its colour is one.
int ColourSpaceOf(const opj_image_t* oi, const std::vector<uint8_t>& icc) {
    switch (oi->color_space) {
        case OPJ_CLRSPC_SRGB: return JAS_IMAGE_CS_RGB;
        case OPJ_CLRSPC_GRAY: return JAS_IMAGE_CS_GRAY;
        case OPJ_CLRSPC_SYCC: return JAS_IMAGE_CS_YCBCR;
        case OPJ_CLRSPC_UNSPECIFIED:
        case OPJ_CLRSPC_UNKNOWN:
            // A JP2 file whose colour is an ICC profile: the colour space the
            // profile's header names (at byte 16). One whose enumeration the
            // library does not name (opj_compress writes 0 for two
            // components) is taken by its components, as a bare code stream.
            if (icc.size() >= 20) {
                const uint8_t* h = icc.data() + 16;
                if (std::memcmp(h, "GRAY", 4) == 0) return JAS_IMAGE_CS_GRAY;
                if (std::memcmp(h, "RGB ", 4) == 0) return JAS_IMAGE_CS_RGB;
                if (std::memcmp(h, "YCbr", 4) == 0) return JAS_IMAGE_CS_YCBCR;
                return JAS_IMAGE_CS_UNKNOWN;
            }
            return oi->numcomps >= 3 ? JAS_IMAGE_CS_RGB : JAS_IMAGE_CS_GRAY;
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
    image->clrspc = ColourSpaceOf(oi, image->icc);
    image->hasArea = true;
    image->areaWidth = int64_t(oi->x1) - oi->x0;
    image->areaHeight = int64_t(oi->y1) - oi->y0;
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
        // after the image's origin and less than a cell past it.
        c.p.tlx = std::clamp<int64_t>(int64_t(oc.x0) * oc.dx - oi->x0, 0, oc.dx - 1);
        c.p.tly = std::clamp<int64_t>(int64_t(oc.y0) * oc.dy - oi->y0, 0, oc.dy - 1);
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

namespace {

// "threads=N" of an option text; other options are left to their owners.
bool ParseThreads(const char* optstr, int& threads) {
    std::string_view rest(optstr ? optstr : "");
    while (!rest.empty()) {
        const size_t blank = rest.find_first_of(" \t\n");
        const std::string_view word = rest.substr(0, blank);
        rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
        if (!word.starts_with("threads=")) continue;
        const std::string_view value = word.substr(8);
        int n = 0;
        const auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        if (ec != std::errc() || p != value.data() + value.size() || n < 1) {
            SetError("threads \"%.*s\" is not a number above 0", int(value.size()), value.data());
            return false;
        }
        threads = n;
    }
    return true;
}

// The library's own threads. Without them it would read OPJ_NUM_THREADS from
// the environment; one thread is asked for explicitly so that only the option
// decides.
bool SetThreads(opj_codec_t* codec, int threads) {
    if (!opj_has_thread_support()) return true;
    return opj_codec_set_threads(codec, threads) == OPJ_TRUE;
}

}  // namespace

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
    int threads = 1;
    if (!ParseThreads(optstr, threads)) return nullptr;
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

    // The code stream's headers are walked before the library reads them:
    // what they declare is weighed first, and the library sees no more than
    // the walk vouches for.
    TJp2Layout layout;
    if (fmt == kFmtJp2 && !WalkJp2(in, ctx.start, length, layout)) {
        SetError("the JP2 file has no code stream box");
        return nullptr;
    }
    const int64_t codestream = fmt == kFmtJp2 ? layout.codestream : 0;
    const int64_t codestreamLength = fmt == kFmtJp2 ? layout.codestreamLength : length;
    jas_image_codinginfo_t coding;
    std::string reason;
    if (!iejasper::WalkCodestream(in, ctx.start + codestream, codestreamLength, coding, reason)) {
        SetError("%s", reason.c_str());
        return nullptr;
    }
    if (hooks && hooks->checkcoding && !hooks->checkcoding(&coding, hooks->ctx)) {
        SetError("the code stream was refused");
        return nullptr;
    }
    ctx.end = ctx.start + codestream + coding.length;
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
    opj_stream_set_user_data_length(stream.s, OPJ_UINT64(ctx.end - ctx.start));
    opj_stream_set_read_function(stream.s, OpjRead);
    opj_stream_set_skip_function(stream.s, OpjSkip);
    opj_stream_set_seek_function(stream.s, OpjSeek);
    messages.Attach(codec.c);

    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(codec.c, &parameters)) return fail("the decoder cannot be set up");
    if (!SetThreads(codec.c, threads)) return fail("the decoder's threads cannot be started");
    if (!opj_read_header(stream.s, codec.c, &oi) || !oi) return fail("the header cannot be read");
    image->decoded = oi;
    image->icc = std::move(layout.icc);
    // The grid as captured, else as it is meant to be shown.
    image->resolutionX = layout.captureX > 0 ? layout.captureX : layout.displayX;
    image->resolutionY = layout.captureX > 0 ? layout.captureY : layout.displayY;

    if (!DescribeComponents(image, oi, layout.paletteColumns, false)) return fail(std::string(tLastError).c_str());
    if (hooks && hooks->check && !hooks->check(image, hooks->ctx)) return fail("the image was refused");
    if (hooks && hooks->headeronly) return image;

    if (!opj_decode(codec.c, stream.s, oi) || !opj_end_decompress(codec.c, stream.s))
        return fail("the image cannot be decoded");
    if (!DescribeComponents(image, oi, 0, true)) return fail(std::string(tLastError).c_str());
    return image;
}

// --- encoding ----------------------------------------------------------------

namespace {

struct TEncodeOptions {
    double rate = 1.0;
    OPJ_PROG_ORDER order = OPJ_LRCP;
    int threads = 1;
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
    return ParseThreads(optstr, o.threads);
}

// The library gathers the code stream in a buffer of this size before it
// hands it on. Its default of 1 MiB is touched whole once the stream passes
// it, at the encoder's peak (the coded tile and the image are still held),
// for no gain: the engine stream below buffers as it needs.
constexpr OPJ_SIZE_T kWriteChunk = OPJ_SIZE_T(64) << 10;

int64_t CeilDiv(int64_t a, int64_t b) {
    return (a + b - 1) / b;
}

void PutBE16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
void PutBE32(std::vector<uint8_t>& b, uint32_t v) {
    PutBE16(b, v >> 16);
    PutBE16(b, v & 0xFFFF);
}
void PutBox(std::vector<uint8_t>& b, const char* type, const std::vector<uint8_t>& content) {
    PutBE32(b, uint32_t(8 + content.size()));
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), content.begin(), content.end());
}

// A resolution box's fields for a grid of ppm pixels a metre: numerator and
// denominator of 16 bits and a power of ten. A whole DPI, the engine's unit,
// is dpi × 5 / 127 × 10³ exactly and reads back as itself.
void ResolutionFields(double ppm, uint32_t& numerator, uint32_t& denominator, int& exponent) {
    const double dpi = ppm * 0.0254, whole = std::round(dpi);
    if (std::abs(dpi - whole) < 1e-6 && whole >= 1 && whole * 5 <= 65535) {
        numerator = uint32_t(whole) * 5;
        denominator = 127;
        exponent = 3;
        return;
    }
    denominator = 1;
    exponent = 0;
    double v = ppm;
    while (v > 65535 && exponent < 127) v /= 10, ++exponent;
    while (v < 6553.5 && exponent > -128) v *= 10, --exponent;
    numerator = uint32_t(std::clamp(std::round(v), 1.0, 65535.0));
}

// The boxes of a JP2 file before its code stream, as the library's own JP2
// writer lays them out (signature, file type, then the header: image header,
// component depths where they differ, colour, channels where one is the
// opacity), with the image's ICC profile in the colour box and its capture
// resolution, which that writer has no place for. The code stream box's
// header follows, its length filled in once the stream is written.
std::vector<uint8_t> Jp2Header(const jas_image_t* image, int64_t width, int64_t height) {
    std::vector<uint8_t> out;
    static const uint8_t kSignature[] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    out.assign(std::begin(kSignature), std::end(kSignature));
    std::vector<uint8_t> ftyp = {'j', 'p', '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' '};
    PutBox(out, "ftyp", ftyp);

    const size_t n = image->cmpts.size();
    auto depth = [](const TCmpt& c) { return uint8_t((c.p.prec - 1) | (c.p.sgnd << 7)); };
    bool sameDepth = true;
    for (const TCmpt& c : image->cmpts) sameDepth = sameDepth && depth(c) == depth(image->cmpts[0]);
    std::vector<uint8_t> jp2h, box;
    PutBE32(box, uint32_t(height));
    PutBE32(box, uint32_t(width));
    PutBE16(box, uint32_t(n));
    box.push_back(sameDepth ? depth(image->cmpts[0]) : 255);
    box.insert(box.end(), {7, 0, 0});  // wavelet coded, colour space known, no rights box
    PutBox(jp2h, "ihdr", box);
    if (!sameDepth) {
        box.clear();
        for (const TCmpt& c : image->cmpts) box.push_back(depth(c));
        PutBox(jp2h, "bpcc", box);
    }
    box.clear();
    uint32_t colours = 0;
    if (!image->icc.empty()) {
        box.insert(box.end(), {2, 0, 0});  // by a profile
        box.insert(box.end(), image->icc.begin(), image->icc.end());
        colours = image->clrspc == JAS_IMAGE_CS_GRAY ? 1 : 3;
    } else {
        uint32_t named = 0;
        switch (image->clrspc) {
            case JAS_IMAGE_CS_RGB: named = 16, colours = 3; break;
            case JAS_IMAGE_CS_GRAY: named = 17, colours = 1; break;
            case JAS_IMAGE_CS_YCBCR: named = 18, colours = 3; break;
            default: break;
        }
        box.insert(box.end(), {1, 0, 0});  // by name
        PutBE32(box, named);
    }
    PutBox(jp2h, "colr", box);
    // One opacity component after the colours: every other is a colour, in
    // order, and the opacity applies to the whole picture.
    size_t opacities = 0, opacity = 0;
    for (size_t i = 0; i < n; ++i)
        if (image->cmpts[i].type == JAS_IMAGE_CT_OPACITY) ++opacities, opacity = i;
    if (opacities == 1 && colours > 0 && opacity >= colours && n >= colours + 1) {
        box.clear();
        PutBE16(box, uint32_t(n));
        for (uint32_t i = 0; i < n; ++i) {
            PutBE16(box, i);
            const bool colour = i < colours, alpha = i == opacity;
            PutBE16(box, colour ? 0 : alpha ? 1 : 65535);
            PutBE16(box, colour ? i + 1 : alpha ? 0 : 65535);
        }
        PutBox(jp2h, "cdef", box);
    }
    if (image->resolutionX > 0 && image->resolutionY > 0) {
        uint32_t vn, vd, hn, hd;
        int ve, he;
        ResolutionFields(image->resolutionY, vn, vd, ve);
        ResolutionFields(image->resolutionX, hn, hd, he);
        box.clear();
        PutBE16(box, vn);
        PutBE16(box, vd);
        PutBE16(box, hn);
        PutBE16(box, hd);
        box.push_back(uint8_t(int8_t(ve)));
        box.push_back(uint8_t(int8_t(he)));
        std::vector<uint8_t> res;
        PutBox(res, "resc", box);
        PutBox(jp2h, "res ", res);
    }
    PutBox(out, "jp2h", jp2h);
    PutBox(out, "jp2c", {});
    return out;
}

}  // namespace

int jas_image_encode(jas_image_t* image, jas_stream_t* out, int fmt, const char* optstr, bool keepsamples) {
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
    // The library's image is handed the samples when they may be spent: the
    // encoder takes an image's samples over and, with one tile, transforms
    // them in place.
    opj_image_t* oi = keepsamples ? opj_image_create(OPJ_UINT32(n), parms.data(), space)
                                  : opj_image_tile_create(OPJ_UINT32(n), parms.data(), space);
    if (!oi) {
        messages.Fail("no memory for the image");
        return -1;
    }
    struct TImageOwner {
        opj_image_t* p;
        jas_image_t* handedFrom;  // null when the samples were copied
        ~TImageOwner() {
            // Samples the encoder took are its to free (with the encoder);
            // those it left are still the component's.
            for (OPJ_UINT32 i = 0; handedFrom && i < p->numcomps; ++i) {
                TCmpt& c = handedFrom->cmpts[i];
                if (p->comps[i].data) {
                    p->comps[i].data = nullptr;
                } else {
                    (void)c.own.release();
                    c.data = nullptr;
                }
            }
            opj_image_destroy(p);
        }
    } owner{oi, keepsamples ? nullptr : image};
    oi->x0 = OPJ_UINT32(x0);
    oi->y0 = OPJ_UINT32(y0);
    oi->x1 = OPJ_UINT32(x1);
    oi->y1 = OPJ_UINT32(y1);
    for (int i = 0; i < n; ++i) {
        const TCmpt& c = image->cmpts[size_t(i)];
        if (keepsamples)
            std::memcpy(oi->comps[i].data, c.data, size_t(c.p.width * c.p.height) * sizeof(jas_seqent_t));
        else
            oi->comps[i].data = c.data;
        oi->comps[i].alpha = c.type == JAS_IMAGE_CT_OPACITY ? 1 : 0;
    }

    // The library's defaults at every rate, as its own encoder sets them: the
    // reversible wavelet even for a lossy rate, whose bits the rate
    // allocation then cuts (the irreversible one, with the library's step
    // sizes, loses more than a decibel on pictures with sharp edges).
    opj_cparameters_t parameters;
    opj_set_default_encoder_parameters(&parameters);
    parameters.tcp_numlayers = 1;
    parameters.cp_disto_alloc = 1;
    const bool lossless = options.rate >= 1.0;
    parameters.irreversible = 0;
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
    // A JP2 file's boxes are ours, around the library's code stream.
    codec.c = opj_create_compress(OPJ_CODEC_J2K);
    stream.s = opj_stream_create(kWriteChunk, OPJ_FALSE);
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
    if (!SetThreads(codec.c, options.threads)) {
        messages.Fail("the encoder's threads cannot be started");
        return -1;
    }
    int64_t box = -1;  // where the code stream's box starts
    if (fmt == kFmtJp2) {
        const std::vector<uint8_t> header = Jp2Header(image, x1 - x0, y1 - y0);
        box = ctx.start + int64_t(header.size()) - 8;
        if (jas_stream_write(out, header.data(), int64_t(header.size())) != int64_t(header.size())) {
            SetError("the stream could not be written");
            return -1;
        }
        ctx.start += int64_t(header.size());
    }
    {
        // The encoder takes a buffer for each job of its wavelet transform (32
        // bytes for each sample of the image's longer side, 96 KB at 3000)
        // and gives it back before the coding, which the heap kept beside
        // everything the coding holds (some 2 MB at 6 MP).
        const iesys::TOwnMappingsScope ownMappings(int64_t(64) << 10);
        if (!opj_start_compress(codec.c, oi, stream.s) || !opj_encode(codec.c, stream.s) ||
            !opj_end_compress(codec.c, stream.s)) {
            messages.Fail("the image cannot be encoded");
            return -1;
        }
    }
    if (box >= 0) {
        // A stream too long for the length field leaves it 0: the box runs
        // to the end of the file, as the last box may.
        const int64_t end = jas_stream_tell(out);
        std::vector<uint8_t> length;
        PutBE32(length, end - box <= int64_t(UINT32_MAX) ? uint32_t(end - box) : 0);
        if (end < 0 || jas_stream_seek(out, box, 0) != box || jas_stream_write(out, length.data(), 4) != 4 ||
            jas_stream_seek(out, end, 0) != end) {
            SetError("the stream could not be written");
            return -1;
        }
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
