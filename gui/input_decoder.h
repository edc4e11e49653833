// Terminal input bytes to keys, mouse reports and cursor-position reports.
//
// Bytes arrive in any pieces; a sequence cut at the end of what has arrived waits for its
// remainder. What a parse has consumed is dropped at its end, so the buffer holds at most
// one unfinished item between passes (a flood of mouse motion does not grow it).
#pragma once
#include <vector>

#include "runtime/types.h"

namespace kel::gui {

// Key codes of keys without a character.
constexpr i32 KEY_UP = -20, KEY_DOWN = -21, KEY_RIGHT = -22, KEY_LEFT = -23, KEY_END = -24, KEY_HOME = -25,
              KEY_INSERT = -26, KEY_DELETE = -27, KEY_PAGE_UP = -28, KEY_PAGE_DOWN = -29, KEY_F1 = -31;
constexpr i32 KEY_BACK_TAB = 10;  // delivered as TAB with the shift flag

class InputSink {
public:
    virtual ~InputSink() = default;
    // A character (special 0) or a key code (special non-zero).
    virtual void key(u32 character, i32 special) = 0;
    // An SGR mouse report: button flags, 1-based column and row, press or release.
    virtual void mouse(u32 flags, i32 column, i32 row, bool release) = 0;
    // A cursor-position report (1-based).
    virtual void cursor_report(i32 row, i32 column) = 0;
};

class InputDecoder {
public:
    void push_bytes(const u8* bytes, size_t n) { buffer_.insert(buffer_.end(), bytes, bytes + n); }
    void push_char(u32 code_point);
    void reset() {
        buffer_.clear();
        pos_ = 0;
        incomplete_ = false;
    }
    // Delivers every whole item; keeps an unfinished one for the next call.
    void parse(InputSink& sink);
    size_t pending() const { return buffer_.size(); }
    // The longest unfinished item kept between passes.
    static constexpr size_t MAX_PENDING = 4096;

    // The key code of a sequence after ESC (0 when it names no key).
    static i32 key_code(const u8* seq, size_t n);

private:
    bool next_byte();  // advances; false (and incomplete) past the end
    void escape(InputSink& sink);
    void control_sequence(InputSink& sink);

    std::vector<u8> buffer_;
    size_t pos_ = 0;
    bool incomplete_ = false;
};

}  // namespace kel::gui
