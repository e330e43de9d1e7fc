/*
 * Feeds small JSON documents to the soundproof and start point rules and compares the result with
 * an expected set or message. The rules follow parent_id links, so the documents include climbs of
 * several levels, a missing parent and parents that point at each other. The soundproof cases read
 * both the objects and the overrides of scene presets, since either can hold the soundproof
 * component or the audience.
 */
#include "corvalen/validation/soundproof.h"

#include <string>
#include <vector>

#include "test_support.h"

namespace corvalen::validation {
namespace {

using testing::J;
using testing::JsonCase;
using testing::message_of;

// booth brings in room and root above it, and a null component counts as much as an empty one. a
// and b are each other's parent, so the climb has to stop at an id it has met. ghost is collected
// although only an override names it.
TEST(CollectSoundproofObjects, ClimbsToTheTopAndThroughOverrides) {
    const Json document = J(R"({
        "objects": {
            "root": {},
            "room": {"parent_id": "root"},
            "booth": {"parent_id": "room", "components": {"soundproof": null}},
            "other": {"parent_id": "root"},
            "a": {"parent_id": "b", "components": {"soundproof": {}}},
            "b": {"parent_id": "a"}
        },
        "scene_presets": {"s": {"object_overrides": {"other": {"components": {"soundproof": {}}},
                                                      "ghost": {"components": {"soundproof": {}}}}}}
    })");
    const auto set = collect_soundproof_objects(document);
    EXPECT_EQ(std::vector<std::string>(set.begin(), set.end()),
              (std::vector<std::string>{"a", "b", "booth", "ghost", "other", "room", "root"}));
    // An array has no objects to collect, which gives an empty set and not a failure.
    EXPECT_TRUE(collect_soundproof_objects(J("[]")).empty());
}

// The id at the end of the message is the object whose audience is too narrow, which need not be
// the soundproof one: p is reported when v below it is soundproof. An audience written as a bare
// string has no scope and is refused like a narrow one.
TEST(ValidateSoundproofAudiences, Cases) {
    const JsonCase cases[] = {
        {R"({"objects": {"v": {"components": {"soundproof": {}}}}})", ""},
        {R"({"objects": {"v": {"components": {"soundproof": {}, "visibility": {"audience": {"scope": "all"}}}}}})",
         ""},
        {R"({"objects": {"v": {"components": {"soundproof": {}, "visibility": {"audience": {"scope": "gm"}}}}}})",
         "遮音空間と親の公開範囲は全員にしてください: v"},
        {R"({"objects": {"v": {"components": {"soundproof": {}, "visibility": {"audience": "all"}}}}})",
         "遮音空間と親の公開範囲は全員にしてください: v"},
        {R"({"objects": {"p": {"components": {"visibility": {"audience": {"scope": "owner"}}}},
                         "v": {"parent_id": "p", "components": {"soundproof": {}}}}})",
         "遮音空間と親の公開範囲は全員にしてください: p"},
        {R"({"objects": {"v": {"components": {"soundproof": {}}}},
             "scene_presets": {"s": {"object_overrides": {"v": {"components": {"visibility":
                 {"audience": {"scope": "participants", "participant_ids": []}}}}}}}})",
         "遮音空間と親の公開範囲は全員にしてください: v"},
        {R"({"objects": {"v": {"components": {"visibility": {"audience": {"scope": "gm"}}}}},
             "scene_presets": {"s": {"object_overrides": {"v": {"components": {"soundproof": {}}}}}}})",
         "遮音空間と親の公開範囲は全員にしてください: v"},
        {R"({"objects": {"v": {"components": {"visibility": {"audience": {"scope": "gm"}}}}}})", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(message_of(validate_soundproof_audiences(J(c.input))), c.message) << c.input;
}

// The whole parent chain has to fit the scene: mixed lies in s1, but its parent far lies in s2. A
// spawn point with no scene_id is common space, so shared passes even for s9, which the document
// does not mention.
TEST(ValidateStartPoint, Cases) {
    const Json document = J(R"({"objects": {
        "mesh": {"kind": "mesh"},
        "shared": {"kind": "spawn"},
        "here": {"kind": "spawn", "scene_id": "s1", "parent_id": "group"},
        "group": {"kind": "group", "scene_id": "s1"},
        "there": {"kind": "spawn", "scene_id": "s2"},
        "mixed": {"kind": "spawn", "scene_id": "s1", "parent_id": "far"},
        "far": {"kind": "group", "scene_id": "s2"},
        "orphan": {"kind": "spawn", "parent_id": "missing"},
        "x": {"kind": "spawn", "parent_id": "y"},
        "y": {"kind": "group", "parent_id": "x"}
    }})");
    const struct {
        const char* scene;
        const char* id;
        const char* message;
    } cases[] = {
        {"s1", "", "開始地点のIDを指定してください"},
        {"s1", "nothing", "開始地点が存在しません"},
        {"s1", "mesh", "開始地点には出現地点を指定してください"},
        {"s1", "shared", ""},
        {"s9", "shared", ""},
        {"s1", "here", ""},
        {"s1", "there", "開始地点は移動先のシーンまたは共通空間に配置してください"},
        {"s1", "mixed", "開始地点は移動先のシーンまたは共通空間に配置してください"},
        {"s1", "orphan", "開始地点の親が存在しません"},
        {"s1", "x", "開始地点の親階層が循環しています"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(message_of(validate_start_point(document, c.scene, c.id)), c.message) << c.id;
    }
    // A misshapen objects member is reported before the id is looked up.
    EXPECT_EQ(message_of(validate_start_point(J(R"({"objects": []})"), "s", "a")), "ID辞書が必要です");
}

}  // namespace
}  // namespace corvalen::validation
