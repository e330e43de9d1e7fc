/*
 * Checks the timeline rules: the number of steps, their times and order, the shape of each step's
 * action, and the flag that joins a step to the effect before it. validate_timeline takes a whole
 * action and on success hands back pointers to the actions inside it. validate_effect_sync and
 * find_sync_effect are also called alone, so their inputs can leave out parts that the step rules
 * would demand. The expected texts of the sync rule are constants shared by its cases and the
 * direct lookup.
 */
#include "corvalen/validation/timeline.h"

#include <string>

#include "test_support.h"

namespace corvalen::validation {
namespace {

using testing::J;
using testing::JsonCase;

// A success here carries the list of actions, so the result is read directly in place of
// message_of, which takes a ValidationResult.
std::string timeline_message(const Json& action) {
    auto result = validate_timeline(action);
    return result ? std::string() : result.error().message;
}

// A timeline of `count` steps at time 0 playing audio.
Json timeline_of(std::size_t count) {
    // Starting from an array keeps a count of zero an empty list; a default Json would be null.
    Json steps = Json::array();
    // Equal times are in order, so the length is the only thing about this list that can be
    // refused.
    for (std::size_t i = 0; i < count; ++i) steps.push_back(J(R"({"at_ms": 0, "action": {"type": "audio.play"}})"));
    Json action = J(R"({"type": "timeline.start"})");
    action["steps"] = std::move(steps);
    return action;
}

TEST(ValidateTimeline, Cases) {
    // The end of the day is included: 24 * 60 * 60 * 1000 = 86400000 passes and one more is
    // refused. The time must be an integer in the JSON, so 1.0 is refused though its value is
    // whole. Times may repeat but not fall, as 500, 500, 200 shows. Nesting is judged by the
    // prefix with its dot: "timeline." is refused and "timelines" passes. A step that is no object
    // has no time to read, so 7 gives the time message.
    const JsonCase cases[] = {
        {R"({"type": "audio.play"})", ""},
        {R"(5)", ""},
        {R"({"type": "timeline.stop"})", ""},
        {R"({"type": "timeline.start"})", "timelineは1〜128段階です"},
        {R"({"type": "timeline.start", "steps": []})", "timelineは1〜128段階です"},
        {R"({"type": "timeline.start", "steps": {}})", "timelineは1〜128段階です"},
        {R"({"type": "timeline.start", "steps": [{"at_ms": 0, "action": {"type": "a"}},
             {"at_ms": 86400000, "action": {"type": "a"}}]})", ""},
        {R"({"type": "timeline.start", "steps": [{"at_ms": 86400001, "action": {"type": "a"}}]})",
         "timeline時刻は0〜24時間の整数msです"},
        {R"({"type": "timeline.start", "steps": [{"at_ms": -1, "action": {"type": "a"}}]})",
         "timeline時刻は0〜24時間の整数msです"},
        {R"({"type": "timeline.start", "steps": [{"at_ms": 1.0, "action": {"type": "a"}}]})",
         "timeline時刻は0〜24時間の整数msです"},
        {R"({"type": "timeline.start", "steps": [7]})", "timeline時刻は0〜24時間の整数msです"},
        {R"({"type": "timeline.start", "steps": [{"at_ms": 500, "action": {"type": "a"}},
             {"at_ms": 500, "action": {"type": "a"}}, {"at_ms": 200, "action": {"type": "a"}}]})",
         "timelineは時刻順に並べてください"},
        {R"({"type": "timeline.start", "steps": [{"at_ms": 0, "action": {"type": "timeline.stop"}}]})",
         "timelineを入れ子にはできません"},
        {R"({"type": "timeline.start", "steps": [{"at_ms": 0, "action": {"type": "timeline."}}]})",
         "timelineを入れ子にはできません"},
        {R"({"type": "timeline.start", "steps": [{"at_ms": 0, "action": {"type": "timelines"}}]})", ""},
        {R"({"type": "timeline.start", "steps": [{"at_ms": 0}]})", "timelineのActionが必要です"},
        {R"({"type": "timeline.start", "steps": [{"at_ms": 0, "action": [1]}]})", "timelineのActionが必要です"},
        {R"({"type": "timeline.start", "steps": [{"at_ms": 0, "action": {"type": 3}}]})",
         "timelineのActionが必要です"},
        // The effect-sync rule runs after the steps.
        {R"({"type": "timeline.start", "steps": [{"at_ms": 0, "action": {"type": "a"},
             "sync_with_previous_effect": true}]})",
         "表示を合わせる設定は、前の操作から待ち時間がある操作に指定してください。"},
    };
    for (const auto& c : cases) EXPECT_EQ(timeline_message(J(c.input)), c.message) << c.input;
}

