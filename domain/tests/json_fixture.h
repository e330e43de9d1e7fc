#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "corvalen/protocol/json.h"

namespace corvalen::domain::testing {

// A JSON value from text written in a test; a typo fails the test.
inline Json json(std::string_view text) {
    auto value = parse_json_value(text);
    if (!value) {
        ADD_FAILURE() << "fixture JSON: " << json_error_text(value.error());
        return Json();
    }
    return *value;
}

inline std::string compact(const Json& value) { return to_compact_json(value); }

}  // namespace corvalen::domain::testing
