// The working copy of an operation: what it lends, how a refusal puts it
// back, and that the state before the operation never reads a lent member
// as missing.

#include "session/lent_members.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "corvalen/domain/before_operation.h"
#include "corvalen/domain/lookup.h"
#include "json_fixture.h"

namespace corvalen::domain::testing {
namespace {

using session_detail::LentMembers;
using session_detail::refuse_on_fault;
using session_detail::writable_document;
using session_detail::writable_lent_member;
using session_detail::writable_runtime_object;
using session_detail::runtime_entries_written_since;
using session_detail::runtime_entry_writes;

Json small_state() {
    return json(R"({"audit": [{"type": "a"}], "automation_logs": [{"message": "m"}],
                    "base_document": {"objects": {"o": {"name": "元"}}},
                    "document": {"objects": {"o": {"name": "元"}}},
                    "operations": {"p:1": {"ack": {}}},
                    "runtime_objects": {"b1": {"sleeping": true, "transform": {"position": [0, 1, 0]}},
                                        "b2": {"sleeping": true, "transform": {"position": [5, 1, 0]}}},
                    "variables": {"session": {}}})");
}

// The members a rule may read from the state before the operation: the
// held ones read as they were, the ones lent and not held are the working
// copy's alone.
constexpr const char* kHeldOfSmallState[] = {"document", "base_document", "runtime_objects"};
constexpr const char* kLentNotHeldOfSmallState[] = {"operations", "audit"};

// The view of the state before the operation reads the small members and
// the gimmick log as the state holds them, and each held member as it was
// before the operation, however the operation has written it since.
TEST(LentMembers, TheStateBeforeReadsTheHeldMembersAsTheyWere) {
    Json state = small_state();
    {
        LentMembers lent(state);
        writable_document(lent.working())["objects"]["o"]["name"] = "新";
        writable_lent_member(lent.working(), "base_document") = Json::object();
        writable_runtime_object(lent.working(), "b1")["sleeping"] = false;
        const BeforeOperation before = lent.before();
        for (const char* member : kHeldOfSmallState) {
            EXPECT_EQ(member_or_null(before, member), small_state()[member]) << member;
        }
        EXPECT_EQ(before.runtime_object("b1"), small_state()["runtime_objects"]["b1"]);
        EXPECT_TRUE(before.runtime_object("b9").is_null());
        EXPECT_EQ(member_or_null(before, "variables"), json(R"({"session": {}})"));
        EXPECT_EQ(member_or_null(before, "automation_logs").size(), 1u);
        EXPECT_EQ(find_member(before, "missing"), nullptr);
        EXPECT_TRUE(lent.check().has_value());
    }
    EXPECT_EQ(compact(state), compact(small_state()));
    // A state no operation lends reads as it is.
    const Json plain = small_state();
    const BeforeOperation before(plain);
    EXPECT_EQ(&member_or_null(before, "document"), &plain["document"]);
    EXPECT_EQ(before.runtime_object("b2"), plain["runtime_objects"]["b2"]);
}

#ifndef NDEBUG
// A rule reading a lent member that the operation does not hold from the
// state before the operation (through the view), or any lent member from
// the state itself, meets its marker and, in builds with assertions, stops
// the program, naming the member; the working copy reads them all.
TEST(LentMembersDeathTest, AReadOfALentMemberFromTheStateBeforeStops) {
    for (const char* member : kLentNotHeldOfSmallState) {
        Json state = small_state();
        LentMembers lent(state);
        EXPECT_FALSE(member_or_null(lent.working(), member).is_null()) << member;
        EXPECT_DEATH((void)member_or_null(lent.before(), member),
                     std::string("the state's member \"") + member +
                         "\" is lent to an operation's working copy: read it there")
            << member;
        EXPECT_DEATH((void)find_member(lent.before(), member), "is lent to an operation's working copy") << member;
    }
    for (const char* member : {"operations", "audit", "document", "base_document", "runtime_objects"}) {
        Json state = small_state();
        LentMembers lent(state);
        EXPECT_FALSE(member_or_null(lent.working(), member).is_null()) << member;
        EXPECT_DEATH((void)member_or_null(state, member),
                     std::string("the state's member \"") + member +
                         "\" is lent to an operation's working copy: read it there")
            << member;
        EXPECT_DEATH((void)find_member(std::as_const(state), member), "is lent to an operation's working copy")
            << member;
    }
    // The small members and the gimmick log are the state's own.
    Json state = small_state();
    LentMembers lent(state);
    EXPECT_EQ(member_or_null(state, "variables"), json(R"({"session": {}})"));
    EXPECT_EQ(member_or_null(state, "automation_logs").size(), 1u);
}
#endif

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
            EXPECT_EQ(member_or_null(lent.before(), "document"), before["document"]);
            EXPECT_EQ(member_or_null(lent.before(), "base_document"), before["base_document"]);
            if (commit) {
                // The operation's own record, once nothing can refuse it.
                working["operations"]["p:2"] = json(R"({"ack": {}})");
                ASSERT_TRUE(lent.commit().has_value());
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

// A rule's mistake noted while the operation runs (a read of a member that
// is not there to be read, a write refused) has its commit refused: the
// working copy does not replace the state, which stays as it was.
TEST(LentMembers, ACommitRefusesAnOperationWhoseRuleMadeAMistake) {
    Json state = small_state();
    {
        LentMembers lent(state);
        writable_document(lent.working())["objects"]["o"]["name"] = "新";
        lent.working()["variables"]["session"]["k"] = 1;
        LentMembers::fault("a rule's mistake");
        const auto committed = lent.commit();
        ASSERT_FALSE(committed.has_value());
        EXPECT_EQ(committed.error().code, "internal_error");
        EXPECT_EQ(committed.error().message, "内部エラーのため操作を受け付けませんでした。状態は変わっていません。");
    }
    EXPECT_EQ(compact(state), compact(small_state()));
}

// Before its first write the original of a document is the working copy's
// own member; outside an operation writable_document is the member itself.
TEST(LentMembers, TheOriginalIsTheWorkingMemberUntilItIsWritten) {
    Json state = small_state();
    {
        LentMembers lent(state);
        EXPECT_EQ(&member_or_null(lent.before(), "document"), &member_or_null(lent.working(), "document"));
        writable_document(lent.working())["objects"].erase("o");
        EXPECT_EQ(member_or_null(lent.before(), "document"), small_state()["document"]);
    }
    EXPECT_EQ(compact(state), compact(small_state()));
    writable_document(state)["objects"]["o"]["name"] = "外";
    EXPECT_EQ(state["document"]["objects"]["o"]["name"], "外");
}

// The records that grow with a play and that only the host writes outside
// an operation's rules (the areas' poses, the area events delivered) are
// held like the documents: the working copy holds a marker in their place,
// not a copy, reads them through it, and a write through
// writable_lent_member is put back on a refusal and kept on a commit
// without counting as a write of the world documents. Written another way,
// the operation is refused.
TEST(LentMembers, TheRecordsAPlayGrowsAreHeldNotCopied) {
    Json before = small_state();
    before["area_membership"] = json(R"({"shared": {"poses": {"object:a": {"position": [0, 0, 0]}}}})");
    before["external_events"] = json(R"({"area_event_1": {"ack": {"state_revision": 3}}})");
    for (const char* member : {"area_membership", "external_events"}) {
        for (const bool commit : {false, true}) {
            Json state = before;
            {
                LentMembers lent(state);
                Json& working = lent.working();
                EXPECT_TRUE(working.at(member).is_binary()) << member;
                EXPECT_EQ(member_or_null(working, member), before[member]) << member;
                const auto documents_written = session_detail::world_document_writes();
                session_detail::writable_lent_member(working, member)["added"] = 1;
                EXPECT_EQ(session_detail::world_document_writes(), documents_written) << member;
                EXPECT_EQ(member_or_null(lent.before(), member), before[member]) << member;
                EXPECT_TRUE(lent.check().has_value()) << member;
                if (commit) {
                    ASSERT_TRUE(lent.commit().has_value());
                }
            }
            Json expected = before;
            if (commit) expected[member]["added"] = 1;
            EXPECT_EQ(compact(state), compact(expected)) << member << (commit ? " committed" : " refused");
        }
        Json state = before;
        {
            LentMembers lent(state);
            writable_object_member(lent.working(), member)["added"] = 1;
            EXPECT_FALSE(lent.check().has_value()) << member;
        }
        EXPECT_EQ(compact(state), compact(before)) << member;
    }
}

// The objects' run-time entries are held too, and an operation writes them
// an entry at a time: the entries it leaves alone are neither copied nor
// kept (the working copy reads the very entries the state held), the ones
// it writes are kept as they were before their first write, and a refusal
// puts back exactly those, whichever way they were written; a commit keeps
// every write.
TEST(LentMembers, TheRunTimeEntriesAreKeptAnEntryAtATime) {
    struct Case {
        const char* name;
        std::function<void(Json& working)> write;
        const char* committed;  // the run-time entries after a commit
    };
    const Case cases[] = {
        {"one entry written", [](Json& w) { writable_runtime_object(w, "b1")["sleeping"] = false; },
         R"({"b1": {"sleeping": false, "transform": {"position": [0, 1, 0]}},
             "b2": {"sleeping": true, "transform": {"position": [5, 1, 0]}}})"},
        {"one entry written twice",
         [](Json& w) {
             writable_runtime_object(w, "b1")["transform"]["position"] = json("[1, 1, 0]");
             writable_runtime_object(w, "b1")["transform"]["position"] = json("[2, 1, 0]");
         },
         R"({"b1": {"sleeping": true, "transform": {"position": [2, 1, 0]}},
             "b2": {"sleeping": true, "transform": {"position": [5, 1, 0]}}})"},
        {"an entry made", [](Json& w) { writable_runtime_object(w, "b3")["sleeping"] = false; },
         R"({"b1": {"sleeping": true, "transform": {"position": [0, 1, 0]}},
             "b2": {"sleeping": true, "transform": {"position": [5, 1, 0]}}, "b3": {"sleeping": false}})"},
        {"an entry written, then the whole member",
         [](Json& w) {
             writable_runtime_object(w, "b1")["sleeping"] = false;
             writable_runtime_object(w, "b3")["sleeping"] = false;
             session_detail::writable_lent_member(w, "runtime_objects").erase("b2");
         },
         R"({"b1": {"sleeping": false, "transform": {"position": [0, 1, 0]}}, "b3": {"sleeping": false}})"},
        {"an entry written on a copy of the working copy moved over it",
         [](Json& w) {
             writable_runtime_object(w, "b2")["sleeping"] = false;
             Json attempt = w;
             writable_runtime_object(attempt, "b1")["sleeping"] = false;
             w = std::move(attempt);
         },
         R"({"b1": {"sleeping": false, "transform": {"position": [0, 1, 0]}},
             "b2": {"sleeping": false, "transform": {"position": [5, 1, 0]}}})"},
    };
    const Json before = small_state();
    for (const Case& c : cases) {
        for (const bool commit : {false, true}) {
            Json state = before;
            {
                LentMembers lent(state);
                Json& working = lent.working();
                EXPECT_TRUE(working.at("runtime_objects").is_binary()) << c.name;
                const Json* untouched = find_member(member_or_null(working, "runtime_objects"), "b2");
                c.write(working);
                EXPECT_EQ(member_or_null(lent.before(), "runtime_objects"), before["runtime_objects"]) << c.name;
                EXPECT_EQ(lent.before().runtime_object("b1"), before["runtime_objects"]["b1"]) << c.name;
                EXPECT_TRUE(lent.before().runtime_object("b3").is_null()) << c.name;
                if (std::string_view(c.name) == "one entry written") {
                    EXPECT_EQ(find_member(member_or_null(working, "runtime_objects"), "b2"), untouched);
                }
                ASSERT_TRUE(lent.check().has_value()) << c.name;
                if (commit) {
                    ASSERT_TRUE(lent.commit().has_value());
                }
            }
            Json expected = before;
            if (commit) expected["runtime_objects"] = json(c.committed);
            EXPECT_EQ(compact(state), compact(expected)) << c.name << (commit ? " committed" : " refused");
        }
    }
    // Outside an operation the entry is the state's own, made an object
    // when it is missing or of another kind.
    Json state = json(R"({"runtime_objects": {"b1": 3}})");
    writable_runtime_object(state, "b1")["sleeping"] = true;
    writable_runtime_object(state, "b2")["sleeping"] = false;
    EXPECT_EQ(compact(state), compact(json(R"({"runtime_objects": {"b1": {"sleeping": true},
                                                                   "b2": {"sleeping": false}}})")));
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
        EXPECT_EQ(member_or_null(lent.before(), "document"), small_state()["document"]);
    }
    EXPECT_EQ(compact(state), compact(small_state()));
}

