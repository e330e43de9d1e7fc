/*
 * Covers the mapping from action types to capabilities, the collection of capabilities from a
 * whole document, and the gathering and checking of references inside actions. The collection
 * tests compare complete lists, so both a surplus entry and a changed order fail. For reference
 * checks, an empty message stands for an accepted reference.
 */
#include "corvalen/validation/action_rules.h"

#include <string>
#include <vector>

#include "test_support.h"

namespace corvalen::validation {
namespace {

using testing::J;
using testing::message_of;

// The table is written by hand, so a type added to the mapping needs a row here to be covered.
TEST(ActionCapabilities, MapsEveryTypeAndNothingElse) {
    const std::pair<const char*, const char*> known[] = {
        {"state.set", "state.session"},          {"state.increment", "state.session"},
        {"audio.play", "audio.playback"},        {"audio.stop", "audio.playback"},
        {"audio.set_volume", "audio.playback"},  {"effect.play", "effect.playback"},
        {"effect.stop", "effect.playback"},      {"dice.request", "dice.roll"},
        {"object.spawn", "object.lifecycle"},    {"object.despawn", "object.lifecycle"},
        {"object.attach", "object.lifecycle"},   {"object.detach", "object.lifecycle"},
        {"item.reclaim", "object.lifecycle"},    {"animation.play", "animation.playback"},
        {"animation.stop", "animation.playback"}, {"timeline.start", "animation.playback"},
        {"timeline.stop", "animation.playback"}, {"scene.activate", "scene.activate"},
        {"player.teleport", "player.transform"}, {"presentation.show", "ui.presentation"},
        {"presentation.hide", "ui.presentation"}, {"object.set_visible", "object.visibility"},
        {"object.set_physics", "object.physics"}, {"object.set_material", "material.preset"},
        {"object.set_transform", "object.transform"}, {"object.animate_transform", "object.transform"},
        {"object.set_collision", "object.collision"},
    };
    for (const auto& [type, capability] : known) {
        // ASSERT rather than EXPECT, because the next line dereferences the optional and that is
        // undefined when it is empty.
        ASSERT_TRUE(action_capabilities(type).has_value()) << type;
        EXPECT_EQ(*action_capabilities(type), capability) << type;
    }
    // Lookup is exact: a capital letter or a trailing space is enough to make a type unknown.
    for (const char* unknown : {"event.emit", "Audio.play", "audio.play ", "", "lua.execute", "zzz"}) {
        EXPECT_FALSE(action_capabilities(unknown).has_value()) << unknown;
    }
}

// Copies the set in its iteration order, so the expected names below must be listed
// alphabetically.
std::vector<std::string> capabilities_of(const char* document) {
    const auto set = collect_document_capabilities(J(document));
    return {set.begin(), set.end()};
}

using Names = std::vector<std::string>;

TEST(CollectDocumentCapabilities, Cases) {
    // An object needs object.transform even without components, which is why the name recurs in
    // the object cases below.
    EXPECT_EQ(capabilities_of(R"({"objects": {"a": {}}})"), Names{"object.transform"});
    // A null component adds nothing, but an empty object does.
    EXPECT_EQ(capabilities_of(R"({"objects": {"a": {"components": {"audio": null, "physics": {}}}}})"),
              (Names{"object.physics", "object.transform"}));
    // Any non-null value counts, even the number 1. Model adds no capability, so seven components
    // give six names plus object.transform.
    EXPECT_EQ(capabilities_of(R"({"objects": {"a": {"components": {"visibility": 1, "collision": 1, "material": 1,
               "effect": 1, "animation": 1, "audio": 1, "model": 1}}}})"),
              (Names{"animation.playback", "audio.playback", "effect.playback", "material.preset",
                     "object.collision", "object.transform", "object.visibility"}));
    EXPECT_EQ(capabilities_of(R"({"lua_scripts": {}})"), Names{});
    // The script itself brings lua.execute. An action without a capability, such as event.emit,
    // and an entry that is not a string are skipped.
    EXPECT_EQ(capabilities_of(R"({"lua_scripts": {"s": {"allowed_actions": ["audio.play", "event.emit", 3]}}})"),
              (Names{"audio.playback", "lua.execute"}));
    // Entries that are not objects, or whose type is not a string, are skipped without hiding the
    // valid one beside them.
    EXPECT_EQ(capabilities_of(R"({"scene_presets": {"s": {"enter_actions": [{"type": "presentation.show"}, 4,
               {"type": 1}]}}})"),
              Names{"ui.presentation"});
    // The timeline brings animation.playback and its step brings audio.playback, so steps are
    // followed.
    EXPECT_EQ(capabilities_of(R"({"automations": {"a": {"actions": [{"type": "timeline.start", "steps": [
               {"at_ms": 0, "action": {"type": "audio.play"}}]}]}}})"),
              (Names{"animation.playback", "audio.playback"}));
    // Containers of the wrong type count as empty instead of causing an error.
    EXPECT_EQ(capabilities_of(R"({"objects": [1], "lua_scripts": [], "scene_presets": 3, "automations": null})"),
              Names{});
}

