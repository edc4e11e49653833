// The `compress` and `decompress` natives: DEFLATE with zlib or gzip framing, or raw.
#include <cstring>
#include <vector>

#include "codec/deflate.h"
#include "datatypes/binary.h"
#include "evaluator/actions.h"
#include "runtime/errors.h"
#include "runtime/stack.h"
#include "runtime/symbols.h"
#include "runtime/unicode.h"

namespace kel::ev {

using namespace rt;

namespace {

// No binary the runtime makes may pass 1 GiB; a stream that asks more is refused.
constexpr size_t kOutputLimit = size_t(1) << 30;

// The framing a method word names, case-insensitively; anything else is script/invalid-arg.
codec::Framing method_of(const Cell* word) {
    static const struct {
        const char* name;
        codec::Framing framing;
    } methods[] = {{"zlib", codec::Framing::zlib}, {"deflate", codec::Framing::raw}, {"gzip", codec::Framing::gzip}};
    u32 sym = word_symbol(word);
    const char* name = symbol_name(sym);
    u32 len = symbol_name_length(sym);
    for (const auto& m : methods)
        if (len == std::strlen(m.name) &&
            ascii_equal_ignoring_case(reinterpret_cast<const u8*>(name), reinterpret_cast<const u8*>(m.name), len))
            return m.framing;
    raise_error(Err::script_invalid_arg, word);
}

void set_binary_result(const std::vector<u8>& bytes) {
    Cell* result = stack_result();
    dt::make_binary_at(result, u32(bytes.size()));
    if (!bytes.empty()) dt::binary_append_bytes(stack_result(), bytes.data(), u32(bytes.size()));
}

// compress: a binary! from its head, or a string as UTF-8.
Status compress_native(bool, const i32*) {
    Cell* data = stack_arg(0);
    codec::Framing framing = method_of(stack_arg(1));
    std::vector<u8> out;
    if (type_of(data) == T_BINARY) {
        out = codec::compress(framing, dt::binary_head_ptr(data), dt::binary_length(data));
    } else {
        i32 length = -1;
        const char* text = string_to_utf8(data, &length);
        out = codec::compress(framing, reinterpret_cast<const u8*>(text), size_t(length));
    }
    set_binary_result(out);
    return 0;
}

// decompress: the stream is measured first, then inflated straight into the result's
// buffer (no copy). /size is accepted and not needed: the measuring pass knows the size.
Status decompress_native(bool, const i32*) {
    Cell* method = stack_arg(1);  // rooted on the stack for the error
    codec::Framing framing = method_of(method);
    codec::InflateSize m;
    codec::InflateStatus s = codec::inflate_measure(framing, dt::binary_head_ptr(stack_arg(0)),
                                                    dt::binary_length(stack_arg(0)), m, kOutputLimit);
    if (s != codec::InflateStatus::ok) raise_error(Err::script_invalid_data, method);
    // The result slot is the data's own (argument 0): the output is made in a cell of its
    // own, and the data read again after the allocation, which may have moved it.
    Cell* out = stack_push_slot();
    dt::make_binary_at(out, u32(m.size + codec::kInflateSlack));
    SeriesBuffer* b = buffer_of(series_node(out));
    const Cell* data = stack_arg(0);
    s = codec::inflate_write(framing, dt::binary_head_ptr(data), dt::binary_length(data), m, at(b->offset));
    if (s != codec::InflateStatus::ok) raise_error(Err::script_invalid_data, method);
    b->tail = b->offset + u32(m.size);
    *stack_result() = *out;
    return 0;
}

}  // namespace

KEL_NATIVE("compress", compress_native);
KEL_NATIVE("decompress", decompress_native);

}  // namespace kel::ev
