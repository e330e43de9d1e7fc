// The view number the play benchmarks read from a window's answer: a view
// that the answer does not carry must leave the one held, or every answer
// after it would be measured carrying the whole view again.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "fixtures/trial_play.h"

namespace corvalen::bench {
namespace {

struct ViewCase {
    std::string_view answer;
    std::optional<std::uint64_t> view;
};

TEST(WindowViewNumber, ReadsTheLastViewMemberOrNone) {
    const ViewCase cases[] = {
        {R"({"ack":{"operation_revision":3},"view":42})", 42},
        {R"({"ack":{},"view":0})", 0},
        {R"({"ack":{},"view":18446744073709551615})", 18446744073709551615ULL},
        {R"({"ack":{},"view":null})", std::nullopt},
        {R"({"ack":{}})", std::nullopt},
        {"", std::nullopt},
        {R"({"view":)", std::nullopt},
        // The answer's own member is its last: an earlier one inside the
        // result is not the window's.
        {R"({"ack":{"result":{"view":7}},"view":9})", 9},
        {R"({"ack":{"result":{"view":7}},"view":null})", std::nullopt},
    };
    for (const ViewCase& c : cases) {
        EXPECT_EQ(window_view_number(c.answer), c.view) << c.answer;
    }
}

}  // namespace
}  // namespace corvalen::bench