TEST(CollectDocumentCapabilities, AFailedTimelineCountsAsItself) {
    Json steps = Json::array();
    // 200 steps exceed the limit of 128, and the count is the one thing wrong with them. The
    // audio.play steps must then add nothing, leaving the capability of timeline.start alone.
    for (int i = 0; i < 200; ++i) steps.push_back(J(R"({"at_ms": 0, "action": {"type": "audio.play"}})"));
    Json document = J(R"({"automations": {"a": {"actions": [{"type": "timeline.start"}]}}})");
    document["automations"]["a"]["actions"][0]["steps"] = steps;
    const auto set = collect_document_capabilities(document);
    EXPECT_EQ(Names(set.begin(), set.end()), Names{"animation.playback"});
}

TEST(CollectActionRefs, FollowsKeyOrderAndKnownKeys) {
    // The js delimiter is needed because the body text contains a parenthesis followed by a quote,
    // which would end a plain raw string.
    const auto refs = collect_action_refs(J(R"js({
        "scene_id": "s1",
        "inner": {"image_asset_id": "img", "asset_ids": ["a1", 2], "cutin_id": "c1"},
        "list": [{"asset_id": "a2"}, {"_asset_id": "a3"}, {"myasset_id": "no"}],
        "body": "![x](asset://pic%201) ![y](https://example.invalid/z.png)",
        "cutin_id": {"scene_id": "hidden"},
        "asset_ids": "not a list"
    })js"));
    // The JSON object sorts its keys, so body comes first and scene_id last although it is written
    // first. The percent escape in the asset link is decoded, and the https link is ignored. An
    // underscore must precede asset_id in a longer key, so _asset_id matches and myasset_id does
    // not. The object under cutin_id is not searched, which keeps hidden out of the list.
    const std::vector<ActionRef> expected = {
        {"assets", "pic 1"}, {"assets", "a1"}, {"cutins", "c1"}, {"assets", "img"},
        {"assets", "a2"},    {"assets", "a3"}, {"scenes", "s1"},
    };
    EXPECT_EQ(refs, expected);
    // A bare string is no reference, even when its text equals a known key.
    EXPECT_TRUE(collect_action_refs(J(R"("scene_id")")).empty());
}

TEST(CheckActionRefs, Cases) {
    const Json document = J(R"({"scene_presets": {"s1": {}, "gone": null}, "cutins": {"c1": {}}})");
    EXPECT_EQ(message_of(check_action_refs("scenes", "s1", document)), "");
    // A key that is present with a null value counts as missing.
    EXPECT_EQ(message_of(check_action_refs("scenes", "gone", document)), "Action参照がありません: scenes");
    // The id exists, but among the cutins, so the lookup must stay within the named group.
    EXPECT_EQ(message_of(check_action_refs("scenes", "c1", document)), "Action参照がありません: scenes");
    EXPECT_EQ(message_of(check_action_refs("cutins", "c1", document)), "");
    EXPECT_EQ(message_of(check_action_refs("cutins", "x", document)), "Action参照がありません: cutins");
    // Asset ids are judged by length, from 1 to 256, and not looked up: this document has no
    // assets and the id still passes.
    EXPECT_EQ(message_of(check_action_refs("assets", std::string(256, 'a'), document)), "");
    EXPECT_EQ(message_of(check_action_refs("assets", std::string(257, 'a'), document)), "素材IDが不正です");
    EXPECT_EQ(message_of(check_action_refs("assets", "", document)), "素材IDが不正です");
    EXPECT_EQ(message_of(check_action_refs("objects", "s1", document)), "未対応の対象能力です");
}

}  // namespace
}  // namespace corvalen::validation
