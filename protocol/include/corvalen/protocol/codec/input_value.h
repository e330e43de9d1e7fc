#pragma once
// InputValue: what a reader of the protocol codec reads from.
//
// A record is read along one of two paths with the same rules:
//  - the direct path walks a parsed JSON value (world documents, envelopes);
//  - the buffered path reads a payload once its tag is known, a union's body
//    once its tag is taken out, or a record whose keys stand flat in another.
// The two differ in a few texts and acceptances (surplus elements, integer
// tags, `{}` as a unit value), so every InputValue carries its path.
//
// An InputValue never owns what it shows: it borrows the JSON value it was
// made from (which must outlive the read), and it can present part of one
// without copying: an object with some keys taken out (the tag of a union, the
// declared keys of an enclosing record), an array without its first elements,
// or a caller-owned list of entries. This is why reading a tag and handing the
// rest to the payload's reader allocates nothing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "corvalen/protocol/json.h"

namespace corvalen::protocol {

enum class ReadPath : std::uint8_t { Direct, Buffered };

enum class ValueKind : std::uint8_t { Null, Boolean, Unsigned, Signed, Float, String, Array, Object };

// One key/value pair of a caller-built entry list. Unlike a JSON object, an
// entry list may hold a key twice, which readers report as a duplicate field.
struct Entry {
    std::string_view key;
    const Json* value;
};

class InputValue {
public:
    // Keys an object view can leave out by itself (besides one borrowed set).
    static constexpr std::size_t kMaxExcludedKeys = 4;

    static InputValue direct(const Json& value) { return InputValue(value, ReadPath::Direct); }
    static InputValue buffered(const Json& value) { return InputValue(value, ReadPath::Buffered); }
    // An object made of caller-owned entries, visited in their order.
    static InputValue entries(std::span<const Entry> entries, ReadPath path);

    ReadPath path() const { return path_; }
    ValueKind kind() const;
    bool is_null() const { return kind() == ValueKind::Null; }

    // The same value read on the buffered path.
    InputValue as_buffered() const;

    // Scalars; only valid for the matching kind.
    bool boolean() const { return json_->get<bool>(); }
    std::uint64_t unsigned_integer() const { return json_->get<std::uint64_t>(); }
    std::int64_t signed_integer() const { return json_->get<std::int64_t>(); }
    double number() const;  // any of the three number kinds, as a double
    std::string_view string() const { return json_->get_ref<const std::string&>(); }

    // Arrays: element count and elements (on the same path).
    std::size_t size() const;
    InputValue element(std::size_t index) const;
    // The array without its first `count` elements.
    InputValue tail(std::size_t count) const;

    // Objects: the number of visible entries, and the entries in order.
    // `visit(key, value)` returns false to stop; for_each_entry returns false
    // when it was stopped.
    std::size_t entry_count() const;
    template <class Visit>
    bool for_each_entry(Visit&& visit) const;
    // The object without the entries of `key` (and of `keys`, which the
    // caller keeps alive). At most kMaxExcludedKeys single keys per view.
    InputValue without_key(std::string_view key) const;
    InputValue without_keys(std::span<const std::string_view> keys) const;

    // An owned JSON copy of what this value shows (views are materialised).
    Json to_json() const;

    // The underlying JSON value of a plain (non-view) value, else nullptr.
    const Json* plain_json() const { return shape_ == Shape::Node ? json_ : nullptr; }

private:
    enum class Shape : std::uint8_t { Node, ObjectView, EntryList, ArraySlice };

    InputValue(const Json& value, ReadPath path) : shape_(Shape::Node), path_(path), json_(&value) {}
    InputValue() = default;

    bool excluded(std::string_view key) const;
    InputValue child(const Json& value) const { return InputValue(value, path_); }

    Shape shape_ = Shape::Node;
    ReadPath path_ = ReadPath::Direct;
    std::uint8_t excluded_count_ = 0;
    const Json* json_ = nullptr;
    std::span<const Entry> entries_;
    std::size_t first_ = 0;
    std::array<std::string_view, kMaxExcludedKeys> excluded_{};
    std::span<const std::string_view> excluded_set_;
};

template <class Visit>
bool InputValue::for_each_entry(Visit&& visit) const {
    if (shape_ == Shape::EntryList) {
        for (const Entry& e : entries_) {
            if (excluded(e.key)) continue;
            if (!visit(e.key, child(*e.value))) return false;
        }
        return true;
    }
    // Only objects have entries; anything else visits nothing.
    if (shape_ == Shape::ArraySlice || !json_->is_object()) return true;
    const auto& object = json_->get_ref<const Json::object_t&>();
    for (const auto& [key, value] : object) {
        if (shape_ == Shape::ObjectView && excluded(key)) continue;
        if (!visit(std::string_view(key), child(value))) return false;
    }
    return true;
}

}  // namespace corvalen::protocol
