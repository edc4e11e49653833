// PNG: read through libpng, written by our own code over zlib. libpng's errors leave
// through longjmp, so every libpng call sits in a plain function that owns nothing with a
// destructor: what it allocates is recorded in the job, and the jump target frees it.
//
// The pixels are the samples the file stores: no gamma, chromaticity or colour profile is
// applied (as other readers give them, and so that a file written and read again keeps its
// pixels), 16-bit samples keep their high byte.
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "host/imaging.h"
#include "host/shared_library.h"

namespace kel::host {

namespace {

// libpng and zlib, bound on first use (host/shared_library.h): most programs never read or
// write a PNG, and the loader mapped and relocated both at every start.
struct PngApi {
    decltype(&png_create_read_struct) create_read_struct;
    decltype(&png_create_info_struct) create_info_struct;
    decltype(&png_destroy_read_struct) destroy_read_struct;
    decltype(&png_get_error_ptr) get_error_ptr;
    decltype(&png_get_io_ptr) get_io_ptr;
    decltype(&png_set_read_fn) set_read_fn;
    decltype(&png_read_info) read_info;
    decltype(&png_get_IHDR) get_ihdr;
    decltype(&png_set_expand) set_expand;
    decltype(&png_set_strip_16) set_strip_16;
    decltype(&png_set_gray_to_rgb) set_gray_to_rgb;
    decltype(&png_set_bgr) set_bgr;
    decltype(&png_set_filler) set_filler;
    decltype(&png_set_interlace_handling) set_interlace_handling;
    decltype(&png_read_update_info) read_update_info;
    decltype(&png_get_rowbytes) get_rowbytes;
    decltype(&png_read_image) read_image;
};
PngApi libpng;

struct ZlibApi {
    decltype(&crc32) crc;
    decltype(&deflateInit2_) deflate_init2;  // deflateInit2 is a macro over it
    decltype(&deflate) deflate_step;
    decltype(&deflateEnd) deflate_end;
};
ZlibApi libz;

// Each raises internal/not-here when its library is missing.
void bind_png() {
    static SharedLibraryOnce once;
    once.bind("libpng16.so.16", {{"png_create_read_struct", &libpng.create_read_struct},
                                 {"png_create_info_struct", &libpng.create_info_struct},
                                 {"png_destroy_read_struct", &libpng.destroy_read_struct},
                                 {"png_get_error_ptr", &libpng.get_error_ptr},
                                 {"png_get_io_ptr", &libpng.get_io_ptr},
                                 {"png_set_read_fn", &libpng.set_read_fn},
                                 {"png_read_info", &libpng.read_info},
                                 {"png_get_IHDR", &libpng.get_ihdr},
                                 {"png_set_expand", &libpng.set_expand},
                                 {"png_set_strip_16", &libpng.set_strip_16},
                                 {"png_set_gray_to_rgb", &libpng.set_gray_to_rgb},
                                 {"png_set_bgr", &libpng.set_bgr},
                                 {"png_set_filler", &libpng.set_filler},
                                 {"png_set_interlace_handling", &libpng.set_interlace_handling},
                                 {"png_read_update_info", &libpng.read_update_info},
                                 {"png_get_rowbytes", &libpng.get_rowbytes},
                                 {"png_read_image", &libpng.read_image}});
}

void bind_zlib() {
    static SharedLibraryOnce once;
    once.bind("libz.so.1", {{"crc32", &libz.crc},
                            {"deflateInit2_", &libz.deflate_init2},
                            {"deflate", &libz.deflate_step},
                            {"deflateEnd", &libz.deflate_end}});
}

struct DecodeJob {
    const u8* data;
    size_t n, at;
    std::jmp_buf jump;
    png_structp png;
    png_infop info;
    u32* px;
    u8** rows;
    u32 width, height;
    Decoded result;
    Pixels* out;
};

void on_error(png_structp png, png_const_charp) {
    std::longjmp(static_cast<DecodeJob*>(libpng.get_error_ptr(png))->jump, 1);
}
void on_warning(png_structp, png_const_charp) {}

void on_read(png_structp png, png_bytep to, size_t n) {
    auto* job = static_cast<DecodeJob*>(libpng.get_io_ptr(png));
    if (n > job->n - job->at) std::longjmp(job->jump, 1);
    std::memcpy(to, job->data + job->at, n);
    job->at += n;
}

void release(DecodeJob* job) {
    if (job->png) libpng.destroy_read_struct(&job->png, job->info ? &job->info : nullptr, nullptr);
    job->png = nullptr;
    job->info = nullptr;
    std::free(job->rows);
    job->rows = nullptr;
}

void decode_c(DecodeJob* job) {
    job->result = Decoded::bad_data;
    job->png = libpng.create_read_struct(PNG_LIBPNG_VER_STRING, job, on_error, on_warning);
    if (!job->png) return;
    if (setjmp(job->jump)) {
        release(job);
        rt::pixels_free(job->px);
        job->px = nullptr;
        return;
    }
    job->info = libpng.create_info_struct(job->png);
    if (!job->info) std::longjmp(job->jump, 1);
    libpng.set_read_fn(job->png, job, on_read);
    libpng.read_info(job->png, job->info);
    png_uint_32 w = 0, h = 0;
    int depth = 0, colour = 0, interlace = 0;
    libpng.get_ihdr(job->png, job->info, &w, &h, &depth, &colour, &interlace, nullptr, nullptr);
    Decoded size = check_size(w, h, *job->out);
    // DEFLATE expands at most 1032-fold and a row takes at least a filter byte and w/8 bytes:
    // a short file claiming a large image is cut or forged, refused before allocating.
    u64 least_raw = u64(h) * ((u64(w) + 7) / 8 + 1);
    if (size == Decoded::ok && least_raw > u64(job->n) * 1032 + 1032) size = Decoded::bad_data;
    if (size != Decoded::ok) {
        job->result = size;
        release(job);
        return;
    }
    // Palette entries, low bit depths and a transparent colour become 8-bit RGB with alpha,
    // in the pixels' memory order B, G, R, A; alpha 255 where the file has none.
    libpng.set_expand(job->png);
    if (depth == 16) libpng.set_strip_16(job->png);
    if (!(colour & PNG_COLOR_MASK_COLOR)) libpng.set_gray_to_rgb(job->png);
    libpng.set_bgr(job->png);
    libpng.set_filler(job->png, 0xFF, PNG_FILLER_AFTER);
    libpng.set_interlace_handling(job->png);
    libpng.read_update_info(job->png, job->info);
    if (libpng.get_rowbytes(job->png, job->info) != size_t(w) * 4) std::longjmp(job->jump, 1);
    job->width = w;
    job->height = h;
    job->px = alloc_pixels(w, h);
    if (!job->px) {
        job->result = Decoded::too_large;
        release(job);
        return;
    }
    job->rows = static_cast<u8**>(std::malloc(size_t(h) * sizeof(u8*)));
    if (!job->rows) std::longjmp(job->jump, 1);
    for (u32 y = 0; y < h; ++y) job->rows[y] = reinterpret_cast<u8*>(job->px + size_t(y) * w);
    libpng.read_image(job->png, job->rows);
    release(job);
    job->result = Decoded::ok;
}

}  // namespace

Decoded decode_png(const u8* data, size_t n, Pixels& out) {
    bind_png();
    DecodeJob job{};
    job.data = data;
    job.n = n;
    job.out = &out;
    decode_c(&job);
    if (job.result != Decoded::ok) return job.result;
    out.width = job.width;
    out.height = job.height;
    out.data.reset(job.px);
    return Decoded::ok;
}

namespace {

// Writing is our own: the rows go from the pixels' B, G, R, A order straight to R, G, B(, A),
// each row takes the filter whose bytes (read as signed) sum smallest in size, the usual
// choice, computed in loops the compiler vectorises, and zlib compresses at level 6 with its
// default strategy, the common settings. libpng's writer spent as long choosing filters as
// zlib spent compressing.

void put32(u8* p, u32 v) { p[0] = u8(v >> 24), p[1] = u8(v >> 16), p[2] = u8(v >> 8), p[3] = u8(v); }

void put_chunk(std::vector<u8>& out, const char* kind, const u8* data, size_t n) {
    size_t at = out.size();
    out.resize(at + 12 + n);
    u8* p = out.data() + at;
    put32(p, u32(n));
    std::memcpy(p + 4, kind, 4);
    if (n) std::memcpy(p + 8, data, n);
    put32(p + 8 + n, u32(libz.crc(libz.crc(0, nullptr, 0), p + 4, uInt(n + 4))));
}

// The size of a filtered row for the choice: each byte's distance from 0 as a signed byte.
u64 cost(const u8* row, size_t n) {
    u64 sum = 0;
    size_t i = 0;
#if defined(__SSE2__)
    // min(v, -v) as unsigned bytes is that distance; the byte sums come from psadbw.
    __m128i zero = _mm_setzero_si128(), acc = zero;
    for (; i + 16 <= n; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_min_epu8(v, _mm_sub_epi8(zero, v)), zero));
    }
    sum = u64(_mm_cvtsi128_si64(acc)) + u64(_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc)));
