// Keys from the bytes a terminal sends.
#include "host/key_decoder.h"

namespace kel::host {

namespace {

constexpr i32 REPLACEMENT = 0xFFFD;

// The key of CSI <params> <final>, where only the first parameter matters (the second is
// the modifier).
i32 csi_key(const u8* params, size_t n, u8 final_byte) {
    i32 first = 0;
    bool any = false;
    bool private_marker = n > 0 && (params[0] == '<' || params[0] == '?' || params[0] == '>' || params[0] == '=');
    for (size_t i = private_marker ? 1 : 0; i < n && params[i] >= '0' && params[i] <= '9'; ++i) {
        if (first < 1000) first = first * 10 + (params[i] - '0');
        any = true;
    }
    if (private_marker) return KEY_OTHER;  // mouse reports and the like
    switch (final_byte) {
        case 'A': return KEY_UP;
        case 'B': return KEY_DOWN;
        case 'C': return KEY_RIGHT;
        case 'D': return KEY_LEFT;
        case 'H': return KEY_HOME;
        case 'F': return KEY_END;
        case 'P': return KEY_F1;
        case 'Q': return KEY_F1 - 1;
        case 'R': return any && first != 1 ? KEY_OTHER : KEY_F1 - 2;  // else a cursor report
        case 'S': return KEY_F1 - 3;
        case '~':
            switch (first) {
                case 1: case 7: return KEY_HOME;
                case 4: case 8: return KEY_END;
                case 2: return KEY_INSERT;
                case 3: return KEY_DELETE;
                case 5: return KEY_PAGE_UP;
                case 6: return KEY_PAGE_DOWN;
                case 11: case 12: case 13: case 14: return KEY_F1 - (first - 11);
                case 15: return KEY_F1 - 4;
                case 17: case 18: case 19: case 20: case 21: return KEY_F1 - 5 - (first - 17);
                case 23: case 24: return KEY_F1 - 10 - (first - 23);
                default: return KEY_OTHER;
            }
        default: return KEY_OTHER;
    }
}

i32 ss3_key(u8 b) {
    switch (b) {
        case 'A': return KEY_UP;
        case 'B': return KEY_DOWN;
        case 'C': return KEY_RIGHT;
        case 'D': return KEY_LEFT;
        case 'H': return KEY_HOME;
        case 'F': return KEY_END;
        case 'P': return KEY_F1;
        case 'Q': return KEY_F1 - 1;
        case 'R': return KEY_F1 - 2;
        case 'S': return KEY_F1 - 3;
        case 'M': return 13;  // keypad Enter
        default: return KEY_OTHER;
    }
}

// A UTF-8 character; 0 when cut and more may come.
size_t decode_utf8(const u8* p, size_t n, bool final, i32* key) {
    u8 lead = p[0];
    u32 need, cp, min;
    if ((lead & 0xE0) == 0xC0) {
        need = 1, cp = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        need = 2, cp = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        need = 3, cp = lead & 0x07, min = 0x10000;
    } else {
        *key = REPLACEMENT;  // a continuation byte or 0xF8-0xFF
        return 1;
    }
    for (u32 i = 1; i <= need; ++i) {
        if (i >= n) {
            if (!final) return 0;
            *key = REPLACEMENT;
            return i;
        }
        if ((p[i] & 0xC0) != 0x80) {
            *key = REPLACEMENT;  // the byte that broke the sequence is read afresh
            return i;
        }
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    *key = (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) ? REPLACEMENT : i32(cp);
    return need + 1;
}

}  // namespace

size_t decode_key(const u8* p, size_t n, bool final, i32* key) {
    if (n == 0) return 0;
    if (p[0] >= 0x80) return decode_utf8(p, n, final, key);
    if (p[0] != 27) {
        *key = p[0];
        return 1;
    }
    if (n == 1) {
        if (!final) return 0;
        *key = 27;
        return 1;
    }
    if (p[1] == 'O') {
        if (n == 2) {
            if (!final) return 0;
            *key = KEY_OTHER;
            return 2;
        }
        *key = ss3_key(p[2]);
        return 3;
    }
    if (p[1] != '[') {
        // Esc Esc is the Esc key, the second one read afresh; Esc with another byte is an
        // Alt combination, which no key of the editor is.
        if (p[1] == 27) {
            *key = 27;
            return 1;
        }
        *key = KEY_OTHER;
        return 2;
    }
    // CSI: parameter bytes 0x30-0x3F, intermediate bytes 0x20-0x2F, a final byte 0x40-0x7E.
    // Anything else (a control character, Esc) cuts the sequence off there.
    size_t i = 2;
    while (i < n && p[i] >= 0x20 && p[i] <= 0x3F) ++i;
    if (i == n) {
        if (!final) return 0;
        *key = KEY_OTHER;
        return n;
    }
    if (p[i] >= 0x40 && p[i] <= 0x7E) {
        size_t params = i - 2;
        *key = params > KEY_SEQUENCE_MAX ? KEY_OTHER : csi_key(p + 2, params, p[i]);
        return i + 1;
    }
    *key = KEY_OTHER;
    return i;
}

}  // namespace kel::host
