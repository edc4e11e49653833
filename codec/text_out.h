// Text collected outside the arena, to become one string! at the end: one byte a
// character until a character above 255 turns the collector wide. Encoders build their
// output here so that making values on the way (forms, molds) cannot move it.
#pragma once
#include <cstring>
#include <vector>

#include "datatypes/string.h"
#include "runtime/memory.h"

namespace kel::codec {

class TextOut {
public:
    void put(u32 c) {
        if (!wide_) {
            if (c < 0x100) return narrow_.push_back(u8(c));
            widen();
        }
        if (c > top_) top_ = c;
        wide_chars_.push_back(c);
    }
    void put_ascii(const char* s, size_t n) {
        if (!wide_) {
            narrow_.insert(narrow_.end(), s, s + n);
        } else {
            for (size_t i = 0; i < n; ++i) wide_chars_.push_back(u8(s[i]));
        }
    }
    void put_ascii(const char* s) { put_ascii(s, std::strlen(s)); }
    // A run of characters of a string's buffer, all below 256 when unit is 1.
    void put_units(const u8* p, u32 n, u32 unit) {
        if (unit == 1 && !wide_) {
            narrow_.insert(narrow_.end(), p, p + n);
            return;
        }
        for (u32 i = 0; i < n; ++i) put(dt::get_char_at(p + size_t(i) * unit, unit));
    }

    size_t size() const { return wide_ ? wide_chars_.size() : narrow_.size(); }
    void clear() {
        narrow_.clear();
        wide_chars_.clear();
        wide_ = false;
        top_ = 0;
    }

    // A new string! in `out` (its buffer in the narrowest unit that holds the text).
    void make_string(Cell* out) {
        u32 n = u32(wide_ ? wide_chars_.size() : narrow_.size());
        u32 unit = !wide_ ? 1 : top_ < 0x10000 ? 2 : 4;
        dt::make_string_buffer_at(out, n, unit);
        rt::SeriesBuffer* b = rt::buffer_of(series_node(out));
        if (!wide_) {
            if (n) std::memcpy(b->data(), narrow_.data(), n);
        } else {
            for (u32 i = 0; i < n; ++i) dt::put_char_at(b->data() + size_t(i) * unit, unit, wide_chars_[i]);
        }
        b->tail = b->offset + n * unit;
    }

    // Appends the text to the string! `out` at its tail.
    void append_to(Cell* out) {
        size_t n = size();
        for (size_t i = 0; i < n; ++i) dt::append_char(out, wide_ ? wide_chars_[i] : narrow_[i]);
    }

private:
    void widen() {
        wide_ = true;
        wide_chars_.assign(narrow_.begin(), narrow_.end());
        for (u8 c : narrow_) top_ = c > top_ ? c : top_;
        narrow_.clear();
        narrow_.shrink_to_fit();
    }

    bool wide_ = false;
    u32 top_ = 0;
    std::vector<u8> narrow_;
    std::vector<u32> wide_chars_;
};

}  // namespace kel::codec
