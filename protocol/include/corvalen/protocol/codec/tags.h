#pragma once
// Tags: unit enumerations, the tag of a choice written beside its payload,
// and choices tagged by a key inside their own object.

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

#include "corvalen/protocol/codec/input_value.h"
#include "corvalen/protocol/codec/name_table.h"
#include "corvalen/protocol/codec/read_error.h"

namespace corvalen::protocol {

// ---- Identification of a tag text ----

// Position of `text` among `tags`, or "unknown variant `{text}`, expected ...".
template <std::size_t N>
ReadResult<std::size_t> identify_tag(const NameTable<N>& tags, std::string_view text) {
    if (auto i = tags.find(text)) return *i;
    return std::unexpected(unknown_variant(text, tags.names()));
}

namespace detail {
// Shared tails of the tag readers below, kept out of line.
ReadResult<std::size_t> unit_value_rule(const InputValue& value, std::size_t index);
ReadError tag_shape_error(const InputValue& value);
}  // namespace detail

// ---- Unit enumerations, and the tag beside a payload ----

// Reads a tag shaped like a unit enumeration: a string, or an object with
// exactly one key whose value is null (on the buffered path also `{}`).
// Checks run shape, then tag, then unit value, so an object whose one key is
// no tag fails on the tag whatever its value.
template <std::size_t N>
ReadResult<std::size_t> read_unit_tag(const InputValue& value, const NameTable<N>& tags) {
    if (value.kind() == ValueKind::String) return identify_tag(tags, value.string());
    if (value.kind() != ValueKind::Object) return std::unexpected(detail::tag_shape_error(value));
    std::size_t count = 0;
    std::string_view key;
    InputValue inner_value = value;
    value.for_each_entry([&](std::string_view k, const InputValue& v) {
        if (++count == 1) {
            key = k;
            inner_value = v;
        }
        return count < 2;
    });
    if (count != 1) return std::unexpected(detail::tag_shape_error(value));
    auto index = identify_tag(tags, key);
    if (!index) return index;
    return detail::unit_value_rule(inner_value, *index);
}

// A unit enumeration declares its tags once:
//   enum class LeaseMode : std::uint8_t { Edit, Grab };
//   template <> struct UnitEnumTags<LeaseMode> {
//       static constexpr auto tags = make_name_table("edit", "grab");
//   };
template <class E>
struct UnitEnumTags;

template <class E>
ReadResult<E> read_unit_enum(const InputValue& value) {
    auto index = read_unit_tag(value, UnitEnumTags<E>::tags);
    if (!index) return std::unexpected(std::move(index.error()));
    return static_cast<E>(*index);
}

template <class E>
ReadResult<E> identify_unit_enum(std::string_view text) {
    auto index = identify_tag(UnitEnumTags<E>::tags, text);
    if (!index) return std::unexpected(std::move(index.error()));
    return static_cast<E>(*index);
}

template <class E>
constexpr std::string_view unit_enum_tag(E value) {
    return UnitEnumTags<E>::tags[static_cast<std::size_t>(value)];
}

// ---- Choices tagged by a key inside their own object ----

// Reads the tag value of such a choice: a string names the variant; on the
// buffered path a non-negative integer selects it by position, and one at or
// past the number of tags is "invalid value: ..., expected variant index
// 0 <= i < N"; anything else is "invalid type: ..., expected variant identifier".
template <std::size_t N>
ReadResult<std::size_t> read_variant_identifier(const InputValue& tag, const NameTable<N>& tags);

namespace detail {
ReadResult<std::size_t> variant_index(const InputValue& tag, std::size_t variants);
}

template <std::size_t N>
ReadResult<std::size_t> read_variant_identifier(const InputValue& tag, const NameTable<N>& tags) {
    if (tag.kind() == ValueKind::String) return identify_tag(tags, tag.string());
    return detail::variant_index(tag, N);
}

// The tag and the rest of a choice tagged inside its own object. The payload
// borrows from the value that was split, and is always on the buffered path.
struct TaggedPayload {
    std::size_t index;
    InputValue payload;
};

namespace detail {
ReadError not_a_tagged_union(const InputValue& value, std::string_view union_name);
}

// Object: the entry under `tag_key` is the tag, wherever it stands, read when
// it is met; every other entry is set aside unexamined. Array: the first
// element is the tag, the rest is the payload in array form. A missing tag or
// an empty array is "missing field `{tag_key}`"; any other value is
// "invalid type: ..., expected internally tagged enum {union_name}".
template <std::size_t N>
ReadResult<TaggedPayload> split_tagged(const InputValue& value, std::string_view tag_key,
                                       const NameTable<N>& tags, std::string_view union_name) {
    if (value.kind() == ValueKind::Object) {
        std::optional<ReadResult<std::size_t>> tag;
        value.for_each_entry([&](std::string_view key, const InputValue& v) {
            if (key != tag_key) return true;
            if (tag) {
                tag = std::unexpected(duplicate_field(tag_key));
                return false;
            }
            tag = read_variant_identifier(v, tags);
            return tag->has_value();
        });
        if (!tag) return std::unexpected(missing_field(tag_key));
        if (!tag->has_value()) return std::unexpected(std::move(tag->error()));
        return TaggedPayload{**tag, value.without_key(tag_key).as_buffered()};
    }
    if (value.kind() == ValueKind::Array) {
        if (value.size() == 0) return std::unexpected(missing_field(tag_key));
        auto index = read_variant_identifier(value.element(0), tags);
        if (!index) return std::unexpected(std::move(index.error()));
        return TaggedPayload{*index, value.tail(1).as_buffered()};
    }
    return std::unexpected(detail::not_a_tagged_union(value, union_name));
}

// A whole choice tagged inside its own object: the tag table and one payload
// reader per tag, in declaration order.
template <class Union, std::size_t N>
struct TaggedUnionLayout {
    std::string_view name;
    std::string_view tag_key;
    NameTable<N> tags;
    std::array<ReadResult<Union> (*)(const InputValue&), N> readers;
};

template <class Union, std::size_t N>
ReadResult<Union> read_tagged_union(const InputValue& value, const TaggedUnionLayout<Union, N>& layout) {
    auto split = split_tagged(value, layout.tag_key, layout.tags, layout.name);
    if (!split) return std::unexpected(std::move(split.error()));
    return layout.readers[split->index](split->payload);
}

}  // namespace corvalen::protocol
