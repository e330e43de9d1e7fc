/*
 * Checks what different viewers are given of a session's characters. The projection is handed in
 * with two empty maps, and project_characters fills one with character entries and the other with
 * a shorter HUD form. The tests run the same state past a GM, an owner, a spectating owner and an
 * unrelated player, and compare masking, editing rights, placements and the choice of HUD
 * statuses. Hidden values are either replaced by "?" or left out, depending on the member.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvalen/domain/projected_characters.h"
#include "json_fixture.h"

namespace corvalen::domain {
namespace {

using namespace testing;

// Each character stands for a case: "c" has private parts and an untidy HUD list, "orphan" belongs
// to a removed participant, and "broken" is no object. Scenes matter as well: p_pl is in "b",
// where c is placed, while the others have no scene_id and the active scene is "a".
Json character_session() {
    return json(R"({
      "active_scene_id": "a",
      "participants": {
        "p_gm": {"id": "p_gm", "identity_id": "id_gm", "role": "gm"},
        "p_owner": {"id": "p_owner", "identity_id": "id_owner", "role": "pl"},
        "p_spec_owner": {"id": "p_spec_owner", "identity_id": "id_spec_owner", "role": "spectator"},
        "p_pl": {"id": "p_pl", "identity_id": "id_pl", "role": "pl", "scene_id": "b"},
        "p_gone": {"id": "p_gone", "identity_id": "id_gone", "role": "pl", "removed": true}
      },
      "characters": {
        "c": {"id": "c", "owner": "id_owner", "name": "秘密の名", "private_fields": ["name"], "listed": true,
              "secret_profile": "裏設定", "profile": "表", "portrait_asset_id": "face", "kind": "pc",
              "audience": {"scope": "all"}, "avatar_placement": {"scene_id": "b", "position": [1, 2, 3]},
              "sort_status_id": "init",
              "hud_status_ids": ["hp", "hp", "missing", 5, "init"],
              "statuses": [{"id": "hp", "name": "HP", "value": 7, "max": 10, "private": true},
                           {"id": "mp", "name": "MP", "value": 3, "max": null, "private": false},
                           {"id": "init", "name": "行動値", "value": 12, "private": false}],
              "parameters": [{"id": "str", "name": "筋力", "value": 5, "private": true}]},
        "spec_char": {"id": "spec_char", "owner": "id_spec_owner", "name": "s", "private_fields": [], "listed": false,
                      "secret_profile": "x", "statuses": [], "parameters": []},
        "stowed": {"id": "stowed", "owner": "id_owner", "name": "n", "private_fields": [], "listed": false,
                   "stowed": true, "secret_profile": "", "statuses": [], "parameters": []},
        "orphan": {"id": "orphan", "owner": "id_gone", "name": "o", "private_fields": [], "listed": true,
                   "secret_profile": "", "statuses": [], "parameters": [],
                   "avatar_placement": {"position": [0, 0, 0]}},
        "broken": "not a character"
      }
    })");
}

// Builds the projection for one viewer. The participant must exist in the state, because a lookup
// in a const object does not create missing keys.
Json projected_for(const Json& state, const char* participant) {
    Json projection = Json::object({{"characters", Json::object()}, {"character_hud", Json::object()}});
    project_characters(state, state["participants"][participant], projection);
    return projection;
}

TEST(ProjectedCharacters, APlayerWhoDoesNotOwnTheCharacter) {
    const Json state = character_session();
    Json projection = projected_for(state, "p_pl");
    const Json& c = projection["characters"]["c"];
    // Masked because "name" is in private_fields, while the secret profile below is absent instead
    // of masked.
    EXPECT_EQ(c["name"], "?");
    EXPECT_FALSE(c.contains("secret_profile"));
    EXPECT_FALSE(c.contains("audience"));
    EXPECT_EQ(c["can_edit"], false);
    // Found by matching the character's owner, id_owner, to the participant with that identity.
    EXPECT_EQ(c["owner_participant_id"], "p_owner");
    // The stored list is hp, hp, missing, 5, init. The duplicate, the id without a status and the
    // number are dropped, and the order of the rest is kept.
    EXPECT_EQ(c["hud_status_ids"], json(R"(["hp", "init"])"));
    // A private status keeps its id and flag, has name and value replaced by "?", and loses max
    // entirely, so the limit does not leak either.
    EXPECT_EQ(c["statuses"][0], json(R"({"id": "hp", "name": "?", "private": true, "value": "?"})"));
    EXPECT_EQ(c["statuses"][2]["value"], 12);
    EXPECT_EQ(c["parameters"][0], json(R"({"id": "str", "name": "?", "private": true, "value": "?"})"));
    // The viewer is in scene "b" too, so the position is included; the GM below gets the same
    // placement without it.
    EXPECT_EQ(c["avatar_placement"], json(R"({"scene_id": "b", "position": [1, 2, 3]})"));

    // "init" is the sort status, so it appears under sort_status and is taken out of the statuses
    // list, which leaves only hp. The HUD name is masked just as in the character entry.
    EXPECT_EQ(projection["character_hud"]["c"], json(R"({
        "id": "c", "name": "?", "portrait_asset_id": "face", "profile": "表",
        "sort_status": {"id": "init", "name": "行動値", "private": false, "value": 12},
        "statuses": [{"id": "hp", "name": "?", "private": true, "value": "?"}]})"));
    EXPECT_FALSE(projection["characters"].contains("stowed"));
    EXPECT_FALSE(projection["character_hud"].contains("stowed"));
    EXPECT_FALSE(projection["characters"].contains("broken"));
    EXPECT_FALSE(projection["character_hud"].contains("broken"));
    // The only participant with identity id_gone is removed, so no owner is named.
    EXPECT_FALSE(projection["characters"]["orphan"].contains("owner_participant_id"));
    // A placement without a scene matches no viewer's scene: scene_id is given as null and the
    // position is withheld, from the GM as well.
    EXPECT_EQ(projection["characters"]["orphan"]["avatar_placement"], json(R"({"scene_id": null})"));
    // Being unlisted keeps a character out of the HUD but not out of the character map.
    EXPECT_TRUE(projection["characters"].contains("spec_char"));
    EXPECT_FALSE(projection["character_hud"].contains("spec_char"));
}

// The GM sees private values in full, yet is still bound by scenes and by the HUD rules. Seeing
// and editing are separate: a spectator reads the secret profile of an owned character but gets
// can_edit false.
TEST(ProjectedCharacters, GmOwnerAndSpectatorOwner) {
    const Json state = character_session();
    Json gm = projected_for(state, "p_gm");
    const Json& c = gm["characters"]["c"];
    EXPECT_EQ(c["name"], "秘密の名");
    EXPECT_EQ(c["secret_profile"], "裏設定");
    EXPECT_EQ(c["can_edit"], true);
    EXPECT_EQ(c["statuses"][0], state["characters"]["c"]["statuses"][0]);
    // The GM has no scene_id and the active scene is "a", so the placement in "b" is cut down to
    // its scene.
    EXPECT_EQ(c["avatar_placement"], json(R"({"scene_id": "b"})"));
    EXPECT_EQ(gm["character_hud"]["c"]["statuses"],
              json(R"([{"id": "hp", "max": 10, "name": "HP", "private": true, "value": 7}])"));
    EXPECT_TRUE(gm["characters"].contains("stowed"));
    // Stowed and unlisted, so even the GM finds it only among the characters.
    EXPECT_FALSE(gm["character_hud"].contains("stowed"));
    EXPECT_EQ(gm["characters"]["orphan"]["avatar_placement"], json(R"({"scene_id": null})"));

    Json owner = projected_for(state, "p_owner");
    EXPECT_EQ(owner["characters"]["c"]["can_edit"], true);
    EXPECT_TRUE(owner["characters"].contains("stowed"));

    Json spectator = projected_for(state, "p_spec_owner");
    EXPECT_EQ(spectator["characters"]["spec_char"]["can_edit"], false);
    EXPECT_EQ(spectator["characters"]["spec_char"]["secret_profile"], "x");
}

// Pins the difference between no hud_status_ids and an empty one: without the member all statuses
// except the sort status are shown, while [] shows none.
TEST(ProjectedCharacters, HudSelection) {
    struct Case {
        const char* hud_status_ids;  // null: no member
        std::vector<std::string> hud;
        // The projected id list may still name the sort status, as in the last row, where "s"
        // stays in the list but is missing from the HUD statuses.
        const char* projected;  // null: no member
    };
    const std::vector<Case> cases = {
        {R"(["a", "a", "zz", 5])", {"a"}, R"(["a"])"},
        {nullptr, {"a", "b"}, nullptr},
        {"[]", {}, "[]"},
        {R"(["b", "s"])", {"b"}, R"(["b", "s"])"},
    };
    for (const Case& c : cases) {
        Json state = character_session();
        Json character = json(R"({"id": "x", "private_fields": [], "listed": true, "secret_profile": "",
            "sort_status_id": "s", "parameters": [],
            "statuses": [{"id": "a", "name": "A", "private": false}, {"id": "b", "name": "B", "private": false},
                         {"id": "s", "name": "S", "private": false}]})");
        if (c.hud_status_ids != nullptr) character["hud_status_ids"] = json(c.hud_status_ids);
        state["characters"] = Json::object({{"x", character}});
        Json projection = projected_for(state, "p_pl");
        std::vector<std::string> hud;
        for (const Json& status : projection["character_hud"]["x"]["statuses"]) hud.push_back(status["id"]);
        EXPECT_EQ(hud, c.hud) << (c.hud_status_ids ? c.hud_status_ids : "none");
        EXPECT_EQ(projection["character_hud"]["x"]["sort_status"]["id"], "s");
        const Json& projected = projection["characters"]["x"];
        // The default selection is not written back: a character without the member is projected
        // without it.
        EXPECT_EQ(projected.contains("hud_status_ids"), c.projected != nullptr);
        if (c.projected != nullptr) {
            EXPECT_EQ(projected["hud_status_ids"], json(c.projected));
        }
    }
}

// Two statuses under the sort id give no sort status, and neither shows in
// the HUD.
TEST(ProjectedCharacters, TwoStatusesWithTheSortIdGiveNoSortStatus) {
    Json state = character_session();
    state["characters"] = json(R"({"x": {"id": "x", "private_fields": [], "listed": true, "secret_profile": "",
        "sort_status_id": "s", "parameters": [],
        "statuses": [{"id": "s", "name": "A", "private": false}, {"id": "s", "name": "B", "private": false},
                     {"id": "t", "name": "T", "private": false}]}})");
    Json projection = projected_for(state, "p_pl");
    Json shown = projection["character_hud"]["x"];
    const std::string text = compact(shown);
    EXPECT_FALSE(shown.contains("sort_status")) << text;
    // No hud_status_ids means all three statuses are candidates; both with id "s" are left out,
    // which leaves "t".
    EXPECT_EQ(shown["statuses"].size(), 1u) << text;
    // A public status that has no value is given an explicit null.
    EXPECT_EQ(project_hud_status(state["characters"]["x"]["statuses"][0], {}),
              json(R"({"id": "s", "name": "A", "private": false, "value": null})"));
}

}  // namespace
}  // namespace corvalen::domain
