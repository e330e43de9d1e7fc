/*
 * Maps command types to payload readers and writers, and assembles a command from the `type` and
 * `payload` members of an envelope. On the read side a tag, given as text, bytes, a number or an
 * envelope value, becomes a CommandType, whose number then selects a row of kRows and with it the
 * payload reader. On the write side the payload's own C++ type selects the writer through
 * overloads. The two members may come in either order, so a payload that precedes its tag is held
 * back until the tag is known. The table is constant and no state outlives a call.
 */
#include "corvalen/protocol/command.h"

#include <array>
#include <utility>

#include "corvalen/protocol/edit_writers.h"
#include "corvalen/protocol/payload_writers.h"

namespace corvalen::protocol {
namespace {

// Taking the reader as a template argument gives each instantiation the same signature, whatever
// record it returns, which is what lets them share one table of plain function pointers. Errors
// pass through unchanged; a record is moved into the payload variant.
template <auto Read>
ReadResult<CommandPayload> as_payload(const InputValue& v) {
    auto record = Read(v);
    if (!record) return std::unexpected(std::move(record.error()));
    return CommandPayload(std::move(*record));
}

// Rows are found by position alone: index 0 is Ready, and 4 and 5 both read a ParticipantUpdate. A
// new command therefore needs its row at the place of its enum value. Swapped rows still compile,
// and so does a table that is too short, which leaves null readers at its end. Since rows can
// share a payload type, the payload does not identify the command, and Command carries its type as
// well.
struct Row {
    ReadResult<CommandPayload> (*read)(const InputValue&);
    std::string_view record;
};

// One row per tag, in tag order: the payload's reader and record name.
constexpr std::array<Row, kCommandCount> kRows = {{
    Row{&as_payload<&read_ready>, "Ready"},
    Row{&as_payload<&read_teleport_ready>, "TeleportReady"},
    Row{&as_payload<&read_empty>, "Empty"},
    Row{&as_payload<&read_block>, "Block"},
    Row{&as_payload<&read_participant_update>, "ParticipantUpdate"},
    Row{&as_payload<&read_participant_update>, "ParticipantUpdate"},
    Row{&as_payload<&read_participant_ref>, "ParticipantRef"},
    Row{&as_payload<&read_participant_ref>, "ParticipantRef"},
    Row{&as_payload<&read_session_settings>, "SessionSettings"},
    Row{&as_payload<&read_preferences_update>, "PreferencesUpdate"},
    Row{&as_payload<&read_avatar_set>, "AvatarSet"},
    Row{&as_payload<&read_motion_play>, "MotionPlay"},
    Row{&as_payload<&read_motion_stop>, "MotionStop"},
    Row{&as_payload<&read_teleport>, "Teleport"},
    Row{&as_payload<&read_empty>, "Empty"},
    Row{&as_payload<&read_id_ref>, "IdRef"},
    Row{&as_payload<&read_timer_start>, "TimerStart"},
    Row{&as_payload<&read_timer_ref>, "TimerRef"},
    Row{&as_payload<&read_timer_ref>, "TimerRef"},
    Row{&as_payload<&read_timer_ref>, "TimerRef"},
    Row{&as_payload<&read_character_avatar_place>, "CharacterAvatarPlace"},
    Row{&as_payload<&read_character_body_command>, "CharacterBodyCommand"},
    Row{&as_payload<&read_character_body_command>, "CharacterBodyCommand"},
    Row{&as_payload<&read_character_release>, "CharacterRelease"},
    Row{&as_payload<&read_boxed_character_create>, "CharacterCreate"},
    Row{&as_payload<&read_character_ref>, "CharacterRef"},
    Row{&as_payload<&read_character_update>, "CharacterUpdate"},
    Row{&as_payload<&read_character_ref>, "CharacterRef"},
    Row{&as_payload<&read_character_status>, "CharacterStatus"},
    Row{&as_payload<&read_handout_create>, "HandoutCreate"},
    Row{&as_payload<&read_handout_update>, "HandoutUpdate"},
    Row{&as_payload<&read_handout_publish>, "HandoutPublish"},
    Row{&as_payload<&read_scene_activate>, "SceneActivate"},
    Row{&as_payload<&read_scene_reorder>, "SceneReorder"},
    Row{&as_payload<&read_audio_play>, "AudioPlay"},
    Row{&as_payload<&read_audio_stop>, "AudioStop"},
    Row{&as_payload<&read_audio_volume>, "AudioVolume"},
    Row{&as_payload<&read_audio_loop>, "AudioLoop"},
    Row{&as_payload<&read_id_ref>, "IdRef"},
    Row{&as_payload<&read_presentation>, "Presentation"},
    Row{&as_payload<&read_id_ref>, "IdRef"},
    Row{&as_payload<&read_object_grab_move>, "ObjectGrabMove"},
    Row{&as_payload<&read_interaction_use>, "InteractionUse"},
    Row{&as_payload<&read_interaction_place>, "InteractionPlace"},
    Row{&as_payload<&read_item_store>, "ItemStore"},
    Row{&as_payload<&read_item_retrieve>, "ItemRetrieve"},
    Row{&as_payload<&read_item_store>, "ItemStore"},
    Row{&as_payload<&read_item_store>, "ItemStore"},
    Row{&as_payload<&read_item_store>, "ItemStore"},
    Row{&as_payload<&read_automation_run>, "AutomationRun"},
    Row{&as_payload<&read_voice_group_create>, "VoiceGroupCreate"},
    Row{&as_payload<&read_voice_group_update>, "VoiceGroupUpdate"},
    Row{&as_payload<&read_channel_ref>, "ChannelRef"},
    Row{&as_payload<&read_voice_mute>, "VoiceMute"},
    Row{&as_payload<&read_channel_create>, "ChannelCreate"},
    Row{&as_payload<&read_channel_update>, "ChannelUpdate"},
    Row{&as_payload<&read_chat_send>, "ChatSend"},
    Row{&as_payload<&read_chat_send>, "ChatSend"},
    Row{&as_payload<&read_chat_edit>, "ChatEdit"},
    Row{&as_payload<&read_message_ref>, "MessageRef"},
    Row{&as_payload<&read_chat_reveal>, "ChatReveal"},
    Row{&as_payload<&read_message_ref>, "MessageRef"},
    Row{&as_payload<&read_edit_batch>, "EditBatch"},
    Row{&as_payload<&read_empty>, "Empty"},
    Row{&as_payload<&read_empty>, "Empty"},
    Row{&as_payload<&read_lease_acquire>, "LeaseAcquire"},
    Row{&as_payload<&read_lease_token>, "LeaseToken"},
    Row{&as_payload<&read_lease_token>, "LeaseToken"},
}};

// These overloads are chosen at compile time by write_command_payload. std::visit needs a call for
// every alternative of the variant, so a payload type that matches no overload stops the build
// instead of failing at run time.
Json payload_json(const Ready& p) { return write_ready(p); }
Json payload_json(const TeleportReady& p) { return write_teleport_ready(p); }
Json payload_json(const Empty& p) { return write_empty(p); }
Json payload_json(const Block& p) { return write_block(p); }
Json payload_json(const ParticipantUpdate& p) { return write_participant_update(p); }
Json payload_json(const ParticipantRef& p) { return write_participant_ref(p); }
Json payload_json(const SessionSettings& p) { return write_session_settings(p); }
Json payload_json(const PreferencesUpdate& p) { return write_preferences_update(p); }
Json payload_json(const AvatarSet& p) { return write_avatar_set(p); }
Json payload_json(const MotionPlay& p) { return write_motion_play(p); }
Json payload_json(const MotionStop& p) { return write_motion_stop(p); }
Json payload_json(const Teleport& p) { return write_teleport(p); }
Json payload_json(const IdRef& p) { return write_id_ref(p); }
Json payload_json(const TimerStart& p) { return write_timer_start(p); }
Json payload_json(const TimerRef& p) { return write_timer_ref(p); }
Json payload_json(const CharacterAvatarPlace& p) { return write_character_avatar_place(p); }
Json payload_json(const CharacterBodyCommand& p) { return write_character_body_command(p); }
Json payload_json(const CharacterRelease& p) { return write_character_release(p); }
// The box is opened before writing, so it leaves no trace in the JSON; the row's record name is
// likewise the plain "CharacterCreate".
Json payload_json(const Boxed<CharacterCreate>& p) { return write_character_create(*p); }
Json payload_json(const CharacterRef& p) { return write_character_ref(p); }
Json payload_json(const CharacterUpdate& p) { return write_character_update(p); }
Json payload_json(const CharacterStatus& p) { return write_character_status(p); }
Json payload_json(const HandoutCreate& p) { return write_handout_create(p); }
Json payload_json(const HandoutUpdate& p) { return write_handout_update(p); }
Json payload_json(const HandoutPublish& p) { return write_handout_publish(p); }
Json payload_json(const SceneActivate& p) { return write_scene_activate(p); }
Json payload_json(const SceneReorder& p) { return write_scene_reorder(p); }
Json payload_json(const AudioPlay& p) { return write_audio_play(p); }
Json payload_json(const AudioStop& p) { return write_audio_stop(p); }
Json payload_json(const AudioVolume& p) { return write_audio_volume(p); }
Json payload_json(const AudioLoop& p) { return write_audio_loop(p); }
Json payload_json(const Presentation& p) { return write_presentation(p); }
Json payload_json(const ObjectGrabMove& p) { return write_object_grab_move(p); }
Json payload_json(const InteractionUse& p) { return write_interaction_use(p); }
Json payload_json(const InteractionPlace& p) { return write_interaction_place(p); }
Json payload_json(const ItemStore& p) { return write_item_store(p); }
Json payload_json(const ItemRetrieve& p) { return write_item_retrieve(p); }
Json payload_json(const AutomationRun& p) { return write_automation_run(p); }
Json payload_json(const VoiceGroupCreate& p) { return write_voice_group_create(p); }
Json payload_json(const VoiceGroupUpdate& p) { return write_voice_group_update(p); }
Json payload_json(const ChannelRef& p) { return write_channel_ref(p); }
Json payload_json(const VoiceMute& p) { return write_voice_mute(p); }
Json payload_json(const ChannelCreate& p) { return write_channel_create(p); }
Json payload_json(const ChannelUpdate& p) { return write_channel_update(p); }
Json payload_json(const ChatSend& p) { return write_chat_send(p); }
Json payload_json(const ChatEdit& p) { return write_chat_edit(p); }
Json payload_json(const MessageRef& p) { return write_message_ref(p); }
Json payload_json(const ChatReveal& p) { return write_chat_reveal(p); }
Json payload_json(const EditBatch& p) { return write_edit_batch(p); }
Json payload_json(const LeaseAcquire& p) { return write_lease_acquire(p); }
Json payload_json(const LeaseToken& p) { return write_lease_token(p); }

// Casts without a range check, so the index has to be a position in kCommandTags, and the enum has
// to be numbered in that table's order.
ReadResult<CommandType> as_type(ReadResult<std::size_t> index) {
    if (!index) return std::unexpected(std::move(index.error()));
    return static_cast<CommandType>(*index);
}

}  // namespace

// `type` must be a real command type: the table index is not checked.
std::string_view command_payload_record_name(CommandType type) {
    return kRows[static_cast<std::size_t>(type)].record;
}

// Gives kRows a reader whose result is already boxed. The record is read first, so a failed read
// boxes nothing.
ReadResult<Boxed<CharacterCreate>> read_boxed_character_create(const InputValue& payload) {
    auto record = read_character_create(payload);
    if (!record) return std::unexpected(std::move(record.error()));
    return Boxed<CharacterCreate>(std::move(*record));
}

ReadResult<CommandType> identify_command_tag(std::string_view text) {
    return as_type(identify_tag(kCommandTags, text));
}

// The lookup uses the raw bytes, and the lossy conversion serves only the error text. Converting
// first could alter the bytes that are compared.
ReadResult<CommandType> identify_command_tag_bytes(std::string_view bytes) {
    if (auto i = kCommandTags.find(bytes)) return static_cast<CommandType>(*i);
    return std::unexpected(unknown_variant(lossy_utf8(bytes), kCommandTags.names()));
}

// Valid numbers run from 0 to kCommandCount - 1. The comparison comes before the cast, so a number
// too large for the enum never becomes a CommandType.
ReadResult<CommandType> identify_command_index(std::uint64_t index) {
    if (index < kCommandCount) return static_cast<CommandType>(index);
    // Only a bare number is at hand, so it is wrapped in Json to be described in the error.
    return std::unexpected(invalid_value_described(describe_json(Json(index)), expect_variant_index(kCommandCount)));
}

// A number is accepted here whichever path the key came by. A Signed key falls to the default
// branch and is an invalid type, not an index out of range.
ReadResult<CommandType> read_command_tag(const InputValue& key) {
    switch (key.kind()) {
        case ValueKind::String:
            return identify_command_tag(key.string());
        case ValueKind::Unsigned:
            return identify_command_index(key.unsigned_integer());
        default:
            return std::unexpected(invalid_type(key, kExpectVariantIdentifier));
    }
}

ReadResult<CommandType> read_command_type_value(const InputValue& value) {
    // A one-member object may carry `{}` as its unit value, whichever path
    // the envelope came by.
    return as_type(read_unit_tag(value.as_buffered(), kCommandTags));
}

// The payload is switched to the buffered path even when it is handed in as direct, so rules that
// differ by path give the same outcome for every caller. As with the record name, `type` indexes
// the table unchecked.
ReadResult<Command> read_command_payload(CommandType type, const InputValue& payload) {
    auto record = kRows[static_cast<std::size_t>(type)].read(payload.as_buffered());
    if (!record) return std::unexpected(std::move(record.error()));
    return Command{type, std::move(*record)};
}

// Walks the members once as a small state machine. For `type` then `payload` the states are Start,
// TagSeen, Done, and the payload is read when it is met. For `payload` then `type` they are Start,
// PayloadSeen, Done, and the payload is read when the tag arrives. Other keys are skipped without
// an error. The first failure in member order ends the walk.
ReadResult<Command> read_command(std::span<const Entry> members) {
    enum class State { Start, TagSeen, PayloadSeen, Done };
    State state = State::Start;
    CommandType type{};
    // Borrowed from the entries, not copied. It is set on the step into PayloadSeen, the one state
    // from which it is dereferenced.
    const Json* held_payload = nullptr;
    std::optional<Command> command;
    for (const Entry& member : members) {
        if (member.key == "type") {
            // PayloadSeen is left out because no tag has been read by then. The test comes before
            // the value is read, so a second `type` is reported as a duplicate even if its value
            // is malformed.
            if (state == State::TagSeen || state == State::Done) return std::unexpected(duplicate_field("type"));
            auto tag = read_command_type_value(InputValue::buffered(*member.value));
            if (!tag) return std::unexpected(std::move(tag.error()));
            type = *tag;
            if (state == State::Start) {
                state = State::TagSeen;
                continue;
            }
            // Reached only from PayloadSeen: Start has just moved on to the next member, and the
            // other two states were refused above.
            auto read = read_command_payload(type, InputValue::buffered(*held_payload));
            if (!read) return std::unexpected(std::move(read.error()));
            command = std::move(*read);
            state = State::Done;
        } else if (member.key == "payload") {
            // The mirror of the test for `type`: TagSeen is the state in which a first payload is
            // expected, so it passes.
            if (state == State::PayloadSeen || state == State::Done) {
                return std::unexpected(duplicate_field("payload"));
            }
            if (state == State::Start) {
                // Without the tag there is no reader to pick, so the payload is kept unread. If no
                // `type` follows, the error is the missing tag, whatever the payload holds.
                held_payload = member.value;
                state = State::PayloadSeen;
                continue;
            }
            auto read = read_command_payload(type, InputValue::buffered(*member.value));
            if (!read) return std::unexpected(std::move(read.error()));
            command = std::move(*read);
            state = State::Done;
        }
    }
    // With both members absent only `type` is reported. An envelope that has a tag but no payload
    // fails even for commands whose record is Empty.
    switch (state) {
        case State::Start:
        case State::PayloadSeen:
            return std::unexpected(missing_field("type"));
        case State::TagSeen:
            return std::unexpected(missing_field("payload"));
        case State::Done:
            break;
    }
    // Holds a value here, because both steps into Done assign the command first.
    return std::move(*command);
}

Json write_command_payload(const Command& command) {
    return std::visit([](const auto& p) { return payload_json(p); }, command.payload);
}

// Sets two members and leaves the others in the envelope alone, so the caller can put its own
// fields there beforehand.
void write_command(const Command& command, Json& envelope) {
    envelope["type"] = std::string(command_tag(command.type));
    envelope["payload"] = write_command_payload(command);
}

}  // namespace corvalen::protocol
