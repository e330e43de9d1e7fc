/*
 * Checks how refresh_motion_targets compares the state before an operation with the state after
 * it. When something a participant's motion depends on has changed, the participant gets a new
 * motion_target_generation, its motion_intent_seq goes back to 0 and its playback entry is
 * dropped. The first test merges one patch at a time over a common base state, the second covers a
 * participant the earlier state does not have, and the last reads the target text and the presence
 * flags from single records.
 */
#include <gtest/gtest.h>

#include <string>

#include "corvalen/domain/motion_targets.h"
#include "json_fixture.h"

namespace corvalen::domain {
namespace {

using testing::compact;
using testing::json;

// p has no scene_id, so the active scene decides where it is, and it possesses k, so k's avatar is
// its effective one; the scene and effective-avatar rows rely on this. q has motion entries but no
// participant record, which shows that the entries of others stay.
constexpr const char* kBase = R"({
    "active_scene_id": "s1",
    "characters": {"k": {"avatar_asset_id": "k.vrm", "avatar_placement": {"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scene_id": "s1"}}},
    "participants": {"p": {"id": "p", "motion_target_generation": "motion_target_old", "motion_intent_seq": 4,
        "connected": true, "ready": true, "avatar": {"asset_id": "a"}, "presence_generation": "presence_1",
        "possession": {"character_id": "k"}, "display_name": "名"}},
    "avatar_motion_playbacks": {"p": {}, "q": {}},
    "avatar_motion_render_refs": {"p": {}, "q": {}}})";

TEST(RefreshMotionTargets, RenewalPerField) {
    const struct {
        const char* name;
        const char* patch;  // merged over the current state
        bool renewed;
        // True just where p ends up disconnected, removed or banned. The other renewals drop the
        // playback but keep the render reference.
        bool render_refs_dropped;
    } cases[] = {
        {"nothing", "{}", false, false},
        {"display name only", R"({"participants": {"p": {"display_name": "別"}}})", false, false},
        {"avatar", R"({"participants": {"p": {"avatar": {"asset_id": "b"}}}})", true, false},
        {"avatar 1 to 1.0", R"({"participants": {"p": {"avatar": {"asset_id": "a", "h": 1.0}}}})", true, false},
        {"presence", R"({"participants": {"p": {"presence_generation": "presence_2"}}})", true, false},
        {"disconnected", R"({"participants": {"p": {"connected": false}}})", true, true},
        {"ready", R"({"participants": {"p": {"ready": false}}})", true, false},
        {"removed", R"({"participants": {"p": {"removed": true}}})", true, true},
        {"banned", R"({"participants": {"p": {"banned": true}}})", true, true},
        {"possession", R"({"participants": {"p": {"possession": null}}})", true, false},
        {"teleport", R"({"participants": {"p": {"pending_teleport": {"event_id": "e"}}}})", true, false},
        {"teleport without an event id", R"({"participants": {"p": {"pending_teleport": {"position": [0, 0, 0]}}}})", false, false},
        {"scene by the active scene", R"({"active_scene_id": "s2"})", true, false},
        {"effective avatar only", R"({"characters": {"k": {"avatar_asset_id": "other.vrm"}}})", true, false},
        {"a character no one possesses", R"({"characters": {"j": {"avatar_asset_id": "j.vrm"}}})", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Json previous = json(kBase);
        Json current = previous;
        // In a merge patch null deletes the key, so the possession row leaves p with no possession
        // at all.
        current.merge_patch(json(c.patch));
        refresh_motion_targets(BeforeOperation(previous), current);
        const Json& record = current["participants"]["p"];
        EXPECT_EQ(record["motion_target_generation"] != "motion_target_old", c.renewed);
        EXPECT_EQ(compact(record["motion_intent_seq"]), c.renewed ? "0" : "4");
        EXPECT_EQ(current["avatar_motion_playbacks"].contains("p"), !c.renewed);
        EXPECT_EQ(current["avatar_motion_render_refs"].contains("p"), !c.render_refs_dropped);
        EXPECT_TRUE(current["avatar_motion_playbacks"].contains("q"));
    }
}

TEST(RefreshMotionTargets, NewParticipantCountsAsNullBefore) {
    const Json previous = json(R"({"participants": {}})");
    // n has false where the earlier state has nothing, and absent differs from false, so it gets a
    // target; being unconnected, it also loses its render reference. quiet has none of the
    // compared fields, looks the same before and after, and gets no target.
    Json current = json(R"({"participants": {"n": {"id": "n", "connected": false, "ready": false}, "quiet": {}},
                            "avatar_motion_render_refs": {"n": {}, "quiet": {}}})");
    refresh_motion_targets(BeforeOperation(previous), current);
    EXPECT_TRUE(current["participants"]["n"].contains("motion_target_generation"));
    EXPECT_FALSE(current["avatar_motion_render_refs"].contains("n"));
    EXPECT_FALSE(current["participants"]["quiet"].contains("motion_target_generation"));
}

TEST(ParticipantMotionTarget, Text) {
    EXPECT_EQ(participant_motion_target(json(R"({"motion_target_generation": "m", "id": "p", "presence_generation": "g"})")), "m:g");
    // Without a generation the id stands before the colon; an id that is not a string leaves that
    // part empty.
    EXPECT_EQ(participant_motion_target(json(R"({"id": "p"})")), "p:");
    EXPECT_EQ(participant_motion_target(json(R"({"id": 3, "presence_generation": "g"})")), ":g");
    // Only a JSON true sets a flag, so the string "true" reads as false.
    const ParticipantPresenceFlags flags = read_participant_presence_flags(json(R"({"connected": "true", "ready": true})"));
    EXPECT_TRUE(flags.is_object);
    EXPECT_FALSE(flags.connected);
    EXPECT_TRUE(flags.ready);
    EXPECT_FALSE(read_participant_presence_flags(json("[]")).is_object);
}

}  // namespace
}  // namespace corvalen::domain