// A rule cannot write a held world document but through writable_document:
// a write into its place meets the marker and throws, which refuse_on_fault
// turns into a refusal; a value put in its place, or its place emptied, is
// refused by check(). The state is then as it was, in every build.
TEST(LentMembers, AWriteOfADocumentNotAskedForIsRefusedAndPutBack) {
    struct Case {
        const char* name;
        std::function<void(Json& working)> write;
    };
    const Case cases[] = {
        {"a member written in place", [](Json& w) { w["document"]["objects"]["o"]["name"] = "黙って"; }},
        {"the document replaced", [](Json& w) { w["document"] = json(R"({"objects": {}})"); }},
        {"the document removed", [](Json& w) { w.erase("document"); }},
        {"the base document replaced", [](Json& w) { w["base_document"] = Json::object(); }},
        {"a member read in place", [](Json& w) { (void)w["document"]["objects"].size(); }},
        {"a run-time entry written in place", [](Json& w) { w["runtime_objects"]["b2"]["sleeping"] = false; }},
        {"the run-time entries replaced",
         [](Json& w) { writable_object_member(w, "runtime_objects")["b2"] = Json::object(); }},
        {"the run-time entries removed", [](Json& w) { w.erase("runtime_objects"); }},
    };
    for (const Case& c : cases) {
        Json state = small_state();
        const auto outcome = refuse_on_fault([&]() -> std::expected<Json, DomainError> {
            LentMembers lent(state);
            writable_document(lent.working())["objects"]["o"]["name"] = "正規";
            writable_runtime_object(lent.working(), "b1")["sleeping"] = false;
            c.write(lent.working());
            if (auto committed = lent.commit(); !committed) return std::unexpected(committed.error());
            return Json::object();
        });
        ASSERT_FALSE(outcome.has_value()) << c.name;
        EXPECT_EQ(outcome.error().code, "internal_error") << c.name;
        EXPECT_EQ(outcome.error().message, "内部エラーのため操作を受け付けませんでした。状態は変わっていません。")
            << c.name;
        EXPECT_EQ(compact(state), compact(small_state())) << c.name;
    }
    // Asked for, the same writes go through.
    Json state = small_state();
    {
        LentMembers lent(state);
        writable_document(lent.working()) = json(R"({"objects": {}})");
        ASSERT_TRUE(lent.check().has_value());
        ASSERT_TRUE(lent.commit().has_value());
    }
    EXPECT_EQ(state["document"], json(R"({"objects": {}})"));
}

