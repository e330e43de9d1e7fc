#pragma once
// Streaming JSON text writer: the one writer behind every JSON text corvalen
// produces. Json values go through `value`, which lists object keys in byte
// order; typed records are written member by member with `key`, so a record
// keeps its declared field order (the project state file, capture jobs, ...).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/protocol/json.h"

namespace corvalen {

enum class JsonStyle { Compact, Pretty };

// How a float zero is written: with its sign ("-0.0" for negative zero) or
// always as "0.0", for texts that must not tell the two zeros apart.
enum class FloatZero { Signed, Positive };

class JsonWriter {
public:
    explicit JsonWriter(JsonStyle style = JsonStyle::Compact) : style_(style) {}
    // A writer that hands its text to `sink` in pieces of about `chunk`
    // bytes as it goes, so that a large value is never held as one text;
    // flush() hands over the rest. text() then holds only the unsent tail.
    JsonWriter(JsonStyle style, std::function<void(std::string_view)> sink, std::size_t chunk)
        : style_(style), sink_(std::move(sink)), chunk_(chunk) {}
    void flush();
    // Signed unless set; applies to every float written afterwards.
    JsonWriter& float_zero(FloatZero zero) {
        float_zero_ = zero;
        return *this;
    }

    JsonWriter& begin_object();
    JsonWriter& end_object();
    JsonWriter& begin_array();
    JsonWriter& end_array();
    // Names the next member of the innermost open object.
    JsonWriter& key(std::string_view name);

    JsonWriter& value(const Json& v);
    JsonWriter& string(std::string_view s);
    JsonWriter& unsigned_integer(std::uint64_t n);
    // A non-negative integer wider than 64 bits, given as its decimal digits
    // (the caller checked them); the JSON value type cannot hold it.
    JsonWriter& unsigned_digits(std::string_view digits);
    JsonWriter& signed_integer(std::int64_t n);
    JsonWriter& floating(double d);
    JsonWriter& boolean(bool b);
    JsonWriter& null();
    // A value given as the text a compact JsonWriter wrote for it, put in as
    // it is: for a value whose text is kept from an earlier writing.
    JsonWriter& json_text(std::string_view text);
    // A value given as the text a writer of this one's style (and float
    // zeros) wrote for it as a whole value, put in as it stands at this
    // place: in the pretty style every line after the first is indented
    // by the depth it now stands at. For a value whose text is kept from
    // an earlier writing, at the speed of a copy.
    JsonWriter& value_text(std::string_view text);
    // Whether a text kept from to_compact_json reads here as `value` would
    // write its value: compact, with signed zeros.
    bool writes_compact_text() const { return style_ == JsonStyle::Compact && float_zero_ == FloatZero::Signed; }

    // Shorthands for one object member.
    JsonWriter& member(std::string_view name, const Json& v) { return key(name).value(v); }
    // An object's members in key order with one more, named `name`, whose
    // value `write` writes: for a member whose value is kept elsewhere. It
    // stands in its key-order place whether or not the object holds a member
    // of that name; one it holds is not written.
    JsonWriter& object_with(const Json& object, std::string_view name,
                            const std::function<void(JsonWriter&)>& write);

    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    struct Level {
        bool is_object;
        bool empty = true;
    };
    void before_value();
    void newline_indent();
    void open(char bracket, bool is_object);
    void close(char bracket);
    void maybe_flush();
    JsonWriter& value_unflushed(const Json& v);

    JsonStyle style_;
    std::string out_;
    std::vector<Level> levels_;
    bool after_key_ = false;
    std::function<void(std::string_view)> sink_;
    std::size_t chunk_ = 0;
    FloatZero float_zero_ = FloatZero::Signed;
};

}  // namespace corvalen
