// Operation ids, request hashes, replay and the eviction of old records.

#include <gtest/gtest.h>

#include "library_fixture.h"

namespace corvalen::local_authoring {
namespace {

using testing::TempDir;

// Each refused id in the table gives this one error, whatever the reason for refusing it.
const LocalApiError kNoOperationId = invalid_request_error("操作IDがありません。");

TEST(LibraryOperationRecords, OperationIds) {
    struct Case {
        Json id;
        bool accepted;
    };
    // The limit is counted in bytes, with 160 accepted and 161 refused. Control characters are
    // refused wherever they stand, and a number or null is refused, not turned into text.
    const Case cases[] = {
        {std::string(160, 'a'), true},
        {std::string(161, 'a'), false},
        {"a", true},
        {"", false},
        {" padded ", true},  // used as it stands, never trimmed
        {"tab\there", false},
        {"next\xc2\x85line", false},  // U+0085
        {"del\x7f", false},
        // 53 three-byte characters are 159 bytes; one more is 162.
        {[] { std::string s; for (int i = 0; i < 53; ++i) s += "操"; return s; }(), true},
        {[] { std::string s; for (int i = 0; i < 54; ++i) s += "操"; return s; }(), false},
        {7, false},
        {nullptr, false},
    };
    for (const auto& c : cases) {
        auto id = require_operation_id(Json::object({{"operation_id", c.id}}));
        EXPECT_EQ(id.has_value(), c.accepted) << c.id.dump();
        // An accepted id must come back unchanged, so " padded " keeps both of its spaces.
        if (id) {
            EXPECT_EQ(*id, c.id.get<std::string>());
        }
        if (!id) {
            EXPECT_EQ(id.error(), kNoOperationId);
        }
    }
    // A body that is no object, or has no operation_id at all, is an ordinary error result too.
    EXPECT_FALSE(require_operation_id(Json::array()).has_value());
    EXPECT_FALSE(require_operation_id(Json::object()).has_value());
}

TEST(LibraryOperationRecords, RequestHashIgnoresOrderAndSpacingButNotNumberKinds) {
    const Json a = testing::json_text(R"({"b": 1, "a": [1, 2]})");
    const Json b = testing::json_text(R"({"a":[1,2],"b":1})");
    // 1.0 equals 1 as a number but is written differently, and the hash is taken over the written
    // text.
    const Json c = testing::json_text(R"({"a":[1,2],"b":1.0})");
    EXPECT_EQ(request_hash_of(a), request_hash_of(b));
    EXPECT_NE(request_hash_of(a), request_hash_of(c));
    // Pins the exact form that is hashed: keys sorted, no spaces. Records keep this hash, so
    // another form would make a resend of an already recorded request look like a mismatch.
    EXPECT_EQ(request_hash_of(a), sha256_hex(R"({"a":[1,2],"b":1})"));
}

// A replay has three outcomes: an error for a mismatch, an empty optional when nothing is recorded
// under the key, and the recorded result otherwise. Hence the two levels of has_value below.
TEST(LibraryOperationRecords, ReplayAndMismatch) {
    TempDir dir;
    auto library = open_scene_library(dir.path(), LibraryAccess::Write);
    ASSERT_TRUE(library.has_value());
    const Json body = testing::json_text(R"({"operation_id": "op", "name": "x"})");
    auto none = replay_library_operation(*library, "patch", "scene_a", body);
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
    ASSERT_TRUE(record_library_operation(*library, "patch", "scene_a", body, Json::object({{"r", 1}})).has_value());
    // The key joins kind, subject and operation id with colons.
    EXPECT_TRUE(library->catalog()["operations"].contains("patch:scene_a:op"));

    struct Case {
        std::string kind;
        std::string subject;
        Json body;
        std::optional<std::string> result;  // compact text of the replayed result
        bool mismatch;
    };
    // The first case lists its fields in another order than the recorded body and must still
    // replay; the second differs only in the name and must not.
    const Case cases[] = {
        {"patch", "scene_a", testing::json_text(R"({"name":"x","operation_id":"op"})"), R"({"r":1})", false},
        {"patch", "scene_a", testing::json_text(R"({"name":"y","operation_id":"op"})"), std::nullopt, true},
        // The same operation id on another entry or kind is another key.
        {"delete", "scene_b", testing::json_text(R"({"operation_id":"op"})"), std::nullopt, false},
        {"patch", "scene_b", body, std::nullopt, false},
    };
    for (const auto& c : cases) {
        auto replayed = replay_library_operation(*library, c.kind, c.subject, c.body);
        if (c.mismatch) {
            ASSERT_FALSE(replayed.has_value());
            EXPECT_EQ(replayed.error(), api_error("operation_mismatch", "同じ操作IDを別の操作に使用できません。"));
            // A mismatch carries no value, so the checks below do not apply to it.
            continue;
        }
        ASSERT_TRUE(replayed.has_value());
        EXPECT_EQ(replayed->has_value(), c.result.has_value()) << c.kind << " " << c.subject;
        if (c.result && *replayed) {
            EXPECT_EQ(to_compact_json(**replayed), *c.result);
        }
    }
}

TEST(LibraryOperationRecords, StringOperationsAreRepairedAndTheOldestIsEvicted) {
    TempDir dir;
    auto library = open_scene_library(dir.path(), LibraryAccess::Write);
    ASSERT_TRUE(library.has_value());
    // Stands for a catalog damaged by hand: recording must replace the string with an object
    // instead of failing.
    library->catalog()["operations"] = "not an object";
    ASSERT_TRUE(record_library_operation(*library, "create", "", Json::object({{"operation_id", "first"}}), true).has_value());
    EXPECT_TRUE(library->catalog()["operations"].is_object());

    Json operations = Json::object();
    for (std::size_t i = 0; i < kMaxLibraryOperations; ++i) {
        // Times rise with the index, from 1000 for create::0, so the oldest record is known. The
        // empty hashes do not matter, as nothing is replayed here.
        operations["create::" + std::to_string(i)] = Json::object({{"at", 1000 + i}, {"request_hash", ""}, {"result", i}});
    }
    library->catalog()["operations"] = operations;
    // 2048 records are kept as they are.
    ASSERT_EQ(library->catalog()["operations"].size(), kMaxLibraryOperations);
    // The 2049th removes exactly the oldest.
    ASSERT_TRUE(record_library_operation(*library, "create", "", Json::object({{"operation_id", "new"}}), true).has_value());
    // 2048 records plus the new one, less the evicted one, leave 2048 again.
    EXPECT_EQ(library->catalog()["operations"].size(), kMaxLibraryOperations);
    EXPECT_FALSE(library->catalog()["operations"].contains("create::0"));
    EXPECT_TRUE(library->catalog()["operations"].contains("create::1"));
    // A record edited to have no `at` (or a float one) counts as 0 and goes
    // before all others; among equals the first key goes.
    library->catalog()["operations"]["create::5"].erase("at");
    // If the float were read as 1, create::5 with its 0 would be the oldest and go first. Counting
    // both as 0 leaves the choice to the key, and "create::4" sorts before "create::5".
    library->catalog()["operations"]["create::4"]["at"] = 1.0;
    ASSERT_TRUE(record_library_operation(*library, "create", "", Json::object({{"operation_id", "newer"}}), true).has_value());
    EXPECT_FALSE(library->catalog()["operations"].contains("create::4"));
    // One new record evicts one old one, so the other record without a usable time stays for now.
    EXPECT_TRUE(library->catalog()["operations"].contains("create::5"));
}

}  // namespace
}  // namespace corvalen::local_authoring
