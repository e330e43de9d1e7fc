#pragma once
// Lists of records: a JSON array read element by element, in array order, by
// the element type's own reader. One reader serves both paths (the element
// reader sees each element on the path of the array). The first failing
// element ends the list with that element's error unchanged; nothing of the
// list survives, and no index is added to the text.
//
// Each list of the protocol is a named function beside its element reader,
// for example
//   ReadResult<std::vector<EditOperation>> read_edit_operation_list(const InputValue& v) {
//       return read_record_list(v, &read_edit_operation);
//   }
// and a record field holding such a list uses kind::RecordList<&read_x>
// (kind::List<kind::With<&read_x>> reads the same). The advance reservation
// is bounded by kMaxListReserveBytes (codec/record.h).

#include <cstddef>
#include <type_traits>
#include <vector>

#include "corvalen/protocol/codec.h"

namespace corvalen::protocol {

// `read_element` is `ReadResult<T> (const InputValue&)`. A value that is not
// an array is "invalid type: ..., expected a sequence".
template <class Read>
auto read_record_list(const InputValue& v, Read&& read_element)
    -> ReadResult<std::vector<typename std::invoke_result_t<Read&, const InputValue&>::value_type>> {
    using T = typename std::invoke_result_t<Read&, const InputValue&>::value_type;
    if (v.kind() != ValueKind::Array) return std::unexpected(kind::not_a_sequence(v));
    const std::size_t n = v.size();
    std::vector<T> out;
    out.reserve(kind::list_reserve_count<T>(n));
    for (std::size_t i = 0; i < n; ++i) {
        auto element = read_element(v.element(i));
        if (!element) return std::unexpected(std::move(element.error()));
        out.push_back(std::move(*element));
    }
    return out;
}

namespace kind {
// A record field holding a list of records read by `Fn`.
template <auto Fn>
struct RecordList {
    using element_type = typename std::invoke_result_t<decltype(Fn), const InputValue&>::value_type;
    using value_type = std::vector<element_type>;
    static ReadResult<value_type> read(const InputValue& v) { return read_record_list(v, Fn); }
};
}  // namespace kind

}  // namespace corvalen::protocol
