/*
 * Runs project_session on the rich session for different identities and checks what the result
 * shows, hides or refuses. The first test takes its expectations from the flags in a table of
 * viewers, and the receipt index test reuses that table. The other tests look at one rule each,
 * such as placeholders, refusals, header members, previews, or other scenes and voice channels,
 * several of them after changing their own copy of the state. Hidden text is searched in the
 * serialised projection, so it is found at any depth.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvalen/domain/chat_receipts.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/session_projection.h"
#include "projection_fixture.h"

namespace corvalen::domain {
namespace {

using namespace testing;

// The flags repeat by hand what the fixture says: gm follows the role, owner the session's owner
// identity, source_editor the capability, and owns_hero the owner of c_hero. A change to the
// fixture's participants has to be made in the table too.
struct ViewerCase {
    const char* identity;
    const char* participant_id;
    bool gm;
    bool owner;
    bool source_editor;
    bool owns_hero;
};

// The viewers of the rich session and what each is.
const std::vector<ViewerCase> kViewers = {
    {"id_owner", "p_owner", true, true, true, false},  {"id_gm", "p_gm", true, false, false, false},
    {"id_src", "p_src", true, false, true, false},     {"id_pl", "p_pl", false, false, false, true},
    {"id_pl2", "p_pl2", false, false, false, false},   {"id_spec", "p_spec", false, false, false, false},
};

// A plain substring search, which also matches member names. A needle has to be unique in the
// fixture, or a hit would not tell which entry it came from.
bool holds(const std::string& text, const char* needle) { return text.find(needle) != std::string::npos; }

TEST(SessionProjection, EachViewerReceivesOnlyWhatItMaySee) {
    const Json state = rich_session();
    for (const ViewerCase& viewer : kViewers) {
        SCOPED_TRACE(viewer.identity);
        auto projection = project_session(state, viewer.identity);
        // ASSERT ends the whole test at the first viewer without a projection, because the lines
        // below read its value.
        ASSERT_TRUE(projection.has_value()) << projection.error().message;
        const std::string text = compact(*projection);
        // The hero's name is private, so only a GM or its owner id_pl reads it; for anyone else a
        // question mark stands in its place.
        const bool sees_hero = viewer.gm || viewer.owns_hero;

        EXPECT_EQ(holds(text, "hero-private-name"), sees_hero);
        EXPECT_EQ(holds(text, "hero-secret-profile"), sees_hero);
        EXPECT_EQ((*projection)["characters"]["c_hero"]["name"], sees_hero ? "hero-private-name" : "?");
        // The HUD carries the name a second time, so hiding it in characters alone would still
        // show it here.
        EXPECT_EQ((*projection)["character_hud"]["c_hero"]["name"], sees_hero ? "hero-private-name" : "?");
        // A hidden number changes its type: the value 7 becomes the string "?", so a reader of
        // statuses must accept both.
        EXPECT_EQ((*projection)["characters"]["c_hero"]["statuses"][0]["value"], sees_hero ? Json(7) : Json("?"));

        // The sealed post was written by id_pl, who also owns the hero, so owns_hero serves as the
        // author flag here. A GM does not get the text either.
        EXPECT_EQ(holds(text, "sealed-post-text"), viewer.owns_hero);
        // open-log has no source message and no audience, yet it belongs in this list because
        // automation logs go to a GM only. The effect and the other log entry follow the GM
        // channel of m_gm.
        for (const char* gm_only : {"gm-room-text", "gm-room-effect", "gm-room-log", "gm-handout-title",
                                    "vault-object-name", "secret-roll-text", "open-log"}) {
            EXPECT_EQ(holds(text, gm_only), viewer.gm) << gm_only;
        }
        EXPECT_EQ(projection->contains("automation_logs"), viewer.gm);
        EXPECT_EQ(projection->contains("manual_controls"), viewer.gm);
        EXPECT_EQ(projection->contains("timelines"), viewer.gm);
        // This member follows the source_editor capability and not the GM role, so p_gm goes
        // without it while p_src receives it.
        EXPECT_EQ(projection->contains("initial_scene_id"), viewer.source_editor);

        // A lease token reaches its holder only, so even the session owner sees neither. The
        // conversion to std::string makes this a comparison of text, since two C strings would
        // compare by address.
        EXPECT_EQ(holds(text, "pl-lease-token"), std::string(viewer.participant_id) == "p_pl");
        EXPECT_EQ(holds(text, "gm-lease-token"), std::string(viewer.participant_id) == "p_gm");
        // These two are hidden from all viewers, source editors included: the script text of the
        // door, and the display name of p_pl2, which looks like a mail address.
        EXPECT_FALSE(holds(text, "secret-lua-source"));
        EXPECT_FALSE(holds(text, "mail@example.com"));

        const Json& participants = (*projection)["participants"];
        EXPECT_FALSE(participants.contains("p_removed"));
        EXPECT_FALSE(participants.contains("p_banned"));
        for (const auto& [key, entry] : participants.items()) {
            const bool self = key == viewer.participant_id;
            // The session owner sees the capabilities of everyone, but identity_id is shown only
            // in the viewer's own entry. The member is expected even for participants whose state
            // lists no capabilities.
            EXPECT_EQ(entry.contains("capabilities"), self || viewer.owner) << key;
            EXPECT_EQ(entry.contains("identity_id"), self) << key;
        }
        EXPECT_EQ((*projection)["participant_id"], viewer.participant_id);
        EXPECT_EQ((*projection)["is_owner"], viewer.owner);
    }
}

TEST(SessionProjection, NeverShowsTheChatReceiptIndex) {
    Json state = rich_session();
    store_chat_receipt(state, "p_pl:chat.indexmarker.1700000000000", Json::object({{"operation_id", "x"}}), "d");
    // Without this check the test would pass for nothing if storing a receipt did not create the
    // index.
    ASSERT_TRUE(state.contains(kChatReceiptIndexKey));
    for (const ViewerCase& viewer : kViewers) {
        SCOPED_TRACE(viewer.identity);
        auto projection = project_session(state, viewer.identity);
        ASSERT_TRUE(projection.has_value()) << projection.error().message;
        const std::string text = compact(*projection);
        EXPECT_FALSE(holds(text, "_chat_receipt_index"));
        // The marker occurs only in the operation key, so this also catches a receipt that shows
        // up outside the index.
        EXPECT_FALSE(holds(text, "indexmarker"));
    }
}

TEST(SessionProjection, ASealedPostOfAnotherArrivesAsItsPlaceholder) {
    const Json state = rich_session();
    auto projection = project_session(state, "id_gm");
    ASSERT_TRUE(projection);
    // It stays null when the message is missing from the projection, and the comparison below then
    // fails instead of passing unnoticed.
    Json sealed;
    for (const Json& message : (*projection)["messages"]) {
        if (message["id"] == "m_sealed") sealed = message;
    }
    // The text and used_values are gone and placeholder is added, while author, channel and time
    // remain, so a GM can see that a post exists.
    EXPECT_EQ(compact(sealed), R"({"channel_id":"main","created_at":10,"id":"m_sealed","kind":"text",)"
                               R"("owner":"id_pl","participant_id":"p_pl","placeholder":true,"visibility":"sealed"})");
}

// All four identities get the same error, so the answer does not tell a banned participant from an
// unknown one.
TEST(SessionProjection, RemovedBannedAndUnknownIdentitiesAreNoMembers) {
    const Json state = rich_session();
    for (const char* identity : {"id_removed", "id_banned", "id_nobody", ""}) {
        auto projection = project_session(state, identity);
        ASSERT_FALSE(projection.has_value()) << identity;
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ(projection.error(), (DomainError{"not_member", "このセッションへの参加が必要です"}));
    }
}

TEST(SessionProjection, AViewerWithoutIdIsRefused) {
    Json state = rich_session();
    // The identity still matches, but the entry has lost its id. The map key p_pl is not used in
    // its place, and the error is invalid_command and not not_member.
    state["participants"]["p_pl"].erase("id");
    auto projection = project_session(state, "id_pl");
    ASSERT_FALSE(projection);
    EXPECT_EQ(projection.error(), (DomainError{"invalid_command", "idが必要です"}));
}

TEST(SessionProjection, HeaderMembers) {
    Json state = rich_session();
    auto projection = project_session(state, "id_pl");
    ASSERT_TRUE(projection);
    // The cursor joins state_epoch and state_revision, here 3 and 17.
    EXPECT_EQ((*projection)["resume_cursor"], "3:17");
    EXPECT_EQ((*projection)["lease_policy"],
              json(R"({"duration_ms": null, "object_lifetime": "hold", "renew_ms": null,
                       "resource_duration_ms": 5000, "resource_renew_ms": 1000})"));
    // The fixture gives this player no capabilities, and the header then holds an empty array
    // instead of leaving the member out.
    EXPECT_EQ((*projection)["capabilities"], Json::array());
    EXPECT_EQ((*projection)["active_scene_id"], "hall");
    // The state sets voice_mode only; the other two settings are defaults that the projection
    // fills in.
    EXPECT_EQ((*projection)["settings"], json(R"({"dice_system": "DiceBot", "show_nameplates": true,
                                                   "voice_mode": "group"})"));
    EXPECT_FALSE(projection->contains("preview_only"));
    EXPECT_FALSE(projection->contains("gm_items"));

    auto owner = project_session(state, "id_owner");
    ASSERT_TRUE(owner);
    EXPECT_EQ((*owner)["capabilities"], json(R"(["session_editor", "moderator", "source_editor"])"));
    EXPECT_EQ((*owner)["scene_order_revision"], 5u);
    EXPECT_EQ((*owner)["initial_scene_id"], "hall");

    // A missing epoch appears in the cursor as the word null, so revision 4 gives "null:4".
    state.erase("state_epoch");
    state["state_revision"] = 4;
    // A negative, fractional or null voice_revision counts as 0. Comparing the text also makes
    // sure that it is written as an integer.
    for (const Json& revision : {Json(-1), Json(2.5), Json()}) {
        state["voice_revision"] = revision;
        auto cut = project_session(state, "id_pl");
        ASSERT_TRUE(cut);
        EXPECT_EQ((*cut)["resume_cursor"], "null:4");
        EXPECT_EQ(compact((*cut)["voice_revision"]), "0");
    }
}

TEST(SessionProjection, PreviewMembersOnlyForThePreviewOwner) {
    Json state = rich_session();
    state["source_draft_id"] = "draft_1";
    state["source_draft_revision"] = 9;
    // Only a real boolean true turns the preview on; the string "true" and the number 1 do not,
    // although they look alike.
    for (const Json& flag : {Json(true), Json("true"), Json(1)}) {
        state["preview_only"] = flag;
        auto owner = project_session(state, "id_owner");
        auto other = project_session(state, "id_gm");
        ASSERT_TRUE(owner && other);
        EXPECT_EQ(owner->contains("source_draft_id"), flag.is_boolean()) << flag;
        EXPECT_EQ(owner->contains("preview_only"), flag.is_boolean());
        // A GM who does not own the session gets neither member, whatever the flag holds.
        EXPECT_FALSE(other->contains("source_draft_id"));
        EXPECT_FALSE(other->contains("preview_only"));
    }
}

TEST(SessionProjection, OtherScenesAndVoiceChannels) {
    Json state = rich_session();
    // This moves p_pl2 out of the hall, so the viewers below see a participant of another scene.
    state["participants"]["p_pl2"]["scene_id"] = "cellar";
    state["participants"]["p_pl2"]["avatar"] = json(R"({"asset_id": "a", "preset": "vrm"})");
    state["participants"]["p_pl2"]["body_position"] = json("[1, 2, 3]");
    state["participants"]["p_pl2"]["presence_generation"] = "g2";
    // The three channels cover a group that includes the player, a group that does not, and a
    // proximity channel.
    state["voice_channels"] = json(R"({
        "v_table": {"id": "v_table", "kind": "group", "participant_ids": ["p_pl", "p_spec"]},
        "v_other": {"id": "v_other", "kind": "group", "participant_ids": ["p_gm"]},
        "v_near": {"id": "v_near", "kind": "proximity", "participant_ids": ["p_pl2"]}})");

    auto player = project_session(state, "id_pl");
    ASSERT_TRUE(player);
    // For a participant in another scene the player still gets name, role and status flags, but
    // nothing about appearance, position or voice channel.
    const Json& far = (*player)["participants"]["p_pl2"];
    for (const char* hidden : {"avatar", "body_position", "presence_generation", "voice_channel", "effective_avatar"}) {
        EXPECT_FALSE(far.contains(hidden)) << hidden;
    }
    for (const char* shown : {"display_name", "role", "connected", "ready", "scene_id", "voice_grouped",
                              "server_muted", "blocked_by_me"}) {
        EXPECT_TRUE(far.contains(shown)) << shown;
    }
    EXPECT_EQ(far["display_name"], "参加者");
    EXPECT_EQ((*player)["participants"]["p_spec"]["voice_channel"], "v_table");
    // p_gm speaks in a group without the player, so the member is absent instead of naming a
    // channel the player is not in.
    EXPECT_FALSE((*player)["participants"]["p_gm"].contains("voice_channel"));
    EXPECT_EQ((*player)["participants"]["p_pl"]["motion_intent_seq"], 4u);
    EXPECT_EQ((*player)["voice_channels"].size(), 1u);
    EXPECT_TRUE((*player)["voice_channels"].contains("v_table"));

    auto gm = project_session(state, "id_gm");
    ASSERT_TRUE(gm);
    const Json& seen = (*gm)["participants"]["p_pl2"];
    // A GM does see the voice channel and presence of a participant in another scene, but no
    // avatar. For proximity the value is the kind and not the channel id v_near.
    EXPECT_EQ(seen["voice_channel"], "proximity");
    EXPECT_EQ(seen["presence_generation"], "g2");
    EXPECT_FALSE(seen.contains("avatar"));
    // Two of the three channels reach the GM, against one for the player.
    EXPECT_EQ((*gm)["voice_channels"].size(), 2u);
}

}  // namespace
}  // namespace corvalen::domain
