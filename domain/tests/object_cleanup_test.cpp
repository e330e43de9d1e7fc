/*
 * Checks, on small JSON states, the rules that drop leases and animations, reset a grabbed
 * object's motion, hold soundproof spaces to an open audience and filter cues by run. A test
 * builds a state as text, calls the rule and compares the result as compact text, so an unexpected
 * extra write to the compared part fails it too. The item drop and soundproof rules are mostly run
 * both bare and under a DocumentIndexScope, and must answer alike. The later tests reach into the
 * session layer: one compares the journal of run-time entry writes inside and outside a lent
 * operation, another writes to a document between two reads of the same index.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "corvalen/domain/document_index.h"
#include "corvalen/domain/object_cleanup.h"
#include "json_fixture.h"
#include "rule_doubles.h"
#include "session/lent_members.h"

namespace corvalen::domain {
namespace {

using testing::compact;
using testing::json;
using testing::rule_doubles;

// A lease goes whole once its object_ids array names the object, so l1 is removed although it also
// holds "a". Matching is strict about shape: l4 gives the bare text "b" instead of an array and
// stays, as does n3, whose target is an array instead of text.
TEST(ReleaseObjectLeasesAndAnimations, RemovesWhatNamesTheObject) {
    Json state = json(R"({
        "leases": {
            "l1": {"object_ids": ["a", "b"]},
            "l2": {"object_ids": ["c"]},
            "l3": {"object_ids": [1]},
            "l4": {"object_ids": "b"},
            "l5": {}
        },
        "animations": {
            "n1": {"target_object_id": "b"},
            "n2": {"target_object_id": "c"},
            "n3": {"target_object_id": ["b"]}
        }
    })");
    release_object_leases_and_animations(state, "b");
    EXPECT_EQ(compact(state["leases"]),
              R"({"l2":{"object_ids":["c"]},"l3":{"object_ids":[1]},"l4":{"object_ids":"b"},"l5":{}})");
    EXPECT_EQ(compact(state["animations"]),
              R"({"n2":{"target_object_id":"c"},"n3":{"target_object_id":["b"]}})");

    // An id that nothing names must leave the state as it was. The id "1" is tried because l3
    // holds the number 1: a number must not match the text of the same digits.
    const std::string before = compact(state);
    release_object_leases_and_animations(state, "nobody");
    release_object_leases_and_animations(state, "1");
    EXPECT_EQ(compact(state), before);
}

// The rules below answer alike with the host's document index and without
// it: each test runs both ways.
class Indexed {
public:
    // The trace adds the mode to the message of an assertion that fails while this object lives;
    // the place it reports is this constructor, not the assertion. Without the index scope_ stays
    // empty, so the rules run with no index offered to them. Build one at the top of each loop
    // turn and keep it named, since a temporary would end at once.
    explicit Indexed(bool indexed) : trace_(__FILE__, __LINE__, indexed ? "with the index" : "without the index") {
        if (indexed) scope_.emplace(index_);
    }

private:
    ::testing::ScopedTrace trace_;
    // Declared before scope_ on purpose: members are destroyed in reverse order, so the scope
    // built on this index ends while the index still exists.
    DocumentIndex index_;
    std::optional<DocumentIndexScope> scope_;
};

// What a reset leaves in an entry that held nothing else. It is compared as text, so its members
// stand in alphabetical order and without spaces, the way compact writes them.
constexpr const char* kMotion = R"({"angular_velocity":[0,0,0],"sleeping":false,"velocity":[0,0,0]})";

// The tree below "a" is the one the session sees: a1 by the document, s as a spawned object under
// a1, moved by its override. An override of null takes detached out, although the document still
// puts it under "a". The parent root and the sibling b lie outside and must get no entry at all.
TEST(ClearItemDropState, ResetsTheObjectAndEverythingBelowIt) {
    for (const bool indexed : {false, true}) {
        const Indexed way(indexed);
        Json state = json(R"({
            "document": {"objects": {
                "root": {},
                "a": {"parent_id": "root"},
                "a1": {"parent_id": "a"},
                "b": {"parent_id": "root"},
                "moved": {"parent_id": "elsewhere"},
                "detached": {"parent_id": "a"}
            }},
            "runtime_spawned": {"s": {"parent_id": "a1"}},
            "runtime_objects": {
                "a": {"item_dropping": true, "item_drop_origin": [1, 2, 3], "velocity": [4, 5, 6], "name": "kept"},
                "moved": {"parent_id": "a"},
                "detached": {"parent_id": null}
            }
        })");
        clear_item_drop_state(state, "a");
        const Json& overrides = state["runtime_objects"];
        // The two item_drop members are erased, the velocity [4,5,6] becomes zero and the missing
        // motion members are added, while a member the reset has no concern with, the name,
        // survives.
        EXPECT_EQ(compact(overrides["a"]),
                  R"({"angular_velocity":[0,0,0],"name":"kept","sleeping":false,"velocity":[0,0,0]})");
        EXPECT_EQ(compact(overrides["a1"]), kMotion);
        EXPECT_EQ(compact(overrides["s"]), kMotion);
        EXPECT_EQ(compact(overrides["moved"]),
                  R"({"angular_velocity":[0,0,0],"parent_id":"a","sleeping":false,"velocity":[0,0,0]})");
        // Left exactly as given: the null parent in the override wins over the authored "a", so
        // the walk never reaches this object.
        EXPECT_EQ(compact(overrides["detached"]), R"({"parent_id":null})");
        EXPECT_FALSE(overrides.contains("root"));
        EXPECT_FALSE(overrides.contains("b"));
    }
}

// Whether the object has children at all is read through the session's
// re-parenting: a child only the session gave it counts, one the session
// took away does not.
TEST(ClearItemDropState, ChildrenAsTheSessionParentsThem) {
    for (const bool indexed : {false, true}) {
        const Indexed way(indexed);
        // The crate itself is reset in all the cases; what varies is the one object named by
        // child, whose entry is looked at afterwards.
        struct Case {
            const char* name;
            const char* overrides;
            const char* child;
            bool child_reset;
        };
        const Case cases[] = {
            {"authored child", R"({})", "kid", true},
            {"child given by the session", R"({"kid": {"parent_id": "root"}, "other": {"parent_id": "crate"}})", "other",
             true},
            {"child taken away by the session", R"({"kid": {"parent_id": "root"}})", "kid", false},
            {"child deleted", R"({"kid": {"deleted": true}})", "kid", false},
        };
        for (const Case& c : cases) {
            Json state = json(R"({"document": {"objects": {
                "root": {}, "crate": {"parent_id": "root"}, "other": {"parent_id": "root"}, "kid": {"parent_id": "crate"}
            }}})");
            // Replaces the whole run-time layer, so a case with {} starts with no entry for any
            // object and the reset has to create them.
            state["runtime_objects"] = json(c.overrides);
            clear_item_drop_state(state, "crate");
            EXPECT_EQ(compact(state["runtime_objects"]["crate"]), kMotion) << c.name;
            // The cases themselves put parent_id or deleted into some entries, so finding an entry
            // proves nothing. The "sleeping" member does, as only the reset writes it here.
            const Json& entry = state["runtime_objects"][c.child];
            EXPECT_EQ(entry.is_object() && entry.contains("sleeping"), c.child_reset) << c.name;
            EXPECT_FALSE(state["runtime_objects"].contains("root")) << c.name;
        }
    }
}

// The cup is listed in an item's object_ids, which makes it a barrier for the walk from the table:
// its own entry keeps item_dropping, and the saucer below it gets no entry either. The leg, an
// ordinary child, is reset with the table.
TEST(ClearItemDropState, StopsAtItemObjects) {
    for (const bool indexed : {false, true}) {
        const Indexed way(indexed);
        Json state = json(R"({
            "document": {"objects": {
                "table": {},
                "cup": {"parent_id": "table"},
                "saucer": {"parent_id": "cup"},
                "leg": {"parent_id": "table"}
            }},
            "items": {"item_cup": {"object_ids": ["cup"]}},
            "runtime_objects": {"cup": {"item_dropping": true}}
        })");
        clear_item_drop_state(state, "table");
        EXPECT_EQ(compact(state["runtime_objects"]),
                  std::string(R"({"cup":{"item_dropping":true},"leg":)") + kMotion + R"(,"table":)" + kMotion + "}");

        // Starting at the item object itself is refused in the same way: nothing is written, not
        // even to the saucer under it.
        const std::string before = compact(state);
        clear_item_drop_state(state, "cup");
        EXPECT_EQ(compact(state), before);
    }
}

// A deleted object is treated like an unknown one: no motion is written for it, its child is not
// reached through it, and no entry springs up for an id the document lacks.
TEST(ClearItemDropState, UnknownAndDeletedObjectsChangeNothing) {
    for (const bool indexed : {false, true}) {
        const Indexed way(indexed);
        Json state = json(R"({
            "document": {"objects": {"gone": {}, "child": {"parent_id": "gone"}}},
            "runtime_objects": {"gone": {"deleted": true}}
        })");
        const std::string before = compact(state);
        clear_item_drop_state(state, "gone");
        clear_item_drop_state(state, "unknown");
        EXPECT_EQ(compact(state), before);

        // A state with no runtime_objects member is valid input: the layer is created along with
        // the entry.
        Json fresh = json(R"({"document": {"objects": {"a": {}}}})");
        clear_item_drop_state(fresh, "a");
        EXPECT_EQ(compact(fresh["runtime_objects"]), std::string(R"({"a":)") + kMotion + "}");
    }
}

// A grab on a world of settled bodies resets the crate's entries alone:
// the journal of run-time entry writes names them, so what cached the
// other bodies' entries compares only these again.
TEST(ClearItemDropState, WritesTheEntriesItResetsAlone) {
    for (const bool in_operation : {false, true}) {
        Json state = json(R"({
            "document": {"objects": {"root": {}, "crate": {"parent_id": "root"}, "lid": {"parent_id": "crate"},
                                     "body": {"parent_id": "root"}}},
            "runtime_objects": {"crate": {"item_dropping": true}, "body": {"sleeping": true}}
        })");
        // Taken before the call, as the journal is asked below for what was written after this
        // point. Setting up the state first keeps that out of the answer.
        const std::uint64_t writes = session_detail::runtime_entry_writes();
        if (in_operation) {
            // In this mode the rule writes to the lent working state, and the entries must be
            // named just the same once commit has put them back. The commit has to come before the
            // checks below, which read state itself.
            session_detail::LentMembers lent(state);
            clear_item_drop_state(lent.working(), "crate");
            ASSERT_TRUE(lent.commit().has_value());
        } else {
            clear_item_drop_state(state, "crate");
        }
        const auto written = session_detail::runtime_entries_written_since(writes);
        ASSERT_TRUE(written.has_value()) << in_operation;
        std::vector<std::string> names = *written;
        // The journal may name an entry more than once and in the order of the writes. Only the
        // set of names matters here, so it is sorted and thinned before the comparison.
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"crate", "lid"})) << in_operation;
        EXPECT_EQ(compact(state["runtime_objects"]),
                  std::string(R"({"body":{"sleeping":true},"crate":)") + kMotion + R"(,"lid":)" + kMotion + "}")
            << in_operation;
    }
}

// Builds a hall with a soundproof room in it and an unrelated object seen by the GM only. The
// arguments are JSON text, except that "absent" for the room is a marker compared before parsing:
// the room then has no visibility component, which differs from an audience of null.
Json soundproof_state(const char* acl, const char* room_audience, const char* parent_audience = "null") {
    Json state = json(R"({
        "document": {"objects": {
            "hall": {"id": "hall"},
            "room": {"id": "room", "parent_id": "hall", "components": {"soundproof": {}}},
            "other": {"id": "other", "components": {"visibility": {"audience": {"scope": "gm"}}}}
        }}
    })");
    state["resource_acl"] = json(acl);
    Json& objects = state["document"]["objects"];
    if (std::string(room_audience) != "absent") {
        objects["room"]["components"]["visibility"]["audience"] = json(room_audience);
    }
    objects["hall"]["components"]["visibility"]["audience"] = json(parent_audience);
    return state;
}

// The room and its parent must each be open both in their access entry and in their visibility
// component: an entry with scope "all" does not make up for a component with "gm". Missing and
// null count as open. A participants list is refused, and so is the bare text "all", since the
// scope must sit in an object. The entry for "other" is harmless because it is neither a space nor
// a parent of one.
TEST(CheckSoundproofAudience, SpacesAndTheirParentsMustBeVisibleToAll) {
    for (const bool indexed : {false, true}) {
        const Indexed way(indexed);
        const DomainError refused{"not_authorized", "遮音空間と親の公開範囲は全員にしてください"};
        struct Case {
            const char* acl;
            const char* room_audience;
            const char* parent_audience;
            bool passes;
        };
        const Case cases[] = {
            {"{}", "absent", "null", true},
            {"{}", R"({"scope": "all"})", R"({"scope": "all", "include_gm": true})", true},
            {R"({"object:room": null})", "null", "null", true},
            {R"({"object:room": {"scope": "all"}})", R"({"scope": "gm"})", "null", false},
            {R"({"object:room": {"scope": "gm"}})", "absent", "null", false},
            {R"({"object:hall": {"scope": "owner"}})", "absent", "null", false},
            {"{}", "absent", R"({"scope": "participants", "participant_ids": []})", false},
            {"{}", R"("all")", "null", false},
            {R"({"object:room": "all"})", "absent", "null", false},
            {R"({"object:other": {"scope": "gm"}})", "absent", "null", true},
        };
        for (const auto& c : cases) {
            auto checked = check_soundproof_audience(soundproof_state(c.acl, c.room_audience, c.parent_audience),
                                                     rule_doubles());
            EXPECT_EQ(checked.has_value(), c.passes) << c.acl << " " << c.room_audience << " " << c.parent_audience;
            if (!checked) {
                EXPECT_EQ(checked.error(), refused);
            }
        }
    }
}

TEST(CheckSoundproofAudience, JoinsTheBaseAndTheEffectiveDocument) {
    for (const bool indexed : {false, true}) {
        const Indexed way(indexed);
        // A soundproof space deleted during the session is still held to its
        // access entry; one spawned during the session is checked too.
        Json deleted = soundproof_state(R"({"object:room": {"scope": "gm"}})", "absent");
        // The room's component is open, so the access entry alone causes this refusal.
        deleted["runtime_objects"] = json(R"({"room": {"deleted": true}})");
        EXPECT_FALSE(check_soundproof_audience(deleted, rule_doubles()).has_value());

        Json spawned = soundproof_state("{}", "absent");
        // The booth has no parent and the authored room is open, so only the booth's own audience
        // can fail the check.
        spawned["runtime_spawned"] =
            json(R"({"booth": {"id": "booth", "components": {"soundproof": {}, "visibility": {"audience": {"scope": "gm"}}}}})");
        EXPECT_FALSE(check_soundproof_audience(spawned, rule_doubles()).has_value());

        Json overridden = soundproof_state("{}", "absent");
        // An override's components take the place of the record's whole, so soundproof is repeated
        // here beside the narrowed audience.
        overridden["runtime_objects"] =
            json(R"({"room": {"components": {"soundproof": {}, "visibility": {"audience": {"scope": "owner"}}}}})");
        EXPECT_FALSE(check_soundproof_audience(overridden, rule_doubles()).has_value());

        // Hung by the session under an object only the GM sees.
        Json reparented = soundproof_state("{}", "absent");
        reparented["runtime_objects"] = json(R"({"room": {"parent_id": "other"}})");
        EXPECT_FALSE(check_soundproof_audience(reparented, rule_doubles()).has_value());
        // A spawned object under the space is no space of its own.
        Json below = soundproof_state("{}", "absent");
        below["runtime_spawned"] = json(R"({"cup": {"id": "cup", "parent_id": "room",
            "components": {"visibility": {"audience": {"scope": "gm"}}}}})");
        EXPECT_TRUE(check_soundproof_audience(below, rule_doubles()).has_value());
    }
}

// The host's index follows the document: one written since, or another
// state's, is read afresh.
TEST(DocumentIndex, FollowsADocumentWrittenOrAnotherState) {
    // The index is used through the scope by the rules and directly by the last checks. The first
    // passing check reads state through it, so a stale answer would show as a pass after the hall
    // is narrowed.
    DocumentIndex index;
    const DocumentIndexScope scope(index);
    Json state = soundproof_state("{}", "absent");
    ASSERT_TRUE(check_soundproof_audience(state, rule_doubles()).has_value());
    session_detail::writable_document(state)["objects"]["hall"]["components"]["visibility"]["audience"] =
        json(R"({"scope": "gm"})");
    EXPECT_FALSE(check_soundproof_audience(state, rule_doubles()).has_value());

    // A second state under the same scope: the lid must be found as the crate's child although the
    // index last served another document. Erasing its parent_id then has to empty the list again.
    Json other = json(R"({"document": {"objects": {"crate": {}, "lid": {"parent_id": "crate"}}}})");
    clear_item_drop_state(other, "crate");
    EXPECT_EQ(compact(other["runtime_objects"]["lid"]), kMotion);
    EXPECT_EQ(index.children_of(other, "crate"), std::vector<std::string>{"lid"});
    session_detail::writable_document(other)["objects"]["lid"].erase("parent_id");
    EXPECT_TRUE(index.children_of(other, "crate").empty());
}

// Without a run, the effect's cues that carry a text run_id are dropped, and the number 5 counts
// as no run, so that cue stays. With run "R" only the cue naming "R" stays, and both the cue
// without a run and the one with 5 go. Cues of another effect, with a numeric id or with an effect
// that is no object are not the given effect's and are kept in either case.
TEST(KeepCueForEffectRun, ThinsOnlyTheGivenEffectToTheGivenRun) {
    const Json cues = json(R"([
        {"effect": {"id": "E"}},
        {"effect": {"id": "E"}, "run_id": "R"},
        {"effect": {"id": "E"}, "run_id": "S"},
        {"effect": {"id": "E"}, "run_id": 5},
        {"effect": {"id": "F"}, "run_id": "R"},
        {"effect": {"id": 1}},
        {"effect": "E"}
    ])");
    struct Case {
        std::optional<std::string_view> run;
        std::vector<bool> kept;
    };
    const Case cases[] = {
        {std::nullopt, {true, false, false, true, true, true, true}},
        {"R", {false, true, false, false, true, true, true}},
    };
    for (const auto& c : cases) {
        for (std::size_t i = 0; i < cues.size(); ++i) {
            EXPECT_EQ(keep_cue_for_effect_run("E", c.run, cues[i]), c.kept[i])
                << "cue " << i << " run " << c.run.value_or("none");
        }
    }
}

}  // namespace
}  // namespace corvalen::domain
