/*
 * Checks how an action is read from JSON: a tag picks the kind of record, and the rest of the
 * input is read as that record. A tag may be a name or, on the buffered path alone, an index; many
 * inputs are run on the buffered and the direct path to pin where they agree. Timelines hold steps
 * that hold actions again, so reading recurses, and the nesting tests check the bound on that.
 * Scene-enter actions are a narrower kind with one tag, and lists of actions and steps close the
 * set.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "codec/test_support.h"
#include "corvalen/protocol/action.h"

namespace corvalen::protocol {
namespace {

using testing::outcome;
using testing::parse;

// Both pointers are borrowed, so a string built at run time must outlive the table that refers to
// it.
struct Case {
    const char* json;
    const char* outcome;
};

// The names stand in index order, from object.set_transform at 0 to timeline.stop at 27. The error
// text lists them in this order, so adding or moving a tag changes the message as well as the
// indices.
constexpr const char* kAllTags =
    "one of `object.set_transform`, `object.animate_transform`, `object.set_visible`, `object.set_collision`, "
    "`object.set_physics`, `object.set_material`, `object.spawn`, `object.despawn`, `object.attach`, "
    "`object.detach`, `item.reclaim`, `player.teleport`, `state.set`, `state.increment`, `audio.play`, "
    "`audio.stop`, `audio.set_volume`, `scene.activate`, `effect.play`, `effect.stop`, `animation.play`, "
    "`animation.stop`, `presentation.show`, `presentation.hide`, `dice.request`, `event.emit`, `timeline.start`, "
    "`timeline.stop`";

// Reads on the buffered path, where a tag may also be an index.
std::string buffered(const char* text) {
    const Json v = parse(text);
    return outcome(read_action(InputValue::buffered(v)));
}
// Reads the parsed value on the direct path, which takes a tag by name and refuses a number.
std::string direct(const char* text) { return outcome(read_action_value(parse(text))); }

// The parsed value is gone once this returns, so the action handed back has to own what it holds.
ReadResult<Action> read_buffered(const std::string& text) {
    const Json v = parse(text);
    return read_action(InputValue::buffered(v));
}

constexpr const char* kIdentity = R"({"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]})";

TEST(Action, EveryTagSelectsItsRecord) {
    // One row per tag, giving members that are enough for its record to read. Several tags share a
    // record, so the 28 rows use 20 payload kinds, 0 to 19: effect.stop, animation.stop,
    // presentation.hide and timeline.stop all expect 15.
    struct Row {
        std::string members;
        ActionType type;
        // The place of the record among the alternatives of the payload variant. Reordering those
        // alternatives changes these numbers.
        std::size_t payload_index;
    };
    const std::string t = std::string(R"("target_object_id": "o", "transform": )") + kIdentity;
    const Row rows[] = {
        {t, ActionType::ObjectSetTransform, 0},
        {t, ActionType::ObjectAnimateTransform, 0},
        {R"("target_object_id": "o", "visible": true)", ActionType::ObjectSetVisible, 1},
        {R"("target_object_id": "o", "collision": {})", ActionType::ObjectSetCollision, 2},
        {R"("target_object_id": "o", "physics": {})", ActionType::ObjectSetPhysics, 3},
        {R"("target_object_id": "o", "material": {})", ActionType::ObjectSetMaterial, 4},
        {R"("template_object_id": "t")", ActionType::ObjectSpawn, 5},
        {R"("target_object_id": "o")", ActionType::ObjectDespawn, 6},
        {R"("target_object_id": "o", "parent_id": "p")", ActionType::ObjectAttach, 7},
        {R"("target_object_id": "o")", ActionType::ObjectDetach, 6},
        {R"("target_object_id": "o")", ActionType::ItemReclaim, 6},
        {R"("position": [0, 0, 0])", ActionType::PlayerTeleport, 8},
        {R"("scope": "session", "key": "k", "value": 1)", ActionType::StateSet, 9},
        {R"("scope": "scene", "key": "k", "value": 1)", ActionType::StateIncrement, 9},
        {R"("asset_id": "a")", ActionType::AudioPlay, 10},
        {R"("channel": "bgm1")", ActionType::AudioStop, 11},
        {R"("volume": 0.5)", ActionType::AudioSetVolume, 12},
        {R"("scene_id": "s")", ActionType::SceneActivate, 13},
        {R"("id": "e")", ActionType::EffectPlay, 14},
        {R"("id": "e")", ActionType::EffectStop, 15},
        {R"("clip": "wave")", ActionType::AnimationPlay, 14},
        {R"("id": "e")", ActionType::AnimationStop, 15},
        {R"("cutin_id": "c")", ActionType::PresentationShow, 16},
        {R"("id": "p")", ActionType::PresentationHide, 15},
        {R"("command": "2d6")", ActionType::DiceRequest, 17},
        {R"("event": {"type": "manual.triggered"})", ActionType::EventEmit, 18},
        {R"("steps": [])", ActionType::TimelineStart, 19},
        {R"("id": "t")", ActionType::TimelineStop, 15},
    };
    // Checked at compile time: a tag added to kActionTags without a row here stops the build.
    static_assert(std::size(rows) == kActionTags.size());
    for (const Row& row : rows) {
        // The name is looked up from the enum value, so a row states its type once, and the check
        // on the type below closes the circle from enum to name and back.
        const std::string tag(action_tag(row.type));
        const std::string text = R"({"type": ")" + tag + R"(", )" + row.members + "}";
        // By text on both paths, by index on the buffered path only.
        auto by_text = read_action_value(parse(text));
        ASSERT_TRUE(by_text) << text << ": " << by_text.error().message;
        EXPECT_EQ(by_text->type, row.type) << text;
        EXPECT_EQ(by_text->payload.index(), row.payload_index) << text;
        // The same members again, with the enum's number as the tag: player.teleport becomes
        // "type": 11. This holds the enum values equal to the indices the reader accepts.
        const std::string by_index_text =
            R"({"type": )" + std::to_string(static_cast<int>(row.type)) + ", " + row.members + "}";
        auto by_index = read_buffered(by_index_text);
        ASSERT_TRUE(by_index) << by_index_text;
        // Equality covers type and payload, so the index has to lead to the very same action as
        // the name.
        EXPECT_EQ(*by_index, *by_text) << by_index_text;
    }
}

TEST(Action, TagErrors) {
    // These two must be named variables: the table keeps c_str() pointers into them, and a
    // temporary would be gone before the loop reads it.
    const std::string unknown_bogus = std::string("unknown variant `bogus`, expected ") + kAllTags;
    const std::string unknown_case = std::string("unknown variant `Object.Set_Visible`, expected ") + kAllTags;
    // The tag is judged before the payload: the first row also has a number for target_object_id,
    // yet the unknown tag is what gets reported. 28 is one past the last index, so it fails by
    // value, while -1 and 1.0 fail by type. An empty array lacks its tag, but a bare string or
    // number cannot be an action at all.
    const Case cases[] = {
        {R"({"target_object_id": 5, "type": "bogus"})", unknown_bogus.c_str()},
        {R"({"type": "Object.Set_Visible", "target_object_id": "door", "visible": true})", unknown_case.c_str()},
        {R"({"type": 28, "id": "x"})", "invalid value: integer `28`, expected variant index 0 <= i < 28"},
        {R"({"type": -1})", "invalid type: integer `-1`, expected variant identifier"},
        {R"({"type": 1.0})", "invalid type: floating point `1.0`, expected variant identifier"},
        {R"({"type": null})", "invalid type: null, expected variant identifier"},
        {R"({"type": ["effect.stop"]})", "invalid type: sequence, expected variant identifier"},
        {R"({"type": {"effect.stop": null}})", "invalid type: map, expected variant identifier"},
        {R"({})", "missing field `type`"},
        {R"({"id": "e1"})", "missing field `type`"},
        {R"([])", "missing field `type`"},
        {R"(null)", "invalid type: null, expected internally tagged enum Action"},
        {R"("audio.play")", "invalid type: string \"audio.play\", expected internally tagged enum Action"},
        {R"(3)", "invalid type: integer `3`, expected internally tagged enum Action"},
        {R"(true)", "invalid type: boolean `true`, expected internally tagged enum Action"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(buffered(c.json), c.outcome) << c.json;
        // Only integer tags read differently on the direct path.
        if (std::string(c.json).find(R"("type": 28)") == std::string::npos) {
            EXPECT_EQ(direct(c.json), c.outcome) << c.json;
        }
    }
    // On the direct path the kind of tag decides before its range. 19 and 11 are good indices and
    // are refused in the same words as 28, and the last check reads one of the same texts on the
    // buffered path.
    EXPECT_EQ(direct(R"({"type": 28, "id": "x"})"), "invalid type: integer `28`, expected variant identifier");
    EXPECT_EQ(direct(R"({"type": 19, "id": "x"})"), "invalid type: integer `19`, expected variant identifier");
    EXPECT_EQ(direct(R"({"type": 11, "position": [0, 0, 0]})"),
              "invalid type: integer `11`, expected variant identifier");
    EXPECT_EQ(buffered(R"({"type": 11, "position": [0, 0, 0]})"), "ok");
}

TEST(Action, PayloadErrorsPassThroughUnchanged) {
    // In the array form the tag is taken off before the record counts its elements:
    // ["effect.stop", "a", "b"] is reported as length 2, not 3, and ["object.set_visible"] as
    // length 0.
    const Case cases[] = {
        {R"({"type": "object.spawn"})", "missing field `template_object_id`"},
        {R"(["object.set_visible"])", "invalid length 0, expected struct ObjectVisibility with 2 elements"},
        {R"(["effect.stop"])", "invalid length 0, expected struct IdRef with 1 element"},
        {R"(["effect.stop", "a", "b"])", "invalid length 2, expected 1 element in sequence"},
        {R"({"type": "state.set", "scope": "world", "key": "k", "value": 1})",
         "unknown variant `world`, expected `session` or `scene`"},
        {R"({"type": "state.set", "scope": "session", "key": "k", "value": null})",
         "data did not match any variant of untagged enum Scalar"},
        {R"({"type": "event.emit", "event": null})", "invalid type: null, expected struct AutomationEvent"},
        {R"({"type": "timeline.start"})", "missing field `steps`"},
        {R"({"type": "presentation.show", "duration_ms": -1})", "invalid value: integer `-1`, expected u64"},
        // The payload of an action read directly is still read buffered.
        {R"(["player.teleport", [0, 0, 0, 0]])", "invalid length 4, expected 3 elements in sequence"},
    };
    // The tags here are names, so both paths must give the same message for a row.
    for (const auto& c : cases) {
        EXPECT_EQ(buffered(c.json), c.outcome) << c.json;
        EXPECT_EQ(direct(c.json), c.outcome) << c.json;
    }
}

TEST(Action, ObjectAndArrayFormsAgree) {
    // The second text has its tag last: the reader must find it wherever it stands, although the
    // members before it cannot be understood until the tag is known. In the array form the tag has
    // to come first.
    auto a = read_action_value(parse(R"({"type": "object.set_visible", "target_object_id": "door", "visible": true})"));
    auto b = read_action_value(parse(R"({"visible": true, "target_object_id": "door", "type": "object.set_visible"})"));
    auto c = read_action_value(parse(R"(["object.set_visible", "door", true])"));
    // All three are dereferenced below, so the test stops here if one of them failed.
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(*a, *c);
    // std::get throws if the payload holds another alternative, so this checks the kind of record
    // as well as its content.
    EXPECT_EQ(std::get<ObjectVisibility>(a->payload), (ObjectVisibility{"door", true}));

    auto spawn = read_action_value(parse(R"({"type": "object.spawn", "template_object_id": "t"})"));
    ASSERT_TRUE(spawn);
    EXPECT_EQ(std::get<ObjectSpawn>(spawn->payload), (ObjectSpawn{"t", std::nullopt, std::nullopt}));

    // What follows the tag is the record's own array, cut short after the position; the fields
    // left off stay empty.
    auto teleport = read_action_value(parse(R"(["player.teleport", [0, 1, 2]])"));
    ASSERT_TRUE(teleport);
    const auto& tp = std::get<ActionTeleport>(teleport->payload);
    EXPECT_EQ(tp.position, (std::array<double, 3>{0.0, 1.0, 2.0}));
    EXPECT_EQ(tp.participant_id, std::nullopt);

    // An unknown member goes on to the record reader, which skips it.
    auto extra = read_action_value(parse(R"({"type": "effect.stop", "id": "e1", "note": 1})"));
    ASSERT_TRUE(extra);
    EXPECT_EQ(std::get<IdRef>(extra->payload).id, "e1");
}

TEST(Action, SharedRecordsDifferOnlyByTag) {
    // The two payloads are equal, and only the type tells setting from incrementing. Code that
    // handles a payload must therefore look at the type too.
    auto set = read_action_value(parse(R"({"type": "state.set", "scope": "session", "key": "k", "value": "5"})"));
    auto inc = read_action_value(parse(R"({"type": "state.increment", "scope": "session", "key": "k", "value": "5"})"));
    ASSERT_TRUE(set && inc);
    EXPECT_EQ(set->type, ActionType::StateSet);
    EXPECT_EQ(inc->type, ActionType::StateIncrement);
    EXPECT_EQ(set->payload, inc->payload);
    EXPECT_NE(*set, *inc);
    // A quoted 5 stays a string; it is not turned into a number, even for an increment.
    EXPECT_EQ(std::get<StateSet>(set->payload).value, Scalar(std::string("5")));

    // Three tags lead to one record type, and the tag read back from the action must still be the
    // one that was given.
    for (const char* tag : {"object.despawn", "object.detach", "item.reclaim"}) {
        auto r = read_action_value(parse(std::string(R"({"type": ")") + tag + R"(", "target_object_id": "o"})"));
        ASSERT_TRUE(r) << tag;
        EXPECT_EQ(action_tag(r->type), tag);
        EXPECT_EQ(std::get<ObjectTarget>(r->payload).target_object_id, "o");
    }
}

TEST(ActionTags, Readers) {
    // Names are matched whole and nothing is trimmed: one trailing space makes the tag unknown,
    // and the message shows it with the space.
    EXPECT_EQ(identify_action_tag("timeline.stop"), ActionType::TimelineStop);
    EXPECT_EQ(outcome(identify_action_tag("timeline.stop ")),
              std::string("unknown variant `timeline.stop `, expected ") + kAllTags);
    // The byte version takes input that may not be valid UTF-8. A bad byte still ends as an
    // unknown variant, with the replacement character in its place so that the message itself is
    // valid text.
    EXPECT_EQ(identify_action_tag_bytes("dice.request"), ActionType::DiceRequest);
    EXPECT_EQ(outcome(identify_action_tag_bytes("bad\xff")),
              std::string("unknown variant `bad\xEF\xBF\xBD`, expected ") + kAllTags);
    // Both ends of the range and the first value beyond it.
    EXPECT_EQ(identify_action_index(0), ActionType::ObjectSetTransform);
    EXPECT_EQ(identify_action_index(27), ActionType::TimelineStop);
    EXPECT_EQ(outcome(identify_action_index(28)), "invalid value: integer `28`, expected variant index 0 <= i < 28");

    // The same value is read on both paths: 11 is a teleport when buffered and a wrong type when
    // direct.
    const Json eleven(11u);
    EXPECT_EQ(read_action_tag(InputValue::buffered(eleven)), ActionType::PlayerTeleport);
    EXPECT_EQ(outcome(read_action_tag_value(eleven)), "invalid type: integer `11`, expected variant identifier");
    EXPECT_EQ(read_action_tag_value(Json("event.emit")), ActionType::EventEmit);
    EXPECT_EQ(outcome(read_action_tag(InputValue::buffered(Json(true)))),
              "invalid type: boolean `true`, expected variant identifier");

    // Indices belong to their own list of tags. Here 0 is presentation.show, which is 22 among the
    // full set of actions, and 1 is already out of range.
    EXPECT_EQ(read_scene_enter_action_tag(InputValue::buffered(Json(0u))), SceneEnterActionType::PresentationShow);
    EXPECT_EQ(outcome(read_scene_enter_action_tag(InputValue::buffered(Json(1u)))),
              "invalid value: integer `1`, expected variant index 0 <= i < 1");
    // 0xC3 opens a two-byte character that never ends, so one replacement character stands for it.
    // With a single tag to offer, the message names it without "one of".
    EXPECT_EQ(outcome(identify_scene_enter_action_tag_bytes("presentation.hide\xc3")),
              "unknown variant `presentation.hide\xEF\xBF\xBD`, expected `presentation.show`");
}

TEST(SceneEnterAction, OnlyPresentationShow) {
    // presentation.hide is a good tag for an ordinary action but not here. The index message gives
    // the range 0 <= i < 1 for the same reason, and the last row names this enum and not Action.
    const Case cases[] = {
        {R"({"type": "presentation.hide", "id": "p"})",
         "unknown variant `presentation.hide`, expected `presentation.show`"},
        {R"({"type": 1})", "invalid value: integer `1`, expected variant index 0 <= i < 1"},
        {R"({"type": "presentation.show", "volume": "loud"})", "invalid type: string \"loud\", expected f64"},
        {R"([])", "missing field `type`"},
        {R"("presentation.show")",
         "invalid type: string \"presentation.show\", expected internally tagged enum SceneEnterAction"},
    };
    for (const auto& c : cases) {
        const Json v = parse(c.json);
        EXPECT_EQ(outcome(read_scene_enter_action(InputValue::buffered(v))), c.outcome) << c.json;
    }
    // The direct path refuses indices here as well, even the one that is in range.
    EXPECT_EQ(outcome(read_scene_enter_action_value(parse(R"({"type": 0})"))),
              "invalid type: integer `0`, expected variant identifier");

    const Json v = parse(R"({"type": "presentation.show", "cutin_id": "c1", "title": "開幕"})");
    auto r = read_scene_enter_action(InputValue::buffered(v));
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_TRUE(r->presentation);
    EXPECT_EQ(r->presentation->cutin_id, "c1");
    EXPECT_EQ(r->presentation->title, "開幕");
    // After the tag 0 come id, cutin_id, text and title, so the nulls skip the first and the
    // third. The parsed value is a temporary that ends with this statement, while the result is
    // compared after it.
    auto by_index = read_scene_enter_action(InputValue::buffered(parse(R"([0, null, "c1", null, "開幕"])")));
    ASSERT_TRUE(by_index);
    EXPECT_EQ(*by_index, *r);

    // Copies are deep: changing one leaves the other as read.
    SceneEnterAction copy = *r;
    copy.presentation->title = "x";
    EXPECT_EQ(r->presentation->title, "開幕");
    EXPECT_NE(copy, *r);
}

TEST(TimelineStart, Steps) {
    // A step has a required time and action and an optional flag. Its fields are missed in
    // declared order: {} lacks both and reports at_ms. A faulty step fails the whole timeline with
    // that step's own message, which does not say where the step stood.
    const Case cases[] = {
        {R"({"id": "timeline.transition"})", "missing field `steps`"},
        {R"({"steps": null})", "invalid type: null, expected a sequence"},
        {R"({"steps": {}})", "invalid type: map, expected a sequence"},
        {R"([])", "invalid length 0, expected struct TimelineStart with 5 elements"},
        {R"([[], null, null, null, null, 6])", "invalid length 6, expected 5 elements in sequence"},
        {R"({"steps": [{"at_ms": 0}]})", "missing field `action`"},
        {R"({"steps": [{"action": {"type": "timeline.stop", "id": "t"}}]})", "missing field `at_ms`"},
        {R"({"steps": [{}]})", "missing field `at_ms`"},
        {R"({"steps": [[]]})", "invalid length 0, expected struct TimelineStep with 3 elements"},
        {R"({"steps": [[0]]})", "invalid length 1, expected struct TimelineStep with 3 elements"},
        {R"({"steps": [[0, ["effect.stop", "e"], true, 4]]})", "invalid length 4, expected 3 elements in sequence"},
        {R"({"steps": [{"at_ms": 10, "action": ["effect.stop", "e"], "sync_with_previous_effect": "yes"}]})",
         "invalid type: string \"yes\", expected a boolean"},
        {R"({"steps": [{"at_ms": 1.5, "action": ["effect.stop", "e"]}]})",
         "invalid type: floating point `1.5`, expected u64"},
        {R"({"steps": [{"at_ms": -1, "action": ["effect.stop", "e"]}]})", "invalid value: integer `-1`, expected u64"},
        {R"({"steps": [{"at_ms": 0, "action": {"type": "effect.stopp"}}]})",
         "unknown variant `effect.stopp`, expected one of `object.set_transform`, `object.animate_transform`, "
         "`object.set_visible`, `object.set_collision`, `object.set_physics`, `object.set_material`, "
         "`object.spawn`, `object.despawn`, `object.attach`, `object.detach`, `item.reclaim`, `player.teleport`, "
         "`state.set`, `state.increment`, `audio.play`, `audio.stop`, `audio.set_volume`, `scene.activate`, "
         "`effect.play`, `effect.stop`, `animation.play`, `animation.stop`, `presentation.show`, "
         "`presentation.hide`, `dice.request`, `event.emit`, `timeline.start`, `timeline.stop`"},
        // Three steps, the second faulty: its error alone.
        {R"({"steps": [[0, ["effect.stop", "a"]], {"at_ms": 5}, [1, ["effect.stop", 7]]]})", "missing field `action`"},
        {R"({"steps": [], "audience": {"scope": "everyone"}})",
         "unknown variant `everyone`, expected one of `all`, `gm`, `owner`, `participants`, `everyone_except`"},
    };
    for (const auto& c : cases) {
        const Json v = parse(c.json);
        EXPECT_EQ(outcome(read_timeline_start(InputValue::buffered(v))), c.outcome) << c.json;
    }

    // The steps must be present but may be empty, and the result then equals a default timeline.
    const Json empty = parse(R"({"steps": []})");
    auto none = read_timeline_start(InputValue::buffered(empty));
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, TimelineStart{});
}

TEST(TimelineStart, StepsKeepOrderAndFlags) {
    // The last step goes back to time 0 and two steps share 1600: steps are kept in the order
    // given, not sorted by time. They mix the object and array forms, and the last one holds a
    // timeline of its own.
    const Json v = parse(R"({"id": "timeline.transition", "name": "転換", "scene_id": "s0", "steps": [
        {"at_ms": 0, "action": {"type": "effect.play", "asset_id": "fx.fade"}},
        {"at_ms": 1600, "sync_with_previous_effect": true, "action": {"type": "scene.activate", "scene_id": "s2"}},
        {"at_ms": 1600, "sync_with_previous_effect": null, "action": {"type": "effect.play", "asset_id": "fx.in"}},
        [86400001, {"type": "timeline.stop", "id": "t"}],
        {"at_ms": 0, "action": {"type": "timeline.start", "steps": [[0, ["timeline.stop", "inner"]]]}}]})");
    auto r = read_timeline_start(InputValue::buffered(v));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->id, "timeline.transition");
    EXPECT_EQ(r->name, "転換");
    ASSERT_EQ(r->steps.size(), 5u);
    EXPECT_EQ(r->steps[0].at_ms, 0u);
    EXPECT_EQ(r->steps[0].action.type, ActionType::EffectPlay);
    // A flag left out stays empty rather than false, and the null in the third step reads the same
    // way, so the reader leaves the meaning of absence to its caller.
    EXPECT_EQ(r->steps[0].sync_with_previous_effect, std::nullopt);
    EXPECT_EQ(r->steps[1].at_ms, 1600u);
    EXPECT_EQ(r->steps[1].sync_with_previous_effect, true);
    EXPECT_EQ(r->steps[1].action.type, ActionType::SceneActivate);
    EXPECT_EQ(r->steps[2].sync_with_previous_effect, std::nullopt);
    EXPECT_EQ(std::get<Performance>(r->steps[2].action.payload).asset_id, "fx.in");
    // No upper bound on times, and nested timelines are read.
    EXPECT_EQ(r->steps[3].at_ms, 86400001u);
    // The inner timeline is read as a full record with steps of its own. The size is checked
    // before its first step is touched.
    const auto& nested = std::get<TimelineStart>(r->steps[4].action.payload);
    ASSERT_EQ(nested.steps.size(), 1u);
    EXPECT_EQ(std::get<IdRef>(nested.steps[0].action.payload).id, "inner");

    // Timeline steps accept integer tags: they are read buffered.
    const Json by_index = parse(R"({"steps": [[0, [27, "t"]]]})");
    auto bi = read_timeline_start(InputValue::buffered(by_index));
    ASSERT_TRUE(bi);
    EXPECT_EQ(bi->steps[0].action.type, ActionType::TimelineStop);
}

// ---- Nesting ----

std::string nested_text(std::size_t actions) {
    // Starts from the innermost action and wraps outwards, so the count includes it: 1 gives the
    // bare timeline.stop, and 3 gives two timelines around it. A wrap adds three JSON levels, for
    // the action, its array of steps and the step, so two actions make four levels.
    std::string text = R"({"type": "timeline.stop", "id": "t"})";
    for (std::size_t i = 1; i < actions; ++i) {
        text = R"({"type": "timeline.start", "steps": [{"at_ms": 0, "action": )" + text + "}]}";
    }
    return text;
}

// Builds the same shape as nested_text without going through the parser, which has a depth limit
// of its own and could not deliver values deeper than that.
Json nested_value(std::size_t actions) {
    Json inner = Json::object();
    inner["type"] = "timeline.stop";
    inner["id"] = "t";
    for (std::size_t i = 1; i < actions; ++i) {
        Json step = Json::object();
        step["at_ms"] = 0u;
        // Moved, not copied: a copy would duplicate the whole tree at each wrap, which adds up for
        // thousands of levels. The emptied variable is filled again at the end of the round.
        step["action"] = std::move(inner);
        Json steps = Json::array();
        steps.push_back(std::move(step));
        Json outer = Json::object();
        outer["type"] = "timeline.start";
        outer["steps"] = std::move(steps);
        inner = std::move(outer);
    }
    return inner;
}

// Counts as the two builders do, with the innermost action as one. It follows the first step of
// each timeline in a loop and not by recursion; a timeline without steps would make at() throw.
std::size_t nesting_of(const Action& action) {
    std::size_t depth = 1;
    const Action* a = &action;
    while (const auto* t = std::get_if<TimelineStart>(&a->payload)) {
        a = &t->steps.at(0).action;
        ++depth;
    }
    return depth;
}

TEST(ActionNesting, DeepestTextReads) {
    // The deepest nesting the JSON layer lets through is exactly the bound.
    const std::string deepest = nested_text(kMaxActionNesting);
    auto parsed = parse_json_value(deepest);
    ASSERT_TRUE(parsed) << json_error_text(parsed.error());
    // The bound is the same on both paths, and the depth is counted in the result to show that no
    // level was lost.
    for (const InputValue& in : {InputValue::direct(*parsed), InputValue::buffered(*parsed)}) {
        auto r = read_action(in);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(nesting_of(*r), kMaxActionNesting);
    }
    // With one action more, the parser already refuses the text, so the action reader never sees
    // it.
    auto too_deep = parse_json_value(nested_text(kMaxActionNesting + 1));
    ASSERT_FALSE(too_deep);
    // The phrase is searched for and not compared whole, so the message may say more than that.
    EXPECT_NE(json_error_text(too_deep.error()).find("recursion limit exceeded"), std::string::npos);
}

TEST(ActionNesting, ValuesBuiltInCodeAreBounded) {
    // These values never pass the parser's depth check, so the reader has to keep the bound
    // itself: exactly kMaxActionNesting actions read, and one more is an error on either path.
    const Json at_bound = nested_value(kMaxActionNesting);
    EXPECT_EQ(outcome(read_action_value(at_bound)), "ok");
    const Json over = nested_value(kMaxActionNesting + 1);
    EXPECT_EQ(outcome(read_action_value(over)), "recursion limit exceeded");
    EXPECT_EQ(outcome(read_action(InputValue::buffered(over))), "recursion limit exceeded");
    // Far deeper than any stack would survive unbounded.
    const Json huge = nested_value(20000);
    EXPECT_EQ(outcome(read_action_value(huge)), "recursion limit exceeded");
    // The guard unwinds with the error: the bound still holds afterwards.
    EXPECT_EQ(outcome(read_action_value(at_bound)), "ok");
    // The outer timeline is read as a record and not as an action, so it does not count towards
    // the bound: the action in its step may still nest to the full depth.
    const Json timeline = Json::object({{"steps", Json::array({Json::object({{"at_ms", 0u}, {"action", at_bound}})})}});
    EXPECT_EQ(outcome(read_timeline_start(InputValue::buffered(timeline))), "ok");
}

// ---- Lists ----

TEST(ActionLists, BothPaths) {
    // One element is an object and the other an array, as each element chooses its form for
    // itself.
    const Json v = parse(R"([{"type": "effect.stop", "id": "a"}, ["timeline.stop", "b"]])");
    auto direct_list = read_action_list_value(v);
    ASSERT_TRUE(direct_list);
    ASSERT_EQ(direct_list->size(), 2u);
    EXPECT_EQ((*direct_list)[1].type, ActionType::TimelineStop);
    auto buffered_list = read_action_list(InputValue::buffered(v));
    ASSERT_TRUE(buffered_list);
    EXPECT_EQ(*buffered_list, *direct_list);

    // The list passes its path on to the elements: the index 27 reads when buffered and is refused
    // when direct, and that one element fails the whole list.
    const Json with_index = parse(R"([{"type": "effect.stop", "id": "a"}, [27, "b"]])");
    EXPECT_EQ(outcome(read_action_list(InputValue::buffered(with_index))), "ok");
    EXPECT_EQ(outcome(read_action_list_value(with_index)), "invalid type: integer `27`, expected variant identifier");
    // A list has to be an array, but an empty one is fine.
    EXPECT_EQ(outcome(read_action_list_value(parse(R"({})"))), "invalid type: map, expected a sequence");
    EXPECT_EQ(outcome(read_action_list_value(parse(R"([])"))), "ok");

    const Json enter = parse(R"([{"type": "presentation.show"}, {"type": "presentation.show", "text": "x"}])");
    auto e = read_scene_enter_action_list_value(enter);
    ASSERT_TRUE(e);
    ASSERT_EQ(e->size(), 2u);
    EXPECT_EQ((*e)[1].presentation->text, "x");
    // The first element is good and the second is out of range, so its error becomes the outcome
    // of the list.
    EXPECT_EQ(outcome(read_scene_enter_action_list(InputValue::buffered(parse(R"([[0], [1]])")))),
              "invalid value: integer `1`, expected variant index 0 <= i < 1");

    // The first step leaves the flag out and the second gives false, which must be held as a value
    // and not as absence.
    const Json steps = parse(R"([[0, ["effect.stop", "a"]], [5, ["effect.stop", "b"], false]])");
    auto s = read_timeline_step_list(InputValue::buffered(steps));
    ASSERT_TRUE(s);
    EXPECT_EQ((*s)[1].sync_with_previous_effect, false);
}

TEST(TimelineKeys, IdentificationIsExact) {
    // The numbers are again places in the array form: steps comes first as the one required field,
    // and audience at 4 is the last of five.
    EXPECT_EQ(identify_timeline_start_field("steps"), 0u);
    EXPECT_EQ(identify_timeline_start_field("audience"), 4u);
    EXPECT_EQ(identify_timeline_step_field("sync_with_previous_effect"), 2u);
    // "type" belongs to the action inside a step, so the step itself does not know it.
    EXPECT_EQ(identify_timeline_step_field("type"), std::nullopt);
}

}  // namespace
}  // namespace corvalen::protocol
