#pragma once
// Small helpers shared by the codec tests: JSON from text, and the outcome of
// a read as one string, so a table row can expect either a value's summary or
// the exact error text.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "corvalen/protocol/codec.h"
#include "corvalen/protocol/json.h"

namespace corvalen::protocol::testing {

inline Json parse(std::string_view text) {
    auto v = parse_json_value(text);
    if (!v) {
        ADD_FAILURE() << "fixture is not JSON: " << text << ": " << json_error_text(v.error());
        return Json();
    }
    return std::move(*v);
}

// The error text of a failed read, or "ok" for a successful one.
template <class T>
std::string outcome(const ReadResult<T>& r) {
    return r ? std::string("ok") : r.error().message;
}

}  // namespace corvalen::protocol::testing
