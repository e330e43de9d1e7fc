/*
 * Converts input values into plain C++ scalars, strings and JSON objects, and builds the errors
 * reported when a value has the wrong kind, range or length. The scalar readers look at the
 * value's kind before they call the matching accessor, and hand failures back as std::unexpected.
 * The rules that depend on whether a value came by the direct or the buffered path sit in the
 * detail functions, which ask the value itself for its path.
 */
#include <limits>

#include "corvalen/protocol/codec/record.h"
#include "corvalen/protocol/codec/tags.h"

namespace corvalen::protocol {

std::string RecordName::struct_text() const {
    return union_name.empty() ? expect_struct(name) : expect_struct_variant(union_name, name);
}

std::string RecordName::struct_with_text(std::size_t fields) const {
    return union_name.empty() ? expect_struct_with(name, fields)
                              : expect_struct_variant_with(union_name, name, fields);
}

namespace detail {

// The caller must already know that the array is too long, since nothing here compares the two
// numbers. For 5 elements and 3 fields both texts report length 5, but only the buffered one is
// built from the 3.
ReadError surplus_elements(const InputValue& array, std::size_t fields) {
    // The direct path and the buffered path were built on different list
    // readers, and their texts differ; both are part of the contract.
    if (array.path() == ReadPath::Direct) return invalid_length(array.size(), kExpectFewerElements);
    return invalid_length(array.size(), expect_elements_in_sequence(fields));
}

ReadError not_a_record(const InputValue& v, const RecordName& name) { return invalid_type(v, name.struct_text()); }

// Null passes on both paths, while `{}` passes only on the buffered one; a direct `{}` is an
// invalid type. The index comes back unchanged, so a caller can return this result as its own.
ReadResult<std::size_t> unit_value_rule(const InputValue& value, std::size_t index) {
    if (value.is_null()) return index;
    if (value.path() == ReadPath::Buffered && value.kind() == ValueKind::Object && value.entry_count() == 0) {
        return index;
    }
    return std::unexpected(invalid_type(value, kExpectUnit));
}

// An object is an acceptable kind here, so it is reported as an invalid value; other kinds are an
// invalid type.
ReadError tag_shape_error(const InputValue& value) {
    if (value.kind() == ValueKind::Object) return invalid_value_described("map", kExpectSingleKeyMap);
    return invalid_type(value, kExpectStringOrMap);
}

// Numeric tags count only on the buffered path. With 3 variants, 0 to 2 pass and 3 is an invalid
// value, while a direct 1 is an invalid type. The bound is checked in 64 bits before the cast, so
// a large number cannot be truncated into range.
ReadResult<std::size_t> variant_index(const InputValue& tag, std::size_t variants) {
    if (tag.path() == ReadPath::Buffered && tag.kind() == ValueKind::Unsigned) {
        const std::uint64_t i = tag.unsigned_integer();
        if (i < variants) return static_cast<std::size_t>(i);
        return std::unexpected(invalid_value(tag, expect_variant_index(variants)));
    }
    return std::unexpected(invalid_type(tag, kExpectVariantIdentifier));
}

ReadError not_a_tagged_union(const InputValue& value, std::string_view union_name) {
    return invalid_type(value, expect_internally_tagged(union_name));
}

}  // namespace detail

namespace kind {

ReadResult<std::string> Text::read(const InputValue& v) {
    if (v.kind() != ValueKind::String) return std::unexpected(invalid_type(v, kExpectString));
    return std::string(v.string());
}

ReadResult<bool> Boolean::read(const InputValue& v) {
    if (v.kind() != ValueKind::Boolean) return std::unexpected(invalid_type(v, kExpectBoolean));
    return v.boolean();
}

ReadResult<std::uint64_t> U64::read(const InputValue& v) {
    switch (v.kind()) {
        case ValueKind::Unsigned:
            return v.unsigned_integer();
        case ValueKind::Signed:
            // Signed is refused whatever its number; it is still an integer, so the error is about
            // the value and not the type.
            return std::unexpected(invalid_value(v, kExpectU64));
        default:
            return std::unexpected(invalid_type(v, kExpectU64));
    }
}

ReadResult<std::int64_t> I64::read(const InputValue& v) {
    switch (v.kind()) {
        case ValueKind::Signed:
            return v.signed_integer();
        case ValueKind::Unsigned:
            // Compared as unsigned so that nothing wraps: 9223372036854775807 passes,
            // 9223372036854775808 is an invalid value.
            if (v.unsigned_integer() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return std::unexpected(invalid_value(v, kExpectI64));
            }
            return static_cast<std::int64_t>(v.unsigned_integer());
        default:
            return std::unexpected(invalid_type(v, kExpectI64));
    }
}

ReadResult<double> F64::read(const InputValue& v) {
    switch (v.kind()) {
        case ValueKind::Unsigned:
        case ValueKind::Signed:
        case ValueKind::Float:
            return v.number();
        default:
            return std::unexpected(invalid_type(v, kExpectF64));
    }
}

ReadResult<Json> JsonObject::read(const InputValue& v) {
    if (v.kind() != ValueKind::Object) return std::unexpected(not_a_map(v));
    return v.to_json();
}

ReadError not_a_sequence(const InputValue& v) { return invalid_type(v, kExpectSequence); }
ReadError not_a_map(const InputValue& v) { return invalid_type(v, kExpectMap); }

namespace detail {

// `out` needs room for n doubles and may be partly filled on failure. With n = 3, [1, "x"] fails
// on the element, [1, 2] on length 2, and [1, 2, 3, "x"] on the surplus.
ReadResult<void> read_fixed_vector(const InputValue& v, double* out, std::size_t n) {
    if (v.kind() != ValueKind::Array) return std::unexpected(invalid_type(v, expect_array_of_length(n)));
    const std::size_t size = v.size();
    // Elements are read in order before the length is judged, so a bad
    // element of a short array is reported as a bad element; elements past
    // the n-th are never looked at.
    for (std::size_t i = 0; i < n && i < size; ++i) {
        auto x = F64::read(v.element(i));
        if (!x) return std::unexpected(std::move(x.error()));
        out[i] = *x;
    }
    if (size < n) return std::unexpected(invalid_length(size, expect_array_of_length(n)));
    // Qualified because plain `detail` would name kind::detail here.
    if (size > n) return std::unexpected(protocol::detail::surplus_elements(v, n));
    return {};
}

}  // namespace detail
}  // namespace kind
}  // namespace corvalen::protocol
