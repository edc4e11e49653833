// zlib as the oracle of the DEFLATE tests (unit tests and the inflate fuzz target): the
// product never links it.
#pragma once
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace codec_test {

// Runs one inflate stream of z until it stops, appending what it gives to out; the last
// inflate answer (Z_MEM_ERROR once out passes max_out).
inline int zlib_inflate_stream(z_stream& z, std::vector<uint8_t>& out, size_t max_out) {
    uint8_t buf[65536];
    int r;
    do {
        z.next_out = buf;
        z.avail_out = sizeof buf;
        r = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), buf, buf + (sizeof buf - z.avail_out));
        if (out.size() > max_out) r = Z_MEM_ERROR;
    } while (r == Z_OK);
    return r;
}

// zlib's reading of a raw (window bits -15), zlib (15) or gzip (31) stream; true only when
// the stream ends exactly at the end of the input and gives at most max_out bytes.
inline bool zlib_inflate(const std::vector<uint8_t>& in, int window_bits, std::vector<uint8_t>& out,
                         size_t max_out = SIZE_MAX) {
    z_stream z{};
    if (inflateInit2(&z, window_bits) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = uInt(in.size());
    out.clear();
    int r = zlib_inflate_stream(z, out, max_out);
    inflateEnd(&z);
    return r == Z_STREAM_END && z.avail_in == 0;
}

// zlib's reading of a gzip file: every member in turn, then nothing but zero bytes; true
// when all of it decodes and gives at most max_out bytes.
inline bool zlib_gunzip(const std::vector<uint8_t>& in, std::vector<uint8_t>& out, size_t max_out = SIZE_MAX) {
    out.clear();
    size_t pos = 0;
    do {
        z_stream z{};
        if (inflateInit2(&z, 31) != Z_OK) return false;
        z.next_in = const_cast<Bytef*>(in.data() + pos);
        z.avail_in = uInt(in.size() - pos);
        int r = zlib_inflate_stream(z, out, max_out);
        pos = in.size() - z.avail_in;
        inflateEnd(&z);
        if (r != Z_STREAM_END) return false;
        size_t zeros = pos;
        while (zeros < in.size() && in[zeros] == 0) ++zeros;
        if (zeros == in.size()) return true;
    } while (true);
}

}  // namespace codec_test
