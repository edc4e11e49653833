// The natives and actions by name. library/natives.kel gives each native its slot and
// library/actions.kel each action its id; the build reads both into
// generated/builtin_numbers.h (tools/builtin_numbers.cpp), so C++ code names a native or an
// action and its number comes from those files alone. A name they do not define stops the
// build.
//
// A native's entry registers itself from the file that defines it:
//     KEL_NATIVE("to-hex", to_hex_native);
#pragma once
#include <string_view>

#include "datatypes/dispatch.h"
#include "generated/builtin_numbers.h"

namespace kel::dt {

struct BuiltinNumber {
    std::string_view name;
    u32 number;
};

#define KEL_BUILTIN_ROW(name, number) BuiltinNumber{name, number},
inline constexpr BuiltinNumber NATIVE_SLOTS[] = {KEL_NATIVE_SLOTS(KEL_BUILTIN_ROW)};
inline constexpr BuiltinNumber ACTION_IDS[] = {KEL_ACTION_IDS(KEL_BUILTIN_ROW)};
#undef KEL_BUILTIN_ROW

// Never defined: reached only while compiling a lookup of a name the table lacks, where the
// compiler stops with its name.
void native_name_not_in_natives_kel();
void action_name_not_in_actions_kel();

// The slot library/natives.kel gives the native `name`.
consteval u32 native_slot(std::string_view name) {
    for (const BuiltinNumber& n : NATIVE_SLOTS)
        if (n.name == name) return n.number;
    native_name_not_in_natives_kel();
    return 0;
}

// The id library/actions.kel gives the action `name`.
consteval u32 action_id(std::string_view name) {
    for (const BuiltinNumber& n : ACTION_IDS)
        if (n.name == name) return n.number;
    action_name_not_in_actions_kel();
    return 0;
}

// The native's name as a literal, its slot looked up at compile time.
#define KEL_NATIVE_CAT2(a, b) a##b
#define KEL_NATIVE_CAT(a, b) KEL_NATIVE_CAT2(a, b)
#define KEL_NATIVE(name, entry)                                                                    \
    static const ::kel::dt::NativeRegistrar KEL_NATIVE_CAT(native_registrar_, __LINE__)(           \
        ::kel::dt::native_slot(name), name, entry)

}  // namespace kel::dt
