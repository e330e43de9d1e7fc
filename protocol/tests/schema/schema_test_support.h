#pragma once
// Small helpers shared by the schema document tests.

#include <string>
#include <vector>

#include "corvalen/protocol/json.h"

namespace corvalen::protocol::testing {

// The member names of a JSON object, in its (byte) order.
inline std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) {
        keys.push_back(it.key());
    }
    return keys;
}

// A list of names written with commas and/or spaces between them.
inline std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::string current;
    for (char c : text) {
        if (c == ',' || c == ' ') {
            if (!current.empty()) {
                out.push_back(current);
            }
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) {
        out.push_back(current);
    }
    return out;
}

}  // namespace corvalen::protocol::testing
