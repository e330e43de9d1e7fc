/*
 * Checks that a reader who is not stored in the session gets the same projection as a stored
 * spectator, and that the context handed to Lua scripts is built from such a projection. The first
 * test compares the guest and member paths directly; the second finds the reader inside a script
 * context, projects the session for it again and compares the two member by member.
 */
#include <gtest/gtest.h>

#include "corvalen/domain/lua_script_context.h"
#include "corvalen/domain/session_projection.h"
#include "projection_fixture.h"

namespace corvalen::domain {
namespace {

using namespace testing;

// The record of a spectator without capabilities; a null scene stands for a reader who is in no
// scene.
Json script_reader(const Json& scene) {
    Json reader = json(R"({"id": "script_reader_1", "identity_id": "script_identity_1", "role": "spectator",
                           "capabilities": [], "display_name": "script"})");
    reader["scene_id"] = scene;
    return reader;
}

// A guest sees exactly what it would see as one more stored participant.
TEST(GuestProjection, EqualsTheProjectionOfTheSameRecordStored) {
    Json state = rich_session();
    // The cue is addressed to the guest's id in the hall, so the loop covers a reader in the
    // addressed scene, in none and in another.
    state["performance_cues"] = json(R"([{"epoch": 3, "run_id": "r", "recipients": {"script_reader_1": "hall"},
                                          "effect": {"id": "e"}}])");
    for (const Json& scene : {Json("hall"), Json(), Json("cellar")}) {
        const Json reader = script_reader(scene);
        // The record goes into a copy, so the state given to the guest path never holds it.
        Json stored = state;
        stored["participants"]["script_reader_1"] = reader;
        auto as_guest = project_session_for_guest(state, reader);
        auto as_member = project_session(stored, "script_identity_1");
        ASSERT_TRUE(as_guest && as_member);
        EXPECT_EQ(*as_guest, *as_member) << scene;
    }
    // A guest record must bring its own id.
    EXPECT_EQ(project_session_for_guest(state, json(R"({"role": "spectator"})")).error(),
              (DomainError{"invalid_command", "idが必要です"}));
}

TEST(GuestProjection, TheScriptContextShowsTheSpectatorsProjection) {
    Json state = rich_session();
    state["timelines"] = json(R"({"tl": {"name": "gm-timeline", "steps": []}})");
    state["timers"] = json(R"({"t_cellar": {"name": "cellar-timer", "scene_id": "cellar"}, "t_hall": {"scene_id": "hall"}})");
    auto context = lua_script_context(state, state["participants"]["p_gm"], "hall");
    ASSERT_TRUE(context) << context.error().message;
    std::string reader_id;
    // The context picks the reader's id itself, so it is found by prefix.
    for (const auto& [key, participant] : (*context)["participants"].items()) {
        if (key.starts_with("script_reader_")) reader_id = key;
    }
    ASSERT_FALSE(reader_id.empty());
    const Json& shown = (*context)["participants"][reader_id];
    Json reader = script_reader("hall");
    reader["id"] = reader_id;
    // The identity is taken from the context too; otherwise the participants could not compare
    // equal.
    reader["identity_id"] = shown["identity_id"];
    auto projection = project_session_for_guest(state, reader);
    ASSERT_TRUE(projection);
    EXPECT_EQ((*context)["participants"], (*projection)["participants"]);
    EXPECT_EQ((*context)["document"]["objects"], (*projection)["objects"]);
    EXPECT_EQ((*context)["characters"], (*projection)["characters"]);
    EXPECT_EQ((*context)["handouts"], (*projection)["handouts"]);
    // The context was asked for by the game master, yet the hero's name is masked as it is for a
    // spectator.
    EXPECT_EQ((*context)["characters"]["c_hero"]["name"], "?");
    for (const char* key : {"effects", "animations", "presentations", "timers", "state_epoch", "status"}) {
        EXPECT_EQ((*context)[key], (*projection)[key]) << key;
    }
    // Searching the whole text catches a leak in any member, not only in those compared above.
    const std::string text = compact(*context);
    for (const char* hidden : {"gm-room-effect", "gm-timeline", "cellar-timer", "gm-room-text"}) {
        EXPECT_EQ(text.find(hidden), std::string::npos) << hidden;
    }
    EXPECT_FALSE(context->contains("timelines"));
}

}  // namespace
}  // namespace corvalen::domain
