// The GUI's input decoder: keys, sequences cut anywhere, mouse and cursor reports.
#include <gtest/gtest.h>

#include <string>

#include "gui/input_decoder.h"

namespace {

using namespace kel;
using namespace kel::gui;

// Everything delivered, as text: "k<char>" for characters, "s<code>" for key codes,
// "m<flags>,<x>,<y><M|m>", "r<row>,<col>".
struct Log : InputSink {
    std::string text;
    void key(u32 c, i32 special) override {
        text += special ? "s" + std::to_string(special) : "k" + std::to_string(c);
        text += ' ';
    }
    void mouse(u32 f, i32 x, i32 y, bool release) override {
        text += "m" + std::to_string(f) + "," + std::to_string(x) + "," + std::to_string(y) + (release ? "m " : "M ");
    }
    void cursor_report(i32 row, i32 col) override { text += "r" + std::to_string(row) + "," + std::to_string(col) + " "; }
};

std::string decode(const std::string& bytes) {
    InputDecoder d;
    Log log;
    d.push_bytes(reinterpret_cast<const u8*>(bytes.data()), bytes.size());
    d.parse(log);
    d.parse(log);  // whatever waits alone is finished by the next pass (a lone ESC)
    return log.text;
}

TEST(GuiInput, Sequences) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"a\xc3\xa9", "k97 k233 "},
        {"\x1b[A\x1b[B\x1b[C\x1b[D\x1b[F\x1b[H", "s-20 s-21 s-22 s-23 s-24 s-25 "},
        {"\x1b[3~\x1b[5~\x1b[6~", "s-27 s-28 s-29 "},
        {"\x1bOP\x1bOS\x1b[15~\x1b[24~", "s-31 s-34 s-35 s-42 "},
        {"\x1b[Z", "s10 "},
        {"\x08\n\x7f\x03", "k127 k13 k127 k3 "},
        {"\x1b", "k27 "},
        {"\x1b[1;5A", ""},               // modified cursor keys give nothing
        {"\x1b[3;5~", "s-27 "},          // only the first digit and the final byte count
        {"\x1b]0;title\x1b\\x", "k120 "}, // an OS command is skipped whole
        {"\x1bPq\x1b\x1b\\y", "k121 "},
        {"\x1b[<0;10;5M\x1b[<0;10;5m", "m0,10,5M m0,10,5m "},
        {"\x1b[<1;2M", ""},              // two parameters: no report
        {"\x1b[12;40R", "r12,40 "},
        {"\x1b[5R", ""},
        {"\x1b" "ab", "k98 "},            // Alt+a consumes two bytes, the next key stays
        {"\x1b\x1b[A", "k27 s-20 "},
        {"\x1b[12\x1b[A", "s-20 "},      // an ESC inside a sequence abandons it
        {"\xff\xc3(", "k65533 k65533 k40 "},
        {"\xf0\x9f\x98\x80", "k128512 "},
    };
    for (const Case& c : cases) EXPECT_EQ(decode(c.in), c.out) << c.in;
}

TEST(GuiInput, EverySequenceCutAtEveryByteGivesTheSameKeys) {
    const std::string all = "x\x1b[A\x1b[<32;11;5M\x1b[15~\x1bOQ\xe2\x82\xac\x1b]2;t\x1b\\\x1b[7;3R\x1b[Z";
    std::string whole = decode(all);
    for (size_t cut = 1; cut < all.size(); ++cut) {
        InputDecoder d;
        Log log;
        d.push_bytes(reinterpret_cast<const u8*>(all.data()), cut);
        d.parse(log);
        d.push_bytes(reinterpret_cast<const u8*>(all.data()) + cut, all.size() - cut);
        d.parse(log);
        EXPECT_EQ(log.text, whole) << "cut at " << cut;
        EXPECT_EQ(d.pending(), 0u);
    }
}

TEST(GuiInput, ConsumedBytesAreDroppedAtOnce) {
    InputDecoder d;
    Log log;
    std::string motion = "\x1b[<35;3;4M";
    for (int i = 0; i < 1000; ++i) {
        d.push_bytes(reinterpret_cast<const u8*>(motion.data()), motion.size());
        d.parse(log);
        EXPECT_EQ(d.pending(), 0u);
    }
    d.push_char(0x20AC);
    d.push_char(0xD800);  // a lone surrogate becomes U+FFFD
    d.parse(log);
    EXPECT_EQ(log.text.substr(log.text.size() - 13), "k8364 k65533 ");
}

}  // namespace
