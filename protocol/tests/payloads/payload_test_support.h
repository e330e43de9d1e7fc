#pragma once
// Reading a payload fixture on the buffered path (as the command and action
// dispatch hand payloads over), and the table row every reader test uses.

#include <string>
#include <string_view>

#include "codec/test_support.h"
#include "corvalen/protocol/codec.h"

namespace corvalen::protocol::testing {

struct Case {
    std::string_view json;
    std::string_view expected;  // "ok" or the exact error text
};

// The outcome of `reader` on the JSON text read as a buffered payload.
template <class Reader>
std::string read_outcome(Reader reader, std::string_view json) {
    const Json value = parse(json);
    return outcome(reader(InputValue::buffered(value)));
}

// Every row of `cases` gives its expected outcome.
template <class Reader>
void expect_cases(Reader reader, std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
        EXPECT_EQ(read_outcome(reader, c.json), c.expected) << "input: " << c.json;
    }
}

}  // namespace corvalen::protocol::testing
