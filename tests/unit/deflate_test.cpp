// The DEFLATE coder against zlib as the oracle: zlib inflates everything we compress, we
// inflate what zlib writes at every level and strategy, in all three framings; the
// compressor's bytes are exactly the documented ones; corrupt streams are refused with
// the status that names their fault.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "codec/deflate.h"
#include "codec_support.h"
#include "zlib_oracle.h"

using namespace codec_test;
using kel::codec::Framing;
using kel::codec::InflateStatus;

namespace {

constexpr Framing kFramings[] = {Framing::raw, Framing::zlib, Framing::gzip};
constexpr int kWindowBits[] = {-15, 15, 31};  // zlib's names for the three framings

const char* name_of(Framing f) { return f == Framing::raw ? "raw" : f == Framing::zlib ? "zlib" : "gzip"; }

Bytes zlib_deflate(const Bytes& in, int window_bits, int level, int strategy) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, window_bits, 8, strategy), Z_OK);
    Bytes out(deflateBound(&z, uLong(in.size())));
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = uInt(in.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

InflateStatus ours(Framing f, const Bytes& in, Bytes& out, size_t limit = kel::codec::kInflateDefaultLimit) {
    return kel::codec::decompress(f, in.data(), in.size(), out, limit);
}

std::string hex(const Bytes& b) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (uint8_t x : b) s += digits[x >> 4], s += digits[x & 15];
    return s;
}

}  // namespace

TEST(Deflate, ZlibInflatesWhatWeCompressAndSoDoWe) {
    for (const auto& sample : samples()) {
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(std::string(sample.name) + " " + name_of(kFramings[k]));
            Bytes packed = kel::codec::compress(kFramings[k], sample.data.data(), sample.data.size()), back;
            EXPECT_LE(packed.size(), sample.data.size() + sample.data.size() / 8 + 16 + 18);
            ASSERT_TRUE(zlib_inflate(packed, kWindowBits[k], back));
            EXPECT_TRUE(back == sample.data);
            ASSERT_EQ(ours(kFramings[k], packed, back), InflateStatus::ok);
            EXPECT_TRUE(back == sample.data);
        }
    }
}

TEST(Deflate, WeInflateZlibAtEveryLevelAndStrategy) {
    struct Setting {
        int level, strategy;
    };
    std::vector<Setting> settings;
    for (int level = 0; level <= 9; ++level) settings.push_back({level, Z_DEFAULT_STRATEGY});
    // Huffman-only and RLE give dynamic blocks of unusual shape; Z_FIXED fixed-code blocks.
    for (int s : {Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED}) settings.push_back({6, s});
    for (const auto& sample : samples()) {
        for (const auto& st : settings) {
            // The longest sample at the default level only: the rest cover the settings.
            if (sample.data.size() > 1000000 && st.level != 6) continue;
            for (int k = 0; k < 3; ++k) {
                SCOPED_TRACE(std::string(sample.name) + " " + name_of(kFramings[k]) + " level " +
                             std::to_string(st.level) + " strategy " + std::to_string(st.strategy));
                Bytes packed = zlib_deflate(sample.data, kWindowBits[k], st.level, st.strategy), back;
                ASSERT_EQ(ours(kFramings[k], packed, back), InflateStatus::ok);
                EXPECT_TRUE(back == sample.data);
            }
        }
    }
}

