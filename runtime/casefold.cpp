// Case mapping and display width.
#include "runtime/casefold.h"

#include "runtime/errors.h"
#include "runtime/memory.h"

namespace kel::rt {

namespace detail {

u32 case_fold_astral(u32 cp, bool upper) {
    const CodePair* list = upper ? g_upper_pairs_astral : g_lower_pairs_astral;
    u32 n = upper ? g_upper_pairs_astral_count : g_lower_pairs_astral_count;
    // The bounds test reads the first and last pairs, so it needs a non-empty list in ascending
    // order of from. The same order lets the loop stop at the first larger entry.
    if (n == 0 || cp < list[0].from || cp > list[n - 1].from) return cp;
    for (u32 i = 0; i < n; ++i) {
        if (list[i].from > cp) break;
        if (list[i].from == cp) return list[i].to;
    }
    return cp;
}
}  // namespace detail

u32 upper_case_char(u32 cp) { return case_fold_char(cp, true); }

u32 other_case_char(u32 cp) {
    // "a" gives "A"; "A" has no other upper form, so it gives "a"; a digit comes back unchanged.
    u32 up = case_fold_char(cp, true);
    return up != cp ? up : case_fold_char(cp, false);
}

bool in_interval_table(u32 cp, const CodeRange* table, u32 count) {
    if (count == 0 || cp < table[0].first || cp > table[count - 1].last) return false;
    // Binary search: the tables are sorted and disjoint.
    u32 lo = 0, hi = count;
    while (lo < hi) {
        u32 mid = (lo + hi) / 2;
        if (table[mid].last < cp) lo = mid + 1;
        else hi = mid;
    }
    // lo is the first interval that ends at or after cp, but cp may lie in the gap before it. With
    // 10-20 and 30-40, 25 reaches the second interval and fails since 30 > 25.
    return lo < count && table[lo].first <= cp;
}

i32 char_width(u32 cp) {
    if (cp == 0) return 0;
    if (cp < 32 || (cp >= 127 && cp < 160)) return 1;
    if (cp < 0x300) return 1;
    // The zero-width table is consulted first, so it wins over the wide one.
    if (in_interval_table(cp, g_zero_width_ranges, g_zero_width_ranges_count)) return 0;
    if (in_interval_table(cp, g_wide_ranges, g_wide_ranges_count)) return 2;
    return 1;
}

i32 char_width_cjk(u32 cp) {
    // Tested before char_width, so an ambiguous character below 0x300 also counts as 2.
    if (in_interval_table(cp, g_ambiguous_ranges, g_ambiguous_ranges_count)) return 2;
    return char_width(cp);
}

}  // namespace kel::rt
