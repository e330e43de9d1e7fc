/*
 * Checks how character records are brought into one privacy form and what each kind of viewer is
 * then shown. Normalising and migrating rewrite stored data, while the projection, visibility and
 * masking functions work on the reading side and decide by role, by the owner's identity and by
 * the privacy record kept in a chat message. The shared viewers are constants, and records are
 * parsed anew in each test, so tests do not affect one another. Comparisons use compact JSON text,
 * which makes an extra or missing member fail as surely as a wrong value.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvalen/domain/character_privacy.h"
#include "json_fixture.h"

namespace corvalen::domain {
namespace {

using testing::compact;
using testing::json;

// In each viewer the participant id differs from the identity id, so matching an owner against the
// wrong one of the two shows up as a failure.
const Json kGm = json(R"({"id": "p_gm", "identity_id": "id_gm", "role": "gm"})");
const Json kOwner = json(R"({"id": "p_own", "identity_id": "id_own", "role": "pl"})");
const Json kPlayer = json(R"({"id": "p_pl", "identity_id": "id_pl", "role": "pl"})");
const Json kSpectator = json(R"({"id": "p_sp", "identity_id": "id_sp", "role": "spectator"})");

// Wraps the in-place rewrite so that tests can use the result in an expression. The optional note
// stands for the personal note that is merged into the secret profile.
Json normalised(std::string_view text, std::optional<std::string_view> note = std::nullopt) {
    Json character = json(text);
    normalise_character_record(character, note);
    return character;
}

// Besides the expected text, each row must satisfy the normal form check and stay the same under a
// second pass. Input that cannot reach the normal form therefore needs a test of its own, as the
// next one shows.
TEST(NormaliseCharacterRecord, GivesEachFormItsNormalForm) {
    struct Case {
        const char* in;
        const char* out;
    };
    // A missing "listed" is worked out: false for a stowed character or a GM-only audience,
    // otherwise true. An entry's explicit "private" beats that audience, as "mp" shows by staying
    // false beside the hidden "hp".
    const std::vector<Case> cases = {
        // No privacy at all: a public, listed character.
        {R"({"id": "c"})", R"({"id":"c","listed":true,"private_fields":[],"secret_profile":""})"},
        {R"({"id": "c", "stowed": true})",
         R"({"id":"c","listed":false,"private_fields":[],"secret_profile":"","stowed":true})"},
        // A GM-only audience makes the name and every entry private.
        {R"({"audience": {"scope": "gm"}, "statuses": [{"id": "hp"}, {"id": "mp", "private": false}]})",
         R"({"listed":false,"private_fields":["name"],"secret_profile":"",)"
         R"("statuses":[{"id":"hp","private":true},{"id":"mp","private":false}]})"},
        // With private_fields the entries' own audiences decide.
        {R"({"private_fields": [], "parameters": [{"id": "a", "audience": {"scope": "owner"}}, {"id": "b", "audience": {"scope": "all"}}]})",
         R"({"listed":true,"parameters":[{"id":"a","private":true},{"id":"b","private":false}],)"
         R"("private_fields":[],"secret_profile":""})"},
        // Texts other than "name" go; a repeated "name" stays.
        {R"({"private_fields": ["name", "age", "name"], "listed": false})",
         R"({"listed":false,"private_fields":["name","name"],"secret_profile":""})"},
        // Dropped members, a null sort id, and a kept sort id naming nothing.
        {R"({"private_fields": [], "listed": true, "secret_profile": "s", "gm_note": "g", "color": "red",
             "controllers": [], "initiative": 3, "notes": "n", "secret": 1, "editable_fields": [],
             "personal_note": "p", "private_note": "q", "sort_status_id": null})",
         R"({"listed":true,"private_fields":[],"secret_profile":"s"})"},
        {R"({"private_fields": [], "listed": true, "secret_profile": "", "sort_status_id": "nothing"})",
         R"({"listed":true,"private_fields":[],"secret_profile":"","sort_status_id":"nothing"})"},
        // An existing empty secret profile stays, the GM note goes.
        {R"({"private_fields": [], "listed": true, "secret_profile": "", "gm_note": "x"})",
         R"({"listed":true,"private_fields":[],"secret_profile":""})"},
        {"null", R"({"listed":true,"private_fields":[],"secret_profile":""})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        const Json once = normalised(c.in);
        EXPECT_EQ(compact(once), c.out);
        EXPECT_TRUE(character_in_normal_form(once));
        Json twice = once;
        normalise_character_record(twice);
        EXPECT_EQ(compact(twice), compact(once));
    }
}

// Only texts are filtered, so "age" goes and the number 3 stays. The record then fails the normal
// form check, which means a finished pass does not by itself guarantee that form.
TEST(NormaliseCharacterRecord, LeavesNonTextPrivateFields) {
    const Json character = normalised(R"({"private_fields": ["age", 3]})");
    EXPECT_EQ(compact(character["private_fields"]), "[3]");
    EXPECT_FALSE(character_in_normal_form(character));
}

// A generated id is made of "field", the list's key and the entry's position. An empty id counts
// as missing, so the third entry gets number 2.
TEST(NormaliseCharacterRecord, GeneratesFreeEntryIds) {
    // The second entry already holds the id the generator gives position 1.
    const Json three = normalised(R"({"private_fields": [], "statuses": [{"name": "HP"}, {"id": "field_statuses_1"}, {"id": ""}]})");
    EXPECT_EQ(compact(three["statuses"]),
              R"([{"id":"field_statuses_0","name":"HP","private":false},{"id":"field_statuses_1","private":false},)"
              R"({"id":"field_statuses_2","private":false}])");

    // Position 0 wants an id that a later entry already holds, so an underscore is added and the
    // existing id is left alone. Looking only at the entries already passed would produce a
    // duplicate here. The null entry becomes an object on the way.
    const Json taken = normalised(R"({"private_fields": [], "statuses": [null, {"id": "field_statuses_0"}]})");
    EXPECT_EQ(compact(taken["statuses"]),
              R"([{"id":"field_statuses_0_","private":false},{"id":"field_statuses_0","private":false}])");

    // The list's key is part of the id, so a parameter and a status at the same position do not
    // collide.
    const Json params = normalised(R"({"private_fields": [], "parameters": [{"name": "職業"}]})");
    EXPECT_EQ(params["parameters"][0]["id"], "field_parameters_0");
}

TEST(NormaliseCharacterRecord, RewritesHudNamesToTheNewIds) {
    // "HP" named an entry without an id and is replaced by the id generated for it. "MP" names an
    // entry that already has an id, so it stays as written even though it matches no id.
    const Json character = normalised(
        R"({"private_fields": [], "statuses": [{"name": "HP"}, {"id": "mp", "name": "MP"}], "hud_status_ids": ["HP", "MP", "mp"]})");
    EXPECT_EQ(compact(character["hud_status_ids"]), R"(["field_statuses_0","MP","mp"])");
}

// The GM note comes first, then the personal note, with a blank line between. Equal texts are kept
// once, an empty note adds no separator, and a note that is not text is ignored.
TEST(NormaliseCharacterRecord, GathersTheSecretProfile) {
    EXPECT_EQ(normalised(R"({"gm_note": "same"})", "same")["secret_profile"], "same");
    EXPECT_EQ(normalised(R"({"gm_note": "gm"})", "mine")["secret_profile"], "gm\n\nmine");
    EXPECT_EQ(normalised(R"({"gm_note": ""})", "mine")["secret_profile"], "mine");
    EXPECT_EQ(normalised(R"({"gm_note": 7})")["secret_profile"], "");
}

// Nearly all rows start from empty private_fields, an empty secret_profile and a true "listed",
// then remove or spoil one part. A null "audience" or "sort_status_id" is still refused, so it is
// the key's presence that counts and not its value.
TEST(CharacterInNormalForm, RefusesEachMissingPiece) {
    const char* not_normal[] = {
        R"({"secret_profile": "", "listed": true})",
        R"({"private_fields": ["age"], "secret_profile": "", "listed": true})",
        R"({"private_fields": [], "listed": true})",
        R"({"private_fields": [], "secret_profile": ""})",
        R"({"private_fields": [], "secret_profile": "", "listed": true, "sort_status_id": null})",
        R"({"private_fields": [], "secret_profile": "", "listed": true, "audience": null})",
        R"({"private_fields": [], "secret_profile": "", "listed": true, "statuses": [{}]})",
        R"({"private_fields": [], "secret_profile": "", "listed": true, "statuses": [{"id": "a"}]})",
        R"({"private_fields": [], "secret_profile": "", "listed": true, "parameters": [{"id": "", "private": true}]})",
        R"({"private_fields": [], "secret_profile": "", "listed": true, "parameters": [{"id": "a", "private": true, "audience": {}}]})",
        "[]",
    };
    for (const char* text : not_normal) EXPECT_FALSE(character_in_normal_form(json(text))) << text;
    // The counterpart: "statuses" that is not a list has no entries to inspect and does not spoil
    // the form.
    EXPECT_TRUE(character_in_normal_form(json(R"({"private_fields": [], "secret_profile": "", "listed": true, "statuses": "x"})")));
}

TEST(CharacterPrivacyAccess, OwnerByIdentityOrGm) {
    // With no owner recorded, the GM is the only one of these viewers with full access.
    const Json without_owner = json(R"({"private_fields": ["name"]})");
    EXPECT_TRUE(character_privacy_access(without_owner, kGm).owner_or_gm);
    EXPECT_FALSE(character_privacy_access(without_owner, kPlayer).owner_or_gm);
    EXPECT_TRUE(character_privacy_access(without_owner, kPlayer).name_private);

    const Json owned = json(R"({"owner": "id_own", "private_fields": []})");
    EXPECT_TRUE(character_privacy_access(owned, kOwner).owner_or_gm);
    EXPECT_FALSE(character_privacy_access(owned, kOwner).name_private);
    // A viewer without an identity id matches no owner here, whatever the role.
    EXPECT_FALSE(character_privacy_access(owned, json(R"({"role": "pl"})")).owner_or_gm);
    EXPECT_TRUE(character_privacy_access(owned, kSpectator).spectator);
    // Ownership is decided apart from the role, so a spectator who owns the character has the
    // owner's access.
    EXPECT_TRUE(character_privacy_access(json(R"({"owner": "id_sp"})"), kSpectator).owner_or_gm);
    // A record that is not an object has no private fields, so its name is not reported as
    // private.
    EXPECT_FALSE(character_privacy_access(json("\"x\""), kGm).name_private);
}

TEST(CharacterListedFor, HidesOnlyStowedUnlistedCharacters) {
    // Has no "listed" member, and such a stowed character counts as unlisted. Hiding takes both
    // conditions: stowed but listed stays visible, and so does unlisted but not stowed.
    const Json stowed = json(R"({"owner": "id_own", "stowed": true})");
    const Json stowed_listed = json(R"({"owner": "id_own", "stowed": true, "listed": true})");
    const Json unlisted = json(R"({"owner": "id_own", "listed": false})");
    const Json state = Json::object();
    EXPECT_FALSE(character_listed_for(state, stowed, kPlayer));
    EXPECT_TRUE(character_listed_for(state, stowed, kOwner));
    EXPECT_TRUE(character_listed_for(state, stowed, kGm));
    EXPECT_TRUE(character_listed_for(state, stowed_listed, kPlayer));
    EXPECT_TRUE(character_listed_for(state, unlisted, kPlayer));
    EXPECT_TRUE(character_listed_for(state, Json::object(), kPlayer));
    // An empty object is still a character and is listed, but a null record is none and is hidden
    // even from the GM.
    EXPECT_FALSE(character_listed_for(state, Json(), kGm));
}

TEST(CharacterFields, KeysAndMasks) {
    EXPECT_EQ(character_field_key(json(R"({"id": "hp", "name": "HP"})")), "hp");
    // An empty key and no key are different results: texts that are empty give "", while an id
    // that is not text, with no name to fall back on, gives nothing.
    EXPECT_EQ(character_field_key(json(R"({"id": "", "name": ""})")), "");
    EXPECT_EQ(character_field_key(json(R"({"id": 3})")), std::nullopt);

    const Json entry = json(R"({"id": "hp", "name": "HP", "private": true, "value": 8, "max": 10})");
    const Json owner_sheet = json(R"({"owner": "id_own"})");
    // The masked entry is built from a few known members, not by blanking the original. That is
    // why "max" disappears entirely: any member added to entries later stays out of the masked
    // form unless it is let in.
    EXPECT_EQ(compact(mask_character_field(entry, character_privacy_access(owner_sheet, kPlayer))),
              R"({"id":"hp","name":"?","private":true,"value":"?"})");
    EXPECT_EQ(compact(mask_character_field(entry, character_privacy_access(owner_sheet, kOwner))), compact(entry));
    EXPECT_EQ(compact(mask_character_field(entry, character_privacy_access(owner_sheet, kGm))), compact(entry));
    // Default access carries no rights, so the entry is masked. The id is filled from the name
    // when the entry has none.
    EXPECT_EQ(compact(mask_character_field(json(R"({"name": "HP", "private": true})"), {})),
              R"({"id":"HP","name":"?","private":true,"value":"?"})");
    // With neither id nor name the id is written as null, so the masked entry keeps the same four
    // members.
    EXPECT_EQ(compact(mask_character_field(json(R"({"private": true})"), {})),
              R"({"id":null,"name":"?","private":true,"value":"?"})");
    // Only the boolean true triggers masking; other values leave the entry unchanged.
    EXPECT_EQ(compact(mask_character_field(json(R"({"id": "x", "private": "yes"})"), {})), R"({"id":"x","private":"yes"})");
}

TEST(StatusPrivacy, FindsOnlyUniqueIds) {
    // Two entries share the id, so neither can be chosen and the lookup finds nothing. The status
    // then counts as private although both entries say false: an unclear answer falls to the
    // hidden side.
    const Json twice = json(R"({"listed": true, "statuses": [{"id": "hp", "private": false}, {"id": "hp", "private": false}]})");
    EXPECT_FALSE(find_status_by_id(twice, "hp"));
    EXPECT_TRUE(status_is_private(twice, "hp"));
    EXPECT_FALSE(status_publicly_visible(twice, "hp"));

    const Json sheet = json(R"({"statuses": ["x", {"id": "hp", "private": false}]})");
    const auto found = find_status_by_id(sheet, "hp");
    ASSERT_TRUE(found);
    // The position counts the skipped text at index 0, so it can be used directly on the stored
    // array.
    EXPECT_EQ(found->position, 1u);
    EXPECT_FALSE(status_is_private(sheet, "hp"));
}

TEST(StatusPrivacy, StowedUnlistedStatusesArePrivate) {
    // The character's own flags outrank the entry: it says public, but a stowed, unlisted
    // character makes it private.
    EXPECT_TRUE(status_is_private(json(R"({"stowed": true, "statuses": [{"id": "hp", "private": false}]})"), "hp"));
    EXPECT_FALSE(status_is_private(json(R"({"stowed": true, "listed": true, "statuses": [{"id": "hp", "private": false}]})"), "hp"));
    // A missing "private" is read as private here, whereas normalising can write false for such an
    // entry. Records should be normalised before this is asked.
    EXPECT_TRUE(status_is_private(json(R"({"statuses": [{"id": "hp"}]})"), "hp"));
}

TEST(StatusPrivacy, PublicVisibilityFollowsTheHud) {
    const std::string statuses = R"("statuses": [{"id": "hp", "private": false}, {"id": "mp", "private": false}, {"id": "san", "private": true}])";
    // Without a HUD list each non-private status is visible. The result is the entry's position,
    // so "mp" gives 1.
    const Json no_hud = json("{\"listed\": true, " + statuses + "}");
    EXPECT_EQ(status_publicly_visible(no_hud, "mp"), 1u);
    EXPECT_FALSE(status_publicly_visible(no_hud, "san"));
    EXPECT_FALSE(status_publicly_visible(no_hud, ""));

    // A HUD list that is present but empty hides "mp", unlike a missing list. "hp" stays visible
    // because the character is sorted by it.
    const Json empty_hud = json("{\"listed\": true, \"hud_status_ids\": [], \"sort_status_id\": \"hp\", " + statuses + "}");
    // Position 0 is a hit, so callers have to test whether a value is present and not whether it
    // is nonzero.
    EXPECT_EQ(status_publicly_visible(empty_hud, "hp"), 0u);
    EXPECT_FALSE(status_publicly_visible(empty_hud, "mp"));

    // Being unlisted is enough to hide the statuses from the public, though an unlisted character
    // that is not stowed still appears in the list.
    const Json unlisted = json("{\"listed\": false, " + statuses + "}");
    EXPECT_FALSE(status_publicly_visible(unlisted, "hp"));
}

// A state in the older form: an owner named by participant id, a GM-only
// access entry, a GM note and the owner's personal note.
Json legacy_state() {
    // "c1" needs every step of the migration, "c2" is in normal form but still has an access
    // entry, and "c3" differs only in its owner's id. The handout entry is there to prove that
    // entries for other resources survive.
    return json(R"({
        "participants": {"p_own": {"id": "p_own", "identity_id": "id_own", "role": "pl"}},
        "characters": {
            "c1": {"id": "c1", "owner": "p_own", "gm_note": "gm side"},
            "c2": {"id": "c2", "owner": "id_own", "private_fields": [], "listed": true, "secret_profile": ""},
            "c3": {"id": "c3", "owner": "p_own", "private_fields": [], "listed": true, "secret_profile": ""}
        },
        "resource_acl": {"character:c1": {"scope": "gm"}, "character:c2": {"scope": "all"}, "handout:h": {"scope": "gm"}},
        "personal_notes": {"c1": {"id_own": "my side"}}
    })");
}

TEST(MigrateCharacterAcl, FoldsTheOlderFormsIn) {
    Json state = legacy_state();
    migrate_character_acl(state);
    // The participant id "p_own" is resolved to "id_own", the key under which the personal note is
    // filed. The GM-only entry makes the name private and the character unlisted, and the two
    // notes are joined with the GM's first.
    EXPECT_EQ(compact(state["characters"]["c1"]),
              R"({"id":"c1","listed":false,"owner":"id_own","private_fields":["name"],"secret_profile":"gm side\n\nmy side"})");
    // An "all" entry is removed and leaves the name public.
    EXPECT_EQ(compact(state["characters"]["c2"]["private_fields"]), "[]");
    // In normal form without an entry: untouched, the participant-id owner included.
    EXPECT_EQ(state["characters"]["c3"]["owner"], "p_own");
    EXPECT_EQ(compact(state["resource_acl"]), R"({"handout:h":{"scope":"gm"}})");

    // A second run must change nothing, so migrating a state that was already migrated is
    // harmless.
    const Json once = state;
    migrate_character_acl(state);
    EXPECT_EQ(compact(state), compact(once));
}

TEST(MigrateCharacterAcl, NullEntryAloneNeedsNothing) {
    const Json state = json(R"({"resource_acl": {"character:c": null}})");
    // Already in normal form, so the access entry alone decides. A null entry counts as none, but
    // even an empty object calls for migration.
    const Json character = json(R"({"private_fields": [], "listed": true, "secret_profile": ""})");
    EXPECT_FALSE(needs_character_acl_migration(state, "c", character));
    EXPECT_TRUE(needs_character_acl_migration(json(R"({"resource_acl": {"character:c": {}}})"), "c", character));
}

TEST(CharacterForProjection, CopiesOnlyWhenNeeded) {
    const Json state = legacy_state();
    const Json& c2 = state["characters"]["c2"];
    const auto stored = character_for_projection(state, c2);
    EXPECT_TRUE(stored.is_stored());
    // Equal addresses prove that no copy was made. Such a result refers into the state, so the
    // state has to outlive it.
    EXPECT_EQ(&stored.get(), &c2);

    // Migration leaves this owner as a participant id, so the projection resolves it on a copy
    // each time the character is read.
    const auto owner_by_participant = character_for_projection(state, state["characters"]["c3"]);
    EXPECT_FALSE(owner_by_participant.is_stored());
    EXPECT_EQ(owner_by_participant.get()["owner"], "id_own");

    // The state is constant, so the access entry is folded into the returned copy and the stored
    // record stays in its older form.
    const auto legacy = character_for_projection(state, state["characters"]["c1"]);
    EXPECT_EQ(compact(legacy.get()["private_fields"]), R"(["name"])");
}

TEST(RefreshMessagePrivacy, KeepsANameOncePrivate) {
    Json message = json(R"({"character_id": "c", "character_privacy": {"owner": "id_own", "private_fields": ["name"]}})");
    // The sheet now has a public name, yet the message keeps it private: refreshing can add
    // privacy but does not take it back.
    refresh_message_privacy(message, json(R"({"owner": "id_own", "private_fields": []})"));
    EXPECT_EQ(compact(message["character_privacy"]), R"({"owner":"id_own","private_fields":["name"]})");

    // Here privacy is added: the status became private after the line was written, so the flag
    // turns from false to true and the older line is covered too. An owner of null stays null.
    Json line = json(R"({"character_privacy": {"owner": null, "private_fields": [], "status_id": "hp", "private_status": false}})");
    refresh_message_privacy(line, json(R"({"private_fields": [], "statuses": [{"id": "hp", "private": true}]})"));
    EXPECT_EQ(compact(line["character_privacy"]),
              R"({"owner":null,"private_fields":[],"private_status":true,"status_id":"hp"})");
}

// Fixes everything but the privacy record, so tests that use it differ only in that part of the
// message.
Json status_line(const char* character_privacy) {
    Json message = json(R"({"id": "m1", "character_id": "c", "speaker_name": "アリス", "text": "HP 8 → 5"})");
    message["character_privacy"] = json(character_privacy);
    return message;
}

// Files the character under "c", the same id the status line refers to. The two helpers must agree
// on it, or the line would point at a character that is not there.
Json sheet_state(const char* character) {
    Json state = json(R"({"characters": {}})");
    state["characters"]["c"] = json(character);
    return state;
}

TEST(StatusMessages, VisibilityByRecordAndCharacter) {
    const Json public_state = sheet_state(
        R"({"owner": "id_own", "private_fields": [], "listed": true, "secret_profile": "", "statuses": [{"id": "hp", "private": false}]})");
    // The record says private while the sheet says public, and the record wins for the ordinary
    // player. The owner and the GM still see the line.
    const Json private_line = status_line(R"({"owner": "id_own", "private_fields": [], "status_id": "hp", "private_status": true})");
    EXPECT_FALSE(status_message_visible_to(public_state, private_line, kPlayer));
    EXPECT_TRUE(status_message_visible_to(public_state, private_line, kOwner));
    EXPECT_TRUE(status_message_visible_to(public_state, private_line, kGm));

    const Json public_line = status_line(R"({"owner": "id_own", "private_fields": [], "status_id": "hp", "private_status": false})");
    EXPECT_TRUE(status_message_visible_to(public_state, public_line, kPlayer));

    // A status line that names no character is withheld from everyone tried here, and the GM's
    // role does not help.
    Json without_character = public_line;
    without_character.erase("character_id");
    EXPECT_FALSE(status_message_visible_to(public_state, without_character, kGm));
    // The character is gone: the record alone decides.
    EXPECT_TRUE(status_message_visible_to(json("{}"), public_line, kPlayer));
    // A message without a privacy record is ordinary chat and passes.
    EXPECT_TRUE(status_message_visible_to(public_state, json(R"({"text": "hi"})"), kPlayer));
}

TEST(MaskChatSpeaker, StatusLineText) {
    const Json state = sheet_state(
        R"({"owner": "id_own", "private_fields": ["name"], "listed": true, "secret_profile": "", "statuses": [{"id": "hp", "private": false}]})");
    const Json message = status_line(R"({"owner": "id_own", "private_fields": ["name"], "status_id": "hp", "private_status": false})");

    // The function reads from the message and writes into the target, so the target starts as a
    // copy of it.
    Json for_owner = message;
    mask_chat_speaker(state, message, for_owner, kOwner);
    // For a status line the system becomes the speaker and the character's name moves into the
    // text, in brackets. The privacy record is taken out of the result, even for the owner.
    EXPECT_EQ(compact(for_owner),
              R"({"character_id":"c","id":"m1","speaker_name":"システム","text":"[ アリス ] HP 8 → 5"})");

    Json for_player = message;
    mask_chat_speaker(state, message, for_player, kPlayer);
    // Name and value are judged apart: the name is private and becomes "?", while the public
    // status change stays readable.
    EXPECT_EQ(for_player["text"], "[ ? ] HP 8 → 5");
    EXPECT_EQ(for_player["speaker_name"], "システム");
    // An audience is added only for private status lines, and this status is public.
    EXPECT_FALSE(for_player.contains("audience"));
}

TEST(MaskChatSpeaker, PrivateStatusLineAudience) {
    const Json state = sheet_state(R"({"owner": "id_own", "private_fields": [], "listed": true, "secret_profile": ""})");
    const Json message = status_line(R"({"owner": "id_own", "private_fields": [], "status_id": "hp", "private_status": true})");
    Json target = message;
    mask_chat_speaker(state, message, target, kGm);
    // The private line is marked for the owner with the GM included. The name itself is public, so
    // the text below still shows it.
    EXPECT_EQ(compact(target["audience"]), R"({"include_gm":true,"scope":"owner"})");
    EXPECT_EQ(target["text"], "[ アリス ] HP 8 → 5");
}

TEST(MaskChatSpeaker, HidesPrivateSpeakerNames) {
    const Json message = json(R"({"character_id": "c", "speaker_name": "アリス", "speaker": {"name": "アリス"}, "text": "やあ",
                                  "character_privacy": {"owner": "id_own", "private_fields": ["name"]}})");
    // The record decides even after the character was deleted.
    Json target = message;
    mask_chat_speaker(json("{}"), message, target, kPlayer);
    // The name occurs twice, flat and inside "speaker", and both must be replaced or one would
    // give the other away. The spoken text is left alone.
    EXPECT_EQ(compact(target), R"({"character_id":"c","speaker":{"name":"?"},"speaker_name":"?","text":"やあ"})");

    // The previous call changed the target in place, so it is reset from the message before the
    // next viewer is tried.
    target = message;
    mask_chat_speaker(json("{}"), message, target, kOwner);
    EXPECT_EQ(target["speaker_name"], "アリス");
    EXPECT_FALSE(target.contains("character_privacy"));

    // A legacy character whose GM-only access entry makes the name private.
    const Json legacy = json(R"({"characters": {"c": {"id": "c", "owner": "id_own"}}, "resource_acl": {"character:c": {"scope": "gm"}}})");
    // Carries no privacy record, so the answer has to come from the character and its access
    // entry.
    const Json plain = json(R"({"character_id": "c", "speaker_name": "アリス"})");
    target = plain;
    mask_chat_speaker(legacy, plain, target, kPlayer);
    EXPECT_EQ(target["speaker_name"], "?");

    // Without a character id the message is left entirely as it is, privacy record included.
    // Source and target are the same object here, which works because nothing is rewritten.
    Json untouched = json(R"({"speaker_name": "ボブ", "character_privacy": {}})");
    mask_chat_speaker(legacy, untouched, untouched, kPlayer);
    EXPECT_TRUE(untouched.contains("character_privacy"));
}

TEST(CharacterPrivacyRecord, OwnerAndNameFlag) {
    EXPECT_EQ(compact(character_privacy_of(json(R"({"owner": "id_own", "private_fields": ["name"]})"))),
              R"({"owner":"id_own","private_fields":["name"]})");
    // Both members are written even when there is nothing to say: a missing owner becomes null and
    // a public name gives an empty list, so readers can count on one shape.
    EXPECT_EQ(compact(character_privacy_record(json("{}"), false)), R"({"owner":null,"private_fields":[]})");
}

}  // namespace
}  // namespace corvalen::domain
