/*
 * Gives channel and chat message payloads a typed form, with one reader and one key identification
 * for each record. Ids and texts are owned strings, so they stay readable after the input is gone.
 * The writers in payload_writers.h put out the plain members even when empty, and the optional
 * ones only when they hold a value.
 */
#pragma once
// Chat channel and chat message payloads. `ChatSend` is the payload of the
// commands "chat.send" and "dice.request" and of the action "dice.request".

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "corvalen/protocol/audience.h"
#include "corvalen/protocol/codec.h"

namespace corvalen::protocol {

struct ChannelCreate {
    std::string name;
    std::optional<Audience> audience;
    friend bool operator==(const ChannelCreate&, const ChannelCreate&) = default;
};

struct ChannelUpdate {
    std::string channel_id;
    std::optional<std::string> name;
    // False and none differ on the wire: false is written as false, none leaves the key out.
    std::optional<bool> archived;
    std::optional<Audience> audience;
    friend bool operator==(const ChannelUpdate&, const ChannelUpdate&) = default;
};

// voice.channel.close
struct ChannelRef {
    std::string channel_id;
    friend bool operator==(const ChannelRef&, const ChannelRef&) = default;
};

// Every field optional, `text` included.
struct ChatSend {
    // An empty string is a value, written as "", while none leaves the key out. A record with
    // nothing set is written as {}.
    std::optional<std::string> text;
    std::optional<std::string> command;
    std::optional<std::string> system_id;
    std::optional<std::string> channel_id;
    std::optional<std::string> character_id;
    std::optional<std::string> expression_id;
    std::optional<std::string> label;
    std::optional<std::string> kind;  // free text
    // Used as a condition, this optional tells whether a value was given, not which one: holding
    // false, it tests true.
    std::optional<bool> secret;
    friend bool operator==(const ChatSend&, const ChatSend&) = default;
};

struct ChatEdit {
    // Both members are strings, so swapping them would still compile wherever a record is filled
    // by position.
    std::string message_id;
    std::string text;
    friend bool operator==(const ChatEdit&, const ChatEdit&) = default;
};

// chat.delete, dice.reveal
struct MessageRef {
    std::string message_id;
    friend bool operator==(const MessageRef&, const MessageRef&) = default;
};

ReadResult<ChannelCreate> read_channel_create(const InputValue& v);
ReadResult<ChannelUpdate> read_channel_update(const InputValue& v);
ReadResult<ChannelRef> read_channel_ref(const InputValue& v);
ReadResult<ChatSend> read_chat_send(const InputValue& v);
ReadResult<ChatEdit> read_chat_edit(const InputValue& v);
ReadResult<MessageRef> read_message_ref(const InputValue& v);

// `channel_id` is the first member of ChannelUpdate but the fourth of ChatSend, so use an index
// only with the record whose function gave it.
std::optional<std::size_t> identify_channel_create_field(std::string_view key);
std::optional<std::size_t> identify_channel_update_field(std::string_view key);
std::optional<std::size_t> identify_channel_ref_field(std::string_view key);
std::optional<std::size_t> identify_chat_send_field(std::string_view key);
std::optional<std::size_t> identify_chat_edit_field(std::string_view key);
std::optional<std::size_t> identify_message_ref_field(std::string_view key);

}  // namespace corvalen::protocol
