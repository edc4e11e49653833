// Keys from the bytes a terminal sends in raw mode.
//
// Characters come as their code points (UTF-8 decoded; a byte that starts no valid
// character is U+FFFD and the next byte is read afresh). Keys without a character have
// negative codes: -20 Up, -21 Down, -22 Right, -23 Left, -24 End, -25 Home, -26 Insert,
// -27 Delete, -28 Page Up, -29 Page Down, -31 to -42 F1 to F12; any other sequence (other
// function keys, mouse and cursor-position reports, sequences cut off or too long) is the
// code 0. A modifier held with a key (Ctrl-Left) gives the key itself.
//
// The decoder is a pure function of the bytes, so it can be fed anything: it never reads
// past the bytes given and always makes progress once told no more bytes are coming.
#pragma once
#include <cstddef>

#include "runtime/types.h"

namespace kel::host {

constexpr i32 KEY_UP = -20;
constexpr i32 KEY_DOWN = -21;
constexpr i32 KEY_RIGHT = -22;
constexpr i32 KEY_LEFT = -23;
constexpr i32 KEY_END = -24;
constexpr i32 KEY_HOME = -25;
constexpr i32 KEY_INSERT = -26;
constexpr i32 KEY_DELETE = -27;
constexpr i32 KEY_PAGE_UP = -28;
constexpr i32 KEY_PAGE_DOWN = -29;
constexpr i32 KEY_F1 = -31;  // to KEY_F1 - 11 for F12
constexpr i32 KEY_OTHER = 0;

// Parameters of a CSI sequence kept before the rest is skipped: enough for every key and
// report a terminal sends, a bound on what a hostile stream can make the decoder hold.
constexpr size_t KEY_SEQUENCE_MAX = 32;

// Decodes the key at the front of bytes[0, n). Answers the bytes it takes (the key in
// *key), or 0 when the bytes may be the start of a longer sequence and more may come. With
// `final` (nothing more is coming soon: the terminal's pause after a lone Esc) it always
// decides when n > 0: a lone Esc is the Esc key (27), a cut sequence is 0, a cut UTF-8
// character U+FFFD.
size_t decode_key(const u8* bytes, size_t n, bool final, i32* key);

}  // namespace kel::host
