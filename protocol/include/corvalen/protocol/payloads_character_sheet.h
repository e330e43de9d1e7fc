#pragma once
// The small records of a character sheet: expressions, chat palette entries,
// numeric statuses and text parameters. Each is read from an object or from
// an array of its fields in order; the readers check JSON types only (unique
// ids, HUD references and the like are the character rules' business).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "corvalen/protocol/codec.h"
#include "corvalen/protocol/json.h"

namespace corvalen::protocol {

struct Expression {
    std::string id;
    std::optional<std::string> name;
    std::optional<std::string> portrait_asset_id;
    friend bool operator==(const Expression&, const Expression&) = default;
};

struct PaletteEntry {
    std::optional<std::string> id;
    std::optional<std::string> label;
    std::optional<std::string> command;
    // Free text: any kind of post, not a closed list.
    std::optional<std::string> kind;
    std::optional<std::string> expression_id;
    friend bool operator==(const PaletteEntry&, const PaletteEntry&) = default;
};

struct StatusField {
    std::string name;
    double value = 0.0;
    std::optional<std::string> id;
    std::optional<double> max;
    // Any JSON object, kept whole; the status rules read its `min` and `max`.
    std::optional<Json> constraints;
    std::optional<bool> is_private;  // key "private"
};

struct ParameterField {
    std::string name;
    std::string value;
    std::optional<std::string> id;
    std::optional<bool> is_private;  // key "private"
    friend bool operator==(const ParameterField&, const ParameterField&) = default;
};

ReadResult<Expression> read_expression(const InputValue& v);
ReadResult<PaletteEntry> read_palette_entry(const InputValue& v);
ReadResult<StatusField> read_status_field(const InputValue& v);
ReadResult<ParameterField> read_parameter_field(const InputValue& v);

// Key identification: the field's position in declaration order, or nullopt
// for a key the record skips. Exact byte equality, no allocation.
std::optional<std::size_t> identify_expression_field(std::string_view key);
std::optional<std::size_t> identify_palette_entry_field(std::string_view key);
std::optional<std::size_t> identify_status_field_field(std::string_view key);
std::optional<std::size_t> identify_parameter_field_field(std::string_view key);

}  // namespace corvalen::protocol
