/*
 * Checks what each viewer receives of a session's world: objects, handouts, timers, cut-ins, scene
 * presets and playback. A test builds a JSON state from the rich_session fixture, replaces the
 * branches it is about, passes the state and an identity such as id_pl or id_gm to project, and
 * compares the JSON that comes back. The object tests share the tree made by world_session, where
 * authored objects, spawned objects and runtime changes meet under the same ids. Those ids tie the
 * branches together, so renaming one means following it through the presets, level-of-detail sets
 * and expectations. Each state is a local value, so changes in one test do not reach another.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvalen/domain/participant_scene.h"
#include "corvalen/domain/session_projection.h"
#include "projection_fixture.h"

namespace corvalen::domain {
namespace {

using namespace testing;

// Starts from rich_session and replaces its whole object map, so the ids below are the only
// authored objects. The runtime branches are laid over them afterwards by id.
Json world_session() {
    Json state = rich_session();
    // Each object is here for a rule. The door carries members a player must not receive and a
    // stored lod_levels that must be replaced. The sign has the GM-only vault as its parent.
    // in_cellar names no scene and can only get one from cellar_box.
    state["document"]["objects"] = json(R"({
        "root": {"id": "root", "kind": "group"},
        "door": {"id": "door", "kind": "mesh", "parent_id": "root", "scene_id": "hall", "owner": "id_gm",
                 "secret": "x", "scripts": [], "actions": [], "source": "s", "item_drop_origin": {},
                 "components": {"model": {"asset_id": "door_model", "lod_levels": ["stored"]},
                                "lua": {}, "automation": {}, "script": {}, "private": {}, "secret": {},
                                "panel": {"handout_id": "h_gm"}}},
        "knob": {"id": "knob", "kind": "mesh", "parent_id": "door"},
        "sign": {"id": "sign", "kind": "mesh", "parent_id": "vault",
                 "components": {"panel": {"handout_id": "h_open"}}},
        "note": {"id": "note", "kind": "mesh", "components": {"panel": {"handout_id": "h_missing"}}},
        "plain_panel": {"id": "plain_panel", "kind": "mesh", "components": {"panel": {"text": "hi"}}},
        "cellar_box": {"id": "cellar_box", "kind": "mesh", "scene_id": "cellar"},
        "ghost": {"id": "ghost", "kind": "mesh"},
        "vault": {"id": "vault", "kind": "mesh", "components": {"visibility": {"audience": {"scope": "gm"}}}},
        "in_cellar": {"id": "in_cellar", "kind": "mesh", "parent_id": "cellar_box"},
        "spawned_over": {"id": "spawned_over", "kind": "mesh", "name": "authored"},
        "hidden_lamp": {"id": "hidden_lamp", "kind": "mesh", "visible": false,
                        "components": {"model": {"asset_id": "lamp_model"}}},
        "lamp_child": {"id": "lamp_child", "kind": "mesh", "parent_id": "hidden_lamp",
                       "components": {"model": {"asset_id": "lamp_model"}}},
        "lamp_two": {"id": "lamp_two", "kind": "mesh", "components": {"model": {"asset_id": "lamp_model"}}}
    })");
    // Keyed by model asset id, not by object id. Three lamps share lamp_model, so a difference
    // between their projected levels must come from whether they are rendered.
    state["document"]["model_lod_sets"] = json(R"({"lamp_model": ["lod1", "lod2"], "door_model": ["d1"]})");
    // spawned_over is authored too, with a name and another kind, which shows which of the two
    // wins. fresh exists only here but hangs below an authored object.
    state["runtime_spawned"] = json(R"({"spawned_over": {"id": "spawned_over", "kind": "light"},
                                        "fresh": {"id": "fresh", "kind": "mesh", "parent_id": "door"}})");
    // Changes applied by object id: ghost is removed, while knob gains a color that players may
    // see and an owner that they may not.
    state["runtime_objects"] = json(R"({"ghost": {"deleted": true}, "knob": {"owner": "id_pl", "color": "red"}})");
    // The members overridden here are what the GM's view later reports as managed by the hall
    // scene.
    state["document"]["scene_presets"]["hall"]["object_overrides"] =
        json(R"({"door": {"transform": {"position": [0, 0, 0]}, "components": {"model": {}, "light": {}}}})");
    return state;
}

TEST(ProjectedObjects, RunTimeLayersAndRulesOnlyMembers) {
    Json projection = project(world_session(), "id_pl");
    Json& objects = projection["objects"];
    // The authored name is gone, so a spawned object replaces the authored one whole instead of
    // being merged into it. The components member is sent as null although the object has none.
    EXPECT_EQ(objects["spawned_over"], json(R"({"id": "spawned_over", "kind": "light", "components": null})"));
    EXPECT_TRUE(objects.contains("fresh"));
    EXPECT_FALSE(objects.contains("ghost"));
    // The revision must go along with the object, since a key of its own would still tell the
    // viewer that the object exists.
    EXPECT_FALSE(projection["entity_revisions"].contains("object:ghost"));
    EXPECT_EQ(projection["entity_revisions"]["object:door"], 2u);
    // A visible object is listed with revision 0 rather than left out.
    EXPECT_EQ(projection["entity_revisions"]["object:knob"], 0u);
    EXPECT_EQ(objects["knob"]["color"], "red");
    // The owner came from the runtime change that also set the color, so members are filtered
    // after the layers are merged.
    EXPECT_FALSE(objects["knob"].contains("owner"));

    Json& door = objects["door"];
    for (const char* removed : {"owner", "secret", "scripts", "actions", "source", "item_drop_origin", "audience"}) {
        EXPECT_FALSE(door.contains(removed)) << removed;
    }
    // The five rules-only components are gone. The stored level list ["stored"] gives way to
    // ["d1"], looked up through door_model. The panel is redacted because this player does not
    // receive h_gm.
    EXPECT_EQ(door["components"], json(R"({"model": {"asset_id": "door_model", "lod_levels": ["d1"]},
                                           "panel": {"redacted": true}})"));
    EXPECT_FALSE(door.contains("scene_managed_fields"));
    // An unresolvable handout is redacted in the same form as the door's forbidden one, so the
    // player cannot tell the two cases apart. A panel that names no handout keeps its text.
    EXPECT_EQ(objects["note"]["components"]["panel"], json(R"({"redacted": true})"));
    EXPECT_EQ(objects["plain_panel"]["components"]["panel"], json(R"({"text": "hi"})"));

    // An object below one in another scene is in that scene too; one below
    // an object the viewer may not see hangs under the world root.
    EXPECT_FALSE(objects.contains("cellar_box"));
    EXPECT_FALSE(objects.contains("in_cellar"));
    EXPECT_FALSE(objects.contains("vault"));
    // The sign's real parent is the vault; sending that id would reveal a hidden object and leave
    // the sign attached to nothing the player has.
    EXPECT_EQ(objects["sign"]["parent_id"], "root");
    EXPECT_EQ(objects["sign"]["components"]["panel"], json(R"({"handout_id": "h_open"})"));
}

TEST(ProjectedObjects, GmSeesSceneManagedFieldsAndItems) {
    Json state = world_session();
    auto gm = project(state, "id_gm");
    // Components are listed one by one, not as a single "components" entry. An object without an
    // override, such as the knob below, gets an empty array, so the member is present for the GM
    // either way.
    EXPECT_EQ(gm["objects"]["door"]["scene_managed_fields"], json(R"(["transform", "components.light", "components.model"])"));
    EXPECT_EQ(gm["objects"]["knob"]["scene_managed_fields"], Json::array());
    EXPECT_EQ(gm["objects"]["door"]["components"]["panel"], json(R"({"handout_id": "h_gm"})"));
    // Without items the key is absent, not empty.
    EXPECT_FALSE(gm.contains("gm_items"));

    // Once an item claims lamp_two through object_ids, the lamp leaves the projected scene objects
    // and the GM finds the item under gm_items instead.
    state["items"] = json(R"({"lamp_two": {"name": "ランプ", "owner_participant_id": "p_pl", "object_ids": ["lamp_two"]}})");
    gm = project(state, "id_gm");
    ASSERT_TRUE(gm.contains("gm_items"));
    EXPECT_EQ(gm["gm_items"]["lamp_two"]["name"], "ランプ");
    EXPECT_FALSE(gm["objects"].contains("lamp_two"));
    EXPECT_FALSE(project(state, "id_pl").contains("gm_items"));
}

TEST(ProjectedObjects, LevelsOfDetailOnlyForRenderedObjects) {
    Json objects = project(world_session(), "id_pl")["objects"];
    // hidden_lamp is itself invisible, while lamp_child is not but has hidden_lamp as its parent,
    // so visibility must be judged up the whole parent chain.
    EXPECT_FALSE(objects["hidden_lamp"]["components"]["model"].contains("lod_levels"));
    EXPECT_FALSE(objects["lamp_child"]["components"]["model"].contains("lod_levels"));
    EXPECT_EQ(objects["lamp_two"]["components"]["model"]["lod_levels"], json(R"(["lod1", "lod2"])"));

    Json cyclic = world_session();
    // lamp_two now points to lamp_three, which points back to it. Walking up the parents must
    // still end, and the loop must not cost the door its levels.
    cyclic["runtime_objects"]["lamp_two"] = json(R"({"parent_id": "lamp_three"})");
    cyclic["runtime_spawned"]["lamp_three"] = json(R"({"id": "lamp_three", "kind": "mesh", "parent_id": "lamp_two"})");
    // The cycle is not free in any scene, so the objects in it are absent,
    // and the rest keep their levels.
    Json cut = project(cyclic, "id_pl")["objects"];
    EXPECT_FALSE(cut.contains("lamp_two"));
    EXPECT_EQ(cut["door"]["components"]["model"]["lod_levels"], json(R"(["d1"])"));
}

// The projection judges each object's scene once and remembers it for the
// objects below; the answer must be the one of the participants rule.
TEST(ProjectedObjects, SceneMembershipAgreesWithTheParticipantsRule) {
    Json state = world_session();
    // From here on the state gathers the ways an object can fail to be free in a scene: held as an
    // item, bound to a stowed character, placed below such a body, caught in a parent loop or left
    // with an unknown parent.
    state["items"] = json(R"({"lamp_two": {"object_ids": ["lamp_two"]}})");
    state["characters"]["c_stowed"] = json(R"({"id": "c_stowed", "stowed": true})");
    state["document"]["objects"]["body"] =
        json(R"({"id": "body", "kind": "mesh", "components": {"character_entity": {"character_id": "c_stowed"}}})");
    state["document"]["objects"]["on_body"] = json(R"({"id": "on_body", "kind": "mesh", "parent_id": "body"})");
    state["document"]["objects"]["loop_a"] = json(R"({"id": "loop_a", "kind": "mesh", "parent_id": "loop_b"})");
    state["document"]["objects"]["loop_b"] = json(R"({"id": "loop_b", "kind": "mesh", "parent_id": "loop_a"})");
    // Not part of the loop itself but leading into it. A walk that only watched for its own
    // starting id would circle between loop_a and loop_b for ever.
    state["document"]["objects"]["below_loop"] = json(R"({"id": "below_loop", "kind": "mesh", "parent_id": "loop_a"})");
    state["document"]["objects"]["orphan"] = json(R"({"id": "orphan", "kind": "mesh", "parent_id": "nowhere"})");
    // The runtime scene replaces the authored one, so this object belongs to the hall although it
    // was authored in the cellar.
    state["runtime_objects"]["moved"] = json(R"({"scene_id": "hall"})");
    state["document"]["objects"]["moved"] = json(R"({"id": "moved", "kind": "mesh", "scene_id": "cellar"})");
    for (const char* scene : {"hall", "cellar"}) {
        Json viewer_state = state;
        // Moving the GM instead of the objects lets the same state be judged once from each scene.
        viewer_state["participants"]["p_gm"]["scene_id"] = scene;
        Json objects = project(viewer_state, "id_gm")["objects"];
        const Json& all = viewer_state["document"]["objects"];
        for (const auto& [id, object] : all.items()) {
            const bool deleted = id == "ghost";
            const bool hidden = id == "vault";
            if (deleted || hidden) continue;
            EXPECT_EQ(objects.contains(id), is_free_scene_object(viewer_state, id, scene)) << scene << " " << id;
        }
    }
}

TEST(ProjectedHandouts, AudienceAndOwnerParticipant) {
    Json state = rich_session();
    // The stored participant must not be trusted: the projection works it out from the handout's
    // owner and sends p_gm instead. When the owner matches no participant, as for h_orphan, the
    // member is dropped rather than passed on.
    state["handouts"]["h_open"]["owner_participant_id"] = "stale";
    state["handouts"]["h_orphan"] = json(R"({"id": "h_orphan", "owner": "id_removed", "audience": {"scope": "all"},
                                             "owner_participant_id": "p_removed"})");
    Json handouts = project(state, "id_pl")["handouts"];
    EXPECT_EQ(handouts["h_open"]["owner_participant_id"], "p_gm");
    EXPECT_EQ(handouts["h_open"]["audience"], json(R"({"scope": "all"})"));
    EXPECT_FALSE(handouts["h_orphan"].contains("owner_participant_id"));
    EXPECT_FALSE(handouts.contains("h_gm"));
    EXPECT_EQ(project(state, "id_gm")["handouts"].size(), 3u);
    EXPECT_EQ(project(state, "id_pl")["channels"], json(R"({"main": {"id": "main"}})"));
}

TEST(ProjectedScenes, TimersCutinsAndPresets) {
    Json state = rich_session();
    // The four timers are one of the viewer's scene, one of another scene, one whose scene_id is
    // not a string and so ties it to no scene, and one already completed.
    state["timers"] = json(R"({
        "t_here": {"name": "ここ", "scene_id": "hall", "remaining_ms": 5, "due_at": 9, "paused": "yes", "extra": 1},
        "t_there": {"name": "よそ", "scene_id": "cellar", "paused": true},
        "t_none": {"name": "全体", "scene_id": 7},
        "t_done": {"name": "終了", "completed": true}})");
    state["document"]["cutins"] = json(R"({"c1": {"id": "c1"}, "c2": {"id": "c2", "audience": {"scope": "owner"}}})");
    state["document"]["scene_presets"] = json(R"({
        "hall": {"id": "hall", "title": "広間", "order": 1, "thumbnail_asset_id": "thumb", "spawn_object_id": "door",
                 "environment": {"panorama_asset_id": "pano_hall", "panorama_rotation_deg": 90,
                                 "ambient_intensity": "bright", "sun_intensity": 0.5,
                                 "ambient_color": "#A0b0C0", "ground_color": "#abc", "fog_color": "123456",
                                 "background": "#12345g"}},
        "cellar": {"id": "cellar", "order": 2, "spawn_object_id": "sp",
                   "environment": {"panorama_asset_id": "pano_cellar", "fog_density": 1}},
        "secret": {"id": "secret", "audience": {"scope": "gm"}}})");
    state["document"]["objects"]["sp"] = json(R"({"id": "sp", "kind": "spawn", "scene_id": "cellar"})");

    Json player = project(state, "id_pl");
    // The id is filled in from the map key, missing times become null and unknown members are
    // dropped. Only a real boolean counts for paused, so "yes" becomes false.
    EXPECT_EQ(player["timers"], json(R"({
        "t_here": {"id": "t_here", "name": "ここ", "scene_id": "hall", "remaining_ms": 5, "due_at": 9, "paused": false},
        "t_none": {"id": "t_none", "name": "全体", "scene_id": 7, "remaining_ms": null, "due_at": null, "paused": false}})"));
    EXPECT_EQ(player["cutins"], Json::object());
    // Values of the wrong form are dropped one by one: an intensity that is text, the short
    // "#abc", a colour without its hash and one with the digit g. A valid colour keeps its letter
    // case.
    EXPECT_EQ(player["scene_presets"]["hall"],
              json(R"({"id": "hall", "title": "広間", "order": 1, "thumbnail_asset_id": "thumb",
                       "environment": {"panorama_asset_id": "pano_hall", "panorama_rotation_deg": 90,
                                       "sun_intensity": 0.5, "ambient_color": "#A0b0C0"}})"));
    // The cellar is not this player's scene, so its panorama asset is withheld while the harmless
    // fog value stays. The GM gets the same cut below, but id_owner receives the asset.
    EXPECT_EQ(player["scene_presets"]["cellar"]["environment"], json(R"({"fog_density": 1})"));
    EXPECT_FALSE(player["scene_presets"]["cellar"].contains("spawn_object_id"));
    EXPECT_FALSE(player["scene_presets"].contains("secret"));
    EXPECT_FALSE(player.contains("scene_spawn_points"));

    Json owner = project(state, "id_owner");
    EXPECT_EQ(owner["timers"].size(), 3u);
    // c2 is limited to its owner but names none, so it is withheld here as well.
    EXPECT_EQ(owner["cutins"], json(R"({"c1": {"id": "c1"}})"));
    EXPECT_EQ(owner["scene_presets"]["cellar"]["environment"]["panorama_asset_id"], "pano_cellar");
    EXPECT_TRUE(owner["scene_presets"].contains("secret"));
    // A spawn point without a name is shown under its id. Naming the door as spawn_object_id adds
    // no entry, so the hall has an empty list.
    EXPECT_EQ(owner["scene_spawn_points"]["cellar"], json(R"([{"id": "sp", "name": "sp"}])"));
    EXPECT_EQ(owner["scene_spawn_points"]["hall"], Json::array());
    EXPECT_EQ(project(state, "id_gm")["scene_presets"]["cellar"]["environment"], json(R"({"fog_density": 1})"));
}

TEST(ProjectedScenes, PlaybackOfTheViewersScene) {
    Json state = rich_session();
    state["animations"] = json(R"({
        "a_here": {"id": "a_here", "scene_id": "hall", "target_object_id": "door", "clip": "open"},
        "a_there": {"id": "a_there", "scene_id": "cellar"},
        "a_hidden_target": {"id": "a_hidden_target", "target_object_id": "vault"},
        "a_done": {"id": "a_done", "completed": true},
        "a_narrowed": {"id": "a_narrowed"}})");
    // The list is keyed by collection and id. It narrows an animation that carries no audience of
    // its own.
    state["resource_acl"]["animations:a_narrowed"] = json(R"({"scope": "gm"})");
    state["audio"] = json(R"({"bgm": {"id": "bgm", "audio_asset_id": "song", "volume": 0.5, "owner": "id_gm"}})");
    Json player = project(state, "id_pl");
    // The others drop out for different reasons: another scene, a target the player cannot see,
    // completion, and the access list.
    EXPECT_EQ(player["animations"],
              json(R"({"a_here": {"id": "a_here", "scene_id": "hall", "target_object_id": "door", "clip": "open"}})"));
    EXPECT_EQ(player["audio"], json(R"({"bgm": {"id": "bgm", "audio_asset_id": "song", "volume": 0.5}})"));
    EXPECT_EQ(player["effects"], json(R"({"fx_open": {"id": "fx_open", "kind": "sparkle", "asset_id": "fx_asset"}})"));
    Json gm = project(state, "id_gm");
    EXPECT_TRUE(gm["animations"].contains("a_hidden_target"));
    EXPECT_TRUE(gm["animations"].contains("a_narrowed"));
    // Being the GM lifts the audience limits, but not the limit to the viewer's own scene.
    EXPECT_FALSE(gm["animations"].contains("a_there"));
    EXPECT_TRUE(gm["effects"].contains("fx_gm_room"));
}

}  // namespace
}  // namespace corvalen::domain