// Both sides of the upper bound; the empty list among the cases above covers the lower one.
TEST(ValidateTimeline, StepCountBounds) {
    EXPECT_EQ(timeline_message(timeline_of(128)), "");
    EXPECT_EQ(timeline_message(timeline_of(129)), "timelineは1〜128段階です");
}

TEST(ValidateTimeline, ListsTheActionThenEveryStepAction) {
    const Json action = J(R"({"type": "timeline.start", "steps": [
        {"at_ms": 0, "action": {"type": "audio.play", "n": 1}},
        {"at_ms": 10, "action": {"type": "effect.play", "n": 2}},
        {"at_ms": 10, "action": {"type": "state.set", "n": 3}}]})");
    auto list = validate_timeline(action);
    // The two ASSERT lines stop the test before a failed result is dereferenced or a short list is
    // indexed.
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 4u);
    // Addresses are compared, not values: the list points into the caller's document, with the
    // start action first and the step actions in their order. The document must therefore outlive
    // the list.
    EXPECT_EQ((*list)[0], &action);
    for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ((*list)[i], &action["steps"][i - 1]["action"]);

    // An action that starts no timeline is still listed, alone.
    const Json single = J(R"({"type": "audio.play"})");
    auto one = validate_timeline(single);
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(*one, ActionList{&single});
}

constexpr const char* kNoEffect = "表示を合わせるには、直前の時刻に画面エフェクトの再生を1つ指定してください。";
constexpr const char* kNeedsWait = "表示を合わせる設定は、前の操作から待ち時間がある操作に指定してください。";
constexpr const char* kNotBoolean = "表示を合わせる設定にはtrueかfalseを指定してください。";

