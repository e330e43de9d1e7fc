// Preference, avatar and motion payloads.
#include <gtest/gtest.h>

#include "corvalen/protocol/payloads_avatar.h"
#include "payloads/payload_test_support.h"

namespace corvalen::protocol {
namespace {

using testing::expect_cases;
using testing::parse;

// The reader finishes before the local document is destroyed, so the fields checked below, nested
// JSON groups included, must live in the result and not in the parsed text.
template <class Reader>
auto read_text(Reader reader, std::string_view json) {
    const Json v = parse(json);
    return reader(InputValue::buffered(v));
}

TEST(PreferencePayloads, GroupsTakenWhole) {
    // Each of the five groups only has to be a map; "ui": 5 and "chat": [] fail on that alone.
    // "Audio" is an unknown key because of its capital letter, so its 5 is ignored.
    expect_cases(read_preferences_update, {
        {R"({})", "ok"},
        {R"([])", "ok"},
        {R"({"Audio": 5})", "ok"},
        {R"({"ui": 5})", "invalid type: integer `5`, expected a map"},
        {R"({"chat": []})", "invalid type: sequence, expected a map"},
        {R"([{}, {}, {}, {}, {}, {}])", "invalid length 6, expected 5 elements in sequence"},
        {R"("x")", "invalid type: string \"x\", expected struct PreferencesUpdate"},
    });
    // An empty map and null must stay distinct: {} gives a group that is present with nothing in
    // it, while null gives no group at all.
    auto empty_audio = read_text(read_preferences_update, R"({"audio": {}})");
    ASSERT_TRUE(empty_audio.has_value());
    ASSERT_TRUE(empty_audio->audio.has_value());
    EXPECT_TRUE(json_equal(*empty_audio->audio, Json::object()));
    auto null_audio = read_text(read_preferences_update, R"({"audio": null})");
    ASSERT_TRUE(null_audio.has_value());
    EXPECT_FALSE(null_audio->audio.has_value());
    // The second position is locomotion. Its content is kept as it came, including the null inside
    // the nested array, and the groups after the end of the sequence stay empty.
    auto second = read_text(read_preferences_update, R"([null, {"a": 1, "deep": [null, {"x": "y"}]}])");
    ASSERT_TRUE(second.has_value());
    EXPECT_FALSE(second->audio.has_value());
    ASSERT_TRUE(second->locomotion.has_value());
    EXPECT_TRUE(json_equal(*second->locomotion, parse(R"({"a": 1, "deep": [null, {"x": "y"}]})")));
    EXPECT_FALSE(second->ui.has_value());
    EXPECT_FALSE(second->accessibility.has_value());
}

TEST(AvatarPayloads, AvatarSet) {
    // Nothing is required, so {} and [] both pass, yet a field that is present must have the right
    // type. The revision is unsigned 64-bit: 18446744073709551615 is its maximum and passes, while
    // -1 and 3.0 are refused.
    expect_cases(read_avatar_set, {
        {R"({})", "ok"},
        {R"([])", "ok"},
        {R"({"motions": null})", "ok"},
        {R"({"set_revision": -1})", "invalid value: integer `-1`, expected u64"},
        {R"({"set_revision": 3.0})", "invalid type: floating point `3.0`, expected u64"},
        {R"({"set_revision": 18446744073709551615})", "ok"},
        {R"({"height": "2"})", "invalid type: string \"2\", expected f64"},
        {R"({"preset": 1})", "invalid type: integer `1`, expected a string"},
        {R"({"motions": []})", "invalid type: sequence, expected a map"},
        {R"([null, null, null, null, null, null, null, null, null])",
         "invalid length 9, expected 8 elements in sequence"},
    });
    // Whole numbers, negative ones too, are widened to floating point for height and rotation_y.
    // The revision must come back exact; a detour through a double would round this maximum.
    auto r = read_text(read_avatar_set, R"({"height": 2, "rotation_y": -90, "eye_height": 1.5,
                                            "set_revision": 18446744073709551615})");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->height, 2.0);
    EXPECT_EQ(r->rotation_y, -90.0);
    EXPECT_EQ(r->eye_height, 1.5);
    EXPECT_EQ(r->set_revision, 18446744073709551615u);
}

TEST(MotionPayloads, MotionPlay) {
    // The smallest valid object: the four required fields, with both optional ones left out.
    constexpr std::string_view kGood =
        R"({"motion_asset_id": "m", "loop": true, "motion_target_generation": "g", "intent_seq": 1})";
    // Missing fields are reported one at a time in the order of the struct, but a wrong type in a
    // present field wins over them. With both loop and intent_seq wrong, intent_seq is the one
    // reported although loop is written first, which fits keys being visited in sorted order. In a
    // sequence the required intent_seq sits fifth, behind an optional slot, so four elements are
    // too few, five or six pass and seven are too many.
    expect_cases(read_motion_play, {
        {kGood, "ok"},
        {R"({})", "missing field `motion_asset_id`"},
        {R"({"motion_asset_id": "m"})", "missing field `loop`"},
        {R"({"motion_asset_id": "m", "loop": true})", "missing field `motion_target_generation`"},
        {R"({"motion_asset_id": "m", "loop": true, "motion_target_generation": "g"})",
         "missing field `intent_seq`"},
        {R"({"loop": 1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"loop": null})", "invalid type: null, expected a boolean"},
        {R"({"loop": null, "intent_seq": -1})", "invalid value: integer `-1`, expected u64"},
        {R"({"motion_target_generation": 4})", "invalid type: integer `4`, expected a string"},
        {R"({"intent_seq": 1.0})", "invalid type: floating point `1.0`, expected u64"},
        {R"({"avatar_asset_id": 1})", "invalid type: integer `1`, expected a string"},
        {R"(["m", true, "g", null, 1])", "ok"},
        {R"(["m", true, "g", null, 1, "c"])", "ok"},
        {R"(["m", true, "g"])", "invalid length 3, expected struct MotionPlay with 6 elements"},
        {R"(["m", true, "g", null])", "invalid length 4, expected struct MotionPlay with 6 elements"},
        {R"([])", "invalid length 0, expected struct MotionPlay with 6 elements"},
        {R"(["m", true, "g", null, 1, null, 7])", "invalid length 7, expected 6 elements in sequence"},
        {R"(null)", "invalid type: null, expected struct MotionPlay"},
    });
    // The null is needed as a placeholder: without it the 3 would fall into the optional fourth
    // slot and intent_seq would be missing.
    auto r = read_text(read_motion_play, R"(["m", false, "g", null, 3])");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, (MotionPlay{"m", false, "g", std::nullopt, 3, std::nullopt}));
}

