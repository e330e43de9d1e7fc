// The working copy of an operation: what it lends, how a refusal puts it
// back, and that the state before the operation never reads a lent member
// as missing.

#include "session/lent_members.h"

#include <gtest/gtest.h>

#include <string>

#include "corvalen/domain/lookup.h"
#include "json_fixture.h"

namespace corvalen::domain::testing {
namespace {

using session_detail::LentMembers;
using session_detail::writable_document;

Json small_state() {
    return json(R"({"audit": [{"type": "a"}], "automation_logs": [{"message": "m"}],
                    "base_document": {"objects": {"o": {"name": "元"}}},
                    "document": {"objects": {"o": {"name": "元"}}},
                    "operations": {"p:1": {"ack": {}}}, "variables": {"session": {}}})");
}

// A rule reading the state before the operation meets each lent member's
// marker and stops the program, naming the member; the working copy reads
// them all.
TEST(LentMembersDeathTest, AReadOfALentMemberFromTheStateBeforeStops) {
    for (const char* member : {"operations", "audit", "document", "base_document"}) {
        Json state = small_state();
        LentMembers lent(state);
        EXPECT_FALSE(member_or_null(lent.working(), member).is_null()) << member;
        EXPECT_DEATH((void)member_or_null(lent.before(), member),
                     std::string("the state's member \"") + member +
                         "\" is lent to an operation's working copy: read it there")
            << member;
        EXPECT_DEATH((void)find_member(lent.before(), member), "is lent to an operation's working copy") << member;
    }
    // The small members and the gimmick log are the state's own.
    Json state = small_state();
    LentMembers lent(state);
    EXPECT_EQ(member_or_null(lent.before(), "variables"), json(R"({"session": {}})"));
    EXPECT_EQ(member_or_null(lent.before(), "automation_logs").size(), 1u);
}

// What the working copy wrote is put back on a refusal, the document from
// the original kept at its first write, and kept on a commit.
TEST(LentMembers, ARefusalPutsBackWhatTheWorkingCopyWroteAndACommitKeepsIt) {
    const Json before = small_state();
    for (const bool commit : {false, true}) {
        Json state = before;
        {
            LentMembers lent(state);
            Json& working = lent.working();
            writable_document(working)["objects"]["o"]["name"] = "新";
            writable_document(working)["objects"]["p"] = json(R"({"name": "追加"})");
            working["variables"]["session"]["k"] = 1;
            working["audit"].push_back(json(R"({"type": "b"})"));
            working["automation_logs"].push_back(json(R"({"message": "n"})"));
            EXPECT_EQ(lent.original("document"), before["document"]);
            EXPECT_EQ(lent.original("base_document"), before["base_document"]);
            if (commit) {
                // The operation's own record, once nothing can refuse it.
                working["operations"]["p:2"] = json(R"({"ack": {}})");
                lent.commit();
            }
        }
        if (!commit) {
            EXPECT_EQ(compact(state), compact(before));
            continue;
        }
        EXPECT_EQ(state["document"]["objects"]["o"]["name"], "新");
        EXPECT_EQ(state["base_document"], before["base_document"]);
        EXPECT_EQ(state["audit"].size(), 2u);
        EXPECT_TRUE(state["operations"].contains("p:2"));
        EXPECT_EQ(state["automation_logs"], json(R"([{"message": "m"}, {"message": "n"}])"));
        EXPECT_EQ(state["variables"]["session"]["k"], 1);
    }
}

// Before its first write the original of a document is the working copy's
// own member; outside an operation writable_document is the member itself.
TEST(LentMembers, TheOriginalIsTheWorkingMemberUntilItIsWritten) {
    Json state = small_state();
    {
        LentMembers lent(state);
        EXPECT_EQ(&lent.original("document"), &member_or_null(lent.working(), "document"));
        writable_document(lent.working())["objects"].erase("o");
        EXPECT_EQ(lent.original("document"), small_state()["document"]);
    }
    EXPECT_EQ(compact(state), compact(small_state()));
    writable_document(state)["objects"]["o"]["name"] = "外";
    EXPECT_EQ(state["document"]["objects"]["o"]["name"], "外");
}

// A rule that works on a copy of the working copy and moves it over on
// success (as a manual gimmick run does) still has its write put back.
TEST(LentMembers, AWriteOnACopyOfTheWorkingCopyIsPutBackToo) {
    Json state = small_state();
    {
        LentMembers lent(state);
        Json attempt = lent.working();
        writable_document(attempt)["objects"]["o"]["name"] = "写し";
        lent.working() = std::move(attempt);
        EXPECT_EQ(lent.original("document"), small_state()["document"]);
    }
    EXPECT_EQ(compact(state), compact(small_state()));
}

#ifndef NDEBUG
// A rule that writes a document without asking for it could not be put
// back on a refusal: builds with assertions stop at the end of the
// operation, on a refusal and on a commit alike; and at a refusal after a
// record was written.
TEST(LentMembersDeathTest, AWriteOfADocumentNotAskedForStops) {
    for (const bool commit : {false, true}) {
        EXPECT_DEATH(
            {
                Json state = small_state();
                LentMembers lent(state);
                lent.working()["document"]["objects"]["o"]["name"] = "黙って";
                if (commit) lent.commit();
            },
            "an operation wrote the state's \"document\" without writable_lent_member: a refusal could not put it "
            "back")
            << commit;
    }
    EXPECT_DEATH(
        {
            Json state = small_state();
            LentMembers lent(state);
            lent.working()["operations"]["p:2"] = json(R"({"ack": {}})");
        },
        "an operation wrote a record before it could be refused: a refusal could not take it back");
}
#endif

}  // namespace
}  // namespace corvalen::domain::testing