// The lease release runs gimmicks on a working copy inside the operation's
// own: the inner one writes a document of its own, which replaces the
// outer one's on the inner commit; a refusal of either puts back what it
// was lent.
TEST(LentMembers, AnOperationInsideAnotherWritesADocumentOfItsOwn) {
    for (const bool inner_commits : {false, true}) {
        for (const bool outer_commits : {false, true}) {
            Json state = small_state();
            {
                LentMembers outer(state);
                {
                    LentMembers inner(outer.working());
                    writable_document(inner.working())["objects"]["o"]["name"] = "内";
                    EXPECT_EQ(member_or_null(member_or_null(outer.working(), "document"), "objects"),
                              small_state()["document"]["objects"]);
                    EXPECT_EQ(member_or_null(inner.before(), "document"), small_state()["document"]);
                    if (inner_commits) {
                        ASSERT_TRUE(inner.commit().has_value());
                    }
                }
                EXPECT_EQ(member_or_null(outer.working(), "document")["objects"]["o"]["name"],
                          inner_commits ? "内" : "元");
                EXPECT_EQ(member_or_null(outer.before(), "document"), small_state()["document"]);
                if (outer_commits) {
                    ASSERT_TRUE(outer.commit().has_value());
                }
            }
            EXPECT_EQ(state["document"]["objects"]["o"]["name"], inner_commits && outer_commits ? "内" : "元")
                << inner_commits << outer_commits;
            EXPECT_EQ(state["base_document"], small_state()["base_document"]);
        }
    }
}