#endif
    for (; i < n; ++i) {
        u8 v = row[i];
        sum += v < 128 ? v : 256 - v;
    }
    return sum;
}

u8 paeth(u8 a, u8 b, u8 c) {
    int p = int(a) + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Rows of `bpp` bytes a pixel (3 or 4), filtered; each candidate keeps its filter byte in
// front of its bytes, ready for the compressor.
class RowFilter {
public:
    RowFilter(size_t n, u32 bpp) : n_(n), bpp_(bpp), prior_(n, 0), cur_(n) {
        for (auto& c : cand_) c.resize(n + 1);
        for (int f = 0; f < 5; ++f) cand_[f][0] = u8(f);
    }
    u8* row() { return cur_.data(); }
    // The best candidate for the current row (filled through row()); the row becomes the prior one.
    const std::vector<u8>& filter() {
        const u8 *x = cur_.data(), *b = prior_.data();
        u8 *none = cand_[0].data() + 1, *sub = cand_[1].data() + 1, *up = cand_[2].data() + 1;
        u8 *avg = cand_[3].data() + 1, *pae = cand_[4].data() + 1;
        std::memcpy(none, x, n_);
        for (size_t i = 0; i < bpp_; ++i) {
            sub[i] = x[i];
            up[i] = u8(x[i] - b[i]);
            avg[i] = u8(x[i] - (b[i] >> 1));
            pae[i] = u8(x[i] - b[i]);  // no left neighbour: Paeth predicts the byte above
        }
        for (size_t i = bpp_; i < n_; ++i) {
            sub[i] = u8(x[i] - x[i - bpp_]);
            up[i] = u8(x[i] - b[i]);
            avg[i] = u8(x[i] - ((x[i - bpp_] + b[i]) >> 1));
        }
        for (size_t i = bpp_; i < n_; ++i) pae[i] = u8(x[i] - paeth(x[i - bpp_], b[i], b[i - bpp_]));
        int best = 0;
        u64 best_cost = cost(none, n_);
        for (int f = 1; f < 5; ++f) {
            u64 c = cost(cand_[f].data() + 1, n_);
            if (c < best_cost) best = f, best_cost = c;
        }
        prior_.swap(cur_);
        return cand_[best];
    }

private:
    size_t n_;
    size_t bpp_;
    std::vector<u8> prior_, cur_;
    std::vector<u8> cand_[5];
};

// The compressed stream in IDAT chunks of up to CHUNK bytes.
class IdatWriter {
public:
    static constexpr size_t CHUNK = 1 << 18;
    explicit IdatWriter(std::vector<u8>& out) : out_(out), buf_(CHUNK) {}
    ~IdatWriter() {
        if (open_) libz.deflate_end(&z_);
    }
    bool start() {
        std::memset(&z_, 0, sizeof z_);
        open_ = libz.deflate_init2(&z_, 6, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY, ZLIB_VERSION,
                                   int(sizeof(z_stream))) == Z_OK;
        z_.next_out = buf_.data();
        z_.avail_out = uInt(CHUNK);
        return open_;
    }
    bool write(const u8* data, size_t n, bool last) {
        z_.next_in = const_cast<u8*>(data);
        z_.avail_in = uInt(n);
        for (;;) {
            int r = libz.deflate_step(&z_, last ? Z_FINISH : Z_NO_FLUSH);
            if (r == Z_STREAM_END) {
                flush();
                return true;
            }
            if (r != Z_OK && r != Z_BUF_ERROR) return false;
            if (z_.avail_out == 0) {
                flush();
                continue;
            }
            if (z_.avail_in == 0 && !last) return true;
        }
    }

private:
    void flush() {
        size_t n = CHUNK - z_.avail_out;
        if (n) put_chunk(out_, "IDAT", buf_.data(), n);
        z_.next_out = buf_.data();
        z_.avail_out = uInt(CHUNK);
    }
    std::vector<u8>& out_;
    std::vector<u8> buf_;
    z_stream z_;
    bool open_ = false;
};

}  // namespace

