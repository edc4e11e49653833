// libFuzzer target for the JSON reader and writer: built with -DKEL_FUZZ=ON under clang.
//     build-fuzz/tests/fuzz/json_fuzz -max_len=4096 -dict=tests/fuzz/json.dict corpus tests/fuzz/json_seeds
//
// The input's first byte picks the string's unit width (1, 2 or 4 bytes); the other bytes
// are its characters, a 0xFF byte and the two after it standing for one character above
// 255. Whatever reads is written again plainly, pretty and in ASCII, and each text must
// read back.
#include <cstdlib>
#include <vector>

#include "codec/json.h"
#include "datatypes/string.h"
#include "fuzz_boot.h"
#include "runtime/gc.h"
#include "runtime/stack.h"

namespace {

using namespace kel;

using fuzz::guarded;

std::vector<u32> characters(const uint8_t* data, size_t size) {
    std::vector<u32> cps;
    for (size_t i = 1; i < size; ++i) {
        if (data[i] == 0xFF && i + 2 < size) {
            cps.push_back(0x100 + ((u32(data[i + 1]) << 8 | data[i + 2]) * 17) % 0x10FF00);
            i += 2;
        } else {
            cps.push_back(data[i]);
        }
    }
    return cps;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::boot_runtime_once();
    if (size < 1) return 0;
    std::vector<u32> cps = characters(data, size);
    guarded([&] {
        static const u32 units[4] = {1, 2, 4, 1};
        u32 unit = units[data[0] & 3];
        for (u32 c : cps) unit = std::max(unit, c < 0x100 ? 1u : c < 0x10000 ? 2u : 4u);
        Cell* text = rt::stack_push_slot();
        dt::make_string_buffer_at(text, u32(cps.size()), unit);
        for (u32 c : cps) dt::string_poke_char(text, dt::ks_abs_length(text), c);
        rt::RootGuard value;
        codec::JsonSyntaxError error;
        if (!codec::json_decode(text, &value.cell, &error)) {
            if (error.mark > cps.size() || error.line < 1) std::abort();
            return;
        }
        Cell* indent = dt::push_string(2);
        dt::append_c_string(indent, "  ");
        for (int style = 0; style < 3; ++style) {
            rt::RootGuard json, again;
            codec::json_encode(&value.cell, &json.cell, style == 1 ? indent : nullptr, style == 2);
            // What was read is JSON, so what it writes reads again.
            if (!codec::json_decode(&json.cell, &again.cell, &error)) std::abort();
        }
    });
    return 0;
}
