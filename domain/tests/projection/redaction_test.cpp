/*
 * Checks the functions that remove account data and rewrite names, from a single display name up
 * to a whole session snapshot. Most tests parse a literal, pass it to a function that either edits
 * it in place or returns a new value, and compare the compact text. Compact text lists object keys
 * in sorted order, so an expected string has to do the same. The record tests first build a name
 * index from the participants and hand it to redact_record, whereas redact_snapshot is given the
 * snapshot alone.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "corvalen/domain/participant_view.h"
#include "corvalen/domain/redaction.h"
#include "json_fixture.h"

namespace corvalen::domain {
namespace {

using testing::compact;
using testing::json;

// A missing, empty or blank name gives the fallback 参加者, and so does a name with an at sign, ASCII
// or full width. Trimming covers the ideographic and the no-break space but leaves the spaces
// inside a name as they are.
TEST(SanitiseDisplayName, Table) {
    std::string kana150;
    std::string kana100;
    // The two lengths lie on and above the limit of 100 characters, so the cut from 150 to 100
    // shows in the table.
    for (int i = 0; i < 150; ++i) kana150 += "あ";
    for (int i = 0; i < 100; ++i) kana100 += "あ";
    struct Case {
        std::optional<std::string> in;
        std::string out;
    };
    // In the case of kana100 plus an at sign the sign is character 101, beyond the cut. The
    // fallback is still expected, so the search for the sign has to look at the uncut name.
    const std::vector<Case> cases = {
        {std::nullopt, "参加者"},
        {"", "参加者"},
        {" \t\n ", "参加者"},
        {"\u3000\u3000", "参加者"},
        {"\u3000ゆき\u00a0", "ゆき"},
        {"  ゆき  はな ", "ゆき  はな"},
        {"yuki@example.com", "参加者"},
        {"ゆき＠ホーム", "参加者"},
        {kana100 + "@", "参加者"},
        {kana150, kana100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in.value_or("(none)"));
        EXPECT_EQ(sanitise_display_name(c.in), c.out);
    }
    // The limit counts characters and not bytes: each kana takes three bytes in UTF-8, so 100 of
    // them make 300 bytes.
    EXPECT_EQ(sanitise_display_name(kana150).size(), 300u);
    // The cut follows the trimming and is not trimmed again.
    EXPECT_EQ(sanitise_display_name(std::string(99, 'a') + " b"), std::string(99, 'a') + " ");
}

// Only members of the object itself are dropped, whatever their type, so the email inside keep
// stays. The name members are sanitised in the same pass, and a name that is no string, such as
// the number 5, becomes the fallback.
TEST(StripAccountFields, OnlyTheObjectItself) {
    Json value = json(R"({"email": "a@b", "profile": {}, "identity": {}, "user": 1, "keep": {"email": "c@d"},
                          "display_name": " ゆき ", "sender_name": 5, "speaker_name": "x@y"})");
    strip_account_fields(value);
    EXPECT_EQ(compact(value),
              R"({"display_name":"ゆき","keep":{"email":"c@d"},"sender_name":"参加者","speaker_name":"参加者"})");

    // With a character_id the speaker name belongs to a character, so an at sign in it is allowed
    // and the name stays as written.
    Json character_line = json(R"({"character_id": "c", "speaker_name": "名無し@騎士"})");
    strip_account_fields(character_line);
    EXPECT_EQ(character_line["speaker_name"], "名無し@騎士");
}

TEST(RedactCommand, CopiesAndKeepsTheInput) {
    const Json command = json(R"({"type": "member.set_role", "operation_id": "op", "email": "a@b",
        "payload": {"participant_id": "p1", "role": "pl", "email": "x@y", "display_name": "@@"}})");
    // The text is taken before the call, so the comparison after it shows that the redaction
    // worked on a copy.
    const std::string before = compact(command);
    const Json redacted = redact_command(command);
    EXPECT_EQ(compact(command), before);
    EXPECT_EQ(compact(redacted),
              R"({"operation_id":"op","payload":{"display_name":"参加者","participant_id":"p1","role":"pl"},"type":"member.set_role"})");

    // A command without a payload comes back with an explicit null payload, so the member is
    // present either way.
    EXPECT_EQ(compact(redact_command(json(R"({"type": "participant.update"})"))),
              R"({"payload":null,"type":"participant.update"})");
}

// Inside chat only collapsed and order survive, which drops the draft text. An email is removed at
// any depth of the payload, but its neighbours stay: contact keeps its note.
TEST(RedactCommand, PreferencesKeepOnlyChatOrderAndLoseNestedEmail) {
    const Json command = json(R"({"type": "preferences.update", "payload": {
        "chat": {"collapsed": true, "order": ["main"], "draft": "secret"},
        "email": "a@b", "safety": {"contact": {"email": "c@d", "note": "n"}}}})");
    EXPECT_EQ(compact(redact_command(command)),
              R"({"payload":{"chat":{"collapsed":true,"order":["main"]},"safety":{"contact":{"note":"n"}}},"type":"preferences.update"})");
}

// Names that end in email, such as owner_email, go as well, and the user object inside
// avatar_config goes with its content. For a character command profile is descriptive text and
// stays, both in the payload and in the nested character.
TEST(RedactCommand, NestedEmailAnyTypeButCharacterProfileStays) {
    const Json command = json(R"({"type": "character.create", "payload": {"name": "アリス", "profile": "旅の剣士",
        "character": {"profile": "騎士", "owner_email": "a@b", "avatar_config": {"user": {"id": 1}, "user_email": "x"}}}})");
    EXPECT_EQ(compact(redact_command(command)),
              R"({"payload":{"character":{"avatar_config":{},"profile":"騎士"},"name":"アリス","profile":"旅の剣士"},"type":"character.create"})");
}

// The record holds a command and its acknowledgement, and both are searched in depth. A list
// element that loses its only member stays as an empty object, so the length of data does not
// change. The chat object here keeps its width member, unlike the one in the bare acknowledgement
// below.
TEST(RedactOperationResult, NestedEmailInCommandAndAck) {
    Json record = json(R"({"at": 5, "command": {"type": "timer.start", "payload": {"meta": {"email": "a@b"}}},
        "ack": {"operation_id": "op", "result": {"chat": {"collapsed": false, "width": 3},
                "participant": {"id": "p1", "email": "c@d", "display_name": "ゆき"},
                "data": [{"sender_email": "e@f"}]}}})");
    redact_operation_result(record);
    EXPECT_EQ(compact(record),
              R"({"ack":{"operation_id":"op","result":{"chat":{"collapsed":false,"width":3},"data":[{}],)"
              R"("participant":{"display_name":"ゆき","id":"p1"}}},"at":5,"command":{"payload":{"meta":{}},"type":"timer.start"}})");

    // Only an acknowledgement's own result loses the chat members.
    Json ack = json(R"({"result": {"chat": {"order": [1], "x": 1}}})");
    // The same function also takes a bare acknowledgement with result at the top. There chat is
    // reduced, so order stays and x goes.
    redact_operation_result(ack);
    EXPECT_EQ(compact(ack), R"({"result":{"chat":{"order":[1]}}})");
}

// The view copies known members only, so an unlisted one such as token is left out without a rule
// of its own. The nested avatar and possession objects are filtered in the same way, while
// effective_avatar passes through as a plain string.
TEST(ParticipantView, AllowListsNestedObjects) {
    const Json view = participant_view(json(R"({"id": "p1", "identity_id": "i1", "display_name": " ゆき ", "email": "a@b",
        "avatar": {"asset_id": "a", "secret": 1}, "possession": {"character_id": "c", "x": 2},
        "effective_avatar": "plain", "role": "pl", "token": "t"})"));
    EXPECT_EQ(compact(view),
              R"({"avatar":{"asset_id":"a"},"display_name":"ゆき","effective_avatar":"plain","id":"p1",)"
              R"("identity_id":"i1","possession":{"character_id":"c"},"role":"pl"})");
    // A value that is no object gives a view with just the fallback name instead of an error.
    EXPECT_EQ(compact(participant_view(json("7"))), R"({"display_name":"参加者"})");
}

// Two participants share one identity and a third is marked removed, which gives the lookups in
// both directions an ambiguous and an excluded entry.
const char* kTwoParticipants = R"({"participants": {
    "p_a": {"id": "p_a", "identity_id": "shared", "display_name": "エー"},
    "p_b": {"id": "p_b", "identity_id": "shared", "display_name": "ビー"},
    "p_c": {"id": "p_c", "identity_id": "gone", "display_name": "シー", "removed": true}}})";

// The index maps participant ids and identity ids to names in one table. For the shared identity
// p_b comes after p_a and overwrites it, so the name is ビー.
TEST(ParticipantNameIndex, LastWinsAndRemovedAreIndexed) {
    const Json state = json(kTwoParticipants);
    const ParticipantNameIndex index = participant_name_index(state);
    EXPECT_EQ(index.at("shared"), "ビー");
    EXPECT_EQ(index.at("p_c"), "シー");
    // The search from identity to participant works the other way round: it takes the first match,
    // p_a, and skips removed participants, so gone finds nothing.
    EXPECT_EQ(participant_id_for_identity(state, Json("shared")), Json("p_a"));
    EXPECT_EQ(participant_id_for_identity(state, Json("gone")), std::nullopt);
    // A null identity matches a participant that has no identity_id. As that participant has no id
    // either, the result is a null value, which differs from the empty optional for no match.
    EXPECT_EQ(participant_id_for_identity(json(R"({"participants": {"x": {}}})"), Json()), Json());
    EXPECT_TRUE(participant_name_index(json(R"({"participants": []})")).empty());
}

// The name in the index replaces the stored one, except for system records and records with a
// character_id that is not empty. A system name is only sanitised, so " sys " becomes "sys"
// although p_a is known.
TEST(RedactRecord, SpeakerNames) {
    const ParticipantNameIndex index = participant_name_index(json(kTwoParticipants));
    struct Case {
        const char* in;
        const char* out;
    };
    // The speaker may be found through participant_id, owner or actor. When the record has no
    // speaker_name, the nested speaker name is not looked up: a@b turns into the fallback even
    // though p_a would resolve to エー.
    const std::vector<Case> cases = {
        // The owner resolves when the participant id is unknown.
        {R"({"participant_id": "p_x", "owner": "p_a", "speaker_name": "old"})",
         R"({"owner":"p_a","participant_id":"p_x","speaker_name":"エー"})"},
        {R"({"kind": "system", "participant_id": "p_a", "speaker_name": " sys "})",
         R"({"kind":"system","participant_id":"p_a","speaker_name":"sys"})"},
        {R"({"character_id": "c", "participant_id": "p_a", "speaker_name": "騎士@"})",
         R"({"character_id":"c","participant_id":"p_a","speaker_name":"騎士@"})"},
        {R"({"character_id": "", "participant_id": "p_a", "speaker_name": "騎士@"})",
         R"({"character_id":"","participant_id":"p_a","speaker_name":"エー"})"},
        // No speaker_name: none is added, the speaker's own name is sanitised.
        {R"({"participant_id": "p_a", "speaker": {"name": "a@b", "id": "p_a", "email": "x"}})",
         R"({"participant_id":"p_a","speaker":{"id":"p_a","name":"参加者"}})"},
        {R"({"actor": "p_b", "speaker_name": "?", "speaker": {"name": "old", "portrait_asset_id": "img"}})",
         R"({"actor":"p_b","speaker":{"name":"ビー","portrait_asset_id":"img"},"speaker_name":"ビー"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        Json record = json(c.in);
        redact_record(record, index);
        EXPECT_EQ(compact(record), c.out);
    }
}

// Each address is placed in a different part of the snapshot and ends in @x, so one search of the
// final text covers all of them.
TEST(RedactSnapshot, NoEmailSurvives) {
    Json snapshot = json(R"({
        "email": "top@x",
        "participants": {"p_a": {"id": "p_a", "identity_id": "i_a", "display_name": "エー", "email": "a@x"}},
        "messages": [{"participant_id": "p_a", "speaker_name": "?", "sender_email": "m@x"}],
        "audit": [{"actor": "i_a", "user_email": "u@x", "data": {"email": "d@x"}}],
        "dice_jobs": {"j": {"owner_email": "o@x"}},
        "operations": {"p_a:op1": {"at": 1, "command": {"type": "preferences.update", "payload": {"profile": {"email": "p@x"}, "email": "q@x"}},
                                   "ack": {"result": {"deep": [{"email": "r@x"}]}}}},
        "acks": {"p_a:op2": {"result": {"more": {"email": "s@x"}}}},
        "preferences": {"i_a": {"safety": {"account": {"email": "t@x"}}, "contact": {"email": "v@x"}}},
        "checkpoints": {"c1": {"participants": {"p_z": {"id": "p_z", "display_name": "ゼット"}},
                               "messages": [{"participant_id": "p_z", "speaker_name": "?", "email": "w@x"}]}},
        "snapshot": {"session": {"state": {"email": "deep@x", "participants": {"p": {"email": "y@x"}}}}}
    })");
    redact_snapshot(snapshot);
    const std::string text = compact(snapshot);
    // The first search finds a member name that was left behind, the second an address that
    // survived under another name.
    EXPECT_EQ(text.find("email"), std::string::npos) << text;
    EXPECT_EQ(text.find("@x"), std::string::npos) << text;
    EXPECT_EQ(snapshot["messages"][0]["speaker_name"], "エー");
    // p_z exists only in the checkpoint, so this name can come only from an index built from the
    // checkpoint's own participants.
    EXPECT_EQ(snapshot["checkpoints"]["c1"]["messages"][0]["speaker_name"], "ゼット");
    // The participant in the nested session state has no name, so after its email is gone only the
    // fallback name remains.
    EXPECT_EQ(compact(snapshot["snapshot"]["session"]["state"]["participants"]), R"({"p":{"display_name":"参加者"}})");
    // In a preferences command profile is account data and is dropped whole, unlike the profile of
    // a character command, which leaves the payload empty.
    EXPECT_EQ(compact(snapshot["operations"]["p_a:op1"]["command"]["payload"]), "{}");
}

// The index stands at the top, in a checkpoint, in the nested snapshot and in the session inside
// it, so a removal at the top alone would fail.
TEST(RedactSnapshot, DropsTheChatReceiptIndexAtEveryLevel) {
    Json snapshot = json(R"({
        "_chat_receipt_index": {"always": [], "by_time": {"0000001700000000000": ["p_a:chat.t.1700000000000"]},
                                "records": 1, "senders": {"p_a": 1}},
        "_peer_host": {"mode": "peer"},
        "operations": {"p_a:chat.t.1700000000000": {"ack": {}, "chat_digest": "d"}},
        "checkpoints": {"c1": {"_chat_receipt_index": {"records": 0}}},
        "snapshot": {"_chat_receipt_index": {"records": 0}, "session": {"_chat_receipt_index": {}}}
    })");
    redact_snapshot(snapshot);
    const std::string text = compact(snapshot);
    EXPECT_EQ(text.find("_chat_receipt_index"), std::string::npos) << text;
    EXPECT_EQ(text.find("by_time"), std::string::npos) << text;
    // The records themselves and other runtime members stay.
    EXPECT_EQ(compact(snapshot["operations"]), R"({"p_a:chat.t.1700000000000":{"ack":{},"chat_digest":"d"}})");
    EXPECT_EQ(compact(snapshot["_peer_host"]), R"({"mode":"peer"})");
}

// Members are handled only in their expected shape. An array at the top, participants as a list or
// messages as an object pass through unchanged, so the email in them stays. A character's profile
// is no account data here either.
TEST(RedactSnapshot, LeavesOtherShapesAlone) {
    Json not_object = json("[1, {\"email\": 2}]");
    redact_snapshot(not_object);
    EXPECT_EQ(compact(not_object), R"([1,{"email":2}])");

    Json odd = json(R"({"participants": [1], "messages": {"a": {"email": 1}}, "operations": [], "characters": {"c": {"profile": "剣士"}}})");
    redact_snapshot(odd);
    EXPECT_EQ(compact(odd),
              R"({"characters":{"c":{"profile":"剣士"}},"messages":{"a":{"email":1}},"operations":[],"participants":[1]})");
}

}  // namespace
}  // namespace corvalen::domain
