// A cache's copy of the objects' run-time entries, brought up to the state
// by the entries the journal of writes names: whatever way an entry was
// written, the answer is the full comparison's, and the journal names every
// entry that differs whenever it vouches for them.

#include "corvalen/domain/kept_runtime_entries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "corvalen/domain/lookup.h"
#include "corvalen/domain/objects.h"
#include "json_fixture.h"
#include "lib/member_snapshot.h"
#include "session/lent_members.h"

namespace corvalen::domain::testing {
namespace {

using session_detail::LentMembers;
using session_detail::writable_lent_member;
using session_detail::writable_runtime_object;
using Ids = std::vector<std::string>;

Json bodies_state() {
    return json(R"({"audit": [], "document": {"objects": {}}, "operations": {},
                    "runtime_objects": {"b1": {"sleeping": true, "transform": {"position": [0, 1, 0]}},
                                        "b2": {"sleeping": true, "transform": {"position": [5, 1, 0]}},
                                        "b3": {"sleeping": true, "transform": {"position": [9, 1, 0]}}}})");
}

const Json kMoved = json(R"({"position": [1, 1, 0]})");

// The ids whose entries differ between the two sections, entry by entry.
Ids differing_entries(const Json& before, const Json& after) {
    Ids ids;
    for (const auto& [id, entry] : before.items()) {
        if (!json_identical(entry, member_or_null(after, id))) ids.push_back(id);
    }
    for (const auto& [id, entry] : after.items()) {
        if (find_member(before, id) == nullptr) ids.push_back(id);
    }
    return ids;
}

TEST(KeptRuntimeEntries, EveryKindOfWriteAnswersAsTheFullComparison) {
    struct Case {
        const char* name;
        std::function<void(Json& state)> write;
        std::optional<Ids> moved;  // none: not a change of moving members alone
        bool vouched;              // whether the journal names the entries written
    };
    const Case cases[] = {
        {"an operation's entry write, committed",
         [](Json& state) {
             LentMembers lent(state);
             writable_runtime_object(lent.working(), "b2")["transform"] = kMoved;
             ASSERT_TRUE(lent.commit().has_value());
         },
         Ids{"b2"}, true},
        {"an operation's entry write, refused",
         [](Json& state) {
             LentMembers lent(state);
             writable_runtime_object(lent.working(), "b2")["transform"] = kMoved;
         },
         Ids{}, true},
        {"an operation's entries written, the last one refused by an inner operation",
         [](Json& state) {
             LentMembers lent(state);
             writable_runtime_object(lent.working(), "b1")["velocity"] = json("[0, 1, 0]");
             {
                 LentMembers inner(lent.working());
                 writable_runtime_object(inner.working(), "b3")["transform"] = kMoved;
             }
             ASSERT_TRUE(lent.commit().has_value());
         },
         // An operation inside another writes the entries in the member
         // the outer one holds, one by one, and puts back what it wrote.
         Ids{"b1"}, true},
        {"an operation's whole-member write",
         [](Json& state) {
             LentMembers lent(state);
             writable_lent_member(lent.working(), "runtime_objects")["b3"]["sleeping"] = false;
             ASSERT_TRUE(lent.commit().has_value());
         },
         Ids{"b3"}, false},
        {"an operation's whole member found and written",
         [](Json& state) {
             LentMembers lent(state);
             (*find_member(lent.working(), "runtime_objects"))["b1"]["transform"] = kMoved;
             ASSERT_TRUE(lent.commit().has_value());
         },
         Ids{"b1"}, false},
        {"the host's entry write outside an operation",
         [](Json& state) { writable_runtime_object(state, "b1")["transform"] = kMoved; }, Ids{"b1"}, true},
        {"the host's entry made outside an operation",
         [](Json& state) { writable_runtime_object(state, "b4")["transform"] = kMoved; }, Ids{"b4"}, true},
        {"the host's write of a member that does not place the object",
         [](Json& state) { writable_runtime_object(state, "b2")["parent_id"] = "b1"; }, std::nullopt, true},
        {"the host's whole member found and written",
         [](Json& state) { (*find_member(state, "runtime_objects")).erase("b3"); }, Ids{"b3"}, false},
        {"a member put back whole after a write",
         [](Json& state) {
             constexpr std::array<const char*, 1> kept = {"runtime_objects"};
             MemberSnapshot before(state, kept);
             writable_runtime_object(state, "b2")["transform"] = kMoved;
             (*find_member(state, "runtime_objects"))["b1"]["sleeping"] = false;
             std::move(before).restore(state);
         },
         Ids{}, false},
        {"an entry of another state written",
         [](Json&) {
             Json other = bodies_state();
             writable_runtime_object(other, "b1")["transform"] = kMoved;
         },
         Ids{}, true},
        {"more entries written elsewhere than the journal keeps",
         [](Json& state) {
             Json other = bodies_state();
             for (int i = 0; i < 5000; ++i) writable_runtime_object(other, "b1")["sleeping"] = i % 2 == 0;
             writable_runtime_object(state, "b2")["transform"] = kMoved;
         },
         Ids{"b2"}, false},
        {"the state replaced whole",
         [](Json& state) {
             Json replacement = bodies_state();
             replacement["runtime_objects"]["b3"]["transform"] = kMoved;
             state = replacement;
         },
         Ids{"b3"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json state = bodies_state();
        const Json before = state["runtime_objects"];
        KeptRuntimeEntries kept(member_or_null(state, "runtime_objects"));
        const std::uint64_t writes = session_detail::runtime_entry_writes();
        const void* map = &state["runtime_objects"].get_ref<const Json::object_t&>();
        c.write(state);
        const Json& runtime = member_or_null(state, "runtime_objects");

        const auto written = session_detail::runtime_entries_written_since(writes);
        EXPECT_EQ(written.has_value(), c.vouched);
        // Whenever the journal vouches and the member is the one kept, it
        // names every entry that differs.
        if (written && &runtime.get_ref<const Json::object_t&>() == map) {
            for (const std::string& id : differing_entries(before, runtime)) {
                EXPECT_NE(std::find(written->begin(), written->end(), id), written->end()) << id;
            }
        }

        const auto moved = kept.moved(runtime);
        EXPECT_EQ(moved, moved_runtime_entries(before, runtime));
        EXPECT_EQ(moved, c.moved);
        EXPECT_EQ(kept.changed(runtime), changed_runtime_entries(before, runtime));
        if (!moved) continue;
        // Brought up, the copy is the state's: nothing moved since.
        kept.take(runtime, *moved);
        EXPECT_EQ(kept.moved(runtime), std::optional<Ids>(Ids{}));
        writable_runtime_object(state, "b1")["transform"] = json(R"({"position": [7, 1, 0]})");
        EXPECT_EQ(kept.moved(member_or_null(state, "runtime_objects")), std::optional<Ids>(Ids{"b1"}));
    }
}

#ifndef NDEBUG
// An entry written past the journal stops a build with assertions at the
// cache's next comparison, so that the test that makes the write fails.
TEST(KeptRuntimeEntriesDeathTest, AnEntryWrittenPastTheJournalStops) {
    Json state = bodies_state();
    KeptRuntimeEntries kept(member_or_null(state, "runtime_objects"));
    state["runtime_objects"]["b1"]["transform"] = kMoved;
    EXPECT_DEATH((void)kept.moved(member_or_null(state, "runtime_objects")),
                 "a run-time entry was written without writable_runtime_object");
    EXPECT_DEATH((void)kept.changed(member_or_null(state, "runtime_objects")),
                 "a run-time entry was written without writable_runtime_object");
}
#endif

}  // namespace
}  // namespace corvalen::domain::testing