// The compressor's output is fully determined: one fixed-code block, first-fit matches.
TEST(Deflate, CompressorBytesAreExact) {
    struct Case {
        const char* name;
        Bytes input;
        Framing framing;
        const char* hex;
    };
    const Case cases[] = {
        {"empty raw", {}, Framing::raw, "0300"},
        {"empty zlib", {}, Framing::zlib, "7801030000000001"},
        {"empty gzip", {}, Framing::gzip, "1F8B080000000000040403000000000000000000"},
        // 3 literals, then 258 bytes at distance 1, twice 258 and once 223 at distance 258.
        {"run of 1000", Bytes(1000, 'a'), Framing::raw, "4B4C4C1C05A321301A02C33C0400"},
        // The repeat is found 6 bytes back: the first 3 bytes are always literals.
        {"hello x3", bytes_of("hello hello hello"), Framing::raw, "CB48CDC9C957402201"},
        {"two bytes", bytes_of("ab"), Framing::zlib, "78014B4C0200012600C4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hex(kel::codec::compress(c.framing, c.input.data(), c.input.size())), c.hex);
    }
}

// Data that begins like a gzip member is compressed like any other, so it comes back.
TEST(Deflate, GzipAlwaysCompresses) {
    Bytes data = bytes_of("\x1f\x8b\x08\x00 looks like a member"), back;
    Bytes packed = kel::codec::gzip_compress(data.data(), data.size());
    EXPECT_NE(packed, data);
    ASSERT_EQ(ours(Framing::gzip, packed, back), InflateStatus::ok);
    EXPECT_EQ(back, data);
}

TEST(Deflate, Checksums) {
    Bytes abc = bytes_of("123456789");
    EXPECT_EQ(kel::codec::crc32(abc.data(), abc.size()), 0xCBF43926u);
    EXPECT_EQ(kel::codec::adler32(abc.data(), abc.size()), 0x091E01DEu);
    // Long enough to pass the point where the sums must be reduced.
    Bytes ff(100000, 0xFF);
    EXPECT_EQ(kel::codec::adler32(ff.data(), ff.size()), uint32_t(::adler32(1, ff.data(), uInt(ff.size()))));
    EXPECT_EQ(kel::codec::crc32(ff.data(), ff.size()), uint32_t(::crc32(0, ff.data(), uInt(ff.size()))));
}

namespace {

// Bits least significant first; Huffman codes go in most significant bit first.
struct Bits {
    Bytes out;
    unsigned used = 0;
    void put(uint32_t v, unsigned n) {
        for (unsigned i = 0; i < n; ++i) {
            if (used % 8 == 0) out.push_back(0);
            out.back() |= uint8_t(((v >> i) & 1) << (used % 8));
            ++used;
        }
    }
    void code(uint32_t c, unsigned n) {
        for (unsigned i = n; i-- > 0;) put((c >> i) & 1, 1);
    }
};

Bytes with_gzip_header(uint8_t flags, const Bytes& extra_fields, const Bytes& payload) {
    Bytes raw = zlib_deflate(payload, -15, 6, Z_DEFAULT_STRATEGY);
    Bytes g = {0x1F, 0x8B, 0x08, flags, 0, 0, 0, 0, 0, 3};
    g.insert(g.end(), extra_fields.begin(), extra_fields.end());
    if (flags & 2) {
        uint32_t h = uint32_t(::crc32(0, g.data(), uInt(g.size())));
        g.push_back(uint8_t(h)), g.push_back(uint8_t(h >> 8));
    }
    g.insert(g.end(), raw.begin(), raw.end());
    uint32_t crc = uint32_t(::crc32(0, payload.data(), uInt(payload.size())));
    for (uint32_t v : {crc, uint32_t(payload.size())})
        for (int i = 0; i < 4; ++i) g.push_back(uint8_t(v >> (8 * i)));
    return g;
}

}  // namespace

TEST(Deflate, CorruptStreamsAreRefused) {
    Bytes text = text_like(5000, 9);
    Bytes z = kel::codec::zlib_compress(text.data(), text.size());
    Bytes raw = kel::codec::deflate_compress(text.data(), text.size());
    Bytes gz = kel::codec::gzip_compress(text.data(), text.size());

    Bits far;  // a literal, then a match reaching 2 bytes back
    far.put(1, 1), far.put(1, 2), far.code(0x30 + 'a', 8), far.code(1, 7), far.code(1, 5), far.code(0, 7);
    Bits repeat_first;  // dynamic block whose first length is a repeat of nothing
    repeat_first.put(1, 1), repeat_first.put(2, 2), repeat_first.put(0, 5), repeat_first.put(0, 5);
    repeat_first.put(0, 4), repeat_first.put(1, 3), repeat_first.put(0, 3), repeat_first.put(0, 3);
    repeat_first.put(1, 3), repeat_first.code(1, 1), repeat_first.put(0, 8);
    Bits oversubscribed;  // three code-length codes of one bit
    oversubscribed.put(1, 1), oversubscribed.put(2, 2), oversubscribed.put(0, 10), oversubscribed.put(0, 4);
    oversubscribed.put(1, 3), oversubscribed.put(1, 3), oversubscribed.put(1, 3), oversubscribed.put(0, 8);
    Bits length_286;  // fixed-code length symbol 286 (code 0xC6, 8 bits) has no meaning
    length_286.put(1, 1), length_286.put(1, 2), length_286.code(0x30 + 'a', 8), length_286.code(0xC6, 8);
    length_286.put(0, 16);

    auto cut = [](Bytes b, size_t n) { b.resize(b.size() - n); return b; };
    auto flip = [](Bytes b, size_t at) { b[at] ^= 0x01; return b; };
    Bytes fdict = z;
    fdict[1] = 0x20;  // FDICT set, header check still a multiple of 31
    Bytes huge_isize = gz;
    for (size_t i = gz.size() - 4; i < gz.size(); ++i) huge_isize[i] = 0xFF;

    struct Case {
        const char* name;
        Framing framing;
        Bytes stream;
        InflateStatus expected;
    };
    const Case cases[] = {
        {"stored, not final, then the end", Framing::raw, {0x00, 1, 0, 0xFE, 0xFF, 'x'}, InflateStatus::bad_data},
        {"stored NLEN mismatch", Framing::raw, {0x01, 1, 0, 0, 0, 'x'}, InflateStatus::bad_data},
        {"stored longer than the input", Framing::raw, {0x01, 5, 0, 0xFA, 0xFF, 'x'}, InflateStatus::stored_overrun},
        {"stored header cut", Framing::raw, {0x01, 1, 0}, InflateStatus::bad_data},
        {"block type 3", Framing::raw, {0x07}, InflateStatus::bad_block_type},
        {"distance before the start", Framing::raw, far.out, InflateStatus::bad_distance},
        {"repeat with no previous length", Framing::raw, repeat_first.out, InflateStatus::bad_data},
        {"over-subscribed code", Framing::raw, oversubscribed.out, InflateStatus::bad_data},
        {"length symbol 286", Framing::raw, length_286.out, InflateStatus::bad_data},
        {"raw cut in the middle", Framing::raw, cut(raw, raw.size() / 2), InflateStatus::bad_data},
        {"raw missing its last byte", Framing::raw, cut(raw, 1), InflateStatus::bad_data},
        {"empty input", Framing::raw, {}, InflateStatus::bad_data},
        {"zlib cut", Framing::zlib, cut(z, 10), InflateStatus::bad_data},
        {"zlib bad Adler-32", Framing::zlib, flip(z, z.size() - 1), InflateStatus::bad_data},
        {"zlib FDICT", Framing::zlib, fdict, InflateStatus::bad_data},
        {"zlib header not a multiple of 31", Framing::zlib, flip(z, 1), InflateStatus::bad_data},
        {"zlib method 7", Framing::zlib, {0x77, 0x01, 3, 0, 0, 0, 0, 1}, InflateStatus::bad_data},
        {"gzip bad CRC", Framing::gzip, flip(gz, gz.size() - 8), InflateStatus::bad_data},
        {"gzip size mismatch", Framing::gzip, flip(gz, gz.size() - 4), InflateStatus::bad_data},
        {"gzip size 4 GiB", Framing::gzip, huge_isize, InflateStatus::bad_data},
        {"gzip cut", Framing::gzip, cut(gz, 12), InflateStatus::bad_data},
        {"gzip under 18 bytes", Framing::gzip, cut(kel::codec::gzip_compress(nullptr, 0), 1), InflateStatus::bad_data},
        {"gzip reserved flag", Framing::gzip, with_gzip_header(0x20, {}, text), InflateStatus::bad_data},
        {"gzip name not ended", Framing::gzip, with_gzip_header(0x08, bytes_of("name"), {}), InflateStatus::bad_data},
        {"gzip extra longer than the member", Framing::gzip, with_gzip_header(0x04, {0xFF, 0x00, 1, 2}, {}), InflateStatus::bad_data},
        {"gzip header CRC wrong", Framing::gzip, flip(with_gzip_header(0x0A, bytes_of(std::string("n\0", 2)), text), 12), InflateStatus::bad_data},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out;
        EXPECT_EQ(ours(c.framing, c.stream, out), c.expected);
        EXPECT_TRUE(out.empty());
    }
}

TEST(Deflate, GzipHeaderFieldsAreSkipped) {
    Bytes text = text_like(3000, 4), out;
    Bytes fields = {3, 0, 'a', 'b', 'c'};  // FEXTRA: XLEN 3
    for (char c : std::string("file.txt")) fields.push_back(uint8_t(c));
    fields.push_back(0);
    for (char c : std::string("a comment")) fields.push_back(uint8_t(c));
    fields.push_back(0);
    ASSERT_EQ(ours(Framing::gzip, with_gzip_header(0x1E, fields, text), out), InflateStatus::ok);
    EXPECT_EQ(out, text);
    Bytes name_only = bytes_of(std::string("n\0", 2));
    ASSERT_EQ(ours(Framing::gzip, with_gzip_header(0x0A, name_only, text), out), InflateStatus::ok);
    EXPECT_EQ(out, text);
}

// A gzip file may hold several members, whose outputs join, and zero bytes after the last
// (RFC 1952); anything else after a member is refused. zlib, member by member, agrees.
TEST(Deflate, GzipMembersJoinAndTrailingZerosAreIgnored) {
    auto gz = [](const std::string& text) {
        return kel::codec::gzip_compress(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    };
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes all;
        for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    Bytes long_text = text_like(70000, 3);
    Bytes bad_crc = gz("world");
    bad_crc[bad_crc.size() - 8] ^= 1;
    Bytes cut_world = gz("world");
    cut_world.pop_back();
    struct Case {
        const char* name;
        Bytes file;
        InflateStatus expected;
        Bytes out;
    };
    const Case cases[] = {
        {"two members", join({gz("hello"), gz("world")}), InflateStatus::ok, bytes_of("helloworld")},
        {"three, one empty", join({gz("a"), gz(""), with_gzip_header(0x08, bytes_of(std::string("n\0", 2)), bytes_of("b"))}),
         InflateStatus::ok, bytes_of("ab")},
        {"one zero byte after", join({gz("hello"), {0}}), InflateStatus::ok, bytes_of("hello")},
        {"a block of zeros after", join({gz("hello"), Bytes(512, 0)}), InflateStatus::ok, bytes_of("hello")},
        {"large members", join({with_gzip_header(0, {}, long_text), gz("!"), Bytes(7, 0)}), InflateStatus::ok,
         join({long_text, bytes_of("!")})},
        {"zeros between members", join({gz("hello"), {0, 0}, gz("world")}), InflateStatus::bad_data, {}},
        {"a stray byte after", join({gz("hello"), {'x'}}), InflateStatus::bad_data, {}},
        {"zeros, then a byte", join({gz("hello"), {0, 0, 1}}), InflateStatus::bad_data, {}},
        {"second member cut", join({gz("hello"), cut_world}), InflateStatus::bad_data, {}},
        {"second member's CRC wrong", join({gz("hello"), bad_crc}), InflateStatus::bad_data, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out, expected;
        EXPECT_EQ(ours(Framing::gzip, c.file, out), c.expected);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(zlib_gunzip(c.file, expected), c.expected == InflateStatus::ok);
        if (c.expected == InflateStatus::ok) {
            EXPECT_EQ(expected, c.out);
        }
    }
    // The limit counts the members' outputs together.
    Bytes two = join({gz("hello"), gz("world")}), out;
    EXPECT_EQ(ours(Framing::gzip, two, out, 9), InflateStatus::too_large);
    EXPECT_EQ(ours(Framing::gzip, two, out, 10), InflateStatus::ok);
}

// The limit holds whatever the stream claims, exactly at the output's size.
TEST(Deflate, TheLimitHolds) {
    Bytes zeros(1 << 20, 0), out;
    Bytes z = kel::codec::zlib_compress(zeros.data(), zeros.size());
    ASSERT_EQ(ours(Framing::zlib, z, out), InflateStatus::ok);
    EXPECT_EQ(out, zeros);
    EXPECT_EQ(ours(Framing::zlib, z, out, 1000), InflateStatus::too_large);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(ours(Framing::zlib, z, out, zeros.size()), InflateStatus::ok);
    Bytes stored = {0x01, 4, 0, 0xFB, 0xFF, 'a', 'b', 'c', 'd'};
    EXPECT_EQ(ours(Framing::raw, stored, out, 3), InflateStatus::too_large);
    ASSERT_EQ(ours(Framing::raw, stored, out, 4), InflateStatus::ok);
    EXPECT_EQ(out, bytes_of("abcd"));
}

namespace {

// A fixed-code block written symbol by symbol, so that every match length and distance can
// be chosen; `expected` is the output, made a byte at a time.
struct FixedBlock {
    Bits bits;
    Bytes expected;
    FixedBlock() { bits.put(1, 1), bits.put(1, 2); }
    void symbol(unsigned s) {
        if (s < 144) bits.code(0x30 + s, 8);
        else if (s < 256) bits.code(0x190 + s - 144, 9);
        else if (s < 280) bits.code(s - 256, 7);
        else bits.code(0xC0 + s - 280, 8);
    }
    void literal(uint8_t b) {
        symbol(b);
        expected.push_back(b);
    }
    void match(unsigned len, unsigned distance) {
        static const unsigned len_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                              31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
        static const unsigned dist_base[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                               33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                               1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
        unsigned k = 28;
        while (len_base[k] > len) --k;
        symbol(257 + k);
        bits.put(len - len_base[k], k < 8 || k == 28 ? 0 : (k - 4) / 4);
        unsigned d = 29;
        while (dist_base[d] > distance) --d;
        bits.code(d, 5);
        bits.put(distance - dist_base[d], d < 4 ? 0 : (d - 2) / 2);
        for (unsigned i = 0; i < len; ++i) expected.push_back(expected[expected.size() - distance]);
    }
    Bytes end() {
        symbol(256);
        return bits.out;
    }
};

}  // namespace

// Matches are copied in pieces of 8 or 16 bytes and, under 8 bytes back, as a repeated
// pattern: every short distance, lengths around the piece sizes, one match right after
// another, and the last match ending exactly where the output does.
TEST(Deflate, MatchesAtEveryShortDistance) {
    const unsigned lengths[] = {3, 4, 5, 7, 8, 9, 15, 16, 17, 23, 24, 31, 32, 33, 100, 257, 258};
    for (unsigned distance = 1; distance <= 40; ++distance) {
        SCOPED_TRACE(distance);
        FixedBlock block;
        for (unsigned i = 0; i < distance; ++i) block.literal(uint8_t(i * 37 + 11));
        for (unsigned len : lengths) block.match(len, distance);
        block.literal('z');
        for (unsigned len : lengths) block.match(len, distance + (len % 3));
        Bytes stream = block.end(), out;
        ASSERT_EQ(ours(Framing::raw, stream, out), InflateStatus::ok);
        EXPECT_EQ(out, block.expected);
        // The output is exactly as long as the stream says: the limit at that size passes.
        ASSERT_EQ(ours(Framing::raw, stream, out, block.expected.size()), InflateStatus::ok);
        EXPECT_EQ(out, block.expected);
        EXPECT_EQ(ours(Framing::raw, stream, out, block.expected.size() - 1), InflateStatus::too_large);
        EXPECT_TRUE(out.empty());
    }
}

// Every proper prefix of a stream is refused (the input is read eight bytes at a time until
// its last eight, a byte at a time then), whichever block type it is cut in; short whole
// streams, all of them within the last eight bytes, decode.
TEST(Deflate, EveryCutIsRefusedAndShortStreamsDecode) {
    Bytes text = text_like(3000, 5), noise = random_bytes(700, 8);
    Bytes mixed = noise;
    mixed.insert(mixed.end(), text.begin(), text.end());
    const struct {
        const char* name;
        Bytes stream;
    } streams[] = {
        {"ours, fixed codes", kel::codec::deflate_compress(text.data(), text.size())},
        {"dynamic codes", zlib_deflate(mixed, -15, 6, Z_DEFAULT_STRATEGY)},
        {"stored", zlib_deflate(noise, -15, 0, Z_DEFAULT_STRATEGY)},
    };
    for (const auto& s : streams) {
        SCOPED_TRACE(s.name);
        Bytes out;
        ASSERT_EQ(ours(Framing::raw, s.stream, out), InflateStatus::ok);
        for (size_t n = 0; n < s.stream.size(); ++n) {
            Bytes cut(s.stream.begin(), s.stream.begin() + n);
            // Mostly bad data; the zero bits read past the end may also decode to a distance
            // too far back before the next refill notices them.
            EXPECT_NE(ours(Framing::raw, cut, out), InflateStatus::ok) << n;
            EXPECT_TRUE(out.empty());
        }
    }
    for (size_t n = 0; n <= 64; ++n) {
        SCOPED_TRACE(n);
        Bytes data = random_bytes(n, uint32_t(n)), out;
        for (int level : {0, 6}) {
            ASSERT_EQ(ours(Framing::raw, zlib_deflate(data, -15, level, Z_DEFAULT_STRATEGY), out), InflateStatus::ok);
            EXPECT_EQ(out, data);
        }
        ASSERT_EQ(ours(Framing::raw, kel::codec::deflate_compress(data.data(), data.size()), out), InflateStatus::ok);
        EXPECT_EQ(out, data);
    }
}

// Stored blocks, then compressed ones whose matches reach back into the stored bytes.
TEST(Deflate, MatchesReachIntoStoredBlocks) {
    Bytes first = random_bytes(20000, 12), data = first;
    data.insert(data.end(), first.begin(), first.end());
    z_stream z{};
    ASSERT_EQ(deflateInit2(&z, 0, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes packed(deflateBound(&z, uLong(data.size())) + 1024);
    z.next_out = packed.data();
    z.avail_out = uInt(packed.size());
    z.next_in = data.data();
    z.avail_in = uInt(first.size());
    ASSERT_EQ(deflate(&z, Z_NO_FLUSH), Z_OK);
    ASSERT_EQ(deflateParams(&z, 9, Z_DEFAULT_STRATEGY), Z_OK);
    z.avail_in = uInt(data.size() - (z.next_in - data.data()));
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    packed.resize(z.total_out);
    deflateEnd(&z);
    EXPECT_LT(packed.size(), first.size() + first.size() / 2);  // the second copy was matched
    Bytes out;
    ASSERT_EQ(ours(Framing::raw, packed, out), InflateStatus::ok);
    EXPECT_EQ(out, data);
}

// The two passes apart, as the native runs them: the size first, then the bytes into a
// buffer of that size and the slack, from a copy of the input at another address; a
// trailer or check value that disagrees is refused by the pass that reads it, a gzip
// trailer's size before anything is written.
TEST(Deflate, MeasureThenWriteElsewhere) {
    Bytes text = bytes_of("measured, then written where the caller says; measured, then written");
    for (Framing f : {Framing::raw, Framing::zlib, Framing::gzip}) {
        SCOPED_TRACE(int(f));
        Bytes packed = kel::codec::compress(f, text.data(), text.size());
        kel::codec::InflateSize m;
        ASSERT_EQ(kel::codec::inflate_measure(f, packed.data(), packed.size(), m), InflateStatus::ok);
        ASSERT_EQ(m.size, text.size());
        const Bytes moved = packed;
        Bytes out(m.size + kel::codec::kInflateSlack, 0xEE);
        ASSERT_EQ(kel::codec::inflate_write(f, moved.data(), moved.size(), m, out.data()), InflateStatus::ok);
        out.resize(m.size);
        EXPECT_EQ(out, text);
        if (f == Framing::raw) continue;
        Bytes bad_check = packed;
        bad_check[packed.size() - (f == Framing::gzip ? 8 : 1)] ^= 1;
        ASSERT_EQ(kel::codec::inflate_measure(f, bad_check.data(), bad_check.size(), m), InflateStatus::ok);
        out.assign(m.size + kel::codec::kInflateSlack, 0);
        EXPECT_EQ(kel::codec::inflate_write(f, bad_check.data(), bad_check.size(), m, out.data()), InflateStatus::bad_data);
    }
    Bytes gz = kel::codec::gzip_compress(text.data(), text.size());
    gz[gz.size() - 4] ^= 1;  // the trailer's size
    kel::codec::InflateSize m;
    EXPECT_EQ(kel::codec::inflate_measure(Framing::gzip, gz.data(), gz.size(), m), InflateStatus::bad_data);
}

// A large output is offered to the host before it is touched, a small one is not.
TEST(Deflate, LargeOutputsAreOfferedToTheHost) {
    static std::vector<std::pair<void*, size_t>> offered;
    auto saved = kel::codec::g_prepare_large_output;
    kel::codec::g_prepare_large_output = [](void* p, size_t n) { offered.push_back({p, n}); };
    Bytes big(kel::codec::kLargeOutput, 'k'), small(1000, 's'), out;
    ASSERT_EQ(ours(Framing::zlib, kel::codec::zlib_compress(small.data(), small.size()), out), InflateStatus::ok);
    EXPECT_TRUE(offered.empty());
    ASSERT_EQ(ours(Framing::zlib, kel::codec::zlib_compress(big.data(), big.size()), out), InflateStatus::ok);
    EXPECT_EQ(out, big);
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0].first, static_cast<void*>(out.data()));
    EXPECT_GE(offered[0].second, big.size());
    kel::codec::g_prepare_large_output = saved;
}
