// libFuzzer target for the GUI's terminal input decoder: the bytes arrive in pieces whose
// sizes the first bytes choose.
//     build-fuzz/tests/fuzz/gui_input_fuzz -max_len=512 -dict=tests/fuzz/gui_input.dict
//
// Whatever arrives, the decoder must stay inside its buffer, end every parse, keep at most
// one unfinished item between passes, and deliver the same items however the bytes were
// cut. Two exceptions are not compared: a sequence abandoned for its length, and an ESC
// that arrives alone, which is the Escape key (as at a real terminal, where only timing
// tells Escape from the start of a sequence).
#include <cstdlib>
#include <string>

#include "gui/input_decoder.h"

namespace {

using namespace kel;
using namespace kel::gui;

void check(bool ok) {
    if (!ok) std::abort();
}

struct Log : InputSink {
    std::string text;
    void key(u32 c, i32 special) override {
        check(c <= 0x10FFFF);
        text += special ? "s" + std::to_string(special) : "k" + std::to_string(c);
        text += ' ';
    }
    void mouse(u32 f, i32 x, i32 y, bool release) override {
        check(x >= 0 && y >= 0);
        text += "m" + std::to_string(f) + "," + std::to_string(x) + "," + std::to_string(y) + (release ? "m " : "M ");
    }
    void cursor_report(i32 row, i32 col) override {
        check(row >= 0 && col >= 0);
        text += "r" + std::to_string(row) + "," + std::to_string(col) + " ";
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    u32 seed = data[0] | (u32(data[1]) << 8);
    data += 2;
    size -= 2;

    InputDecoder whole;
    Log all;
    whole.push_bytes(data, size);
    whole.parse(all);
    whole.parse(all);

    InputDecoder pieces;
    Log cut;
    size_t at = 0;
    bool lone_escape = false;
    while (at < size) {
        seed = seed * 1103515245u + 12345u;
        size_t n = 1 + (seed >> 16) % 7;
        if (n > size - at) n = size - at;
        pieces.push_bytes(data + at, n);
        if (pieces.pending() == n && data[at] == 27) lone_escape = true;
        pieces.parse(cut);
        check(pieces.pending() <= InputDecoder::MAX_PENDING + 7);
        at += n;
    }
    pieces.parse(cut);
    if (size < InputDecoder::MAX_PENDING && !lone_escape) check(cut.text == all.text);
    return 0;
}
