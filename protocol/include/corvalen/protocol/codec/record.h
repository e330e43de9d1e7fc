#pragma once
// Records: the table-driven reading frame every protocol record shares, and
// the field kinds it reads values with.
//
// A record is declared once as a constexpr layout: its name, and per field the
// key, the member, the kind and the presence, in declaration order (which is
// also the order of the array form). `read_record` then reads it in object
// form and in array form with the shared rules and texts.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "corvalen/protocol/codec/input_value.h"
#include "corvalen/protocol/codec/name_table.h"
#include "corvalen/protocol/codec/read_error.h"
#include "corvalen/protocol/codec/tags.h"

namespace corvalen::protocol {

// ---- Field kinds ----
//
// A kind is a type with `value_type` and
// `static ReadResult<value_type> read(const InputValue&)`. Null is handed to
// the kind only for required fields; an optional field turns null into none
// before its kind is looked at.
namespace kind {

struct Text {
    using value_type = std::string;
    static ReadResult<std::string> read(const InputValue& v);
};
struct Boolean {
    using value_type = bool;
    static ReadResult<bool> read(const InputValue& v);
};
struct U64 {
    using value_type = std::uint64_t;
    static ReadResult<std::uint64_t> read(const InputValue& v);
};
struct I64 {
    using value_type = std::int64_t;
    static ReadResult<std::int64_t> read(const InputValue& v);
};
// Any JSON number; integers become the nearest double.
struct F64 {
    using value_type = double;
    static ReadResult<double> read(const InputValue& v);
};

namespace detail {
ReadResult<void> read_fixed_vector(const InputValue& v, double* out, std::size_t n);
}
// An array of exactly N numbers ("an array of length N").
template <std::size_t N>
struct FixedVector {
    using value_type = std::array<double, N>;
    static ReadResult<value_type> read(const InputValue& v) {
        value_type out{};
        if (auto r = detail::read_fixed_vector(v, out.data(), N); !r) return std::unexpected(std::move(r.error()));
        return out;
    }
};
using Vec3 = FixedVector<3>;
using Vec4 = FixedVector<4>;

// Any JSON value, kept unchanged (null included, for a required field).
struct AnyJson {
    using value_type = Json;
    static ReadResult<Json> read(const InputValue& v) { return v.to_json(); }
};
// A JSON object, kept unchanged ("a map").
struct JsonObject {
    using value_type = Json;
    static ReadResult<Json> read(const InputValue& v);
};

ReadError not_a_sequence(const InputValue& v);
ReadError not_a_map(const InputValue& v);

// What a list reserves before it has read any element. An array's announced
// length costs a few bytes per element in the parsed value but a whole record
// per element in the list, so the advance reservation is capped; beyond it the
// list grows as elements are actually read.
inline constexpr std::size_t kMaxListReserveBytes = std::size_t{1} << 20;

template <class T>
constexpr std::size_t list_reserve_count(std::size_t announced) {
    constexpr std::size_t cap = kMaxListReserveBytes / sizeof(T) > 0 ? kMaxListReserveBytes / sizeof(T) : 1;
    return announced < cap ? announced : cap;
}

template <class K>
struct List {
    using value_type = std::vector<typename K::value_type>;
    static ReadResult<value_type> read(const InputValue& v) {
        if (v.kind() != ValueKind::Array) return std::unexpected(not_a_sequence(v));
        value_type out;
        const std::size_t n = v.size();
        out.reserve(list_reserve_count<typename K::value_type>(n));
        for (std::size_t i = 0; i < n; ++i) {
            auto element = K::read(v.element(i));
            if (!element) return std::unexpected(std::move(element.error()));
            out.push_back(std::move(*element));
        }
        return out;
    }
};

// Named entries: an object whose values read as K, keys in byte order.
template <class K>
struct Map {
    using value_type = std::map<std::string, typename K::value_type>;
    static ReadResult<value_type> read(const InputValue& v) {
        if (v.kind() != ValueKind::Object) return std::unexpected(not_a_map(v));
        value_type out;
        std::optional<ReadError> error;
        v.for_each_entry([&](std::string_view key, const InputValue& value) {
            auto r = K::read(value);
            if (!r) {
                error = std::move(r.error());
                return false;
            }
            out.insert_or_assign(std::string(key), std::move(*r));
            return true;
        });
        if (error) return std::unexpected(std::move(*error));
        return out;
    }
};

template <class E>
struct Enum {
    using value_type = E;
    static ReadResult<E> read(const InputValue& v) { return read_unit_enum<E>(v); }
};

// A value read by a reader function: a nested record, a union, or anything
// with rules of its own. `Fn` is `ReadResult<T> (*)(const InputValue&)`.
template <auto Fn>
struct With {
    using value_type = typename std::invoke_result_t<decltype(Fn), const InputValue&>::value_type;
    static ReadResult<value_type> read(const InputValue& v) { return Fn(v); }
};

}  // namespace kind

// ---- Fields and records ----

enum class Presence : std::uint8_t {
    // Must be present; in the array form its element must be there.
    Required,
    // Absent or null is none; the array form may end before it.
    Optional,
    // As Optional in the object form, but the array form needs its element
    // (which may be null).
    OptionalElementNeeded,
    // Absent takes the member's default value (the record's initialiser).
    Defaulted,
};

enum class UnknownKeys : std::uint8_t { Ignore, Refuse };
enum class ArrayForm : std::uint8_t { Accepted, Refused };

namespace detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {
    using inner = T;
};
}  // namespace detail

