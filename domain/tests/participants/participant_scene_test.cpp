/*
 * Checks small read-only rules that answer from the state or their arguments: which scene a
 * participant is in, whether a scene has anyone in it, whether an object is free in a scene,
 * whether a role may be assigned, and what a channel name becomes. The scene rules build on one
 * idea, that a record without a scene_id belongs to the active scene. The tests lean towards odd
 * input, such as values of the wrong type, loops and missing parents.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvalen/domain/participant_scene.h"
#include "json_fixture.h"

namespace corvalen::domain {
namespace {

using testing::json;

using Scene = std::optional<std::string_view>;

TEST(ParticipantSceneId, OwnSceneElseActiveScene) {
    const Json state = json(R"({"active_scene_id": "s1"})");
    EXPECT_EQ(participant_scene_id(state, json("{}")), Scene("s1"));
    // A scene_id that is present but not a string means no scene; only a missing key falls back to
    // the active scene.
    EXPECT_EQ(participant_scene_id(state, json(R"({"scene_id": null})")), std::nullopt);
    EXPECT_EQ(participant_scene_id(state, json(R"({"scene_id": 3})")), std::nullopt);
    EXPECT_EQ(participant_scene_id(state, json(R"({"scene_id": "s2"})")), Scene("s2"));
    // A record that is not an object has no scene_id key either, so it also falls back.
    EXPECT_EQ(participant_scene_id(state, json("[]")), Scene("s1"));
    EXPECT_EQ(participant_scene_id(json(R"({"active_scene_id": 1})"), json("{}")), std::nullopt);

    // null and false both read as no scene, and two participants without a scene count as sharing
    // one.
    EXPECT_TRUE(participants_share_scene(state, json(R"({"scene_id": null})"), json(R"({"scene_id": false})")));
    EXPECT_TRUE(participants_share_scene(state, json("{}"), json(R"({"scene_id": "s1"})")));
    EXPECT_FALSE(participants_share_scene(state, json(R"({"scene_id": null})"), json("{}")));
}

TEST(AnyParticipantInScene, CountsActiveParticipantsConnectedOrNot) {
    // Each participant stands alone in its scene, so an answer points to one reason: a is removed
    // and b banned, which rules them out, while c is merely disconnected and still counts. d has
    // no scene_id and is therefore in s1.
    const Json state = json(R"({"active_scene_id": "s1", "participants": {
        "a": {"scene_id": "s2", "removed": true},
        "b": {"scene_id": "s3", "banned": true},
        "c": {"scene_id": "s4", "connected": false},
        "d": {}, "e": "odd"}})");
    // With no scene asked for, the answer is true even for an empty state.
    EXPECT_TRUE(any_participant_in_scene(json("{}"), std::nullopt));
    EXPECT_FALSE(any_participant_in_scene(state, "s2"));
    EXPECT_FALSE(any_participant_in_scene(state, "s3"));
    EXPECT_TRUE(any_participant_in_scene(state, "s4"));
    EXPECT_TRUE(any_participant_in_scene(state, "s1"));
    EXPECT_FALSE(any_participant_in_scene(json(R"({"participants": []})"), "s1"));
}

TEST(IsFreeSceneObject, ChainRules) {
    // An object is judged with its whole chain of parents. One link that is deleted, an item, or
    // the body of a stowed or missing character makes everything below it unfree. Items are found
    // both by their key and through an object_ids list. c_live's stowed is the string "true",
    // which does not count as stowed.
    const Json state = json(R"({
        "document": {"objects": {
            "root": {"id": "root"},
            "in_s1": {"id": "in_s1", "scene_id": "s1", "parent_id": "root"},
            "child": {"id": "child", "parent_id": "in_s1"},
            "loop_a": {"id": "loop_a", "parent_id": "loop_b"},
            "loop_b": {"id": "loop_b", "parent_id": "loop_a"},
            "item_parent": {"id": "item_parent"},
            "under_item": {"id": "under_item", "parent_id": "item_parent"},
            "listed_parent": {"id": "listed_parent"},
            "under_listed": {"id": "under_listed", "parent_id": "listed_parent"},
            "body": {"id": "body", "components": {"character_entity": {"character_id": "c_stowed"}}},
            "on_body": {"id": "on_body", "parent_id": "body"},
            "ghost_body": {"id": "ghost_body", "components": {"character_entity": {"character_id": "c_gone"}}},
            "live_body": {"id": "live_body", "components": {"character_entity": {"character_id": "c_live"}}},
            "gone": {"id": "gone"},
            "orphan": {"id": "orphan", "parent_id": "missing"}
        }},
        "runtime_objects": {"gone": {"deleted": true}},
        "items": {"item_parent": {}, "i2": {"object_ids": ["listed_parent"]}},
        "characters": {"c_stowed": {"stowed": true}, "c_live": {"stowed": "true"}}})");
    struct Case {
        const char* id;
        Scene scene;
        bool free;
    };
    // root names no scene and is free in any asked for, while child takes s1 from its parent and
    // is not free without a scene. The loop must end with false instead of running on, and a
    // missing parent or an unknown id is false too.
    const std::vector<Case> cases = {
        {"root", std::nullopt, true},        {"root", "s1", true},
        {"in_s1", "s1", true},               {"in_s1", "s2", false},
        {"in_s1", std::nullopt, false},      {"child", "s1", true},
        {"child", std::nullopt, false},      {"loop_a", "s1", false},
        {"under_item", std::nullopt, false}, {"item_parent", std::nullopt, false},
        {"under_listed", std::nullopt, false}, {"body", std::nullopt, false},
        {"on_body", std::nullopt, false},    {"ghost_body", std::nullopt, false},
        {"live_body", std::nullopt, true},   {"gone", std::nullopt, false},
        {"orphan", std::nullopt, false},     {"nothing", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " in " + std::string(c.scene.value_or("(none)")));
        EXPECT_EQ(is_free_scene_object(state, c.id, c.scene), c.free);
    }
}

TEST(CheckRoleAssignment, OwnerOnlyThenKnownRoles) {
    const RoleUpdateContext owner{"p2", RoleCode::Pl, true};
    const RoleUpdateContext other{"p2", RoleCode::Pl, false};
    // The 3 is no valid role either, but the ownership error comes first, so someone who may not
    // assign roles learns nothing about the value.
    EXPECT_EQ(check_role_assignment(other, json("3")).error(),
              (DomainError{"not_authorized", "セッションの所有者だけが役割を管理できます"}));
    EXPECT_EQ(check_role_assignment(owner, json("3")).error(), (DomainError{"invalid_role", "不正な役割です"}));
    EXPECT_EQ(check_role_assignment(owner, json(R"("GM")")).error(), (DomainError{"invalid_role", "不正な役割です"}));
    // Setting the present role succeeds with changed false, which lets the caller skip what a real
    // change brings.
    auto same = check_role_assignment(owner, json(R"("pl")"));
    ASSERT_TRUE(same.has_value());
    EXPECT_FALSE(same->changed);
    auto changed = check_role_assignment(owner, json(R"("spectator")"));
    ASSERT_TRUE(changed.has_value());
    EXPECT_EQ(changed->participant_id, "p2");
    EXPECT_EQ(changed->role, RoleCode::Spectator);
    EXPECT_TRUE(changed->changed);
}

TEST(NormaliseChannelName, TrimsAndLimits) {
    const std::string eighty(80, 'a');
    // 80 characters but 240 bytes in UTF-8, so it passes only if the limit counts characters.
    const std::string kana80 = [] {
        std::string text;
        for (int i = 0; i < 80; ++i) text += "あ";
        return text;
    }();
    struct Case {
        std::string text;
        std::optional<std::string> name;
    };
    // Spaces are trimmed before the length is measured, so 80 letters with a space on both sides
    // pass. The wide space U+3000 and the no-break space U+00A0 are trimmed as well. A tab is not:
    // like the control characters U+007F and U+0085 it refuses the name, even at the end. Text
    // that is not valid UTF-8 is refused too.
    const std::vector<Case> cases = {
        {"  作戦会議  ", "作戦会議"},
        {"\xe3\x80\x80会議\xc2\xa0", "会議"},
        {"   ", std::nullopt},
        {"", std::nullopt},
        {"a\tb", std::nullopt},
        {"ab\t", std::nullopt},
        {"a\xc2\x85", std::nullopt},
        {"a\x7f", std::nullopt},
        {" " + eighty + " ", eighty},
        {eighty + "a", std::nullopt},
        {kana80, kana80},
        {kana80 + "あ", std::nullopt},
        {"bad \xff", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(normalise_channel_name(c.text), c.name);
    }
}

}  // namespace
}  // namespace corvalen::domain
