#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "corvalen/protocol/json.h"
#include "corvalen/validation/result.h"

namespace corvalen::validation::testing {

// JSON written in a test; a typo fails the test instead of passing silently.
inline Json J(std::string_view text) {
    auto parsed = parse_json_value(text);
    if (!parsed) {
        ADD_FAILURE() << "bad test JSON: " << json_error_text(parsed.error()) << "\n" << text;
        return Json();
    }
    return *parsed;
}

// "" for success, else the failure message.
inline std::string message_of(const ValidationResult& result) { return result ? std::string() : result.error().message; }

// A case of a rule over JSON input: the input text and the expected message
// ("" when the rule passes).
struct JsonCase {
    const char* input;
    const char* message;
};

}  // namespace corvalen::validation::testing