template <class Kind, class Record, class Member>
struct Field {
    using kind = Kind;
    using record_type = Record;
    using member_type = Member;
    std::string_view key;
    Member Record::*member;
    Presence presence;
};

// field<Kind>("key", &Record::member): a std::optional member is Optional,
// any other member Required, unless a presence is given.
template <class Kind, class Record, class Member>
constexpr Field<Kind, Record, Member> field(std::string_view key, Member Record::*member) {
    constexpr bool optional = detail::IsOptional<Member>::value;
    return {key, member, optional ? Presence::Optional : Presence::Required};
}
template <class Kind, class Record, class Member>
constexpr Field<Kind, Record, Member> field(std::string_view key, Member Record::*member, Presence presence) {
    return {key, member, presence};
}

// What a record is called in its error texts: "struct Name", or for the body
// of a record-shaped choice "struct variant Union::Name".
struct RecordName {
    std::string_view name;
    std::string_view union_name = {};

    constexpr RecordName(std::string_view record) : name(record) {}
    template <std::size_t N>
    constexpr RecordName(const char (&record)[N]) : name(record, N - 1) {}
    static constexpr RecordName variant(std::string_view union_name, std::string_view variant) {
        RecordName n(variant);
        n.union_name = union_name;
        return n;
    }

    std::string struct_text() const;
    std::string struct_with_text(std::size_t fields) const;
};

template <class Record, class... Fields>
struct RecordLayout {
    using record_type = Record;
    static constexpr std::size_t kFieldCount = sizeof...(Fields);
    static_assert(kFieldCount <= 64, "a record declares at most 64 fields");

    RecordName name;
    std::tuple<Fields...> fields;
    NameTable<kFieldCount> keys;
    std::array<Presence, kFieldCount> presence;
    UnknownKeys unknown_keys = UnknownKeys::Ignore;
    ArrayForm array_form = ArrayForm::Accepted;

    constexpr RecordLayout refusing_unknown_keys() const {
        RecordLayout copy = *this;
        copy.unknown_keys = UnknownKeys::Refuse;
        return copy;
    }
    constexpr RecordLayout without_array_form() const {
        RecordLayout copy = *this;
        copy.array_form = ArrayForm::Refused;
        return copy;
    }

    // Key identification: the field index, nullopt for a key the record
    // ignores, or the refusal of a record that refuses unknown keys. Nothing
    // is allocated unless the key is refused.
    ReadResult<std::optional<std::size_t>> identify(std::string_view key) const {
        if (auto i = keys.find(key)) return i;
        if (unknown_keys == UnknownKeys::Refuse) return std::unexpected(unknown_field(key, keys.names()));
        return std::nullopt;
    }
};

template <class Record, class... Fields>
constexpr RecordLayout<Record, Fields...> record(RecordName name, Fields... fields) {
    static_assert((std::is_same_v<typename Fields::record_type, Record> && ...), "every field belongs to the record");
    return RecordLayout<Record, Fields...>{
        name,
        std::tuple<Fields...>(fields...),
        NameTable<sizeof...(Fields)>(std::array<std::string_view, sizeof...(Fields)>{fields.key...}),
        std::array<Presence, sizeof...(Fields)>{fields.presence...},
    };
}

