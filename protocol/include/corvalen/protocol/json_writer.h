#pragma once
// Streaming JSON text writer: the one writer behind every JSON text corvalen
// produces. Json values go through `value`, which lists object keys in byte
// order; typed records are written member by member with `key`, so a record
// keeps its declared field order (the project state file, capture jobs, ...).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/protocol/json.h"

namespace corvalen {

enum class JsonStyle { Compact, Pretty };

class JsonWriter {
public:
    explicit JsonWriter(JsonStyle style = JsonStyle::Compact) : style_(style) {}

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

    // Shorthands for one object member.
    JsonWriter& member(std::string_view name, const Json& v) { return key(name).value(v); }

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

    JsonStyle style_;
    std::string out_;
    std::vector<Level> levels_;
    bool after_key_ = false;
};

}  // namespace corvalen