TEST(MotionPayloads, MotionStop) {
    // Two required fields come first and playback_id last, so ["g", 1] is complete while ["g"] is
    // too short. Zero is a valid intent_seq. The unknown key "zzz" is skipped with its nested
    // value, and the error is then about the absent generation.
    expect_cases(read_motion_stop, {
        {R"({"motion_target_generation": "g", "intent_seq": 0})", "ok"},
        {R"(["g", 1])", "ok"},
        {R"([])", "invalid length 0, expected struct MotionStop with 3 elements"},
        {R"(["g"])", "invalid length 1, expected struct MotionStop with 3 elements"},
        {R"(["g", 1, "p", 4])", "invalid length 4, expected 3 elements in sequence"},
        {R"(null)", "invalid type: null, expected struct MotionStop"},
        {R"({"intent_seq": 1, "zzz": {"any": []}})", "missing field `motion_target_generation`"},
        {R"({"motion_target_generation": "g"})", "missing field `intent_seq`"},
        {R"({"motion_target_generation": "g", "intent_seq": -3})", "invalid value: integer `-3`, expected u64"},
        {R"({"motion_target_generation": "g", "intent_seq": 1, "playback_id": 2})",
         "invalid type: integer `2`, expected a string"},
    });
    auto r = read_text(read_motion_stop, R"(["g", 1])");
    ASSERT_TRUE(r.has_value());
    // The playback_id left off the end of the sequence reads as empty, not as an empty string.
    EXPECT_EQ(*r, (MotionStop{"g", 1, std::nullopt}));
}

}  // namespace
}  // namespace corvalen::protocol