namespace detail {

ReadError surplus_elements(const InputValue& array, std::size_t fields);

template <class F>
std::optional<ReadError> read_field(const F& f, const InputValue& v, typename F::record_type& out) {
    using Member = typename F::member_type;
    using Kind = typename F::kind;
    if constexpr (IsOptional<Member>::value) {
        static_assert(std::is_same_v<typename IsOptional<Member>::inner, typename Kind::value_type>,
                      "the kind reads the optional member's type");
        if (v.is_null()) {
            out.*(f.member) = std::nullopt;
            return std::nullopt;
        }
    } else {
        static_assert(std::is_same_v<Member, typename Kind::value_type>, "the kind reads the member's type");
    }
    auto r = Kind::read(v);
    if (!r) return std::move(r.error());
    out.*(f.member) = std::move(*r);
    return std::nullopt;
}

template <class Layout, std::size_t... I>
std::optional<ReadError> read_field_at(const Layout& layout, std::size_t index, const InputValue& v,
                                       typename Layout::record_type& out, std::index_sequence<I...>) {
    std::optional<ReadError> result;
    (void)((index == I ? (result = read_field(std::get<I>(layout.fields), v, out), true) : false) || ...);
    return result;
}

template <class Layout>
ReadResult<typename Layout::record_type> read_object_form(const InputValue& v, const Layout& layout) {
    typename Layout::record_type out{};
    std::uint64_t seen = 0;
    std::optional<ReadError> error;
    v.for_each_entry([&](std::string_view key, const InputValue& value) {
        auto id = layout.identify(key);
        if (!id) {
            error = std::move(id.error());
            return false;
        }
        if (!*id) return true;
        const std::size_t i = **id;
        if (seen & (std::uint64_t{1} << i)) {
            error = duplicate_field(layout.keys[i]);
            return false;
        }
        seen |= std::uint64_t{1} << i;
        error = read_field_at(layout, i, value, out, std::make_index_sequence<Layout::kFieldCount>{});
        return !error;
    });
    if (error) return std::unexpected(std::move(*error));
    for (std::size_t i = 0; i < Layout::kFieldCount; ++i) {
        if (!(seen & (std::uint64_t{1} << i)) && layout.presence[i] == Presence::Required) {
            return std::unexpected(missing_field(layout.keys[i]));
        }
    }
    return out;
}

template <class Layout>
ReadResult<typename Layout::record_type> read_array_form(const InputValue& v, const Layout& layout) {
    typename Layout::record_type out{};
    const std::size_t n = v.size();
    for (std::size_t i = 0; i < Layout::kFieldCount; ++i) {
        if (i < n) {
            auto error = read_field_at(layout, i, v.element(i), out, std::make_index_sequence<Layout::kFieldCount>{});
            if (error) return std::unexpected(std::move(*error));
            continue;
        }
        const Presence p = layout.presence[i];
        if (p == Presence::Required || p == Presence::OptionalElementNeeded) {
            return std::unexpected(invalid_length(i, layout.name.struct_with_text(Layout::kFieldCount)));
        }
    }
    if (n > Layout::kFieldCount) return std::unexpected(surplus_elements(v, Layout::kFieldCount));
    return out;
}

ReadError not_a_record(const InputValue& v, const RecordName& name);

}  // namespace detail

// Reads `Layout::record_type` from an object (keys in the object's order,
// undeclared keys skipped or refused, missing required fields reported after
// the last entry in declaration order) or from an array (fields by position).
// The first error ends the read; no partly filled record is returned.
template <class Layout>
ReadResult<typename Layout::record_type> read_record(const InputValue& v, const Layout& layout) {
    switch (v.kind()) {
        case ValueKind::Object:
            return detail::read_object_form(v, layout);
        case ValueKind::Array:
            if (layout.array_form == ArrayForm::Accepted) return detail::read_array_form(v, layout);
            break;
        default:
            break;
    }
    return std::unexpected(detail::not_a_record(v, layout.name));
}

}  // namespace corvalen::protocol
