// The key decoder and the line editor without a terminal: bytes in, keys out; keys in,
// the exact bytes the editor writes out.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "console/line_editor.h"
#include "host/key_decoder.h"
#include "host/terminal.h"

namespace {

using namespace kel;
using console::EditEnd;
using console::LineEditor;
using console::Text;

std::vector<i32> decode_all(const std::string& bytes, bool final) {
    std::vector<i32> keys;
    size_t pos = 0;
    while (pos < bytes.size()) {
        i32 key = 0;
        size_t used = host::decode_key(reinterpret_cast<const u8*>(bytes.data()) + pos, bytes.size() - pos, final, &key);
        if (used == 0) break;
        keys.push_back(key);
        pos += used;
    }
    return keys;
}

TEST(KeyDecoder, SequencesAndCharacters) {
    struct Case {
        const char* bytes;
        std::vector<i32> keys;
    };
    const Case cases[] = {
        {"a", {'a'}},
        {"\r", {13}},
        {"\x7f", {127}},
        {"\x1b[A\x1b[B\x1b[C\x1b[D", {host::KEY_UP, host::KEY_DOWN, host::KEY_RIGHT, host::KEY_LEFT}},
        {"\x1bOA\x1bOH\x1bOF", {host::KEY_UP, host::KEY_HOME, host::KEY_END}},
        {"\x1b[H\x1b[F\x1b[1~\x1b[4~\x1b[7~\x1b[8~",
         {host::KEY_HOME, host::KEY_END, host::KEY_HOME, host::KEY_END, host::KEY_HOME, host::KEY_END}},
        {"\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {host::KEY_INSERT, host::KEY_DELETE, host::KEY_PAGE_UP, host::KEY_PAGE_DOWN}},
        {"\x1b[1;5C\x1b[3;2~", {host::KEY_RIGHT, host::KEY_DELETE}},  // modifiers dropped
        {"\x1bOP\x1b[15~\x1b[24~", {host::KEY_F1, host::KEY_F1 - 4, host::KEY_F1 - 11}},
        {"\x1b[<0;3;4M\x1b[12;40R\x1b[99~x", {0, 0, 0, 'x'}},  // mouse, cursor report, unknown
        {"\xc3\xa9\xe4\xb8\xad\xf0\x9f\x8c\x80", {0xE9, 0x4E2D, 0x1F300}},
        // A lone continuation, a lead cut by a non-continuation, a surrogate, an overlong form.
        {"\xff" "a\xc3(\xed\xa0\x80\xc0\xaf", {0xFFFD, 'a', 0xFFFD, '(', 0xFFFD, 0xFFFD}},
        {"\x1b\x1b[A", {27, host::KEY_UP}},
        {"\x1bx", {0}},  // an Alt combination
    };
    for (const Case& c : cases) EXPECT_EQ(decode_all(c.bytes, false), c.keys) << c.bytes;
}

TEST(KeyDecoder, CutSequencesWaitThenDecide) {
    struct Case {
        const char* bytes;
        i32 key;
        size_t used;
    };
    const Case cases[] = {{"\x1b", 27, 1}, {"\x1b[", 0, 2}, {"\x1b[1;5", 0, 5}, {"\x1bO", 0, 2}, {"\xe4\xb8", 0xFFFD, 2}};
    for (const Case& c : cases) {
        const u8* p = reinterpret_cast<const u8*>(c.bytes);
        size_t n = std::char_traits<char>::length(c.bytes);
        i32 key = -1000;
        EXPECT_EQ(host::decode_key(p, n, false, &key), 0u) << "waits for more: " << c.bytes;
        EXPECT_EQ(host::decode_key(p, n, true, &key), c.used) << c.bytes;
        EXPECT_EQ(key, c.key) << c.bytes;
    }
    // A sequence with a control character inside is cut there; the rest is read afresh.
    EXPECT_EQ(decode_all("\x1b[1\ra", false), (std::vector<i32>{0, 13, 'a'}));
}

// An editor fed a list of keys, recording every write.
struct Harness {
    std::vector<i32> keys;
    size_t next = 0;
    std::vector<std::string> writes;
    i32 columns = 80;
    console::Completion completion;

    console::EditorIo io() {
        console::EditorIo io;
        io.read_key = [this] { return next < keys.size() ? keys[next++] : host::KEY_ENDED; };
        io.write = [this](const std::string& s) { writes.push_back(s); };
        io.size = [this](i32* c, i32* r) {
            *c = columns;
            *r = 24;
        };
        io.complete = [this](const Text&, size_t) { return completion; };
        return io;
    }
};

Text text(const std::string& s) { return Text(s.begin(), s.end()); }

TEST(LineEditor, TypingAtTheEndWritesOneByteAndCursorKeysAFew) {
    Harness h;
    h.keys.assign(200, 'a');
    console::pending_line() = {};
    LineEditor ed(h.io(), text(">> "), false, {}, 0);
    EditEnd end;
    ed.begin();
    for (i32 k : h.keys) ed.handle_key(k, &end);
    h.writes.clear();
    ed.handle_key('b', &end);
    ed.handle_key(host::KEY_LEFT, &end);
    ed.handle_key(host::KEY_RIGHT, &end);
    ASSERT_EQ(h.writes.size(), 3u);
    EXPECT_EQ(h.writes[0], "b");
    EXPECT_EQ(h.writes[1], "\x1b[D");
    EXPECT_EQ(h.writes[2], "\x1b[C");
    std::printf("bytes per key at the end of a 200-character line: %zu\n", h.writes[0].size());
}

TEST(LineEditor, RowsWrapAndTheCursorFollows) {
    Harness h;
    h.columns = 10;
    console::pending_line() = {};
    LineEditor ed(h.io(), text(">> "), false, {}, 0);
    EditEnd end;
    ed.begin();
    for (char c : std::string("1234567")) ed.handle_key(c, &end);  // fills the first row
    EXPECT_EQ(h.writes.back(), "7\r\n");
    ed.handle_key(host::KEY_LEFT, &end);
    EXPECT_EQ(h.writes.back(), "\x1b[A\x1b[9C");
    ed.handle_key(host::KEY_HOME, &end);  // a refresh: back to the start, erase, redraw, place
    EXPECT_EQ(h.writes.back(), "\r\x1b[J>> 1234567\r\n\x1b[A\x1b[3C");
}

TEST(LineEditor, TextOfTheLineNeverReachesTheTerminalAsControls) {
    Harness h;
    console::pending_line() = {};
    LineEditor ed(h.io(), text("\x1b[1m>\x1b[0m "), false, {text("a\x1b]52;c;x\x07")}, 0);
    EditEnd end;
    ed.begin();
    ed.handle_key(host::KEY_UP, &end);
    EXPECT_EQ(h.writes.back(), "\r\x1b[J\x1b[1m>\x1b[0m a^[]52;c;x^G");
}

TEST(LineEditor, HiddenShowsStarsAndEndsWithTheLine) {
    Harness h;
    h.keys = {'s', 'e', 'c', '\t', 13};
    console::pending_line() = {};
    LineEditor ed(h.io(), text("pw: "), true, {}, 0);
    EXPECT_EQ(ed.run(), EditEnd::ENTER);
    EXPECT_EQ(ed.line(), text("sec\t"));
    std::string all;
    for (auto& w : h.writes) all += w;
    EXPECT_EQ(all, "pw: ****\r\n");
}

TEST(LineEditor, ListingLeavesTheCommonPartForTheNextLine) {
    Harness h;
    h.keys = {'p', 'r', '\t'};
    h.completion.strings = {text("prin"), text("prin"), text("print")};
    h.completion.first_index = 4;
    console::pending_line() = {};
    {
        LineEditor ed(h.io(), text(">> "), false, {}, 0);
        EXPECT_EQ(ed.run(), EditEnd::LISTED);
        EXPECT_TRUE(ed.line().empty());
    }
    h.keys = {'t', 13};
    h.next = 0;
    h.completion = {};
    LineEditor next(h.io(), text(">> "), false, {}, 0);
    EXPECT_EQ(next.run(), EditEnd::ENTER);
    EXPECT_EQ(next.line(), text("print"));
    EXPECT_TRUE(console::pending_line().text.empty());
}

TEST(LineEditor, EveryKeyOnANarrowTerminalKeepsTheCursorInTheLine) {
    // A one-column terminal, wide characters and tabs: no key may hang or lose the cursor.
    for (i32 columns : {1, 2, 3}) {
        Harness h;
        h.columns = columns;
        h.keys = {0x4E2D, '\t', 'a', 0x4E2D, host::KEY_LEFT, host::KEY_LEFT, 0x1F300, host::KEY_HOME, host::KEY_DELETE,
                  host::KEY_END, 127, 11, host::KEY_UP, 13};
        console::pending_line() = {};
        LineEditor ed(h.io(), text(">> "), false, {text("\xe4\xb8\xad")}, 0);
        EXPECT_EQ(ed.run(), EditEnd::ENTER);
        EXPECT_LE(ed.cursor(), ed.line().size());
    }
}

TEST(LineEditor, RefreshOfALongLine) {
    Harness h;
    console::pending_line() = {};
    LineEditor ed(h.io(), text(">> "), false, {Text(10000, 'x')}, 0);
    EditEnd end;
    ed.begin();
    ed.handle_key(host::KEY_UP, &end);  // recalls the long line: one refresh
    ASSERT_GE(h.writes.back().size(), 10000u);
    auto start = std::chrono::steady_clock::now();
    constexpr int N = 20;
    for (int i = 0; i < N; ++i) ed.refresh(true);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / N;
    std::printf("refresh of a 10000-character line: %.3f ms\n", ms);
    // Only a bound on runaway cost (a refresh that grew with the square of the line would
    // take seconds): the figure itself is measured in a release build, on a quiet machine.
    EXPECT_LT(ms, 500.0);
}

TEST(LineEditor, PastedKeysAreWrittenOnceAndBeforeTheReaderWaits) {
    // Keys that arrive together (a paste): output waits until none are left, then goes out in
    // one write, even when the last key writes nothing (Backspace at the start).
    std::vector<i32> keys{'a', 'b', host::KEY_HOME, 127};
    size_t next = 0;
    std::vector<std::string> writes;
    std::string seen_when_waiting;
    console::EditorIo io;
    io.read_key = [&]() -> i32 {
        if (next < keys.size()) return keys[next++];
        for (auto& w : writes) seen_when_waiting += w;
        return host::KEY_ENDED;
    };
    io.write = [&](const std::string& s) { writes.push_back(s); };
    io.size = [](i32* c, i32* r) { *c = 80, *r = 24; };
    io.input_pending = [&] { return next < keys.size(); };
    console::pending_line() = {};
    LineEditor ed(io, text(">> "), false, {}, 0);
    EXPECT_EQ(ed.run(), EditEnd::ENDED);
    EXPECT_EQ(seen_when_waiting, ">> ab\r\x1b[J>> ab\x1b[2D");
    EXPECT_EQ(writes.size(), 2u);  // the prompt with the paste, then the final line break
}

}  // namespace
