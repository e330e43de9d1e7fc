/*
 * Checks the parts of a session view that depend on who looks: timelines and logs, the initial
 * scene, leases, asset URLs, manual controls and retained performance cues. Each test starts from
 * the rich session, plants records that differ in one respect, and projects the state for a game
 * master, a player or an editor. Expected objects are mostly compared whole, so a member that
 * slips into a view fails the test as surely as one that is missing. Log entries, leases and cues
 * are filtered first and then reshaped, which is why many planted records have no counterpart in
 * the result.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvalen/domain/manual_controls.h"
#include "corvalen/domain/retained_playback.h"
#include "corvalen/domain/session_projection.h"
#include "corvalen/protocol/json_writer.h"
#include "projection_fixture.h"

namespace corvalen::domain {
namespace {

using namespace testing;

TEST(ProjectedAutomation, TimelinesAndNewestLogsForGms) {
    Json state = rich_session();
    // tl carries a member named secret and its full steps; the view below keeps neither. tl_done
    // is completed and disappears.
    state["timelines"] = json(R"({
        "tl": {"name": "進行", "next_index": 2, "steps": [1, 2, 3], "scene_id": "hall", "secret": "x"},
        "tl_bare": {},
        "tl_done": {"completed": true}})");
    state["automation_logs"] = Json::array();
    for (int i = 0; i < 150; ++i) state["automation_logs"].push_back(Json::object({{"n", i}}));
    // The newest entry came from a message the GM may not see.
    state["automation_logs"].back()["source_message_id"] = "m_missing";

    Json gm = project(state, "id_gm");
    // The view is a fixed set of members: absent times come out as null, and the three steps
    // become a step_count of 3.
    EXPECT_EQ(gm["timelines"]["tl"],
              json(R"({"id": "tl", "name": "進行", "next_index": 2, "elapsed_ms": null, "started_at": null,
                       "due_at": null, "remaining_ms": null, "scene_id": "hall", "step_count": 3})"));
    EXPECT_EQ(gm["timelines"]["tl_bare"]["step_count"], 0u);
    EXPECT_FALSE(gm["timelines"].contains("tl_done"));
    ASSERT_EQ(gm["automation_logs"].size(), 100u);
    // Newest first: entry 149 is withheld for its source message, so the list starts at 148 and
    // its 100 entries end at 49. A withheld entry does not use up a place.
    EXPECT_EQ(gm["automation_logs"][0]["n"], 148);
    EXPECT_EQ(gm["automation_logs"][99]["n"], 49);
    EXPECT_FALSE(gm.contains("initial_scene_id"));

    // For a player these members are absent altogether, not present and empty.
    Json player = project(state, "id_pl");
    for (const char* member : {"timelines", "automation_logs", "manual_controls", "scene_order_revision",
                               "initial_scene_id", "scene_spawn_points"}) {
        EXPECT_FALSE(player.contains(member)) << member;
    }
}

// The view written with its log straight from the state is the view's own
// text, byte for byte: the entries, their order and the assets they name.
TEST(ProjectedAutomation, AViewWrittenWithItsLogInPlaceIsTheViewsText) {
    Json state = rich_session();
    state["automation_logs"] = Json::array();
    for (int i = 0; i < 120; ++i) {
        // Fractions, a negative zero, nested objects and non-ASCII text are where a direct writer
        // could differ from the ordinary one.
        state["automation_logs"].push_back(json(R"({"event": "automation.diagnostic", "audience": {"scope": "gm"},
            "metrics": {"elapsed_ms": 0.25, "context_ms": -0.0, "work": {"events": 1}}, "message": "診断"})"));
        state["automation_logs"].back()["at"] = i;
    }
    // An entry naming an asset, one the GM may not see and one from a message
    // nobody can see any more.
    state["automation_logs"].push_back(json(R"({"event": "effect", "asset_id": "log_asset", "n": "\"q\""})"));
    state["automation_logs"].push_back(json(R"({"event": "secret", "audience": {"scope": "owner"}, "owner": "x"})"));
    state["automation_logs"].push_back(json(R"({"event": "lost", "source_message_id": "m_missing"})"));

    for (const char* identity : {"id_gm", "id_pl"}) {
        auto in_place = project_session_in_place(state, identity);
        ASSERT_TRUE(in_place.has_value()) << identity;
        const Json whole = project(state, identity);
        JsonWriter writer;
        write_projected_view(writer, *in_place);
        EXPECT_EQ(writer.text(), to_compact_json(whole)) << identity;
        // Materializing the in-place view has to give the ordinary projection as well, so both
        // ways of consuming it agree.
        EXPECT_TRUE(json_equal(materialize_view(*in_place), whole)) << identity;
        // Log entries are pointers into the state's own array, not copies. The state must outlive
        // the view, and its log array must not be changed while the view is in use.
        for (const Json* entry : in_place->log) {
            EXPECT_TRUE(entry >= &state["automation_logs"].front() && entry <= &state["automation_logs"].back());
        }
    }
    const auto gm = project_session_in_place(state, "id_gm");
    ASSERT_TRUE(gm.has_value());
    // The view holds only an empty array in the log's place; the entries travel separately in log.
    EXPECT_EQ(gm->view["automation_logs"], Json::array());
    ASSERT_EQ(gm->log.size(), 100u);
    // The two last entries, "lost" and "secret", are withheld, so "effect" leads and the
    // diagnostics follow from 119 down to 21, which makes 100.
    EXPECT_EQ((*gm->log[0])["event"], "effect");
    EXPECT_EQ((*gm->log[1])["at"], 119);
    // Assets named only by a log entry still have to be listed, although the entry itself is not
    // in the view.
    EXPECT_TRUE(gm->view["assets"].contains("log_asset"));
    EXPECT_TRUE(project_session_in_place(state, "id_pl")->log.empty());
}

TEST(ProjectedAutomation, InitialSceneForSourceEditors) {
    Json state = rich_session();
    state["entity_revisions"]["document:initial_scene_id"] = 4;
    // Both presets have order 1, and "a" is restricted to an owner while naming none. With "a"
    // present the owner's initial scene reads as null; once it is erased, the source editor gets
    // "b".
    state["document"]["scene_presets"] = json(R"({"b": {"order": 1}, "a": {"order": 1, "audience": {"scope": "owner"}}})");
    Json owner = project(state, "id_owner");
    EXPECT_EQ(owner["initial_scene_id"], nullptr);
    EXPECT_EQ(owner["entity_revisions"]["document:initial_scene_id"], 4u);
    state["document"]["scene_presets"].erase("a");
    EXPECT_EQ(project(state, "id_src")["initial_scene_id"], "b");
    // With no presets left there is no initial scene to name.
    state["document"]["scene_presets"] = Json::object();
    EXPECT_EQ(project(state, "id_src")["initial_scene_id"], nullptr);
}

TEST(ProjectedLeases, KeysTokensAndVisibleIds) {
    Json state = rich_session();
    state["document"]["objects"]["lamp"] = json(R"({"id": "lamp", "kind": "mesh"})");
    // The leases mix ids the player may see, ids they may not, and entries of the wrong type, and
    // lease_none has neither holder nor generation.
    state["leases"] = json(R"({
        "lease_pl": {"holder": "p_pl", "generation": 3, "token": "t1", "object_ids": ["vault", "door", 5, "lamp"]},
        "lease_gm": {"holder": "p_gm", "generation": 7, "token": "t2", "object_ids": ["door"],
                     "resource_ids": [{"collection": "lua_scripts", "id": "s"}, {"collection": "handouts"}, "x"]},
        "lease_none": {"object_ids": ["door"], "token": "t3"},
        "lease_hidden": {"holder": "p_gm", "generation": 8, "object_ids": ["vault"]},
        "lease_script": {"holder": "p_gm", "generation": 9, "resource_ids": [{"collection": "lua_scripts"}]}})");
    Json player = project(state, "id_pl");
    // The holder sees their own lease under its real key and with its token. Other leases are
    // keyed by holder and generation and lose the token; lacking both, the key is "other:0". The
    // vault and the number 5 are filtered out of object_ids, and leases with nothing left to show
    // the player are dropped.
    EXPECT_EQ(player["leases"], json(R"({
        "lease_pl": {"holder": "p_pl", "generation": 3, "token": "t1", "object_ids": ["door", "lamp"], "resource_ids": []},
        "p_gm:7": {"holder": "p_gm", "generation": 7, "object_ids": ["door"], "resource_ids": []},
        "other:0": {"object_ids": ["door"], "resource_ids": []}})"));
    Json owner = project(state, "id_owner");
    // Resource entries without an id, or that are not objects, are filtered out even for a viewer
    // who may see the collection.
    EXPECT_EQ(owner["leases"]["p_gm:7"]["resource_ids"], json(R"([{"collection": "lua_scripts", "id": "s"}])"));
    // Generation 9 stays for the owner although its only resource entry has no id; the player lost
    // the same lease above.
    EXPECT_TRUE(owner["leases"].contains("p_gm:9"));
    EXPECT_TRUE(owner["leases"].contains("p_gm:8"));
    EXPECT_FALSE(project(state, "id_gm")["leases"]["lease_script"].contains("token"));
    // A viewer who is not the holder never gets the real lease key.
    EXPECT_FALSE(project(state, "id_src")["leases"].contains("lease_gm"));
}

TEST(ProjectedAssets, OnlyReferencedAssetsWithEncodedUrls) {
    Json state = rich_session();
    state["avatar_motion_sources"] = json(R"({"door_model": {"builtin": true}})");
    // The player cannot see the vault, so its model must not appear among their assets either.
    state["document"]["objects"]["vault"]["components"]["model"] = json(R"({"asset_id": "vault_model"})");
    state["document"]["objects"]["door"]["components"]["model"]["asset_id"] = "door model/1";
    state["avatar_motion_sources"] = json(R"({"door model/1": {"builtin": true}})");
    Json player = project(state, "id_pl");
    EXPECT_FALSE(player["assets"].contains("vault_model"));
    // Only the URL is encoded, the space as %20 and the slash as %2F; the key and the id stay as
    // stored. Being listed in avatar_motion_sources adds the kind and the permission, which
    // fx_asset below does not have.
    EXPECT_EQ(player["assets"]["door model/1"],
              json(R"({"id": "door model/1", "kind": "avatar_motion", "permission": "render_only",
                       "url": "/api/assets/door%20model%2F1/content?session_id=session_1"})"));
    EXPECT_EQ(player["assets"]["fx_asset"], json(R"({"id": "fx_asset",
                                                     "url": "/api/assets/fx_asset/content?session_id=session_1"})"));
}

// A session id is outside input too: "&", "#", "?", a space or a non-ASCII
// character inserted as it stands would change the query of every URL.
TEST(ProjectedAssets, TheSessionIdIsPercentEncodedLikeTheAssetId) {
    struct Case {
        const char* session_id;
        const char* query;
    };
    // Letters, digits and "-", ".", "_", "~" pass unchanged. Everything else is encoded byte by
    // byte in UTF-8, so the one character in the last row becomes three escapes.
    const std::vector<Case> cases = {
        {"session_1", "session_id=session_1"},
        {"a-b.c_d~e", "session_id=a-b.c_d~e"},
        {"s&admin=1", "session_id=s%26admin%3D1"},
        {"s#frag", "session_id=s%23frag"},
        {"s?x", "session_id=s%3Fx"},
        {"s x", "session_id=s%20x"},
        {"卓", "session_id=%E5%8D%93"},
    };
    for (const Case& c : cases) {
        Json state = rich_session();
        state["id"] = c.session_id;
        Json player = project(state, "id_pl");
        EXPECT_EQ(player["assets"]["fx_asset"]["url"], std::string("/api/assets/fx_asset/content?") + c.query)
            << c.session_id;
        // The id member itself stays unencoded.
        EXPECT_EQ(player["id"], c.session_id);
    }
}

TEST(ManualControls, RunnableGimmicksOfVisibleScenes) {
    Json state = rich_session();
    state["document"]["scene_presets"]["hidden"] = json(R"({"id": "hidden"})");
    state["resource_acl"]["scene:hidden"] = json(R"({"scope": "owner"})");
    state["entity_revisions"]["automation:g_open"] = 3;
    // Three records are runnable and vary in what they leave out; the others each fail for one
    // reason: another trigger, a scene that is not shown, or an audience without the game master.
    state["document"]["automations"] = json(R"({
        "g_open": {"id": "g_open", "trigger": {"type": "manual.triggered"}, "scene_id": "hall", "title": "",
                   "order": 3, "enabled": false},
        "g_named": {"id": "g_named", "trigger": {"type": "manual.triggered"}, "scene_id": "hall", "name": "名前",
                    "confirm_before_run": true, "order": "first"},
        "g_bare": {"trigger": {"type": "manual.triggered"}, "scene_id": "hall"},
        "g_timer": {"id": "g_timer", "trigger": {"type": "timer.elapsed"}, "scene_id": "hall"},
        "g_nowhere": {"id": "g_nowhere", "trigger": {"type": "manual.triggered"}, "scene_id": "cellar"},
        "g_hidden_scene": {"id": "g_hidden_scene", "trigger": {"type": "manual.triggered"}, "scene_id": "hidden"},
        "g_owner_only": {"id": "g_owner_only", "trigger": {"type": "manual.triggered"}, "scene_id": "hall",
                         "owner": "id_owner", "audience": {"scope": "owner"}}})");
    const Json& gm = state["participants"]["p_gm"];
    // The title falls back to the name and then to the id, but g_open keeps its empty title
    // because the member is there. A missing id comes from the key, an order that is not a number
    // becomes 0.0, and the revision is read from entity_revisions, or is 0.
    EXPECT_EQ(manual_controls_view(state, gm), json(R"({
        "g_bare": {"id": "g_bare", "title": "g_bare", "scene_id": "hall", "enabled": true,
                   "confirm_before_run": false, "order": 0.0, "revision": 0},
        "g_named": {"id": "g_named", "title": "名前", "scene_id": "hall", "enabled": true,
                    "confirm_before_run": true, "order": 0.0, "revision": 0},
        "g_open": {"id": "g_open", "title": "", "scene_id": "hall", "enabled": false,
                   "confirm_before_run": false, "order": 3.0, "revision": 3}})"));
    // The text pins the number types: order is written as 3.0 and revision as a plain 3.
    EXPECT_EQ(compact(manual_controls_view(state, gm)["g_open"]),
              R"({"confirm_before_run":false,"enabled":false,"id":"g_open","order":3.0,"revision":3,)"
              R"("scene_id":"hall","title":""})");
    EXPECT_EQ(manual_controls_view(state, state["participants"]["p_pl"]), Json::object());
    const Json& owner = state["participants"]["p_owner"];
    EXPECT_TRUE(manual_controls_view(state, owner).contains("g_owner_only"));
    // The rule on the hidden scene shuts out this owner too, so its gimmick stays unlisted
    // although the gimmick itself has no restriction.
    EXPECT_FALSE(manual_controls_view(state, owner).contains("g_hidden_scene"));
    EXPECT_FALSE(manual_controls_view(state, owner).contains("g_nowhere"));
    // The entry uses the key passed in, not the record's own id.
    EXPECT_EQ(manual_control_entry(state, state["document"]["automations"]["g_open"], gm, "key"),
              (RunnableScene{"key", "hall"}));
    // g_open is disabled and still passes: this check is about access and trigger, and enabled is
    // only reported in the view.
    EXPECT_TRUE(can_run_manual_automation(state, state["document"]["automations"]["g_open"], gm));
    EXPECT_FALSE(can_run_manual_automation(state, state["document"]["automations"]["g_timer"], gm));
    EXPECT_EQ(project(state, "id_gm")["manual_controls"], manual_controls_view(state, gm));
}

// Builds a cue of epoch 3. A null run leaves run_id out, and a null effect leaves out both effect
// and next_at_ms, which makes the cue an arrival at most.
Json cue(const char* run, Json recipients, Json effect = Json()) {
    Json made = Json::object({{"epoch", 3}, {"at_ms", 100}, {"step_index", 1}, {"recipients", std::move(recipients)}});
    if (run != nullptr) made["run_id"] = run;
    if (!effect.is_null()) {
        made["effect"] = std::move(effect);
        made["next_at_ms"] = 200;
    }
    return made;
}

TEST(RetainedPlayback, CurrentRecipients) {
    Json state = rich_session();
    const Json& player = state["participants"]["p_pl"];
    // A recipient is current only while the scene noted in the cue equals the one they are in now;
    // being named is not enough.
    EXPECT_TRUE(is_current_recipient(json(R"({"recipients": {"p_pl": "hall"}})"), state, player));
    EXPECT_FALSE(is_current_recipient(json(R"({"recipients": {"p_pl": "cellar"}})"), state, player));
    EXPECT_FALSE(is_current_recipient(json(R"({"recipients": {"p_pl": null}})"), state, player));
    EXPECT_FALSE(is_current_recipient(json(R"({"recipients": {"p_gm": "hall"}})"), state, player));
    EXPECT_FALSE(is_current_recipient(json(R"({"recipients": ["p_pl"]})"), state, player));
    // With the participant in no scene the match turns round: null now fits and "hall" does not.
    state["participants"]["p_pl"]["scene_id"] = nullptr;
    EXPECT_TRUE(is_current_recipient(json(R"({"recipients": {"p_pl": null}})"), state, state["participants"]["p_pl"]));
    EXPECT_FALSE(is_current_recipient(json(R"({"recipients": {"p_pl": "hall"}})"), state, state["participants"]["p_pl"]));
    // A numeric participant id must not be read as empty text and so match the empty key.
    EXPECT_FALSE(is_current_recipient(json(R"({"recipients": {"": "hall"}})"), state, json(R"({"id": 5})")));
}

TEST(RetainedPlayback, RunsCountOnlyWithAVisibleEffect) {
    Json state = rich_session();
    const Json to_pl = json(R"({"p_pl": "hall"})");
    Json arrival_only = cue("run_a", to_pl);
    // The arrival holds details for two participants; the player's view may take only the p_pl
    // part.
    arrival_only["arrivals"] = json(R"({"p_pl": {"scene_id": "cellar", "teleport_id": "tp1"}, "p_gm": {"scene_id": "x"}})");
    Json old_epoch = cue("run_a", to_pl, json(R"({"id": "e0"})"));
    old_epoch["epoch"] = 2;
    // Only run_a and run_e reach the player. old_epoch is from another epoch, run_c comes from a
    // message and run_d targets an object the player cannot see, and run_f is addressed to someone
    // else. The target of run_e is a number, so it names no object that could hide it.
    state["performance_cues"] = Json::array({
        arrival_only,
        cue("run_a", to_pl, json(R"({"id": "e1", "kind": "flash", "audience": {"scope": "all"}, "recipients": {}})")),
        old_epoch,
        cue("run_b", to_pl),  // an arrival of a run without a shown effect
        cue("run_c", to_pl, json(R"({"id": "e2", "source_message_id": "m_gm"})")),
        cue("run_d", to_pl, json(R"({"id": "e3", "target_object_id": "vault"})")),
        cue("run_e", to_pl, json(R"({"id": "e4", "target_object_id": 7})")),
        cue(nullptr, to_pl),
        cue("run_f", json(R"({"p_gm": "hall"})"), json(R"({"id": "e5"})")),
    });
    Json projection = project(state, "id_pl");
    // The arrival of run_a is shown because e1 of the same run is. Epoch, recipients and audience
    // are stripped, and the arrival is flattened into scene_id and teleport_id.
    EXPECT_EQ(projection["performance_cues"], json(R"([
        {"at_ms": 100, "run_id": "run_a", "scene_id": "cellar", "step_index": 1, "teleport_id": "tp1"},
        {"at_ms": 100, "effect": {"id": "e1", "kind": "flash"}, "next_at_ms": 200, "run_id": "run_a", "step_index": 1},
        {"at_ms": 100, "effect": {"id": "e4", "target_object_id": 7}, "next_at_ms": 200, "run_id": "run_e",
         "step_index": 1}])"));

    // A run without an id counts as one run of its own.
    state["performance_cues"].push_back(cue(nullptr, to_pl, json(R"({"id": "e6"})")));
    projection = project(state, "id_pl");
    // The three cues from before, plus two without a run id: the earlier one had been dropped for
    // want of an effect, and e6 now brings it back.
    ASSERT_EQ(projection["performance_cues"].size(), 5u);
    EXPECT_EQ(projection["performance_cues"][3]["run_id"], nullptr);

    // Without its effect the same arrival is dropped, and an empty list leaves the whole member
    // out.
    state["performance_cues"] = Json::array({arrival_only});
    EXPECT_FALSE(project(state, "id_pl").contains("performance_cues"));
    // An access rule on the effect hides it like an unseen target does, and the run goes with it.
    state["resource_acl"]["effects:e1"] = json(R"({"scope": "gm"})");
    state["performance_cues"] = Json::array({cue("r", to_pl, json(R"({"id": "e1"})"))});
    EXPECT_FALSE(project(state, "id_pl").contains("performance_cues"));
}

}  // namespace
}  // namespace corvalen::domain
