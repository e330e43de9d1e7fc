// A rule's members kept for a refusal: the members it may rewrite whole,
// and the logs it only appends to by their length.

#include "lib/member_snapshot.h"

#include <gtest/gtest.h>

#include <array>

#include "json_fixture.h"

namespace corvalen::domain::testing {
namespace {

constexpr std::array<const char*, 2> kMembers = {"items", "leases"};
constexpr std::array<const char*, 1> kLogs = {"audit"};

TEST(MemberSnapshot, ARestorePutsBackTheMembersAndCutsOffWhatTheLogsGained) {
    struct Case {
        const char* name;
        const char* state;
    };
    const Case cases[] = {
        {"a log with entries", R"({"audit": [{"kind": "a"}, {"kind": "b"}], "items": {"i": 1}, "other": 1})"},
        {"an empty log", R"({"audit": [], "items": {"i": 1}})"},
        {"no log", R"({"items": {"i": 1}})"},
        {"a log of another kind", R"({"audit": {"kind": "a"}, "items": {"i": 1}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json state = json(c.state);
        const std::string before = compact(state);
        MemberSnapshot snapshot(state, kMembers, kLogs);
        state["items"]["j"] = 2;
        state["leases"] = json(R"({"L": {}})");
        if (state["audit"].is_array() || state["audit"].is_null()) {
            state["audit"].push_back(json(R"({"kind": "new"})"));
            state["audit"].push_back(json(R"({"kind": "newer"})"));
        } else {
            state["audit"]["kind"] = "rewritten";
        }
        std::move(snapshot).restore(state);
        EXPECT_EQ(compact(state), before);
    }
}

// A rule refused inside an operation puts back the members it may have
// written, the held ones among them (the objects' run-time entries), through
// the loan: the operation goes on and commits what the other rules did,
// the refused rule's writes gone.
TEST(MemberSnapshot, ARestoreInsideAnOperationPutsAHeldMemberBackThroughTheLoan) {
    constexpr std::array<const char*, 2> kWritten = {"items", "runtime_objects"};
    Json state = json(R"({"document": {"objects": {"b1": {}}}, "items": {},
                          "runtime_objects": {"b1": {"sleeping": true}}, "variables": {}})");
    const Json before = state;
    {
        session_detail::LentMembers lent(state);
        Json& working = lent.working();
        working["variables"]["done"] = true;
        MemberSnapshot snapshot(working, kWritten);
        session_detail::writable_runtime_object(working, "b1")["sleeping"] = false;
        working["items"]["b1"] = Json::object();
        std::move(snapshot).restore(working);
        ASSERT_TRUE(lent.commit().has_value());
    }
    Json expected = before;
    expected["variables"]["done"] = true;
    EXPECT_EQ(compact(state), compact(expected));
}

}  // namespace
}  // namespace corvalen::domain::testing