bool encode_png(const u32* px, u32 w, u32 h, std::vector<u8>& out) {
    bind_zlib();
    // An opaque image is written without its alpha channel: a quarter less to compress.
    bool opaque = all_opaque(px, u64(w) * h);
    u32 bpp = opaque ? 3 : 4;
    size_t n = size_t(w) * bpp;
    // Room for the worst case (stored blocks) at once: the vector never moves while it grows,
    // and the pages it does not reach are never touched.
    u64 raw = u64(n + 1) * h;
    out.clear();
    out.reserve(size_t(raw + raw / 1000 + raw / IdatWriter::CHUNK * 12 + 1024));
    static const u8 signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    out.resize(8);
    std::memcpy(out.data(), signature, 8);
    u8 ihdr[13] = {u8(w >> 24), u8(w >> 16), u8(w >> 8), u8(w), u8(h >> 24), u8(h >> 16), u8(h >> 8), u8(h),
                   8, u8(opaque ? 2 : 6), 0, 0, 0};
    put_chunk(out, "IHDR", ihdr, sizeof ihdr);
    RowFilter rows(n, bpp);
    IdatWriter idat(out);
    if (!idat.start()) return false;
    // Filtered rows gather into blocks: fewer, larger calls into the compressor.
    std::vector<u8> block;
    block.reserve(std::max<size_t>(n + 1, 1 << 17));
    for (u32 y = 0; y < h; ++y) {
        const u32* s = px + size_t(y) * w;
        u8* r = rows.row();
        if (opaque) {
            for (u32 x = 0; x < w; ++x, r += 3) r[0] = u8(s[x] >> 16), r[1] = u8(s[x] >> 8), r[2] = u8(s[x]);
        } else {
            for (u32 x = 0; x < w; ++x, r += 4)
                r[0] = u8(s[x] >> 16), r[1] = u8(s[x] >> 8), r[2] = u8(s[x]), r[3] = u8(s[x] >> 24);
        }
        const std::vector<u8>& f = rows.filter();
        if (block.size() + f.size() > block.capacity()) {
            if (!idat.write(block.data(), block.size(), false)) return false;
            block.clear();
        }
        block.insert(block.end(), f.begin(), f.end());
    }
    if (!idat.write(block.data(), block.size(), true)) return false;
    put_chunk(out, "IEND", nullptr, 0);
    return true;
}

}  // namespace kel::host
