/*
 * Gives readers one view over four shapes of input: a whole JSON node, the end part of an array,
 * an object with keys left out, and a list of entries. Views are cheap to derive: tail,
 * without_key, without_keys and as_buffered each copy the view and adjust the copy, leaving the
 * original as it was. kind, size and to_json then hide the shape from the reader, while number,
 * element and tail go directly to the JSON node and need a view that has one.
 */
#include "corvalen/protocol/codec/input_value.h"

#include <exception>

namespace corvalen::protocol {
namespace {

// A view was asked to leave out more single keys than it can hold. This is a
// fault in the calling reader, never a property of the input.
[[noreturn]] void codec_invariant_failed() { std::terminate(); }

}  // namespace

// The view keeps the span, not the entries, so the caller's list must outlive it.
InputValue InputValue::entries(std::span<const Entry> entries, ReadPath path) {
    InputValue v;
    v.shape_ = Shape::EntryList;
    v.path_ = path;
    v.entries_ = entries;
    return v;
}

// The shape is settled first, since an entry list has no JSON node to ask.
ValueKind InputValue::kind() const {
    switch (shape_) {
        case Shape::ObjectView:
        case Shape::EntryList:
            return ValueKind::Object;
        case Shape::ArraySlice:
            return ValueKind::Array;
        case Shape::Node:
            break;
    }
    switch (json_->type()) {
        case Json::value_t::boolean:
            return ValueKind::Boolean;
        case Json::value_t::number_unsigned:
            return ValueKind::Unsigned;
        case Json::value_t::number_integer:
            // Values built in code hold non-negative integers as signed; they
            // read like the unsigned ones parsed from text.
            return json_->get<std::int64_t>() < 0 ? ValueKind::Signed : ValueKind::Unsigned;
        case Json::value_t::number_float:
            return ValueKind::Float;
        case Json::value_t::string:
            return ValueKind::String;
        case Json::value_t::array:
        case Json::value_t::binary:
            return ValueKind::Array;
        case Json::value_t::object:
            return ValueKind::Object;
        case Json::value_t::null:
        case Json::value_t::discarded:
            break;
    }
    return ValueKind::Null;
}

// Only the path changes; shape, offset and left-out keys carry over.
InputValue InputValue::as_buffered() const {
    InputValue v = *this;
    v.path_ = ReadPath::Buffered;
    return v;
}

// Call it for numbers only. Integers are fetched in their own type and then converted, so those
// beyond 2^53 may round: 9007199254740993 becomes 9007199254740992.
double InputValue::number() const {
    switch (json_->type()) {
        case Json::value_t::number_unsigned:
            return static_cast<double>(json_->get<std::uint64_t>());
        case Json::value_t::number_integer:
            return static_cast<double>(json_->get<std::int64_t>());
        default:
            return json_->get<double>();
    }
}

// The subtraction cannot wrap, because tail keeps first_ within the array. Object views are
// counted by walking their entries, so the cost grows with the object.
std::size_t InputValue::size() const {
    if (shape_ == Shape::ArraySlice) return json_->size() - first_;
    if (shape_ == Shape::Node) return json_->size();
    return entry_count();
}

// The index counts from the start of the slice and must be below size(); the const operator[] does
// not check it.
InputValue InputValue::element(std::size_t index) const {
    const std::size_t at = shape_ == Shape::ArraySlice ? first_ + index : index;
    return child((*json_)[at]);
}

// Offsets add up: tail(1) followed by tail(2) starts at element 3 of the array. A count past the
// end gives an empty slice.
InputValue InputValue::tail(std::size_t count) const {
    InputValue v = *this;
    v.shape_ = Shape::ArraySlice;
    v.first_ = (shape_ == Shape::ArraySlice ? first_ : 0) + count;
    if (v.first_ > json_->size()) v.first_ = json_->size();
    return v;
}

std::size_t InputValue::entry_count() const {
    std::size_t n = 0;
    for_each_entry([&](std::string_view, const InputValue&) {
        ++n;
        return true;
    });
    return n;
}

// Keys come from two places: the fixed slots filled by without_key and the one set given to
// without_keys.
bool InputValue::excluded(std::string_view key) const {
    for (std::size_t i = 0; i < excluded_count_; ++i) {
        if (excluded_[i] == key) return true;
    }
    for (const auto& k : excluded_set_) {
        if (k == key) return true;
    }
    return false;
}

InputValue InputValue::without_key(std::string_view key) const {
    InputValue v = *this;
    // A plain node has to become an object view for the exclusions to count; an entry list keeps
    // its shape.
    if (v.shape_ == Shape::Node) v.shape_ = Shape::ObjectView;
    // Tested before the write below, which would otherwise run past the slots. Leaving out the
    // same key twice uses two slots.
    if (v.excluded_count_ == kMaxExcludedKeys) codec_invariant_failed();
    v.excluded_[v.excluded_count_++] = key;
    return v;
}

// The span is kept, so the key array must outlive the view.
InputValue InputValue::without_keys(std::span<const std::string_view> keys) const {
    InputValue v = *this;
    if (v.shape_ == Shape::Node) v.shape_ = Shape::ObjectView;
    // There is room for one set; a second would replace the first and let its keys reappear.
    if (!v.excluded_set_.empty()) codec_invariant_failed();
    v.excluded_set_ = keys;
    return v;
}

Json InputValue::to_json() const {
    switch (shape_) {
        case Shape::Node:
            return *json_;
        case Shape::ArraySlice: {
            Json out = Json::array();
            for (std::size_t i = first_; i < json_->size(); ++i) out.push_back((*json_)[i]);
            return out;
        }
        case Shape::ObjectView:
        case Shape::EntryList:
            break;
    }
    Json out = Json::object();
    for_each_entry([&](std::string_view key, const InputValue& value) {
        // Values are views themselves, so this recurses. If a key is visited twice, the later
        // value wins.
        out[std::string(key)] = value.to_json();
        return true;
    });
    return out;
}

}  // namespace corvalen::protocol