// A manual gimmick's run works on a working copy inside the admitted
// operation's own: the run-time entries it writes are written in the member
// the outer operation holds, an entry at a time, not in a copy of all of
// them (a banner shown copied the mixed world's 500 bodies' entries, and
// every cache of the play compared them all again). A refusal of either
// puts back what it wrote; commits of both keep it; what each read as the
// entries before it is as they were.
TEST(LentMembers, AnOperationInsideAnotherWritesTheRunTimeEntriesOneByOne) {
    for (const bool inner_commits : {false, true}) {
        for (const bool outer_commits : {false, true}) {
            const std::string label = std::string(inner_commits ? "inner committed" : "inner refused") +
                                      (outer_commits ? ", outer committed" : ", outer refused");
            Json state = small_state();
            const Json before = state["runtime_objects"];
            {
                LentMembers outer(state);
                writable_runtime_object(outer.working(), "b2")["sleeping"] = false;
                {
                    LentMembers inner(outer.working());
                    const std::uint64_t writes = runtime_entry_writes();
                    writable_runtime_object(inner.working(), "b1")["transform"]["position"] = json("[9, 9, 9]");
                    writable_runtime_object(inner.working(), "b3")["sleeping"] = true;
                    // Still an entry at a time: the journal names the two.
                    const auto written = runtime_entries_written_since(writes);
                    ASSERT_TRUE(written.has_value()) << label;
                    EXPECT_EQ(*written, (std::vector<std::string>{"b1", "b3"})) << label;
                    EXPECT_EQ(member_or_null(member_or_null(inner.working(), "runtime_objects"), "b1")["transform"]["position"],
                              json("[9, 9, 9]"))
                        << label;
                    EXPECT_EQ(inner.before().runtime_object("b1"), before["b1"]) << label;
                    EXPECT_TRUE(inner.before().runtime_object("b3").is_null()) << label;
                    Json seen_before = before;
                    seen_before["b2"]["sleeping"] = false;
                    EXPECT_EQ(member_or_null(inner.before(), "runtime_objects"), seen_before) << label;
                    if (inner_commits) {
                        ASSERT_TRUE(inner.commit().has_value()) << label;
                    }
                }
                EXPECT_EQ(outer.before().runtime_object("b1"), before["b1"]) << label;
                EXPECT_EQ(member_or_null(outer.before(), "runtime_objects"), before) << label;
                if (outer_commits) {
                    ASSERT_TRUE(outer.commit().has_value()) << label;
                }
            }
            Json expected = before;
            if (outer_commits) {
                expected["b2"]["sleeping"] = false;
                if (inner_commits) {
                    expected["b1"]["transform"]["position"] = json("[9, 9, 9]");
                    expected["b3"] = json(R"({"sleeping": true})");
                }
            }
            EXPECT_EQ(compact(state["runtime_objects"]), compact(expected)) << label;
        }
    }
}

