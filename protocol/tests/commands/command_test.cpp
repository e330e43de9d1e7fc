// The Command inside a session command: claiming "type" and "payload",
// recognising the tag, and handing the payload to its record's reader.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "codec/test_support.h"
#include "corvalen/protocol/command.h"
#include "corvalen/protocol/documents.h"
#include "corvalen/protocol/envelopes.h"

namespace corvalen::protocol {
namespace {

using testing::outcome;
using testing::parse;

// All 68 tags, spelled out in CommandType order and not joined from kCommandTags. A tag that is
// added, renamed or moved in the library makes the unknown-tag rows fail until this text is
// changed too.
constexpr std::string_view kAllTags =
    "one of `participant.ready`, `participant.teleport_ready`, `participant.leave`, `participant.block`, "
    "`participant.update`, `member.set_role`, `participant.kick`, `participant.ban`, `session.settings`, "
    "`preferences.update`, `avatar.set`, `motion.play`, `motion.stop`, `player.teleport`, "
    "`player.return_to_spawn`, `action.timeline.stop`, `timer.start`, `timer.cancel`, `timer.pause`, "
    "`timer.resume`, `character.avatar.place`, `character.avatar.stow`, `character.possess`, "
    "`character.release`, `character.create`, `character.duplicate`, `character.update`, `character.delete`, "
    "`character.status`, `handout.create`, `handout.update`, `handout.publish`, `scene.activate`, "
    "`scene.reorder`, `audio.play`, `audio.stop`, `audio.set_volume`, `audio.set_loop`, `effect.stop`, "
    "`presentation.show`, `presentation.hide`, `object.grab_move`, `interaction.use`, `interaction.place`, "
    "`item.store`, `item.retrieve`, `item.reclaim`, `item.collect`, `item.reset`, `automation.run`, "
    "`voice.channel.create`, `voice.channel.update`, `voice.channel.close`, `voice.mute`, `channel.create`, "
    "`channel.update`, `chat.send`, `dice.request`, `chat.edit`, `chat.delete`, `chat.reveal`, `dice.reveal`, "
    "`edit.batch`, `edit.undo`, `edit.redo`, `lease.acquire`, `lease.renew`, `lease.release`";

std::string unknown(std::string_view tag) {
    return "unknown variant `" + std::string(tag) + "`, expected " + std::string(kAllTags);
}

// The outcome of checking a session command whose envelope members are
// valid; `members` holds the rest of the object.
std::string command(std::string_view members) {
    std::string text = R"({"operation_id":"op","expected_epoch":0)";
    // Without this test an empty `members` would leave a trailing comma and the text would not
    // parse; the "" row needs a valid object with just the two envelope members to reach the
    // missing `type`.
    if (!members.empty()) text += "," + std::string(members);
    text += "}";
    auto r = session_command_from_value(parse(text));
    return r ? "ok" : r.error();
}

// The tag picks the record, and the record decides how strict the payload is. Empty ignores
// unknown keys and takes [] but not [1,2]; the record of member.set_role refuses the unknown key
// `mood`; CharacterCreate refuses any sequence, even an empty one. At the command's own level,
// `extra` and `TYPE` are ignored, which also shows that member names are case-sensitive.
TEST(Command, TagAndPayloadTable) {
    // The expected side is a std::string, not a view, because unknown() builds its text at run
    // time and the row has to own it.
    const std::pair<std::string_view, std::string> cases[] = {
        {R"("type":"edit.undo","payload":{})", "ok"},
        {R"("type":"participant.leave")", "missing field `payload`"},
        {R"("type":"participant.leave","payload":null)", "invalid type: null, expected struct Empty"},
        {R"("type":"participant.leave","payload":[])", "ok"},
        {R"("type":"participant.leave","payload":{"any":[1,2]})", "ok"},
        {R"("type":"player.return_to_spawn","payload":[1,2])", "invalid length 2, expected 0 elements in sequence"},
        {R"("type":"Participant.leave","payload":{})", unknown("Participant.leave")},
        {R"("type":" participant.leave","payload":{})", unknown(" participant.leave")},
        {R"("type":{"chat.send":null},"payload":{})", "ok"},
        {R"("type":{"chat.send":{}},"payload":{})", "ok"},
        {R"("type":{"chat.send":1},"payload":{})", "invalid type: integer `1`, expected unit"},
        {R"("type":{},"payload":{})", "invalid value: map, expected map with a single key"},
        {R"("type":{"chat.send":null,"chat.edit":null},"payload":{})",
         "invalid value: map, expected map with a single key"},
        {R"("type":{"chat.nope":1},"payload":{})", unknown("chat.nope")},
        {R"("type":5,"payload":{})", "invalid type: integer `5`, expected string or map"},
        {R"("type":true,"payload":{})", "invalid type: boolean `true`, expected string or map"},
        {R"("type":null,"payload":{})", "invalid type: null, expected string or map"},
        {R"("type":["chat.send"],"payload":{})", "invalid type: sequence, expected string or map"},
        // An unrecognised tag is reported before a missing payload.
        {R"("type":"chat.nope")", unknown("chat.nope")},
        {R"("payload":{})", "missing field `type`"},
        {"", "missing field `type`"},
        {R"("type":"participant.ready","payload":"x")", "invalid type: string \"x\", expected struct Ready"},
        {R"("type":"participant.ready","payload":5)", "invalid type: integer `5`, expected struct Ready"},
        {R"("type":"character.create","payload":[])", "invalid type: sequence, expected struct CharacterCreate"},
        {R"("type":"handout.create","payload":[])", "invalid type: sequence, expected struct HandoutCreate"},
        {R"("type":"chat.send","payload":{"text":"x"},"extra":1,"TYPE":"nope")", "ok"},
        {R"("type":"member.set_role","payload":{"participant_id":"p","mood":1})",
         "unknown field `mood`, expected one of `participant_id`, `display_name`, `role`"},
        {R"("type":"timer.start","payload":{"duration_ms":1.5})",
         "invalid type: floating point `1.5`, expected i64"},
        {R"("type":"edit.batch","payload":{"operations":[{"type":"object.nope"}]})",
         "unknown variant `object.nope`, expected one of `document.set_initial_scene`, `document.set_model_lod`, "
         "`object.create`, `object.set_transform`, `object.set_component`, `object.rename`, `object.reparent`, "
         "`object.set_scene`, `object.delete`, `object.duplicate`, `collection.upsert`, `collection.delete`, "
         "`scene.upsert`, `scene.delete`, `handout.upsert`, `handout.delete`, `automation.upsert`, "
         "`automation.delete`, `lua.upsert`, `lua.delete`, `cutin.upsert`, `cutin.delete`, "
         "`character_template.upsert`, `character_template.delete`"},
    };
    for (const auto& [members, expected] : cases) EXPECT_EQ(command(members), expected) << members;
}

TEST(Command, SharedRecordsAreToldApartByTheTag) {
    const Json value = parse(R"({"operation_id":"op","expected_epoch":0,"type":"dice.request","payload":{}})");
    auto c = read_session_command_value(value);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->command.type, CommandType::DiceRequest);
    // dice.request carries the same record type as chat.send, so the active alternative of the
    // payload can't tell the two commands apart. Code that handles a command has to branch on
    // `type` first and use the variant only to reach the fields.
    EXPECT_TRUE(std::holds_alternative<ChatSend>(c->command.payload));
    EXPECT_EQ(command_payload_record_name(CommandType::DiceRequest), "ChatSend");
    EXPECT_EQ(command_payload_record_name(CommandType::CharacterCreate), "CharacterCreate");
    EXPECT_EQ(command_payload_record_name(CommandType::EditRedo), "Empty");
}

// Entry lists in either order, and the guards a JSON object never reaches.
TEST(Command, ClaimingFromEntryLists) {
    // An Entry holds a pointer to its value, so these four must be locals that outlive `rows`. The
    // same value may be pointed to by several entries, which is how the duplicate rows are made.
    const Json undo = "edit.undo";
    const Json nope = "edit.nope";
    const Json empty = Json::object();
    const Json null_value;
    struct Row {
        std::vector<Entry> members;
        std::string expected;
    };
    // A payload that comes after the tag is read on the spot; one that comes before it is held
    // until the tag is known. A repeated payload is refused even while the first is only held, as
    // the row with two payloads before the tag shows. In the row tag, good payload, tag, the
    // payload passes and the second tag is then reported as the duplicate.
    const Row rows[] = {
        {{{"type", &undo}, {"payload", &empty}}, "ok"},
        {{{"payload", &empty}, {"type", &undo}}, "ok"},
        {{{"type", &undo}, {"type", &undo}, {"payload", &empty}}, "duplicate field `type`"},
        {{{"payload", &empty}, {"payload", &empty}, {"type", &undo}}, "duplicate field `payload`"},
        {{{"type", &undo}, {"payload", &empty}, {"type", &undo}}, "duplicate field `type`"},
        {{{"type", &undo}, {"payload", &empty}, {"payload", &empty}}, "duplicate field `payload`"},
        // Payload before tag: the tag is read first, then the held payload.
        {{{"payload", &null_value}, {"type", &nope}}, unknown("edit.nope")},
        {{{"payload", &null_value}, {"type", &undo}}, "invalid type: null, expected struct Empty"},
        // Once both are read, a payload error comes before a later duplicate.
        {{{"type", &undo}, {"payload", &null_value}, {"type", &undo}}, "invalid type: null, expected struct Empty"},
        {{{"other", &undo}}, "missing field `type`"},
    };
    for (const auto& row : rows) {
        auto r = read_command(row.members);
        EXPECT_EQ(outcome(r), row.expected);
        // A failed result has no value to look at. The rows that succeed both carry edit.undo, so
        // one expected type serves for them all.
        if (r) {
            EXPECT_EQ(r->type, CommandType::EditUndo);
        }
    }
}

TEST(Command, TagIdentification) {
    // Tag text, table position and enumerator value must agree for every command: kCommandTags[i]
    // and the bare index i both have to give the enumerator whose value is i. An enumerator
    // inserted without its tag in the same place breaks this from that position on.
    for (std::size_t i = 0; i < kCommandCount; ++i) {
        auto t = identify_command_tag(kCommandTags[i]);
        ASSERT_TRUE(t);
        EXPECT_EQ(static_cast<std::size_t>(*t), i);
        auto b = identify_command_index(i);
        ASSERT_TRUE(b);
        EXPECT_EQ(static_cast<std::size_t>(*b), i);
    }
    // Indexes run from 0 to 67, so 67 is the last one accepted and 68, equal to the number of
    // commands, is the first one refused.
    EXPECT_EQ(outcome(identify_command_index(67)), "ok");
    EXPECT_EQ(outcome(identify_command_index(68)), "invalid value: integer `68`, expected variant index 0 <= i < 68");
    EXPECT_EQ(outcome(identify_command_tag_bytes("chat.send")), "ok");
    // The byte 0xFF can't occur in UTF-8. The bytes still fail as an unknown tag, and the message
    // shows the replacement character U+FFFD (EF BF BD) in its place, so the error text itself
    // stays valid UTF-8.
    EXPECT_EQ(outcome(identify_command_tag_bytes("chat\xff")), unknown("chat\xEF\xBF\xBD"));
    // The tag reader accepts a non-negative integer as a variant index, so 3 passes, while -1 is
    // refused by type and not by range. The same value 3 goes to read_command_type_value below,
    // which wants a string or map.
    const Json index = 3u;
    EXPECT_EQ(outcome(read_command_tag(InputValue::buffered(index))), "ok");
    const Json minus = -1;
    EXPECT_EQ(outcome(read_command_tag(InputValue::buffered(minus))),
              "invalid type: integer `-1`, expected variant identifier");
    // From JSON a number never selects an ordinal.
    EXPECT_EQ(outcome(read_command_type_value(InputValue::buffered(index))),
              "invalid type: integer `3`, expected string or map");
}

}  // namespace
}  // namespace corvalen::protocol
