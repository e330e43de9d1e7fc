/*
 * Checks create_session_state by comparing compact JSON text for an empty world, a filled one and
 * malformed documents. Creation takes some of its steps from a seams struct, so one test puts
 * recorders there and checks their order and what the state already holds at each call. The
 * owner's participant id is new for each creation, so tests read it back through
 * only_participant_id before looking up the record. The last test calls upsert_participant
 * directly on a bare object.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvalen/domain/participant_state.h"
#include "corvalen/domain/session_state.h"
#include "json_fixture.h"

namespace corvalen::domain {
namespace {

using testing::compact;
using testing::json;

// Needs a state that holds a participant, since the key is read from the first entry.
std::string only_participant_id(const Json& state) {
    EXPECT_EQ(state["participants"].size(), 1u);
    return state["participants"].begin().key();
}

TEST(CreateSessionState, EmptyWorldWrittenInFull) {
    const Json state = create_session_state("s-1", "w-1", "", "owner-1", "卓", json("{}"));
    const std::string owner = only_participant_id(state);
    EXPECT_EQ(owner.rfind("participant_", 0), 0u);
    // "participant_" takes 12 of the 44 characters, which leaves 32 for the part drawn per
    // creation.
    EXPECT_EQ(owner.size(), 44u);
    Json written = state;
    // The drawn id stands both as the map key and inside the record. Both become "P", so the whole
    // state can be compared with one fixed string.
    written["participants"] = Json::object({{"P", written["participants"][owner]}});
    written["participants"]["P"]["id"] = "P";
    // One string for the whole state means that an added, dropped or renamed key fails here, as
    // does a changed order of the capabilities.
    EXPECT_EQ(compact(written),
              R"({"active_scene_id":null,"animations":{},"audio":{},"audit":[],"authoring_revision":0,"base_document":{},)"
              R"("channels":{"main":{"archived":false,"audience":{"scope":"all"},"id":"main","name":"メイン"}},)"
              R"("character_acl":{},"characters":{},"dice_jobs":{},"document":{},"effects":{},"entity_revisions":{},)"
              R"("game_clock":{"elapsed_ms":0,"resumed_at":null},"handout_sharing_version":1,"handouts":null,"history":[],)"
              R"("id":"s-1","items":{},"lease_generation":0,"leases":{},"messages":[],"name":"卓","operations":{},"outbox":[],"owner":"owner-1",)"
              R"("participants":{"P":{"capabilities":["session_editor","moderator","source_editor"],"connected":false,)"
              R"("display_name":"GM","id":"P","identity_id":"owner-1","ready":false,"role":"gm","scene_id":null,)"
              R"("voice_channel":"proximity"}},)"
              R"("personal_notes":{},"preferences":{},"presentations":{},"redo":{},"resource_acl":{},"runtime_objects":{},)"
              R"("runtime_spawned":{},"scene_states":{},"settings":{"dice_system":"DiceBot","show_nameplates":true,"voice_mode":"off"},)"
              R"("state_epoch":1,"state_revision":0,"status":"open","timeline_receipts":{},"timelines":{},"timers":{},)"
              R"("variables":{"scene":{},"session":{}},"voice_channels":{},"world_id":"w-1","world_version_id":""})");
    // Compact text prints a signed and an unsigned 0 alike, so the comparison above cannot see the
    // number type; it is checked separately.
    for (const char* key : {"state_epoch", "authoring_revision", "state_revision", "lease_generation", "handout_sharing_version"}) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(state[key].is_number_unsigned());
    }
    EXPECT_TRUE(state["game_clock"]["elapsed_ms"].is_number_unsigned());
}

TEST(CreateSessionState, TemplatesHandoutsAndFirstScene) {
    // The hero carries an id and an owner that creation must override, "odd" is a number where a
    // template belongs, and "early" has the lower order, 1 against 5.
    const Json document = json(R"({
        "character_templates": {"hero": {"id": "other", "owner": "someone", "name": "勇者"}, "odd": 3},
        "handouts": {"h1": {"title": "地図", "audience": {"scope": "all"}}},
        "scene_presets": {"late": {"order": 5}, "early": {"order": 1, "object_overrides": {"o": {"x": 1}}, "variables": {"v": 2}}}})");
    const Json state = create_session_state("s", "w", "v", "me", "n", document);
    // The map key replaces the authored id "other" and the creating identity replaces "someone".
    // The number under "odd" yields no character.
    EXPECT_EQ(compact(state["characters"]), R"({"hero":{"id":"hero","listed":true,"name":"勇者","owner":"me","private_fields":[],"secret_profile":""}})");
    // The session's own copy starts with the audience narrowed to the GM, although the author
    // wrote "all".
    EXPECT_EQ(compact(state["handouts"]), R"({"h1":{"audience":{"scope":"gm"},"title":"地図"}})");
    // The documents keep the authored audience.
    EXPECT_EQ(compact(state["document"]["handouts"]["h1"]["audience"]), R"({"scope":"all"})");
    EXPECT_EQ(compact(state["base_document"]), compact(document));
    EXPECT_EQ(compact(state["active_scene_id"]), R"("early")");
    // The object overrides of the opening scene become the runtime objects, and its variables go
    // under "scene" while "session" stays empty.
    EXPECT_EQ(compact(state["runtime_objects"]), R"({"o":{"x":1}})");
    EXPECT_EQ(compact(state["variables"]), R"({"scene":{"v":2},"session":{}})");
    EXPECT_EQ(compact(state["scene_states"]), "{}");
    EXPECT_EQ(compact(state["participants"][only_participant_id(state)]["scene_id"]), R"("early")");
}

TEST(CreateSessionState, UncheckedDocumentsDoNotStopCreation) {
    for (const char* text : {"[]", "null", R"({"character_templates": [], "scene_presets": [], "handouts": 3})"}) {
        SCOPED_TRACE(text);
        Json state;
        // The state is declared outside the macro so that the checks below can read what was
        // created.
        EXPECT_NO_THROW(state = create_session_state("s", "w", "v", "me", "n", json(text)));
        EXPECT_EQ(compact(state["characters"]), "{}");
        EXPECT_EQ(compact(state["active_scene_id"]), "null");
        EXPECT_EQ(compact(state["handout_sharing_version"]), "1");
    }
}

TEST(CreateSessionState, TwoCreationsGetDifferentOwners) {
    const Json a = create_session_state("s", "w", "v", "me", "n", json("{}"));
    const Json b = create_session_state("s", "w", "v", "me", "n", json("{}"));
    // Both calls get equal arguments, so the difference can only come from the id drawn in each
    // creation.
    EXPECT_NE(only_participant_id(a), only_participant_id(b));
}

TEST(CreateSessionState, SeamsRunInOrderAfterTheirInputs) {
    std::vector<std::string> calls;
    SessionCreationSeams seams = default_session_creation_seams();
    // This recorder forwards to the real function because the voice recorder below reads the
    // participant it adds. The suffix would appear if the sharing version were already set; the
    // expected entry has none, so the owner is added first.
    seams.upsert_participant = [&](Json& state, std::string_view role, std::string_view identity, std::string_view name) {
        calls.push_back("upsert " + std::string(role) + " " + std::string(identity) + " " + std::string(name) +
                        (state.contains("handout_sharing_version") ? " after sharing" : ""));
        return upsert_participant(state, role, identity, name);
    };
    seams.migrate_character_acl = [&](Json& state) {
        calls.push_back("characters " + std::to_string(state["characters"].size()) + " scene " +
                        compact(state["active_scene_id"]));
    };
    seams.recompute_voice_channels = [&](Json& state) {
        // The fallback tells a missing scene_id from a null one. It is still missing at this
        // point, although the finished state places the GM in the first scene.
        calls.push_back("voice " + state["settings"]["voice_mode"].get<std::string>() + " owner scene " +
                        compact(state["participants"].begin().value().value("scene_id", Json("unset"))));
    };
    const Json document = json(R"({"character_templates": {"c": {}}, "scene_presets": {"s1": {}}})");
    (void)create_session_state("s", "w", "v", "me", "n", document, seams);
    const std::vector<std::string> expected = {"upsert gm me GM", R"(characters 1 scene "s1")",
                                               R"(voice off owner scene "unset")"};
    EXPECT_EQ(calls, expected);
}

TEST(UpsertParticipant, OtherRolesHaveNoCapabilities) {
    Json state = json("{}");
    const std::string id = upsert_participant(state, "pl", "ident", "名前");
    Json record = state["participants"][id];
    // The id differs per call and is dropped before comparing. The record left here has no
    // scene_id or voice_channel, unlike the GM's in a finished session.
    record.erase("id");
    EXPECT_EQ(compact(record), R"({"capabilities":[],"connected":false,"display_name":"名前","identity_id":"ident","ready":false,"role":"pl"})");
}

}  // namespace
}  // namespace corvalen::domain
