/*
 * Table-driven tests that pin how the session payload readers turn a JSON value into a typed
 * record, or into an error with exact wording. Most tests hand expect_cases a reader and rows of
 * JSON text with the expected outcome, "ok" standing for success; read_ok then runs the reader
 * again where the field values matter. A record may be written as an object or as an array whose
 * slots follow the field order, and the two shapes fail with different messages. The last test
 * calls the key lookup functions directly. No state is shared, so the tests can run in any order.
 */
#include "corvalen/protocol/session_payloads.h"

#include <gtest/gtest.h>

#include <string>

#include "codec/test_support.h"
#include "payloads/payload_test_support.h"

namespace corvalen::protocol {
namespace {

using testing::expect_cases;
using testing::outcome;
using testing::parse;

// Runs one reader over the parsed text and hands back the record for closer checks. A refusal is
// recorded as a non-fatal failure showing the text and the reader's message, and the caller then
// goes on with a default-constructed record, so its later comparisons may fail too. The record
// type must therefore be default constructible.
template <class Reader>
auto read_ok(Reader reader, std::string_view json) {
    const Json v = parse(json);
    auto r = reader(InputValue::buffered(v));
    EXPECT_TRUE(r.has_value()) << json << ": " << (r ? "" : r.error().message);
    // The two branches differ in value category but share one type, so the deduced return type is
    // the record itself, moved out of the result and not a reference into the local r.
    return r ? std::move(*r) : typename decltype(r)::value_type{};
}

// Spliced into a larger object text below, so it has to stay one complete JSON object.
constexpr const char* kSessionTransform = R"({"position": [0,0,0], "rotation": [0,0,0,1], "scale": [1,1,1]})";

TEST(ObjectGrabMove, Forms) {
    // The raw string leaves the outer object open after the transform key; the final "}" closes it
    // once the transform has been appended.
    const std::string full =
        std::string(R"({"object_id": "o", "token": "t", "generation": 2, "transform": )") + kSessionTransform + "}";
    // The two bad generation rows also lack a transform, yet the generation error is the one
    // expected: values are checked as they are met, and missing fields only after that. A
    // generation of 2.0 is refused although it is a whole number, because the JSON value is a
    // float.
    expect_cases(
        &read_object_grab_move,
        {
            {full, "ok"},
            {R"(["o", "t", 2])", "invalid length 3, expected struct ObjectGrabMove with 4 elements"},
            {R"({"object_id": "o", "token": "t", "generation": -1})", "invalid value: integer `-1`, expected u64"},
            {R"({"object_id": "o", "token": "t", "generation": 2.0})",
             "invalid type: floating point `2.0`, expected u64"},
            {R"({"object_id": "o", "token": "t", "generation": 2})", "missing field `transform`"},
            {R"(7)", "invalid type: integer `7`, expected struct ObjectGrabMove"},
        });
}

// Three of the five fields are required. An array may stop after the third slot, but one that
// stops earlier is told the full count of 5, not the minimum of 3.
TEST(InteractionPlace, OptionalTrailingFields) {
    // Too few and too many elements are worded differently, for the record and for the nested
    // velocity alike. A velocity of two numbers "expected an array of length 3", while one of four
    // "expected 3 elements in sequence". Null is accepted for velocity and counts as leaving it
    // out.
    expect_cases(&read_interaction_place,
                 {
                     {R"(["o", "t", 1])", "ok"},
                     {R"(["o", "t"])", "invalid length 2, expected struct InteractionPlace with 5 elements"},
                     {R"(["o", "t", 1, null, "s", 6])", "invalid length 6, expected 5 elements in sequence"},
                     {R"({"object_id": "o", "token": "t", "generation": 1, "velocity": [1, 2]})",
                      "invalid length 2, expected an array of length 3"},
                     {R"({"object_id": "o", "token": "t", "generation": 1, "velocity": [1, 2, 3, 4]})",
                      "invalid length 4, expected 3 elements in sequence"},
                     {R"({"object_id": "o", "token": "t", "generation": 1, "velocity": [1, "2", 3]})",
                      "invalid type: string \"2\", expected f64"},
                     {R"({"object_id": "o", "token": "t", "generation": 1, "velocity": null})", "ok"},
                 });
    // Leaving out both optional keys must give empty optionals, and the object and the three-slot
    // array must read as equal records.
    const InteractionPlace bare =
        read_ok(&read_interaction_place, R"({"object_id": "o", "token": "t", "generation": 1})");
    EXPECT_FALSE(bare.velocity || bare.socket_id);
    EXPECT_EQ(read_ok(&read_interaction_place, R"(["o", "t", 1])"), bare);
    // In the array shape a null holds velocity's slot, which is the only way to give socket_id in
    // the fifth slot without a velocity.
    const InteractionPlace socket = read_ok(&read_interaction_place, R"(["o", "t", 1, null, "socket"])");
    EXPECT_FALSE(socket.velocity.has_value());
    EXPECT_EQ(socket.socket_id, "socket");
    // Whole numbers such as 1 and -2 are accepted where a double is expected. The three numbers
    // have exact binary forms, so comparing with == is sound here.
    const InteractionPlace thrown = read_ok(
        &read_interaction_place, R"({"object_id": "o", "token": "t", "generation": 1, "velocity": [1, -2, 0.5]})");
    EXPECT_EQ(thrown.velocity, (std::array<double, 3>{1.0, -2.0, 0.5}));
}

TEST(ItemPayloads, Forms) {
    // An undeclared key such as "more" is ignored in the object shape, but a surplus element in
    // the array shape is refused: an extra slot has no name by which it could be skipped.
    expect_cases(&read_item_store, {
                                       {R"({"object_id": "i", "more": [1]})", "ok"},
                                       {R"(["i"])", "ok"},
                                       {R"(["i", 1])", "invalid length 2, expected 1 element in sequence"},
                                       {R"([])", "invalid length 0, expected struct ItemStore with 1 element"},
                                       {R"("i")", "invalid type: string \"i\", expected struct ItemStore"},
                                   });
    expect_cases(&read_interaction_use,
                 {
                     {R"({"object_id": "i"})", "ok"},
                     {R"([])", "invalid length 0, expected struct InteractionUse with 1 element"},
                 });
    // A required field that is absent and one that is null fail differently: without position the
    // error is a missing field, with a null position it is a type error. The one-slot array is
    // reported by its length, not by the field it lacks.
    expect_cases(&read_item_retrieve,
                 {
                     {R"({"object_id": "i", "position": [1, 2, 3]})", "ok"},
                     {R"({"object_id": "i"})", "missing field `position`"},
                     {R"({"position": [1, 2, 3]})", "missing field `object_id`"},
                     {R"({"object_id": "i", "position": null})", "invalid type: null, expected an array of length 3"},
                     {R"(["i"])", "invalid length 1, expected struct ItemRetrieve with 2 elements"},
                 });
}

TEST(AutomationRun, RefusesUndeclaredKeys) {
    // This record refuses undeclared keys instead of ignoring them, and the message lists the keys
    // it does accept. The confirmed field may be absent or null but is not coerced: neither 1 nor
    // the string "true" passes for a boolean. In the array shape one slot is enough, though the
    // error for an empty array still names 2 elements.
    expect_cases(
        &read_automation_run,
        {
            {R"({"automation_id": "a"})", "ok"},
            {R"({"automation_id": "a", "confirmed": null})", "ok"},
            {R"(["a"])", "ok"},
            {R"([])", "invalid length 0, expected struct AutomationRun with 2 elements"},
            {R"(["a", true, 1])", "invalid length 3, expected 2 elements in sequence"},
            {R"({"automation_id": "a", "note": 1})", "unknown field `note`, expected `automation_id` or `confirmed`"},
            // Keys are met in byte order: `a` comes before the bad value, `zzz` after it.
            {R"({"automation_id": 5, "a": 1})", "unknown field `a`, expected `automation_id` or `confirmed`"},
            {R"({"automation_id": 5, "zzz": 1})", "invalid type: integer `5`, expected a string"},
            {R"({"automation_id": "a", "confirmed": "true"})", "invalid type: string \"true\", expected a boolean"},
            {R"({"automation_id": "a", "confirmed": 1})", "invalid type: integer `1`, expected a boolean"},
            {R"({})", "missing field `automation_id`"},
            {R"({"": 1})", "unknown field ``, expected `automation_id` or `confirmed`"},
        });
    // Absent and false must stay apart. An empty optional never equals false, so the second check
    // passes only if the reader stored an explicit false.
    EXPECT_FALSE(read_ok(&read_automation_run, R"(["a"])").confirmed.has_value());
    EXPECT_EQ(read_ok(&read_automation_run, R"(["a", false])").confirmed, false);
}

TEST(ChatReveal, Forms) {
    // The list is required but may be empty. Null does not stand in for an empty list, and each
    // element is checked, so one number among the strings refuses the whole payload.
    expect_cases(
        &read_chat_reveal,
        {
            {R"({"channel_id": "c", "message_ids": []})", "ok"},
            {R"({"channel_id": "c"})", "missing field `message_ids`"},
            {R"({"channel_id": "c", "message_ids": null})", "invalid type: null, expected a sequence"},
            {R"({"channel_id": "c", "message_ids": ["m", 2]})", "invalid type: integer `2`, expected a string"},
            {R"(["c", ["m"]])", "ok"},
            {R"(["c"])", "invalid length 1, expected struct ChatReveal with 2 elements"},
        });
    // The ids are deliberately out of sorted order, to show that the reader keeps the order of the
    // text.
    EXPECT_EQ(read_ok(&read_chat_reveal, R"(["c", ["m2", "m1"]])").message_ids, (std::vector<std::string>{"m2", "m1"}));
}

TEST(Empty, AnyObjectOrAnEmptyArray) {
    // Members of an object are ignored whatever their names and values, but an array must have no
    // elements at all; even nulls count towards its length. Null itself, an empty string and false
    // are not taken as empty records.
    expect_cases(&read_empty, {
                                  {R"({})", "ok"},
                                  {R"({"anything": [1, {"x": null}], "b": "bad"})", "ok"},
                                  {R"([])", "ok"},
                                  {R"([1])", "invalid length 1, expected 0 elements in sequence"},
                                  {R"([null, null])", "invalid length 2, expected 0 elements in sequence"},
                                  {R"(null)", "invalid type: null, expected struct Empty"},
                                  {R"("")", "invalid type: string \"\", expected struct Empty"},
                                  {R"(false)", "invalid type: boolean `false`, expected struct Empty"},
                              });
}

TEST(ParticipantPayloads, Forms) {
    expect_cases(&read_participant_ref,
                 {
                     {R"({"participant_id": "p", "reason": 1})", "ok"},
                     {R"([])", "invalid length 0, expected struct ParticipantRef with 1 element"},
                 });
    // The one field is optional, so an empty object, an empty array and a null slot are each
    // accepted. A list that is present must still hold only strings.
    expect_cases(&read_ready, {
                                  {R"({})", "ok"},
                                  {R"([])", "ok"},
                                  {R"([null])", "ok"},
                                  {R"([[], 1])", "invalid length 2, expected 1 element in sequence"},
                                  {R"({"loaded_asset_ids": [1]})", "invalid type: integer `1`, expected a string"},
                                  {R"({"loaded_asset_ids": "a"})", "invalid type: string \"a\", expected a sequence"},
                              });
    // Null reads as no list, while [] reads as a list with nothing in it. Code that treats the two
    // alike would lose a difference the reader keeps.
    EXPECT_FALSE(read_ok(&read_ready, R"({"loaded_asset_ids": null})").loaded_asset_ids.has_value());
    EXPECT_EQ(read_ok(&read_ready, R"({"loaded_asset_ids": []})").loaded_asset_ids, std::vector<std::string>{});
    // Here the required event_id comes first and the optional list second, so the array shape
    // needs at least one slot, and an object holding only the list is refused.
    expect_cases(&read_teleport_ready, {
                                           {R"(["e"])", "ok"},
                                           {R"(["e", null])", "ok"},
                                           {R"([])", "invalid length 0, expected struct TeleportReady with 2 elements"},
                                           {R"(["e", [], 3])", "invalid length 3, expected 2 elements in sequence"},
                                           {R"({"loaded_asset_ids": []})", "missing field `event_id`"},
                                       });
    // Both fields are required. With both missing the first declared one, participant_id, is
    // named; blocked is named only once participant_id is there.
    expect_cases(
        &read_block,
        {
            {R"({"participant_id": "p", "blocked": false})", "ok"},
            {R"({"participant_id": "p"})", "missing field `blocked`"},
            {R"({})", "missing field `participant_id`"},
            {R"({"participant_id": "p", "blocked": "true"})", "invalid type: string \"true\", expected a boolean"},
            {R"({"participant_id": "p", "blocked": null})", "invalid type: null, expected a boolean"},
            {R"(["p"])", "invalid length 1, expected struct Block with 2 elements"},
        });
}

TEST(ParticipantUpdate, RefusesUndeclaredKeys) {
    // The end shared by the unknown-key messages. With three accepted keys the wording is
    // "expected one of" and a comma list, where the two-key record above joins its names with
    // "or".
    constexpr const char* kRefusal = "expected one of `participant_id`, `display_name`, `role`";
    // An undeclared key is refused while the members are being read, before missing fields are
    // looked for, so {"nickname": "A"} reports the nickname and not the absent participant_id.
    // Keys are matched with case, which makes "Role" an unknown key.
    expect_cases(
        &read_participant_update,
        {
            {R"({"participant_id": "p1"})", "ok"},
            {R"({"participant_id": "p1", "role": null})", "ok"},
            {R"({"participant_id": "p1", "nickname": "A"})", std::string("unknown field `nickname`, ") + kRefusal},
            {R"({"nickname": "A"})", std::string("unknown field `nickname`, ") + kRefusal},
            {R"({"participant_id": "p1", "Role": "gm"})", std::string("unknown field `Role`, ") + kRefusal},
            {R"({"participant_id": "p1", "role": "admin"})",
             "unknown variant `admin`, expected one of `gm`, `pl`, `spectator`"},
            {R"({"display_name": "A"})", "missing field `participant_id`"},
            {R"([])", "invalid length 0, expected struct ParticipantUpdate with 3 elements"},
            {R"(["p1", null, "gm", 1])", "invalid length 4, expected 3 elements in sequence"},
        });
    // The null fills display_name's slot so that the role can follow in the third. The expected
    // record is built by position, so it depends on the field order participant_id, display_name,
    // role.
    const ParticipantUpdate u = read_ok(&read_participant_update, R"(["p1", null, "spectator"])");
    EXPECT_EQ(u, (ParticipantUpdate{"p1", std::nullopt, Role::Spectator}));
    EXPECT_EQ(read_ok(&read_participant_update, R"({"participant_id": "p1", "role": "gm"})").role, Role::Gm);
}

TEST(SessionSettings, NullNameplatesIsRefused) {
    constexpr const char* kRefusal = "expected one of `dice_system`, `voice_mode`, `show_nameplates`";
    // The three fields may all be left out, but only dice_system and voice_mode may be null. In
    // [null, null, null] the first two slots are accepted and the third, show_nameplates, causes
    // the error.
    expect_cases(
        &read_session_settings,
        {
            {R"({})", "ok"},
            {R"([])", "ok"},
            {R"({"voice_mode": null, "dice_system": null})", "ok"},
            {R"({"show_nameplates": null})", "invalid type: null, expected a boolean"},
            {R"([null, null, null])", "invalid type: null, expected a boolean"},
            {R"({"show_nameplates": 1})", "invalid type: integer `1`, expected a boolean"},
            {R"({"dice_system": "DiceBot", "theme": "dark"})", std::string("unknown field `theme`, ") + kRefusal},
            {R"({"voice_mode": "loud"})", "unknown variant `loud`, expected one of `off`, `proximity`, `group`"},
            {R"([null, "off", true, 1])", "invalid length 4, expected 3 elements in sequence"},
            {R"("s")", "invalid type: string \"s\", expected struct SessionSettings"},
        });
    // An empty object must equal a default-constructed record, so a reader that filled in a
    // setting the sender left out would fail here.
    EXPECT_EQ(read_ok(&read_session_settings, R"({})"), SessionSettings{});
    EXPECT_EQ(read_ok(&read_session_settings, R"({"voice_mode": "proximity"})"),
              (SessionSettings{std::nullopt, VoiceMode::Proximity, std::nullopt}));
    // An explicit false has to survive as a set value, distinct from a setting that was not sent.
    EXPECT_EQ(read_ok(&read_session_settings, R"({"show_nameplates": false})").show_nameplates, false);
    EXPECT_EQ(read_ok(&read_session_settings, R"([null, "off"])"),
              (SessionSettings{std::nullopt, VoiceMode::Off, std::nullopt}));
}

TEST(SessionPayloadKeys, StrictRecordsRefuseWithTheirKeyList) {
    // A lookup returns the zero-based position of the key in the field order, so "confirmed" gives
    // 1 and "role" gives 2. For a strict record an unknown key gives the same error text that the
    // reader reports.
    EXPECT_EQ(identify_automation_run_field("confirmed"), 1u);
    EXPECT_EQ(outcome(identify_automation_run_field("")), "unknown field ``, expected `automation_id` or `confirmed`");
    EXPECT_EQ(identify_participant_update_field("role"), 2u);
    EXPECT_EQ(outcome(identify_participant_update_field("Role")),
              "unknown field `Role`, expected one of `participant_id`, `display_name`, `role`");
    // The key ends in a lone 0xC3, the first byte of a two-byte UTF-8 sequence. The message
    // carries U+FFFD (EF BF BD) in its place, which keeps the error text valid UTF-8.
    EXPECT_EQ(outcome(identify_session_settings_field("voice\xc3")),
              "unknown field `voice\xEF\xBF\xBD`, expected one of `dice_system`, `voice_mode`, `show_nameplates`");
    EXPECT_EQ(identify_interaction_place_field("socket_id"), 4u);
    // Records that ignore undeclared keys answer nullopt instead of an error. The whole key must
    // match: "socket" is only the beginning of "socket_id" and is not found.
    EXPECT_EQ(identify_interaction_place_field("socket"), std::nullopt);
    EXPECT_EQ(identify_teleport_ready_field("loaded_asset_ids"), 1u);
    EXPECT_EQ(identify_block_field("blocked"), 1u);
}

}  // namespace
}  // namespace corvalen::protocol