#ifdef NDEBUG
// With assertions off a read of a lent member from the state before the
// operation does not stop the program: it answers the member as the
// working copy holds it (a world document as it was before the
// operation), nothing can be written through it, and the operation is
// refused with an internal error; the state stays as it was. So it goes
// for a member lent and not held read through the view, and for any lent
// member read from the state itself.
TEST(LentMembers, AReadOfALentMemberFromTheStateBeforeIsRefused) {
    struct Case {
        const char* member;
        bool through_view;
    };
    std::vector<Case> cases;
    for (const char* member : kLentNotHeldOfSmallState) cases.push_back({member, true});
    for (const char* member : {"operations", "audit", "document", "base_document", "runtime_objects"}) {
        cases.push_back({member, false});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.member) + (c.through_view ? " through the view" : " from the state"));
        Json state = small_state();
        {
            LentMembers lent(state);
            writable_document(lent.working())["objects"]["o"]["name"] = "新";
            writable_runtime_object(lent.working(), "b1")["sleeping"] = false;
            ASSERT_TRUE(lent.check().has_value());
            const Json& read = c.through_view ? member_or_null(lent.before(), c.member)
                                              : member_or_null(std::as_const(state), c.member);
            EXPECT_EQ(read, small_state()[c.member]);
            // A copy of the state before holds markers of no operation: its
            // lent members read as missing, and the operation is refused.
            Json copy = state;
            EXPECT_EQ(find_member(std::as_const(copy), c.member), nullptr);
            const auto checked = lent.check();
            ASSERT_FALSE(checked.has_value());
            EXPECT_EQ(checked.error().code, "internal_error");
            const auto committed = lent.commit();
            ASSERT_FALSE(committed.has_value());
            EXPECT_EQ(committed.error().code, "internal_error");
        }
        EXPECT_EQ(compact(state), compact(small_state()));
    }
}
#else
// A record written before the operation can no longer be refused could not
// be taken back: builds with assertions stop at such a refusal.
TEST(LentMembersDeathTest, ARecordWrittenBeforeARefusalStops) {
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
