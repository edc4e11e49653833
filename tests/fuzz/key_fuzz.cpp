// libFuzzer target for the terminal's key decoder and the line editor behind it: built with
// -DKEL_FUZZ=ON under clang.
//     build-fuzz/tests/fuzz/key_fuzz -max_len=512 -dict=tests/fuzz/key.dict
//
// The first byte chooses the terminal's width (1 to 64 columns) and where the bytes are cut
// into reads; the rest is what the terminal sends. Each read's bytes are decoded as the
// reader decodes them: keys while the decoder takes bytes, and, at a cut (the pause after a
// read), what is left is decided as it stands. The decoder must take only bytes it was given,
// always make progress when told no more bytes are coming, and answer only key codes of its
// table or code points that are characters. Every key then goes to a line editor with no
// terminal behind it: its cursor must stay within the line, and each write it makes must be
// well-formed UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/line_editor.h"
#include "host/key_decoder.h"
#include "host/terminal.h"

namespace {

using namespace kel;

bool valid_key(i32 key) {
    if (key >= 0) return key <= 0x10FFFF && !(key >= 0xD800 && key <= 0xDFFF);
    return (key <= host::KEY_UP && key >= host::KEY_PAGE_DOWN) || (key <= host::KEY_F1 && key >= host::KEY_F1 - 11);
}

bool valid_utf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        u8 b = u8(s[i]);
        size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((u8(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    i32 columns = 1 + (data[0] & 63);
    size_t cut = 1 + (data[0] >> 6) * 7;  // reads of 1, 8, 15 or 22 bytes
    const u8* bytes = data + 1;
    size_t n = size - 1;

    std::vector<i32> keys;
    std::vector<u8> pending;
    for (size_t at = 0; at < n || !pending.empty();) {
        size_t take = at < n ? std::min(cut, n - at) : 0;
        pending.insert(pending.end(), bytes + at, bytes + at + take);
        at += take;
        size_t pos = 0;
        bool last_read = at >= n;
        for (;;) {
            i32 key = 12345678;
            size_t avail = pending.size() - pos;
            if (avail == 0) break;
            size_t used = host::decode_key(pending.data() + pos, avail, false, &key);
            if (used == 0) {
                // Nothing more comes before the pause: decided as it stands.
                if (!last_read && take > 0) break;
                used = host::decode_key(pending.data() + pos, avail, true, &key);
                if (used == 0) std::abort();
            }
            if (used > avail || !valid_key(key)) std::abort();
            keys.push_back(key);
            pos += used;
        }
        pending.erase(pending.begin(), pending.begin() + long(pos));
        if (last_read && !pending.empty()) std::abort();
    }

    size_t next = 0;
    console::EditorIo io;
    io.read_key = [&]() -> i32 { return next < keys.size() ? keys[next++] : host::KEY_ENDED; };
    io.write = [](const std::string& out) {
        if (!valid_utf8(out)) std::abort();
    };
    io.size = [columns](i32* c, i32* r) {
        *c = columns;
        *r = 0;
    };
    // Tab completes to the line with "xy" at the cursor, and lists two candidates on every
    // other Tab.
    int tabs = 0;
    io.input_pending = [&]() { return next < keys.size() && (keys[next] & 1); };
    io.complete = [&tabs](const console::Text& line, size_t cursor) {
        console::Completion c;
        console::Text t(line.begin(), line.begin() + long(cursor));
        t.push_back('x');
        t.push_back(0x1F600);
        c.first_index = t.size();
        t.insert(t.end(), line.begin() + long(cursor), line.end());
        c.strings.push_back(t);
        if (++tabs % 2 == 0) {
            c.strings.push_back({'a'});
            c.strings.push_back({0x4E2D, 9});
        }
        return c;
    };
    std::vector<console::Text> history{{'h', 0x1B, '['}, {}, {0x301, 0x4E2D}};
    console::pending_line() = {};
    while (next < keys.size()) {
        console::LineEditor editor(io, {'>', 0x1B, '[', '1', 'm', ' '}, (data[0] & 1) != 0, history, columns / 2);
        editor.run();
        if (editor.cursor() > editor.line().size()) std::abort();
    }
    return 0;
}
