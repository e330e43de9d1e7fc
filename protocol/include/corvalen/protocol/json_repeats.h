#pragma once
// Reading a JSON text while noting the members it gives more than once: a
// parsed value keeps only a repeated key's last value, so a reader whose
// rules refuse or report repeats learns of them here, in the same pass that
// builds the value.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corvalen/protocol/json.h"

namespace corvalen {

// One step of the way from a value down into it: a member's key or an
// element's position in an array.
using JsonPathStep = std::variant<std::string, std::size_t>;

// A member that a text gave more than once: the way down from the text's
// value to the object holding it, then its key.
struct JsonRepeatedMember {
    std::vector<JsonPathStep> object_path;
    std::string key;
    bool operator==(const JsonRepeatedMember&) const = default;
};

// parse_json_value (same rules, same errors, the last value of a repeated
// key kept), noting in the same pass every member given more than once, in
// text order: a key given three times is noted twice. `repeats` is replaced
// on success and left alone on failure.
std::expected<Json, JsonError> parse_json_value_noting_repeats(std::string_view text,
                                                                std::vector<JsonRepeatedMember>& repeats);

}  // namespace corvalen
