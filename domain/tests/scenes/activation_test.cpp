/*
 * Drives scene activation over small JSON session states and compares the results, refusals and
 * rewritten state as compact text. The builders stack: a two-scene document becomes a session with
 * fixed participants, which is then either settled by a first activation or stripped back to an
 * earlier layout. Some tests stop at activate_scene, which prepares or refuses an activation,
 * while others go through run_scene_activation, which also applies it and calls the two
 * participant seams. A teleport left pending by an activation is later taken up through
 * accept_pending_teleport, matched by its event id. State is changed in place, so tests copy it
 * first wherever they need the earlier value.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvalen/domain/scene_activation.h"
#include "corvalen/domain/session_state.h"
#include "json_fixture.h"

namespace corvalen::domain {
namespace {

using testing::compact;
using testing::json;

// A bare member without enclosing braces, so that it can be spliced after a comma inside an
// object. The position 1, 0, 5 comes back later as the place where a teleport through sp1 lands.
constexpr const char* kTransform = R"("transform": {"position": [1, 0, 5], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]})";

// Two scenes: s1 with a spawn object, a box, a child of the box and an item;
// s2 with a box and no spawn object; one object in no scene.
Json two_scene_document() {
    // The outer std::string starts the concatenation, as two raw literals and a const char* cannot
    // be added to each other. Each splice closes the current raw string, adds the transform and
    // opens the next with the brace that ends the object.
    return json(std::string(R"({"scene_presets": {
            "s1": {"order": 1, "audio": {"bgm1": {"volume": 0.5, "src": "one"}}},
            "s2": {"order": 2, "object_overrides": {"box2": {"color": "red"}}, "variables": {"round": 1},
                   "audio": {"bgm2": {"src": "two"}}}},
        "objects": {
            "sp1": {"kind": "spawn", "scene_id": "s1", )") + kTransform + R"(},
            "box1": {"scene_id": "s1", )" + kTransform + R"(},
            "child1": {"parent_id": "box1", )" + kTransform + R"(},
            "item1": {"scene_id": "s1", )" + kTransform + R"(},
            "box2": {"scene_id": "s2", )" + kTransform + R"(},
            "lamp": {)" + kTransform + R"(}}})");
}

// The first seam reports false and the second does nothing, so activations run with these show
// only what activation itself writes to the state.
ParticipantMoveSeams no_seams() {
    return {[](Json&, std::string_view) { return false; }, [](Json&, std::string_view) {}};
}

// A created session whose participants are fixed records: pa and pb
// active, pr removed, pn banned.
Json session_with_participants() {
    // Creation puts a participant with a generated key into the state. Replacing the whole
    // participants object drops that one, so that expected texts can name pa and pb.
    Json state = create_session_state("session", "world", "v1", "owner", "name", two_scene_document());
    state["participants"] = json(R"({
        "pa": {"id": "pa", "role": "gm", "scene_id": "s1"},
        "pb": {"id": "pb", "role": "pl", "scene_id": "s1"},
        "pr": {"id": "pr", "removed": true, "scene_id": "s1"},
        "pn": {"id": "pn", "banned": true, "scene_id": "s1"}})");
    return state;
}

// The same after a first activation of s1, so that s1 is initialised.
Json settled_session() {
    // The first activation matters: the state it leaves is one where asking for s1 again changes
    // nothing, which the flag cases rely on as their starting point.
    Json state = session_with_participants();
    // The time given here is 1000, and later activations of a settled session mostly pass a larger
    // one, so that elapsed audio time comes out positive.
    auto first = run_scene_activation(state, json(R"({"scene_id": "s1"})"), 1000, validation_document_rules(), no_seams());
    // EXPECT is needed here because the fatal ASSERT macros return without a value and cannot be
    // used in a function that returns one.
    EXPECT_TRUE(first.has_value());
    return state;
}

// Follows one teleport through its whole life: created by the switch to s2, accepted once with its
// event id, then refused when the same id is sent again.
TEST(SceneActivation, CreatedSessionActivatesSecondSceneAndAcceptsTheTeleportOnce) {
    Json state = create_session_state("session", "world", "", "owner-identity", "試遊", two_scene_document());
    ASSERT_EQ(compact(state["active_scene_id"]), R"("s1")");
    // The owner's key is generated, so it is read back from the created session and spliced into
    // the expected text below.
    const std::string owner = state["participants"].begin().key();
    EXPECT_EQ(compact(state["participants"][owner]["scene_id"]), R"("s1")");

    // With no participant_ids, the activation covers everybody and makes s2 the active scene. With
    // move_participants it also leaves each moved participant a pending teleport.
    auto result = run_scene_activation(state, json(R"({"scene_id": "s2", "move_participants": true})"), 5000,
                                       validation_document_rules(), no_seams());
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(compact(*result), R"({"changed":true,"participant_ids":[")" + owner + R"("],"scene_entry":true,"scene_id":"s2"})");
    EXPECT_EQ(compact(state["active_scene_id"]), R"("s2")");

    // This is a copy, so erasing the event id for the comparison leaves the real one in the state,
    // where the acceptance still has to match it.
    Json pending = state["participants"][owner]["pending_teleport"];
    const std::string event_id = pending["event_id"];
    EXPECT_EQ(event_id.rfind("teleport_", 0), 0u);
    // The prefix teleport_ takes 9 characters, which leaves 32 for the generated part: 9 + 32 =
    // 41.
    EXPECT_EQ(event_id.size(), 41u);
    pending.erase("event_id");
    // s2 has no spawn object, so the position is the fallback 0, 0, 2 with an identity rotation.
    // Its numbers print as integers, whereas a position read from a spawn object's transform
    // prints as 1.0, 0.0, 5.0.
    EXPECT_EQ(compact(pending), R"({"fade":true,"notify":true,"position":[0,0,2],"reason":"scene_switch",)"
                                R"("require_ready":true,"rotation":[0,0,0,1],"scene_id":"s2"})");

    // The actor is a snapshot taken before acceptance. The second attempt reuses it, still with
    // its old pending teleport, so the refusal shows that the state decides and not the actor's
    // own copy.
    const Json actor = state["participants"][owner];
    const Json ready = json(R"({"event_id": ")" + event_id + R"(", "loaded_asset_ids": []})");
    auto accepted = accept_pending_teleport(state, actor, ready);
    ASSERT_TRUE(accepted.has_value());
    EXPECT_EQ(compact(*accepted), R"({"ready":true})");
    // Acceptance moves the pending position and rotation into the body fields and removes the
    // pending record, which is what makes the event id good for one use.
    EXPECT_EQ(compact(state["participants"][owner]["body_position"]), "[0,0,2]");
    EXPECT_EQ(compact(state["participants"][owner]["body_rotation"]), "[0,0,0,1]");
    EXPECT_FALSE(state["participants"][owner].contains("pending_teleport"));

    // Taken after the first acceptance, so that the comparison shows the refused repeat leaves the
    // body position and everything else as they were.
    const Json after = state;
    auto again = accept_pending_teleport(state, actor, ready);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), (DomainError{"not_authorized", "移動要求が失効しています"}));
    EXPECT_TRUE(json_equal(state, after));
}

// The starting point is s1 active with pa and pb in it. An activation that changes nothing omits
// participant_ids from its result, while one that changes something lists the ids it covers, and
// scene_entry is separate: a spawn object in the current scene moves people without entering.
TEST(SceneActivation, FlagsAndResults) {
    struct Case {
        const char* name;
        const char* payload;
        const char* result;
        const char* active_after;
    };
    // In the case with chosen participants, pb enters s2 while s1 stays active for the rest. The
    // reset with the text "true" gives the same result as no reset, and ids given as pb, pa are
    // answered as pa, pb.
    const std::vector<Case> cases = {
        {"nothing to do", R"({"scene_id": "s1"})", R"({"changed":false,"scene_entry":false,"scene_id":"s1"})", "s1"},
        {"a null spawn object is none", R"({"scene_id": "s1", "spawn_object_id": null})",
         R"({"changed":false,"scene_entry":false,"scene_id":"s1"})", "s1"},
        {"a spawn object moves everybody", R"({"scene_id": "s1", "spawn_object_id": "sp1"})",
         R"({"changed":true,"participant_ids":["pa","pb"],"scene_entry":false,"scene_id":"s1"})", "s1"},
        {"a reset always enters", R"({"scene_id": "s1", "reset": true})",
         R"({"changed":true,"participant_ids":["pa","pb"],"scene_entry":true,"scene_id":"s1"})", "s1"},
        {"reset only for the boolean true", R"({"scene_id": "s1", "reset": "true"})",
         R"({"changed":false,"scene_entry":false,"scene_id":"s1"})", "s1"},
        {"another scene", R"({"scene_id": "s2"})",
         R"({"changed":true,"participant_ids":["pa","pb"],"scene_entry":true,"scene_id":"s2"})", "s2"},
        {"chosen participants keep the active scene", R"({"scene_id": "s2", "participant_ids": ["pb"]})",
         R"({"changed":true,"participant_ids":["pb"],"scene_entry":true,"scene_id":"s2"})", "s1"},
        {"a chosen participant already there", R"({"scene_id": "s1", "participant_ids": ["pa"]})",
         R"({"changed":false,"scene_entry":false,"scene_id":"s1"})", "s1"},
        {"chosen ids come out sorted", R"({"scene_id": "s1", "participant_ids": ["pb", "pa"], "reset": true})",
         R"({"changed":true,"participant_ids":["pa","pb"],"scene_entry":true,"scene_id":"s1"})", "s1"},
    };
    // A new session for each case keeps one case's moves and scene switch out of the next, whose
    // expected flags assume s1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json state = settled_session();
        auto result = run_scene_activation(state, json(c.payload), 2000, validation_document_rules(), no_seams());
        ASSERT_TRUE(result.has_value()) << result.error().message;
        EXPECT_EQ(compact(*result), c.result);
        EXPECT_EQ(state["active_scene_id"], c.active_after);
    }

    // A reset with nobody to move still changes the scene.
    Json empty = settled_session();
    // The only record left is a removed participant, which is not eligible to move. The list
    // therefore comes out empty but present, unlike the unchanged result, which has no list.
    empty["participants"] = json(R"({"pr": {"id": "pr", "removed": true}})");
    auto nobody = run_scene_activation(empty, json(R"({"scene_id": "s1", "reset": true})"), 2000,
                                       validation_document_rules(), no_seams());
    ASSERT_TRUE(nobody.has_value());
    EXPECT_EQ(compact(*nobody), R"({"changed":true,"participant_ids":[],"scene_entry":true,"scene_id":"s1"})");
}

// Looks at the prepared activation before it is applied. Choosing participants turns off both
// switch_scene and carry_audio, while initialize_state follows from a reset or from a scene not
// yet initialised.
TEST(SceneActivation, PreparedFlags) {
    struct Case {
        const char* payload;
        bool initialize_state, carry_audio, switch_scene, scene_entry;
    };
    // The four booleans follow the member order in the struct. The third case shows that
    // switch_scene can be true for the scene that is already active: a spawn object for everybody
    // still runs the switch, though nothing is initialised or entered.
    const std::vector<Case> cases = {
        {R"({"scene_id": "s2"})", true, true, true, true},
        {R"({"scene_id": "s2", "participant_ids": ["pa"]})", true, false, false, true},
        {R"({"scene_id": "s1", "spawn_object_id": "sp1"})", false, false, true, false},
        {R"({"scene_id": "s1", "reset": true, "participant_ids": ["pa"]})", true, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        Json state = settled_session();
        auto outcome = activate_scene(state, json(c.payload), 3000, validation_document_rules());
        ASSERT_TRUE(outcome.has_value());
        // A successful outcome holds one of several alternatives, the other kind being an
        // immediate result with nothing to apply. A null pointer here means the case took that
        // path and has no flags to compare.
        const auto* activation = std::get_if<SceneActivation>(&*outcome);
        ASSERT_NE(activation, nullptr);
        EXPECT_EQ(activation->initialize_state, c.initialize_state);
        EXPECT_EQ(activation->carry_audio, c.carry_audio);
        EXPECT_EQ(activation->switch_scene, c.switch_scene);
        EXPECT_EQ(activation->scene_entry, c.scene_entry);
    }
}

// A state in the earlier layout with run-time state in both scenes.
Json legacy_session() {
    // Starts from the unsettled session, so no activation has run yet. Without
    // scene_runtime_version the state counts as the earlier layout, and activation has to migrate
    // it before working on it.
    Json state = session_with_participants();
    state.erase("scene_runtime_version");
    // pb now belongs to no recorded scene, whereas pa still names s1, so both forms of participant
    // go through the migration.
    state["participants"]["pb"].erase("scene_id");
    state["audio"] = json(R"({"bgm1": {"playing": true, "started_at": 100, "volume": 1}})");
    // One override per kind of object: box2 belongs to s2, box1 and item1 to s1, and lamp to no
    // scene. A reset of s2 may touch the first and must keep the others.
    state["runtime_objects"] = json(R"({"box2": {"color": "blue"}, "box1": {"moved": true}, "lamp": {"on": true}, "item1": {"held": 1}})");
    state["runtime_spawned"] = json(std::string(R"({"spawned2": {"scene_id": "s2", )") + kTransform + "}}");
    // The leases differ in one respect each. l1 names an object of s2, while l2 and l3 share
    // holder and object and differ in mode, grab against edit.
    state["leases"] = json(R"({"l1": {"object_ids": ["box2"], "holder": "pb"}, "l2": {"object_ids": ["lamp"], "mode": "grab", "holder": "pa"},
                               "l3": {"object_ids": ["lamp"], "mode": "edit", "holder": "pa"}})");
    // t1 is tied to s2 by its own scene_id and t2 only through the spawned object it targets, so
    // removing s2's timers needs both checks. t3 belongs to s1.
    state["timers"] = json(R"({"t1": {"scene_id": "s2"}, "t2": {"target_object_id": "spawned2"}, "t3": {"scene_id": "s1"}})");
    state["animations"] = json(R"({"a1": {"target_object_id": "box2"}})");
    // Run-time state nested under its scene, as the migration finds it. The override key legacy
    // matches no object in the document, which makes it easy to follow through a reset.
    state["scene_states"] = json(R"({"s2": {"runtime_objects": {"legacy": {"from": "s2"}}}})");
    state["items"] = json(R"({"item1": {"object_ids": ["item1"]}})");
    return state;
}

// Each refusal must give its exact code and message and leave the state untouched, even when the
// payload fails late in the preparation.
TEST(SceneActivation, RefusalsLeaveTheStateAsGiven) {
    struct Case {
        const char* payload;
        DomainError error;
    };
    // Ids are checked in list order: "pa", 3 gets past pa and fails on the type of 3, but
    // "nobody", 3 fails on the unknown id first. A null participant_ids is refused although a null
    // spawn object counts as none. sp1 is a spawn object of the wrong scene, and box2 is in the
    // right scene but is no spawn object.
    const std::vector<Case> cases = {
        {"{}", {"invalid_command", "scene_idが必要です"}},
        {R"({"scene_id": ""})", {"invalid_command", "scene_idが必要です"}},
        {R"({"scene_id": 2})", {"invalid_command", "scene_idが必要です"}},
        {R"({"scene_id": "nope"})", {"not_found", "シーンがありません"}},
        {R"({"scene_id": "s2", "spawn_object_id": ""})", {"invalid_target", "出現地点には空でないIDを指定してください"}},
        {R"({"scene_id": "s2", "spawn_object_id": 5})", {"invalid_target", "出現地点には空でないIDを指定してください"}},
        {R"({"scene_id": "s2", "participant_ids": []})", {"invalid_target", "移動する参加者を選択してください"}},
        {R"({"scene_id": "s2", "participant_ids": null})", {"invalid_target", "移動する参加者を選択してください"}},
        {R"({"scene_id": "s2", "participant_ids": "pa"})", {"invalid_target", "移動する参加者を選択してください"}},
        {R"({"scene_id": "s2", "participant_ids": ["pa", 3]})", {"invalid_target", "参加者IDが不正です"}},
        {R"({"scene_id": "s2", "participant_ids": ["pa", "pa"]})", {"not_authorized", "移動対象の参加者が不正です"}},
        {R"({"scene_id": "s2", "participant_ids": ["pr"]})", {"not_authorized", "移動対象の参加者が不正です"}},
        {R"({"scene_id": "s2", "participant_ids": ["pn"]})", {"not_authorized", "移動対象の参加者が不正です"}},
        {R"({"scene_id": "s2", "participant_ids": ["nobody", 3]})", {"not_authorized", "移動対象の参加者が不正です"}},
        // Refused only once the reset, the carried audio, the initialisation
        // and the lease release have been prepared.
        {R"({"scene_id": "s2", "reset": true, "spawn_object_id": "sp1"})",
         {"not_authorized", "移動先のシーンにある出現地点を指定してください"}},
        {R"({"scene_id": "s2", "spawn_object_id": "box2"})", {"not_authorized", "移動先のシーンにある出現地点を指定してください"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        // The legacy layout is used on purpose: a migration that leaked into the state before the
        // refusal would show up in the comparison.
        Json state = legacy_session();
        const Json before = state;
        auto outcome = activate_scene(state, json(c.payload), 9000, validation_document_rules());
        ASSERT_FALSE(outcome.has_value());
        EXPECT_EQ(outcome.error(), c.error);
        // Compared as text and not as values, because a number that changed from 1 to 1.0 would
        // still compare equal as JSON.
        EXPECT_EQ(compact(state), compact(before));
    }
}

// Resets s2 in a state holding run-time data for both scenes, and checks each container for what
// goes and what stays.
TEST(SceneActivation, ResetRemovesTheScenesRuntimeState) {
    Json state = legacy_session();
    // Nobody is chosen, so pa and pb both move. That is why a lease can be released for its
    // holder's sake as well as for its object's.
    auto result = run_scene_activation(state, json(R"({"scene_id": "s2", "reset": true})"), 9000,
                                       validation_document_rules(), no_seams());
    ASSERT_TRUE(result.has_value()) << result.error().message;
    // The scene's overrides are gone, then its preset's are laid in; the
    // migrated legacy override names no object of the scene and stays.
    EXPECT_EQ(compact(state["runtime_objects"]),
              R"({"box1":{"moved":true},"box2":{"color":"red"},"item1":{"held":1},"lamp":{"on":true},"legacy":{"from":"s2"}})");
    // spawned2 carried the scene_id of s2, so the reset removes it altogether; a spawned object
    // has no document record to fall back on.
    EXPECT_EQ(compact(state["runtime_spawned"]), "{}");
    // l1 held a reset object; l2 was a grab of a moved participant.
    EXPECT_EQ(compact(state["leases"]), R"({"l3":{"holder":"pa","mode":"edit","object_ids":["lamp"]}})");
    // t1 goes by its scene and t2 through its target spawned2, which leaves the timer of s1.
    EXPECT_EQ(compact(state["timers"]), R"({"t3":{"scene_id":"s1"}})");
    EXPECT_EQ(compact(state["animations"]), "{}");
    // Scene variables start again from the preset's own, here a round of 1.
    EXPECT_EQ(compact(state["variables"]["scene"]), R"({"round":1})");
}

// When everybody enters a scene for the first time, the running session audio comes along, frozen
// at the point it had reached, and the preset's own tracks are added beside it.
TEST(SceneActivation, FirstActivationCarriesTheSessionAudioPaused) {
    Json state = settled_session();
    // Started at 1000 with no offset, so at the activation time of 4000 the track has played 4000
    // - 1000 = 3000 ms.
    state["audio"] = json(R"({"bgm1": {"playing": true, "started_at": 1000, "offset_ms": 0, "volume": 0.5, "src": "one"}})");
    auto result = run_scene_activation(state, json(R"({"scene_id": "s2"})"), 4000, validation_document_rules(), no_seams());
    ASSERT_TRUE(result.has_value());
    Json audio = state["audio"];
    // The id is generated, so its type is checked and it is then erased from the copy, leaving
    // text that can be compared exactly.
    ASSERT_TRUE(audio["bgm2"]["event_id"].is_string());
    audio["bgm2"].erase("event_id");
    // bgm1 keeps playing as true but has a null started_at, and its progress sits in offset_ms.
    // bgm2 comes from the preset, which names only src; loop and the start time of 4000 are filled
    // in.
    EXPECT_EQ(compact(audio), R"({"bgm1":{"fade_from_volume":0.5,"fade_ms":0,"fade_started_at":null,"offset_ms":3000,)"
                              R"("playing":true,"src":"one","started_at":null,"volume":0.5},)"
                              R"("bgm2":{"loop":true,"src":"two","started_at":4000}})");
    // The copy stored for s1 holds the audio as it was before the carry, with its original start
    // time and zero offset.
    EXPECT_EQ(compact(state["scene_states"]["s1"]["audio"]), R"({"bgm1":{"offset_ms":0,"playing":true,"src":"one","started_at":1000,"volume":0.5}})");
}

// Three activations of the same scene through a spawn object, with the state kept between them,
// show how a pending teleport is replaced by a newer one and dropped by an activation that asks
// for none.
TEST(SceneActivation, TeleportsAreReplacedClearedAndRenewed) {
    Json state = settled_session();
    const Json payload = json(R"({"scene_id": "s1", "spawn_object_id": "sp1", "move_participants": true})");
    ASSERT_TRUE(run_scene_activation(state, payload, 1, validation_document_rules(), no_seams()).has_value());
    // Copied by value, since the next activation rewrites the record in place and a reference
    // would show the new ids on both sides.
    const Json first = state["participants"]["pa"];
    EXPECT_EQ(compact(first["pending_teleport"]["position"]), "[1.0,0.0,5.0]");
    ASSERT_TRUE(run_scene_activation(state, payload, 2, validation_document_rules(), no_seams()).has_value());
    const Json second = state["participants"]["pa"];
    EXPECT_NE(first["presence_generation"], second["presence_generation"]);
    EXPECT_NE(first["pending_teleport"]["event_id"], second["pending_teleport"]["event_id"]);

    // The id of the first teleport was overtaken by the second, so a client that answers late with
    // it is refused.
    const Json stale = Json::object({{"event_id", first["pending_teleport"]["event_id"]}});
    EXPECT_EQ(accept_pending_teleport(state, second, stale).error(),
              (DomainError{"not_authorized", "移動要求が失効しています"}));

    // Without move_participants the pending teleport goes.
    ASSERT_TRUE(run_scene_activation(state, json(R"({"scene_id": "s1", "spawn_object_id": "sp1"})"), 3,
                                     validation_document_rules(), no_seams())
                    .has_value());
    // The participants are still moved to the spawn object, but no acceptance is awaited, so the
    // older request must not stay behind to be accepted afterwards.
    EXPECT_FALSE(state["participants"]["pa"].contains("pending_teleport"));
    const Json current = Json::object({{"event_id", second["pending_teleport"]["event_id"]}});
    EXPECT_EQ(accept_pending_teleport(state, second, current).error(),
              (DomainError{"not_authorized", "移動要求が失効しています"}));
    // The generation changes on a move without a teleport too, so it cannot be taken as a sign
    // that one is pending.
    EXPECT_NE(state["participants"]["pa"]["presence_generation"], second["presence_generation"]);
}

// Covers the actor's id, the match of the event id and the copying of fields. The three records
// differ in what their pending teleport holds: an unusable rotation, no position, and an event id
// that is no string.
TEST(AcceptPendingTeleport, Cases) {
    Json state = json(R"({"participants": {
        "p1": {"id": "p1", "body_rotation": [0, 1, 0, 0], "pending_teleport": {"event_id": "e1", "position": [1, 2, 3], "rotation": "odd"}},
        "p2": {"id": "p2", "pending_teleport": {"event_id": "e2"}},
        "p3": {"id": "p3", "pending_teleport": {"event_id": 5}}}})");
    // A missing or empty actor id is reported as an invalid command, ahead of the lookup that
    // would call the request expired.
    EXPECT_EQ(accept_pending_teleport(state, json("{}"), json(R"({"event_id": "e1"})")).error(),
              (DomainError{"invalid_command", "idが必要です"}));
    EXPECT_EQ(accept_pending_teleport(state, json(R"({"id": ""})"), json(R"({"event_id": "e1"})")).error(),
              (DomainError{"invalid_command", "idが必要です"}));
    const Json before = state;
    // The fourth pair sends 5 against a stored 5 and is still refused, so equality is not enough:
    // the id has to be a string. The last pair names a participant that does not exist and gets
    // the same answer as a wrong id.
    for (const auto& [actor, payload] : std::vector<std::pair<const char*, const char*>>{
             {R"({"id": "p1"})", R"({"event_id": "e2"})"},
             {R"({"id": "p1"})", R"({"event_id": null})"},
             {R"({"id": "p1"})", "{}"},
             {R"({"id": "p3"})", R"({"event_id": 5})"},
             {R"({"id": "p9"})", R"({"event_id": "e1"})"}}) {
        SCOPED_TRACE(std::string(actor) + payload);
        EXPECT_EQ(accept_pending_teleport(state, json(actor), json(payload)).error(),
                  (DomainError{"not_authorized", "移動要求が失効しています"}));
    }
    EXPECT_TRUE(json_equal(state, before));
    ASSERT_TRUE(accept_pending_teleport(state, json(R"({"id": "p1"})"), json(R"({"event_id": "e1"})")).has_value());
    // The rotation "odd" is not usable, so the earlier body_rotation of 0, 1, 0, 0 stays while the
    // position is replaced.
    EXPECT_EQ(compact(state["participants"]["p1"]), R"({"body_position":[1,2,3],"body_rotation":[0,1,0,0],"id":"p1"})");
    ASSERT_TRUE(accept_pending_teleport(state, json(R"({"id": "p2"})"), json(R"({"event_id": "e2"})")).has_value());
    // Without a position in the request, body_position is written as null, but a missing rotation
    // adds no body_rotation field.
    EXPECT_EQ(compact(state["participants"]["p2"]), R"({"body_position":null,"id":"p2"})");
}

TEST(AcceptPendingTeleport, MistypedParticipants) {
    // The wrong type sits one level deeper each time: the container, the record, the pending
    // teleport. The last state has no participants at all.
    for (const char* text : {R"({"participants": []})", R"({"participants": {"p1": "odd"}})",
                             R"({"participants": {"p1": {"pending_teleport": []}}})", "{}"}) {
        SCOPED_TRACE(text);
        Json state = json(text);
        // Declared outside because the macro below encloses the assignment in its own block. It
        // starts out holding a value, so the check for an error passes only if the call really
        // returned one.
        std::expected<Json, DomainError> result;
        EXPECT_NO_THROW(result = accept_pending_teleport(state, json(R"({"id": "p1"})"), json(R"({"event_id": "e"})")));
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message, "移動要求が失効しています");
    }
    Json odd = json(R"({"participants": {"p1": "odd"}})");
    SceneActivation activation;
    activation.scene_id = "s1";
    activation.move_participants = true;
    // Calls the step for a single participant directly, since a record that is a string would not
    // be selected by a whole activation. It must leave such a record as it is.
    EXPECT_NO_THROW(teleport_into_scene("p1", activation, odd));
    EXPECT_EQ(compact(odd), R"({"participants":{"p1":"odd"}})");
}

// The seams have to see the state before the move, because releasing a possession or a cue may
// depend on the scene the participant is leaving.
TEST(SceneActivation, MovesCallTheSeamsInOrderBeforeTheSwitch) {
    Json state = settled_session();
    std::vector<std::string> calls;
    ParticipantMoveSeams seams;
    // Each seam records what the state says at the moment of the call, so the list shows both the
    // order of the calls and that nothing had been switched yet.
    seams.release_possession = [&](Json& s, std::string_view id) {
        calls.push_back("release " + std::string(id) + " in " + s["participants"][std::string(id)]["scene_id"].get<std::string>() +
                        " active " + s["active_scene_id"].get<std::string>());
        return false;
    };
    seams.remove_cue_recipient = [&](Json& s, std::string_view id) {
        calls.push_back("cue " + std::string(id) + " in " + s["participants"][std::string(id)]["scene_id"].get<std::string>());
    };
    auto result = run_scene_activation(state, json(R"({"scene_id": "s2"})"), 5, validation_document_rules(), seams);
    ASSERT_TRUE(result.has_value());
    // The calls run per participant, release before cue, and not all releases first. Both the
    // participant's scene and the active scene still read s1, even for pb, whose calls come after
    // pa's.
    const std::vector<std::string> expected = {"release pa in s1 active s1", "cue pa in s1",
                                               "release pb in s1 active s1", "cue pb in s1"};
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(state["participants"]["pb"]["scene_id"], "s2");

    // An immediate result and a refusal move nobody.
    calls.clear();
    // Everybody is in s2 by now and it is active, so this answers at once with nothing to apply.
    // The refusal after it stops before any participant is reached.
    ASSERT_TRUE(run_scene_activation(state, json(R"({"scene_id": "s2"})"), 6, validation_document_rules(), seams).has_value());
    EXPECT_FALSE(run_scene_activation(state, json(R"({"scene_id": "s2", "participant_ids": []})"), 6,
                                      validation_document_rules(), seams)
                     .has_value());
    EXPECT_TRUE(calls.empty());
}

// Containers of a kind nothing writes there: activation neither throws nor
// aborts.
TEST(SceneActivation, MistypedContainers) {
    // Each entry puts a wrong type in one container, either at the top or one level down, such as
    // an array for a scene's state or a number for a track.
    const std::vector<std::pair<const char*, const char*>> replacements = {
        {"scene_states", "[]"},
        {"scene_states", R"({"s2": []})"},
        {"variables", "[]"},
        {"participants", "[]"},
        {"audio", R"({"bgm1": [], "se": 3})"},
        {"audio", "[]"},
        {"leases", "[]"},
        {"timers", "[1]"},
        {"runtime_objects", "[]"},
        {"runtime_spawned", "7"},
    };
    for (const auto& [key, value] : replacements) {
        SCOPED_TRACE(std::string(key) + " = " + value);
        // The legacy state is used so that the migration meets the wrong type as well as the
        // reset, the move and the switch.
        Json state = legacy_session();
        state[key] = json(value);
        std::expected<Json, DomainError> result;
        EXPECT_NO_THROW(result = run_scene_activation(state, json(R"({"scene_id": "s2", "reset": true, "move_participants": true})"),
                                                      7, validation_document_rules(), no_seams()));
        ASSERT_TRUE(result.has_value()) << result.error().message;
        // Success alone is not enough: the switch must have been carried through, even with
        // participants that are an array and so yield nobody to move.
        EXPECT_EQ(compact(state["active_scene_id"]), R"("s2")");
    }
}

}  // namespace
}  // namespace corvalen::domain