TEST(ValidateEffectSync, Cases) {
    // Steps with equal times form a group. The flag is accepted on the first step of a group that
    // has another group before it, and that earlier group must hold exactly one effect.play with a
    // non-empty string asset_id: two effects, an empty id or the id 4 are refused. A null or false
    // flag counts as unset; the string "true", the number 1 and an object are refused, even on
    // steps with no action.
    const JsonCase cases[] = {
        {R"({"type": "effect.play"})", ""},
        {R"({"type": "timeline.start"})", ""},
        {R"({"type": "timeline.start", "steps": []})", ""},
        {R"({"type": "timeline.start", "steps": [
            {"at_ms": 0, "action": {"type": "effect.play", "asset_id": "fx"}},
            {"at_ms": 500, "action": {"type": "presentation.show"}, "sync_with_previous_effect": true}]})", ""},
        {R"({"type": "timeline.start", "steps": [
            {"at_ms": 300, "action": {"type": "effect.play", "asset_id": "fx"}, "sync_with_previous_effect": true}]})",
         kNeedsWait},
        {R"({"type": "timeline.start", "steps": [
            {"at_ms": 0, "action": {"type": "effect.play", "asset_id": "fx"}},
            {"at_ms": 500, "action": {"type": "a"}},
            {"at_ms": 500, "action": {"type": "a"}, "sync_with_previous_effect": true}]})",
         kNeedsWait},
        {R"({"type": "timeline.start", "steps": [
            {"at_ms": 0, "action": {"type": "audio.play"}},
            {"at_ms": 500, "action": {"type": "a"}, "sync_with_previous_effect": true}]})",
         kNoEffect},
        {R"({"type": "timeline.start", "steps": [
            {"at_ms": 0, "action": {"type": "effect.play", "asset_id": "a"}},
            {"at_ms": 0, "action": {"type": "effect.play", "asset_id": "b"}},
            {"at_ms": 500, "action": {"type": "a"}, "sync_with_previous_effect": true}]})",
         kNoEffect},
        {R"({"type": "timeline.start", "steps": [
            {"at_ms": 0, "action": {"type": "effect.play", "asset_id": ""}},
            {"at_ms": 500, "action": {"type": "a"}, "sync_with_previous_effect": true}]})",
         kNoEffect},
        {R"({"type": "timeline.start", "steps": [
            {"at_ms": 0, "action": {"type": "effect.play", "asset_id": 4}},
            {"at_ms": 500, "action": {"type": "a"}, "sync_with_previous_effect": true}]})",
         kNoEffect},
        // Other steps beside the single effect do not matter.
        {R"({"type": "timeline.start", "steps": [
            {"at_ms": 0, "action": {"type": "audio.play"}},
            {"at_ms": 0, "action": {"type": "effect.play", "asset_id": "fx"}},
            {"at_ms": 500, "action": {"type": "a"}, "sync_with_previous_effect": true}]})",
         ""},
        // Only the group just before counts.
        {R"({"type": "timeline.start", "steps": [
            {"at_ms": 0, "action": {"type": "effect.play", "asset_id": "fx"}},
            {"at_ms": 200, "action": {"type": "a"}},
            {"at_ms": 500, "action": {"type": "a"}, "sync_with_previous_effect": true}]})",
         kNoEffect},
        // 1000 and 1000.0 are two time groups.
        {R"({"type": "timeline.start", "steps": [
            {"at_ms": 1000, "action": {"type": "effect.play", "asset_id": "fx"}},
            {"at_ms": 1000.0, "action": {"type": "a"}, "sync_with_previous_effect": true}]})",
         ""},
        {R"({"type": "timeline.start", "steps": [{"at_ms": 0, "sync_with_previous_effect": "true"}]})", kNotBoolean},
        {R"({"type": "timeline.start", "steps": [
            {"at_ms": 0, "action": {"type": "effect.play", "asset_id": "fx"}},
            {"at_ms": 5, "sync_with_previous_effect": 1}]})",
         kNotBoolean},
        {R"({"type": "timeline.start", "steps": [{"at_ms": 0, "sync_with_previous_effect": {}}]})", kNotBoolean},
        {R"({"type": "timeline.start", "steps": [{"at_ms": 0, "sync_with_previous_effect": null},
            {"at_ms": 5, "sync_with_previous_effect": false}]})",
         ""},
        // The first problem in step order wins.
        {R"({"type": "timeline.start", "steps": [{"at_ms": 0, "sync_with_previous_effect": true},
            {"at_ms": 5, "sync_with_previous_effect": 3}]})",
         kNeedsWait},
    };
    for (const auto& c : cases) EXPECT_EQ(testing::message_of(validate_effect_sync(J(c.input))), c.message) << c.input;
}

TEST(FindSyncEffect, ReturnsTheAssetOfTheSingleEffect) {
    const Json group = J(R"([{"at_ms": 0, "action": {"type": "effect.play", "asset_id": "fx"}},
                             {"at_ms": 0, "action": {"type": "audio.play", "asset_id": "bgm"}}])");
    // get_ref gives the array inside group without a copy, so both lookups read memory owned by
    // group.
    const auto& steps = group.get_ref<const Json::array_t&>();
    auto found = find_sync_effect(steps);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, "fx");
    // A span of one element starting at index 1 holds only the audio step. Its asset_id is set,
    // but its type is not effect.play, so no effect is found.
    auto none = find_sync_effect(std::span<const Json>(steps.data() + 1, 1));
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().message, kNoEffect);
}

}  // namespace
}  // namespace corvalen::validation
