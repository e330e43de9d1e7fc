#pragma once
// Payloads of live-session commands about held objects, interaction, items,
// manual automations, sealed chat posts, participants and the session's
// settings, and `Empty`, the payload of commands without arguments (undo and
// redo of edits among them).
//
// The readers check shape and JSON types only: whether the objects, items,
// automations, channels, posts or participants named exist, whether a lease
// token matches and whether the sender may act are judged by the session
// rules. `AutomationRun`, `ParticipantUpdate` and `SessionSettings` refuse a
// key they do not declare; every other record skips it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/protocol/codec.h"
#include "corvalen/protocol/unit_enums.h"
#include "corvalen/runtime_core/transform.h"

namespace corvalen::protocol {

// "object.grab_move": moves an object the participant holds under a lease.
struct ObjectGrabMove {
    std::string object_id;
    std::string token;
    std::uint64_t generation = 0;
    runtime_core::Transform transform;
    friend bool operator==(const ObjectGrabMove&, const ObjectGrabMove&) = default;
};

// "interaction.use".
struct InteractionUse {
    std::string object_id;
    friend bool operator==(const InteractionUse&, const InteractionUse&) = default;
};

// "interaction.place": lets go of a held object, placed, thrown with
// `velocity` (x, y, z) or put into the socket `socket_id`.
struct InteractionPlace {
    std::string object_id;
    std::string token;
    std::uint64_t generation = 0;
    std::optional<std::array<double, 3>> velocity;
    std::optional<std::string> socket_id;
    friend bool operator==(const InteractionPlace&, const InteractionPlace&) = default;
};

// "item.store", "item.reclaim", "item.collect", "item.reset": the command's
// tag says what happens to the item.
struct ItemStore {
    std::string object_id;
    friend bool operator==(const ItemStore&, const ItemStore&) = default;
};

// "item.retrieve": a stored item back into the world at `position` (x, y, z).
struct ItemRetrieve {
    std::string object_id;
    std::array<double, 3> position{};
    friend bool operator==(const ItemRetrieve&, const ItemRetrieve&) = default;
};

// "automation.run": no `confirmed` is not the same as false.
struct AutomationRun {
    std::string automation_id;
    std::optional<bool> confirmed;
    friend bool operator==(const AutomationRun&, const AutomationRun&) = default;
};

// "chat.reveal": sealed posts of one channel, in the order given.
struct ChatReveal {
    std::string channel_id;
    std::vector<std::string> message_ids;
    friend bool operator==(const ChatReveal&, const ChatReveal&) = default;
};

// "participant.leave", "player.return_to_spawn", "edit.undo", "edit.redo":
// any object, or an empty array.
struct Empty {
    friend bool operator==(const Empty&, const Empty&) = default;
};

// "participant.kick", "participant.ban".
struct ParticipantRef {
    std::string participant_id;
    friend bool operator==(const ParticipantRef&, const ParticipantRef&) = default;
};

// "participant.ready": no list is not the same as an empty list.
struct Ready {
    std::optional<std::vector<std::string>> loaded_asset_ids;
    friend bool operator==(const Ready&, const Ready&) = default;
};

// "participant.teleport_ready".
struct TeleportReady {
    std::string event_id;
    std::optional<std::vector<std::string>> loaded_asset_ids;
    friend bool operator==(const TeleportReady&, const TeleportReady&) = default;
};

// "participant.block": false lifts the block.
struct Block {
    std::string participant_id;
    bool blocked = false;
    friend bool operator==(const Block&, const Block&) = default;
};

// "participant.update", "member.set_role".
struct ParticipantUpdate {
    std::string participant_id;
    std::optional<std::string> display_name;
    std::optional<Role> role;
    friend bool operator==(const ParticipantUpdate&, const ParticipantUpdate&) = default;
};

// "session.settings". `show_nameplates` has no value only when its key is
// missing: a null there is refused as "invalid type: null, expected a boolean".
struct SessionSettings {
    std::optional<std::string> dice_system;
    std::optional<VoiceMode> voice_mode;
    std::optional<bool> show_nameplates;
    friend bool operator==(const SessionSettings&, const SessionSettings&) = default;
};

// Readers: a buffered payload (object or array form) to the record or the
// first reading error.
ReadResult<ObjectGrabMove> read_object_grab_move(const InputValue& v);
ReadResult<InteractionUse> read_interaction_use(const InputValue& v);
ReadResult<InteractionPlace> read_interaction_place(const InputValue& v);
ReadResult<ItemStore> read_item_store(const InputValue& v);
ReadResult<ItemRetrieve> read_item_retrieve(const InputValue& v);
ReadResult<AutomationRun> read_automation_run(const InputValue& v);
ReadResult<ChatReveal> read_chat_reveal(const InputValue& v);
ReadResult<Empty> read_empty(const InputValue& v);
ReadResult<ParticipantRef> read_participant_ref(const InputValue& v);
ReadResult<Ready> read_ready(const InputValue& v);
ReadResult<TeleportReady> read_teleport_ready(const InputValue& v);
ReadResult<Block> read_block(const InputValue& v);
ReadResult<ParticipantUpdate> read_participant_update(const InputValue& v);
ReadResult<SessionSettings> read_session_settings(const InputValue& v);

// Key identification: the field index, or nullopt for a key the record skips.
std::optional<std::size_t> identify_object_grab_move_field(std::string_view key);
std::optional<std::size_t> identify_interaction_use_field(std::string_view key);
std::optional<std::size_t> identify_interaction_place_field(std::string_view key);
std::optional<std::size_t> identify_item_store_field(std::string_view key);
std::optional<std::size_t> identify_item_retrieve_field(std::string_view key);
std::optional<std::size_t> identify_chat_reveal_field(std::string_view key);
std::optional<std::size_t> identify_participant_ref_field(std::string_view key);
std::optional<std::size_t> identify_ready_field(std::string_view key);
std::optional<std::size_t> identify_teleport_ready_field(std::string_view key);
std::optional<std::size_t> identify_block_field(std::string_view key);
// The strict records: a key they do not declare is the refusal
// "unknown field `{key}`, expected ..." (a key that is not valid UTF-8 shown
// with U+FFFD for each ill-formed sequence).
ReadResult<std::size_t> identify_automation_run_field(std::string_view key);
ReadResult<std::size_t> identify_participant_update_field(std::string_view key);
ReadResult<std::size_t> identify_session_settings_field(std::string_view key);

}  // namespace corvalen::protocol
