// DEFLATE (RFC 1951) with the zlib (RFC 1950) and gzip (RFC 1952) framings.
//
// The compressor writes one final block with the fixed Huffman codes and a first-fit match
// search over a 1,024 x 4 bucket table, so its bytes are fully determined by the input.
// The inflater reads every block type. It checks and counts the whole stream before it
// writes, so the output is allocated once at its exact size, never beyond a limit, and
// nothing is allocated for a stream that ends early, reads past its input or breaks a rule.
#pragma once
#include "codec/checksums.h"
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kel::codec {

enum class Framing { raw, zlib, gzip };

enum class InflateStatus {
    ok = 0,
    bad_data = 2,        // framing, check value, truncated stream, bad code or NLEN
    stored_overrun = 3,  // a stored block is longer than the input left
    bad_block_type = 4,  // block type 3
    bad_distance = 5,    // a distance reaches before the start of the output
    too_large = 6,       // the output would pass the caller's limit
};

// The largest output a caller may ask of inflate by default: far above any series size the
// runtime can hold, so only the runtime's own limit applies.
constexpr size_t kInflateDefaultLimit = size_t(1) << 32;

// Called, when set, with an inflater's output of at least kLargeOutput bytes that is
// allocated and not yet touched. The host sets one that asks for large pages: where each
// page fault is a trap (a virtual machine), touching a fresh 48 MB output a page at a time
// cost over ten times more than the decoding. codec/ itself knows no OS.
extern void (*g_prepare_large_output)(void* p, size_t n);
constexpr size_t kLargeOutput = size_t(8) << 20;

// Compressed bytes; never fails. The output of deflate_compress is at most
// n * 9 / 8 + 8 bytes; the framings add 6 (zlib) or 18 (gzip).
std::vector<uint8_t> deflate_compress(const uint8_t* data, size_t n);
std::vector<uint8_t> zlib_compress(const uint8_t* data, size_t n);
std::vector<uint8_t> gzip_compress(const uint8_t* data, size_t n);
std::vector<uint8_t> compress(Framing f, const uint8_t* data, size_t n);

// Decompresses `in` into `out` (replaced). The output is sized from the stream itself (a
// gzip trailer's size is only checked); `limit` caps it. A gzip input may hold several
// members, whose outputs are joined, and zero bytes after its last one (RFC 1952).
InflateStatus decompress(Framing f, const uint8_t* in, size_t n, std::vector<uint8_t>& out,
                         size_t limit = kInflateDefaultLimit);

// decompress's two passes apart, for a caller that makes the output itself (a runtime
// value's buffer, with no copy): inflate_measure checks the whole stream, framing and all,
// and answers the output's size in `m.size`; inflate_write then writes it into `out`, which
// holds m.size + kInflateSlack bytes (the slack is scratch, left undefined), and checks the
// framing's check value. Both take the same bytes, which may have moved in between.
struct InflateMember {
    size_t body = 0, body_length = 0;  // the member's raw stream, exactly the bytes it takes
    size_t size = 0;                   // and its output
};
struct InflateSize {
    size_t size = 0;
    size_t body = 0, body_length = 0;  // the raw stream inside the framing
    // gzip: every member in turn (a file may hold several, the outputs joined).
    std::vector<InflateMember> members;
};
constexpr size_t kInflateSlack = 258 + 16;  // a whole match, and the fast copy's over-store
InflateStatus inflate_measure(Framing f, const uint8_t* in, size_t n, InflateSize& m,
                              size_t limit = kInflateDefaultLimit);
InflateStatus inflate_write(Framing f, const uint8_t* in, size_t n, const InflateSize& m, uint8_t* out);

}  // namespace kel::codec
