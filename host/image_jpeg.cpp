// JPEG through libjpeg-turbo. Its errors leave through longjmp, so every libjpeg call sits
// in a plain function that owns nothing with a destructor: what it allocates is malloc'd and
// recorded in the job, and the jump target frees it.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

// jpeglib.h first: the message codes jerror.h defines depend on its configuration.
#include <jpeglib.h>
#include <jerror.h>

#include "host/imaging.h"
#include "host/shared_library.h"

namespace kel::host {

namespace {

// libjpeg, bound on first use (host/shared_library.h), before any call that may jump.
struct JpegApi {
    decltype(&jpeg_std_error) std_error;
    decltype(&jpeg_CreateDecompress) create_decompress;  // jpeg_create_decompress is a macro over it
    decltype(&jpeg_mem_src) mem_src;
    decltype(&jpeg_read_header) read_header;
    decltype(&jpeg_start_decompress) start_decompress;
    decltype(&jpeg_read_scanlines) read_scanlines;
    decltype(&jpeg_finish_decompress) finish_decompress;
    decltype(&jpeg_destroy_decompress) destroy_decompress;
    decltype(&jpeg_CreateCompress) create_compress;  // jpeg_create_compress is a macro over it
    decltype(&jpeg_mem_dest) mem_dest;
    decltype(&jpeg_set_defaults) set_defaults;
    decltype(&jpeg_start_compress) start_compress;
    decltype(&jpeg_write_scanlines) write_scanlines;
    decltype(&jpeg_finish_compress) finish_compress;
    decltype(&jpeg_destroy_compress) destroy_compress;
};
JpegApi libjpeg;

// Raises internal/not-here when the library is missing.
void bind_jpeg() {
    static SharedLibraryOnce once;
    once.bind("libjpeg.so.62", {{"jpeg_std_error", &libjpeg.std_error},
                                {"jpeg_CreateDecompress", &libjpeg.create_decompress},
                                {"jpeg_mem_src", &libjpeg.mem_src},
                                {"jpeg_read_header", &libjpeg.read_header},
                                {"jpeg_start_decompress", &libjpeg.start_decompress},
                                {"jpeg_read_scanlines", &libjpeg.read_scanlines},
                                {"jpeg_finish_decompress", &libjpeg.finish_decompress},
                                {"jpeg_destroy_decompress", &libjpeg.destroy_decompress},
                                {"jpeg_CreateCompress", &libjpeg.create_compress},
                                {"jpeg_mem_dest", &libjpeg.mem_dest},
                                {"jpeg_set_defaults", &libjpeg.set_defaults},
                                {"jpeg_start_compress", &libjpeg.start_compress},
                                {"jpeg_write_scanlines", &libjpeg.write_scanlines},
                                {"jpeg_finish_compress", &libjpeg.finish_compress},
                                {"jpeg_destroy_compress", &libjpeg.destroy_compress}});
}

// The most scans a file may hold. Real encoders write up to a dozen or so (the usual
// progressive script has ten); each scan is a pass over every coefficient of the image, so a
// small file of thousands of empty scans would cost tens of seconds.
constexpr int MAX_SCANS = 100;

struct JpegError {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

[[noreturn]] void fail(j_common_ptr c) { std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); }

void on_error(j_common_ptr c) { fail(c); }
void on_output(j_common_ptr) {}
// The library's warnings of damaged data (data cut short, a marker inside the coded data,
// codes that decode to nothing, scans out of order) come with the lost part filled with
// grey: for us the file is bad. Other warnings (an unknown JFIF revision, bytes between
// markers) leave the pixels whole.
void on_message(j_common_ptr c, int level) {
    if (level >= 0) return;
    switch (c->err->msg_code) {
        case JWRN_JPEG_EOF: case JWRN_HIT_MARKER: case JWRN_HUFF_BAD_CODE: case JWRN_ARITH_BAD_CODE:
        case JWRN_MUST_RESYNC: case JWRN_BOGUS_PROGRESSION:
            fail(c);
        default: break;
    }
}
// Called as the library reads the file: a scan past the limit ends the decode.
void on_progress(j_common_ptr c) {
    if (reinterpret_cast<j_decompress_ptr>(c)->input_scan_number > MAX_SCANS) fail(c);
}

// Whether the coded data after the first scan's header can hold the image the header
// claims. With Huffman coding every block of a component costs at least one bit in its first
// scan (a sequential scan writes each block's DC and end codes; the first scan of a
// progressive component must be its DC scan, one code per block, or the library warns), so
// a short file claiming a large image is refused before the buffers are made. Arithmetic
// coding can spend far less than a bit a block: those files are held by the scan limit.
bool data_can_hold(const jpeg_decompress_struct& cinfo) {
    if (cinfo.arith_code || cinfo.num_components < 1) return true;
    u64 fewest = ~u64(0);
    for (int i = 0; i < cinfo.num_components; ++i) {
        const jpeg_component_info& c = cinfo.comp_info[i];
        fewest = std::min(fewest, u64(c.width_in_blocks) * c.height_in_blocks);
    }
    return u64(cinfo.src->bytes_in_buffer) * 8 >= fewest;
}

struct DecodeJob {
    const u8* data;
    size_t n;
    u32* px;
    u32 width, height;
    Decoded result;
    Pixels* out;
};

void cmyk_to_bgra(u32* px, u64 count, bool inverted) {
    u8* p = reinterpret_cast<u8*>(px);
    for (u64 i = 0; i < count; ++i, p += 4) {
        u32 c = p[0], m = p[1], y = p[2], k = p[3];
        if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
        u8 r = u8(c * k / 255), g = u8(m * k / 255), b = u8(y * k / 255);
        p[0] = b;
        p[1] = g;
        p[2] = r;
        p[3] = 255;
    }
}

void decode_c(DecodeJob* job) {
    jpeg_decompress_struct cinfo;
    JpegError err;
    cinfo.err = libjpeg.std_error(&err.pub);
    err.pub.error_exit = on_error;
    err.pub.output_message = on_output;
    err.pub.emit_message = on_message;
    jpeg_progress_mgr progress{};
    progress.progress_monitor = on_progress;
    job->result = Decoded::bad_data;
    if (setjmp(err.jump)) {
        libjpeg.destroy_decompress(&cinfo);
        rt::pixels_free(job->px);
        job->px = nullptr;
        return;
    }
    libjpeg.create_decompress(&cinfo, JPEG_LIB_VERSION, sizeof(jpeg_decompress_struct));
    cinfo.progress = &progress;
    libjpeg.mem_src(&cinfo, job->data, static_cast<unsigned long>(job->n));
    libjpeg.read_header(&cinfo, TRUE);
    Decoded size = check_size(cinfo.image_width, cinfo.image_height, *job->out);
    if (size == Decoded::ok && !data_can_hold(cinfo)) size = Decoded::bad_data;
    if (size != Decoded::ok) {
        job->result = size;
        libjpeg.destroy_decompress(&cinfo);
        return;
    }
    bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
    libjpeg.start_decompress(&cinfo);
    job->width = cinfo.output_width;
    job->height = cinfo.output_height;
    job->px = alloc_pixels(job->width, job->height);
    if (!job->px) {
        job->result = Decoded::too_large;
        libjpeg.destroy_decompress(&cinfo);
        return;
    }
    JSAMPROW rows[16];
    while (cinfo.output_scanline < cinfo.output_height) {
        JDIMENSION at = cinfo.output_scanline;
        JDIMENSION want = cinfo.output_height - at < 16 ? cinfo.output_height - at : 16;
        for (JDIMENSION i = 0; i < want; ++i)
            rows[i] = reinterpret_cast<JSAMPROW>(job->px + size_t(at + i) * job->width);
        if (libjpeg.read_scanlines(&cinfo, rows, want) == 0) break;
    }
    bool inverted = cinfo.saw_Adobe_marker;
    bool complete = cinfo.output_scanline == cinfo.output_height;
    if (complete) libjpeg.finish_decompress(&cinfo);
    libjpeg.destroy_decompress(&cinfo);
    if (!complete) {
        rt::pixels_free(job->px);
        job->px = nullptr;
        return;
    }
    if (cmyk) cmyk_to_bgra(job->px, u64(job->width) * job->height, inverted);
    job->result = Decoded::ok;
}

struct EncodeJob {
    const u32* px;
    u32 width, height;
    unsigned char* mem;
    unsigned long size;
    bool ok;
};

void encode_c(EncodeJob* job) {
    jpeg_compress_struct cinfo;
    JpegError err;
    cinfo.err = libjpeg.std_error(&err.pub);
    err.pub.error_exit = on_error;
    err.pub.output_message = on_output;
    job->ok = false;
    job->mem = nullptr;
    job->size = 0;
    if (setjmp(err.jump)) {
        libjpeg.destroy_compress(&cinfo);
        std::free(job->mem);
        job->mem = nullptr;
        return;
    }
    libjpeg.create_compress(&cinfo, JPEG_LIB_VERSION, sizeof(jpeg_compress_struct));
    libjpeg.mem_dest(&cinfo, &job->mem, &job->size);
    cinfo.image_width = job->width;
    cinfo.image_height = job->height;
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_BGRA;
    libjpeg.set_defaults(&cinfo);
    libjpeg.start_compress(&cinfo, TRUE);
    JSAMPROW rows[16];
    while (cinfo.next_scanline < cinfo.image_height) {
        JDIMENSION at = cinfo.next_scanline;
        JDIMENSION want = cinfo.image_height - at < 16 ? cinfo.image_height - at : 16;
        for (JDIMENSION i = 0; i < want; ++i)
            rows[i] = reinterpret_cast<JSAMPROW>(const_cast<u32*>(job->px + size_t(at + i) * job->width));
        libjpeg.write_scanlines(&cinfo, rows, want);
    }
    libjpeg.finish_compress(&cinfo);
    libjpeg.destroy_compress(&cinfo);
    job->ok = true;
}

}  // namespace

Decoded decode_jpeg(const u8* data, size_t n, Pixels& out) {
    bind_jpeg();
    DecodeJob job{data, n, nullptr, 0, 0, Decoded::bad_data, &out};
    decode_c(&job);
    if (job.result != Decoded::ok) return job.result;
    out.width = job.width;
    out.height = job.height;
    out.data.reset(job.px);
    return Decoded::ok;
}

bool encode_jpeg(const u32* px, u32 w, u32 h, std::vector<u8>& out) {
    bind_jpeg();
    EncodeJob job{px, w, h, nullptr, 0, false};
    encode_c(&job);
    return adopt_output(job.ok, job.mem, job.size, out);
}

}  // namespace kel::host
