// Parsing of keys, CSI and SS3 sequences, SGR mouse reports and cursor reports.
#include "gui/input_decoder.h"

namespace kel::gui {

namespace {

constexpr u8 ESC = 27;

// UTF-8 at p (n bytes available): the code point and its length; length 0 when the
// character is cut at the end; a malformed byte gives U+FFFD and length 1.
u32 decode_utf8(const u8* p, size_t n, size_t* len) {
    u8 b = p[0];
    size_t need;
    u32 cp;
    if (b < 0x80) {
        *len = 1;
        return b;
    } else if (b >= 0xC2 && b <= 0xDF) {
        need = 2;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 3;
        cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 4;
        cp = b & 0x07;
    } else {
        *len = 1;
        return 0xFFFD;
    }
    for (size_t i = 1; i < need; ++i) {
        if (i >= n) {
            *len = 0;
            return 0;
        }
        if ((p[i] & 0xC0) != 0x80) {
            *len = 1;
            return 0xFFFD;
        }
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    bool overlong = (need == 3 && cp < 0x800) || (need == 4 && (cp < 0x10000 || cp > 0x10FFFF));
    if (overlong || (cp >= 0xD800 && cp <= 0xDFFF)) {
        *len = 1;
        return 0xFFFD;
    }
    *len = need;
    return cp;
}

}  // namespace

void InputDecoder::push_char(u32 cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        buffer_.push_back(u8(cp));
    } else if (cp < 0x800) {
        buffer_.push_back(u8(0xC0 | (cp >> 6)));
        buffer_.push_back(u8(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        buffer_.push_back(u8(0xE0 | (cp >> 12)));
        buffer_.push_back(u8(0x80 | ((cp >> 6) & 0x3F)));
        buffer_.push_back(u8(0x80 | (cp & 0x3F)));
    } else {
        buffer_.push_back(u8(0xF0 | (cp >> 18)));
        buffer_.push_back(u8(0x80 | ((cp >> 12) & 0x3F)));
        buffer_.push_back(u8(0x80 | ((cp >> 6) & 0x3F)));
        buffer_.push_back(u8(0x80 | (cp & 0x3F)));
    }
}

i32 InputDecoder::key_code(const u8* s, size_t n) {
    if (n < 2) return 0;
    if (s[0] == 'O') {
        if (s[1] >= 'P' && s[1] <= 'S') return KEY_F1 - (s[1] - 'P');
        return 0;
    }
    if (s[0] != '[') return 0;
    u8 final = s[n - 1];
    switch (final) {
        case 'A': return n == 2 ? KEY_UP : 0;
        case 'B': return n == 2 ? KEY_DOWN : 0;
        case 'C': return n == 2 ? KEY_RIGHT : 0;
        case 'D': return n == 2 ? KEY_LEFT : 0;
        case 'F': return n == 2 ? KEY_END : 0;
        case 'H': return n == 2 ? KEY_HOME : 0;
        case 'Z': return n == 2 ? KEY_BACK_TAB : 0;
        case '~': break;
        default: return 0;
    }
    // "~" forms: the first digit, and the second for the two-digit keys.
    if (n < 3) return 0;
    u8 d1 = s[1];
    u8 d2 = n > 3 ? s[2] : 0;
    switch (d1) {
        case '3': return KEY_DELETE;
        case '5': return KEY_PAGE_UP;
        case '6': return KEY_PAGE_DOWN;
        case '1':
            switch (d2) {
                case '5': return -35;
                case '7': return -36;
                case '8': return -37;
                case '9': return -38;
                default: return 0;
            }
        case '2':
            switch (d2) {
                case '0': return -39;
                case '1': return -40;
                case '3': return -41;
                case '4': return -42;
                default: return 0;
            }
        default: return 0;
    }
}

bool InputDecoder::next_byte() {
    ++pos_;
    if (pos_ >= buffer_.size()) {
        incomplete_ = true;
        return false;
    }
    return true;
}

void InputDecoder::control_sequence(InputSink& sink) {
    size_t start = pos_;  // at "["
    bool mouse = false;
    i32 params[4] = {0, 0, 0, 0};
    i32 count = 0;
    u32 acc = 0;
    u8 final = 0;
    for (;;) {
        if (!next_byte()) return;
        u8 b = buffer_[pos_];
        if (b == '<') {
            mouse = true;
        } else if (b >= '0' && b <= '9') {
            acc = acc * 10 + (b - '0');
            if (acc > 0xFFFFFF) acc = 0xFFFFFF;  // a runaway number saturates
        } else if (b == ';') {
            if (count < 4) params[count] = i32(acc);
            ++count;
            acc = 0;
        } else if (b == ESC) {
            // Abandoned: the ESC starts the next item.
            --pos_;
            return;
        } else if (b >= 64 && b <= 126 && b != '[') {
            final = b;
            break;
        }
    }
    if (count < 4) params[count] = i32(acc);
    ++count;
    if (final == 'M' || final == 'm') {
        if (mouse && count == 3) sink.mouse(u32(params[0]), params[1], params[2], final == 'm');
    } else if (final == 'R') {
        if (!mouse && count == 2) sink.cursor_report(params[0], params[1]);
    } else if (!mouse) {
        i32 code = key_code(&buffer_[start], pos_ - start + 1);
        if (code) sink.key(0, code);
    }
}

void InputDecoder::escape(InputSink& sink) {
    if (!next_byte()) return;
    u8 b = buffer_[pos_];
    if (b == 'P' || b == ']') {
        // A device control string or an operating-system command: up to ESC "\".
        for (;;) {
            if (!next_byte()) return;
            if (buffer_[pos_] != ESC) continue;
            if (!next_byte()) return;
            if (buffer_[pos_] == '\\') break;
            --pos_;  // the ESC may start the terminator
        }
    } else if (b == '[') {
        control_sequence(sink);
        if (incomplete_) return;
    } else if (b == 'O') {
        size_t start = pos_;
        if (!next_byte()) return;
        i32 code = key_code(&buffer_[start], 2);
        if (code) sink.key(0, code);
    } else if (b == ESC) {
        // Escape pressed twice: the first one is a key of its own.
        sink.key(ESC, 0);
        return;  // pos_ is at the second ESC
    }
    // Alt and a key: both bytes are consumed, nothing is delivered, the next key is kept.
    ++pos_;
}

void InputDecoder::parse(InputSink& sink) {
    incomplete_ = false;
    pos_ = 0;
    size_t item_start = 0;
    while (pos_ < buffer_.size()) {
        item_start = pos_;
        u8 b = buffer_[pos_];
        // A lone ESC is the only byte of the buffer: one cut at its end waits for the rest.
        if (b == ESC && buffer_.size() > 1) {
            escape(sink);
        } else if (b < 32 || b == 127) {
            u32 k = b == 8 ? 127 : b == 10 ? 13 : b;
            ++pos_;
            sink.key(k, 0);
        } else {
            size_t len;
            u32 cp = decode_utf8(&buffer_[pos_], buffer_.size() - pos_, &len);
            if (len == 0) {
                incomplete_ = true;
            } else {
                pos_ += len;
                sink.key(cp, 0);
            }
        }
        if (incomplete_) {
            pos_ = item_start;
            break;
        }
    }
    if (pos_ > buffer_.size()) pos_ = buffer_.size();
    // An unfinished item that never ends (an endless OS command, digits with no final
    // byte) is dropped rather than kept growing.
    if (incomplete_ && buffer_.size() - pos_ > MAX_PENDING) pos_ = buffer_.size();
    buffer_.erase(buffer_.begin(), buffer_.begin() + ptrdiff_t(pos_));
    pos_ = 0;
}

}  // namespace kel::gui
