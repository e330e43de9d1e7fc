// Scene, teleport and voice-group payloads.
#include <gtest/gtest.h>

#include "corvalen/protocol/payloads_scene.h"
#include "payloads/payload_test_support.h"

namespace corvalen::protocol {
namespace {

using testing::expect_cases;
using testing::parse;

// Member names are case-sensitive and unknown ones are ignored, so `"Reset": 5` passes. A wrong
// type is reported ahead of a missing field: `{"reset": 1}` complains about the integer, not about
// scene_id. In array form trailing optionals may be left out, so `["s1"]` is enough, while `[]`
// lacks the required first element. Too few and too many elements have different wordings, and
// both are part of what is checked.
TEST(ScenePayloads, SceneActivate) {
    expect_cases(read_scene_activate, {
        {R"({"scene_id": "s1"})", "ok"},
        {R"({"scene_id": "s1", "reset": null, "Reset": 5})", "ok"},
        {R"({"scene_id": "s1", "reset": 1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"scene_id": null})", "invalid type: null, expected a string"},
        {R"({"skip_audio": true})", "missing field `scene_id`"},
        {R"({"scene_id": 5, "reset": 1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"reset": 1})", "invalid type: integer `1`, expected a boolean"},
        {R"(["s1"])", "ok"},
        {R"([])", "invalid length 0, expected struct SceneActivate with 6 elements"},
        {R"(["s", null, null, null, null, null, null])", "invalid length 7, expected 6 elements in sequence"},
        {R"({"scene_id": "s", "participant_ids": [5]})", "invalid type: integer `5`, expected a string"},
        {R"({"scene_id": "s", "participant_ids": {}})", "invalid type: map, expected a sequence"},
        {R"({"scene_id": "s", "spawn_object_id": 1})", "invalid type: integer `1`, expected a string"},
        {R"(null)", "invalid type: null, expected struct SceneActivate"},
    });
    const Json only_id = parse(R"({"scene_id": "s1"})");
    auto r = read_scene_activate(InputValue::buffered(only_id));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, (SceneActivate{"s1", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
    // The fifth element is an empty array and must arrive as a present, empty vector. Reading it
    // as nullopt would lose the difference between an empty participant list and none given.
    const Json full = parse(R"(["s1", false, true, false, [], "spawn"])");
    r = read_scene_activate(InputValue::buffered(full));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, (SceneActivate{"s1", false, true, false, std::vector<std::string>{}, "spawn"}));
}

// Repeated scene ids pass, so the reader itself does not enforce uniqueness. 18446744073709551615
// is 2^64 - 1, the largest u64, and must not go through a double on the way. A float is refused
// even when it is whole, as with 2.0, and -1 gives "invalid value" instead of "invalid type"
// because it is an integer outside the range. When both fields are missing, scene_ids is named
// first.
TEST(ScenePayloads, SceneReorder) {
    expect_cases(read_scene_reorder, {
        {R"({"scene_ids": [], "expected_revision": 0})", "ok"},
        {R"({"scene_ids": ["a", "a"], "expected_revision": 18446744073709551615})", "ok"},
        {R"({"scene_ids": [], "expected_revision": 1.5})", "invalid type: floating point `1.5`, expected u64"},
        {R"({"scene_ids": [], "expected_revision": 2.0})", "invalid type: floating point `2.0`, expected u64"},
        {R"({"scene_ids": [], "expected_revision": null})", "invalid type: null, expected u64"},
        {R"({"scene_ids": [], "expected_revision": -1})", "invalid value: integer `-1`, expected u64"},
        {R"({})", "missing field `scene_ids`"},
        {R"({"scene_ids": []})", "missing field `expected_revision`"},
        {R"([[]])", "invalid length 1, expected struct SceneReorder with 2 elements"},
        {R"([])", "invalid length 0, expected struct SceneReorder with 2 elements"},
        {R"([[], 1, 2])", "invalid length 3, expected 2 elements in sequence"},
        {R"(5)", "invalid type: integer `5`, expected struct SceneReorder"},
    });
}

// Fixed-length arrays tell short from long input by wording: two position numbers give "expected
// an array of length 3", four give "expected 3 elements in sequence". Rotation may be null or
// absent, but position may be neither, and an object with x, y and z is no substitute for the
// array.
TEST(ScenePayloads, Teleport) {
    expect_cases(read_teleport, {
        {R"({"position": [1, 2]})", "invalid length 2, expected an array of length 3"},
        {R"({"position": [1, 2, 3, 4]})", "invalid length 4, expected 3 elements in sequence"},
        {R"({"position": {"x": 1, "y": 2, "z": 3}})", "invalid type: map, expected an array of length 3"},
        {R"({"position": [0, 0, 0], "rotation": [0, 0, 1]})", "invalid length 3, expected an array of length 4"},
        {R"({"position": [0, 0, 0], "rotation": [0, 0, 0, 1, 0]})",
         "invalid length 5, expected 4 elements in sequence"},
        {R"({"position": [0, 0, 0], "rotation": null})", "ok"},
        {R"({"rotation": [0, 0, 0, 1]})", "missing field `position`"},
        {R"({"position": null})", "invalid type: null, expected an array of length 3"},
        {R"([])", "invalid length 0, expected struct Teleport with 2 elements"},
        {R"([[0, 0, 0], null, 1])", "invalid length 3, expected 2 elements in sequence"},
    });
    // JSON integers are accepted as coordinates and become doubles, unlike the reverse case of a
    // float given for a u64. The chosen values are exact in binary, so plain equality is enough.
    const Json v = parse(R"({"position": [1, -2, 0.5]})");
    auto r = read_teleport(InputValue::buffered(v));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, (Teleport{{1.0, -2.0, 0.5}, std::nullopt}));
}

// Creating a group requires participant_ids, and null does not stand in for it. An update requires
// only channel_id and takes null for the list, so the two readers cannot share one layout.
TEST(VoicePayloads, GroupsAndMute) {
    expect_cases(read_voice_group_create, {
        {R"({"name": "g", "participant_ids": []})", "ok"},
        {R"({"name": "g"})", "missing field `participant_ids`"},
        {R"({})", "missing field `name`"},
        {R"(["g"])", "invalid length 1, expected struct VoiceGroupCreate with 2 elements"},
        {R"([])", "invalid length 0, expected struct VoiceGroupCreate with 2 elements"},
        {R"(["g", [], 1])", "invalid length 3, expected 2 elements in sequence"},
        {R"({"name": "g", "participant_ids": null})", "invalid type: null, expected a sequence"},
    });
    expect_cases(read_voice_group_update, {
        {R"({"channel_id": "c"})", "ok"},
        {R"({"channel_id": "c", "participant_ids": null})", "ok"},
        {R"({"name": "n"})", "missing field `channel_id`"},
        {R"([])", "invalid length 0, expected struct VoiceGroupUpdate with 3 elements"},
        {R"(["c", null, null, null])", "invalid length 4, expected 3 elements in sequence"},
        {R"({"channel_id": "c", "name": 1})", "invalid type: integer `1`, expected a string"},
    });
    // An empty list in an update stays a present value. The comparison below would fail for
    // nullopt, since an empty optional never equals a vector, and so keeps "no participants" apart
    // from "list not given".
    const Json empty_list = parse(R"({"channel_id": "c", "participant_ids": []})");
    auto u = read_voice_group_update(InputValue::buffered(empty_list));
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(u->participant_ids, std::vector<std::string>{});
    // The flag may be omitted, but when it is given it must be a real boolean; the integer 1 is
    // not converted to true.
    expect_cases(read_voice_mute, {
        {R"({"participant_id": "p"})", "ok"},
        {R"({"participant_id": "p", "muted": 1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"muted": true})", "missing field `participant_id`"},
        {R"([])", "invalid length 0, expected struct VoiceMute with 2 elements"},
        {R"(["p", true, 1])", "invalid length 3, expected 2 elements in sequence"},
        {R"(null)", "invalid type: null, expected struct VoiceMute"},
    });
}

}  // namespace
}  // namespace corvalen::protocol
