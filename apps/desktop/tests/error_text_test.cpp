#include <gtest/gtest.h>

#include "corvalen/authoring/error.h"
#include "corvalen/desktop/activity_error.h"
#include "corvalen/desktop/error_text.h"
#include "corvalen/local_authoring/api_error.h"

namespace corvalen::desktop {
namespace {

using local_authoring::api_error;
using local_authoring::format_local_error;

TEST(LocalApiErrorText, CodeColonSpaceMessage) {
    EXPECT_EQ(format_local_error(api_error("data_directory", "制作ツールの保存先が見つかりません。")),
              "data_directory: 制作ツールの保存先が見つかりません。");
    // Nothing is escaped, and an empty code keeps its colon and space.
    EXPECT_EQ(format_local_error(api_error("", "a: \"b\"")), ": a: \"b\"");
    EXPECT_EQ(local_authoring::invalid_request_error("x"), api_error("invalid_request", "x"));
}

TEST(LocalApiErrorText, JsonErrorBecomesInvalidJson) {
    EXPECT_EQ(local_authoring::json_error_to_api_error({"expected value", 3, 14}),
              api_error("invalid_json", "expected value at line 3 column 14"));
    EXPECT_EQ(local_authoring::json_error_to_api_error({"recursion limit exceeded", 0, 0}),
              api_error("invalid_json", "recursion limit exceeded"));
}

TEST(DebugText, RecordsNameThenFieldsInOrder) {
    EXPECT_EQ(local_authoring::debug_text(api_error("bad", "say \"hi\"")),
              R"(Error { code: "bad", message: "say \"hi\"" })");
    EXPECT_EQ(debug_text(ActivityError{"busy", "使用中"}), R"(ActivityError { code: "busy", message: "使用中" })");
    EXPECT_EQ(authoring::debug_text(authoring::make_error("c", "m", 503)),
              R"(Error { code: "c", message: "m", status: 503 })");
    EXPECT_EQ(authoring::debug_text(authoring::make_error("c", "m")),
              R"(Error { code: "c", message: "m", status: none })");
}

TEST(PersistErrorText, NamesTheCause) {
    const auto cause = std::make_error_code(std::errc::no_space_on_device);
    EXPECT_EQ(persist_error_text(cause), "failed to persist temporary file: " + cause.message());
}

}  // namespace
}  // namespace corvalen::desktop
