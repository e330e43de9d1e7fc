// Chat channel and chat message payloads.
#include <gtest/gtest.h>

#include "corvalen/protocol/payloads_chat.h"
#include "payloads/payload_test_support.h"

namespace corvalen::protocol {
namespace {

using testing::expect_cases;
using testing::parse;

// The document is local and gone once this returns, so a result has to own its data and must not
// point into the JSON. The return type is deduced because each reader yields a different record.
template <class Reader>
auto read_text(Reader reader, std::string_view json) {
    const Json v = parse(json);
    return reader(InputValue::buffered(v));
}

TEST(ChatPayloads, ChatSend) {
    // Every field is optional, so an empty object and an empty array both pass. `include_gm` is
    // not a field at this level, which is why its 4 is ignored and not reported as a wrong type.
    expect_cases(read_chat_send, {
        {R"({})", "ok"},
        {R"([])", "ok"},
        {R"({"secret": null})", "ok"},
        {R"({"secret": 1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"text": 5})", "invalid type: integer `5`, expected a string"},
        {R"({"text": "hi", "extra": [1, {"a": 2}], "include_gm": 4})", "ok"},
        {R"(["a", "b", "c", "d", "e", "f", "g", "h", true, "j"])",
         "invalid length 10, expected 9 elements in sequence"},
        // Each element is read before the length is judged: a tenth element
        // does not hide a text where `secret` stands.
        {R"(["a", "b", "c", "d", "e", "f", "g", "h", "i", "j"])",
         "invalid type: string \"i\", expected a boolean"},
        {R"(true)", "invalid type: boolean `true`, expected struct ChatSend"},
    });
    // The null takes the first place, so "2d6" lands in the second field, `command`. Comparing
    // with a default record that has only the command set shows that nothing else was filled.
    auto r = read_text(read_chat_send, R"([null, "2d6"])");
    ASSERT_TRUE(r.has_value());
    ChatSend command_only;
    command_only.command = "2d6";
    EXPECT_EQ(*r, command_only);
    // `kind` is free text here, not a variant: any string is taken as it stands.
    auto kind = read_text(read_chat_send, R"({"kind": "anything at all", "secret": false})");
    ASSERT_TRUE(kind.has_value());
    ChatSend kind_and_secret;
    kind_and_secret.kind = "anything at all";
    kind_and_secret.secret = false;
    EXPECT_EQ(*kind, kind_and_secret);
    // The action "dice.request": its "type" is not a field.
    const Json action = parse(R"({"type": "dice.request", "command": "1d20"})");
    // The tag is left out before reading, so an action object can serve as its own payload without
    // being copied into a new document by hand.
    auto a = read_chat_send(InputValue::buffered(action).without_key("type"));
    ASSERT_TRUE(a.has_value());
    ChatSend dice;
    dice.command = "1d20";
    EXPECT_EQ(*a, dice);
}

TEST(ChatPayloads, Channels) {
    // `name` must be a string but may be empty. A fault inside `audience` is found while the
    // entries are read, before absent keys are looked for: `{"audience": {}}` reports the missing
    // `scope` although `name` is missing too.
    expect_cases(read_channel_create, {
        {R"(["general"])", "ok"},
        {R"(["a", null, 3])", "invalid length 3, expected 2 elements in sequence"},
        {R"([])", "invalid length 0, expected struct ChannelCreate with 2 elements"},
        {R"({"name": ""})", "ok"},
        {R"({"name": null})", "invalid type: null, expected a string"},
        {R"({"name": "n", "audience": null})", "ok"},
        {R"({"audience": {"scope": true}})", "invalid type: boolean `true`, expected variant identifier"},
        // On the buffered path a scope may be given by its index.
        {R"({"name": "n", "audience": {"scope": 1}})", "ok"},
        {R"({"audience": {}})", "missing field `scope`"},
    });
    // In the row with two faults `archived` sorts before `name`, so its "x" is reported and the 1
    // is not reached.
    expect_cases(read_channel_update, {
        {R"({"channel_id": "c"})", "ok"},
        {R"({"channel_id": "c", "archived": 1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"channel_id": "c", "name": 1, "archived": "x"})", "invalid type: string \"x\", expected a boolean"},
        {R"({"name": "n"})", "missing field `channel_id`"},
        {R"([])", "invalid length 0, expected struct ChannelUpdate with 4 elements"},
        {R"(["c", null, null, null, null])", "invalid length 5, expected 4 elements in sequence"},
    });
    auto u = read_text(read_channel_update, R"({"channel_id": "c", "archived": false})");
    ASSERT_TRUE(u.has_value());
    // A given false has to stay apart from an absent value, or an update that restores a channel
    // would look like one that leaves the state alone. The short array below leaves the same field
    // at `nullopt`.
    EXPECT_EQ(*u, (ChannelUpdate{"c", std::nullopt, false, std::nullopt}));
    auto short_array = read_text(read_channel_update, R"(["c"])");
    ASSERT_TRUE(short_array.has_value());
    EXPECT_EQ(*short_array, (ChannelUpdate{"c", std::nullopt, std::nullopt, std::nullopt}));
    expect_cases(read_channel_ref, {
        {R"(7)", "invalid type: integer `7`, expected struct ChannelRef"},
        {R"(["c1", "c2"])", "invalid length 2, expected 1 element in sequence"},
        {R"([])", "invalid length 0, expected struct ChannelRef with 1 element"},
        {R"({})", "missing field `channel_id`"},
        {R"({"channel_id": null})", "invalid type: null, expected a string"},
    });
}

TEST(ChatPayloads, EditAndMessageRef) {
    // Both fields are required, so `["m1"]` is too short, unlike the one-element ChannelCreate
    // above. An empty text is a valid edit for the reader, but null is not, since it does not
    // stand for an empty string.
    expect_cases(read_chat_edit, {
        {R"(["m1"])", "invalid length 1, expected struct ChatEdit with 2 elements"},
        {R"([])", "invalid length 0, expected struct ChatEdit with 2 elements"},
        {R"({})", "missing field `message_id`"},
        {R"({"text": "t"})", "missing field `message_id`"},
        {R"({"message_id": "m1"})", "missing field `text`"},
        {R"(["m1", ""])", "ok"},
        {R"(["m1", "", 1])", "invalid length 3, expected 2 elements in sequence"},
        {R"({"message_id": "m", "text": null})", "invalid type: null, expected a string"},
    });
    // A reference has one required field, so the array form takes exactly one element, and the
    // message says "element" in the singular.
    expect_cases(read_message_ref, {
        {R"(7)", "invalid type: integer `7`, expected struct MessageRef"},
        {R"(["c1", "c2"])", "invalid length 2, expected 1 element in sequence"},
        {R"([])", "invalid length 0, expected struct MessageRef with 1 element"},
        {R"({"message_id": "m"})", "ok"},
        {R"({})", "missing field `message_id`"},
    });
}

}  // namespace
}  // namespace corvalen::protocol
