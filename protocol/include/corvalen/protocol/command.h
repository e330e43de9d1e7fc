#pragma once
// Command: what a live-session request asks, one of 68 alternatives tagged by
// "type" with its payload record under "payload", both members of the
// enclosing SessionCommand envelope (envelopes.h). Several tags share one
// record ("chat.send" and "dice.request", the four item commands, ...); the
// tag alone tells them apart. The last six tags are the draft operations'.
//
// Reading: the envelope hands over the members it does not own; read_command
// claims "type" and "payload" among them (in either order; all other members
// are ignored), reads the tag first, then the payload with that tag's reader.
// Writing: write_command gives the "type" and "payload" members.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "corvalen/protocol/action_payloads.h"
#include "corvalen/protocol/codec.h"
#include "corvalen/protocol/draft_operation.h"
#include "corvalen/protocol/json.h"
#include "corvalen/protocol/payloads_audio.h"
#include "corvalen/protocol/payloads_avatar.h"
#include "corvalen/protocol/payloads_character.h"
#include "corvalen/protocol/payloads_chat.h"
#include "corvalen/protocol/payloads_handout.h"
#include "corvalen/protocol/payloads_scene.h"
#include "corvalen/protocol/presentation.h"
#include "corvalen/protocol/session_payloads.h"

namespace corvalen::protocol {

enum class CommandType : std::uint8_t {
    ParticipantReady,
    ParticipantTeleportReady,
    ParticipantLeave,
    ParticipantBlock,
    ParticipantUpdate,
    MemberSetRole,
    ParticipantKick,
    ParticipantBan,
    SessionSettings,
    PreferencesUpdate,
    AvatarSet,
    MotionPlay,
    MotionStop,
    PlayerTeleport,
    PlayerReturnToSpawn,
    ActionTimelineStop,
    TimerStart,
    TimerCancel,
    TimerPause,
    TimerResume,
    CharacterAvatarPlace,
    CharacterAvatarStow,
    CharacterPossess,
    CharacterRelease,
    CharacterCreate,
    CharacterDuplicate,
    CharacterUpdate,
    CharacterDelete,
    CharacterStatus,
    HandoutCreate,
    HandoutUpdate,
    HandoutPublish,
    SceneActivate,
    SceneReorder,
    AudioPlay,
    AudioStop,
    AudioSetVolume,
    AudioSetLoop,
    EffectStop,
    PresentationShow,
    PresentationHide,
    ObjectGrabMove,
    InteractionUse,
    InteractionPlace,
    ItemStore,
    ItemRetrieve,
    ItemReclaim,
    ItemCollect,
    ItemReset,
    AutomationRun,
    VoiceChannelCreate,
    VoiceChannelUpdate,
    VoiceChannelClose,
    VoiceMute,
    ChannelCreate,
    ChannelUpdate,
    ChatSend,
    DiceRequest,
    ChatEdit,
    ChatDelete,
    ChatReveal,
    DiceReveal,
    EditBatch,
    EditUndo,
    EditRedo,
    LeaseAcquire,
    LeaseRenew,
    LeaseRelease,
};

inline constexpr std::size_t kCommandCount = 68;

inline constexpr auto kCommandTags = make_name_table(
    "participant.ready", "participant.teleport_ready", "participant.leave", "participant.block",
    "participant.update", "member.set_role", "participant.kick", "participant.ban", "session.settings",
    "preferences.update", "avatar.set", "motion.play", "motion.stop", "player.teleport", "player.return_to_spawn",
    "action.timeline.stop", "timer.start", "timer.cancel", "timer.pause", "timer.resume", "character.avatar.place",
    "character.avatar.stow", "character.possess", "character.release", "character.create", "character.duplicate",
    "character.update", "character.delete", "character.status", "handout.create", "handout.update",
    "handout.publish", "scene.activate", "scene.reorder", "audio.play", "audio.stop", "audio.set_volume",
    "audio.set_loop", "effect.stop", "presentation.show", "presentation.hide", "object.grab_move",
    "interaction.use", "interaction.place", "item.store", "item.retrieve", "item.reclaim", "item.collect",
    "item.reset", "automation.run", "voice.channel.create", "voice.channel.update", "voice.channel.close",
    "voice.mute", "channel.create", "channel.update", "chat.send", "dice.request", "chat.edit", "chat.delete",
    "chat.reveal", "dice.reveal", "edit.batch", "edit.undo", "edit.redo", "lease.acquire", "lease.renew",
    "lease.release");
static_assert(kCommandTags.size() == kCommandCount);

constexpr std::string_view command_tag(CommandType type) { return kCommandTags[static_cast<std::size_t>(type)]; }

// An owned, deep-copying box: "character.create" keeps its (large) payload in
// an allocation of its own so every other Command stays small.
template <class T>
class Boxed {
public:
    explicit Boxed(T value) : ptr_(std::make_unique<T>(std::move(value))) {}
    Boxed(const Boxed& other) : ptr_(std::make_unique<T>(*other.ptr_)) {}
    Boxed& operator=(const Boxed& other) {
        if (this != &other) ptr_ = std::make_unique<T>(*other.ptr_);
        return *this;
    }
    Boxed(Boxed&&) noexcept = default;
    Boxed& operator=(Boxed&&) noexcept = default;
    ~Boxed() = default;

    // A moved-from box holds nothing; every other box holds its value.
    const T& operator*() const { return *ptr_; }
    const T* operator->() const { return ptr_.get(); }
    T& operator*() { return *ptr_; }
    T* operator->() { return ptr_.get(); }

private:
    std::unique_ptr<T> ptr_;
};

// The 51 payload records of the 68 commands.
using CommandPayload =
    std::variant<Ready, TeleportReady, Empty, Block, ParticipantUpdate, ParticipantRef, SessionSettings,
                 PreferencesUpdate, AvatarSet, MotionPlay, MotionStop, Teleport, IdRef, TimerStart, TimerRef,
                 CharacterAvatarPlace, CharacterBodyCommand, CharacterRelease, Boxed<CharacterCreate>, CharacterRef,
                 CharacterUpdate, CharacterStatus, HandoutCreate, HandoutUpdate, HandoutPublish, SceneActivate,
                 SceneReorder, AudioPlay, AudioStop, AudioVolume, AudioLoop, Presentation, ObjectGrabMove,
                 InteractionUse, InteractionPlace, ItemStore, ItemRetrieve, AutomationRun, VoiceGroupCreate,
                 VoiceGroupUpdate, ChannelRef, VoiceMute, ChannelCreate, ChannelUpdate, ChatSend, ChatEdit, MessageRef,
                 ChatReveal, EditBatch, LeaseAcquire, LeaseToken>;
static_assert(std::variant_size_v<CommandPayload> == 51);

struct Command {
    CommandType type = CommandType::ParticipantLeave;
    CommandPayload payload = Empty{};  // always the record of `type`'s row
};

// The record name of a tag's payload ("Ready", "Empty", "CharacterCreate").
std::string_view command_payload_record_name(CommandType type);

// ---- Reading ----

// The members of the envelope not owned by it, in visiting order; "type" and
// "payload" are claimed, everything else is ignored. A member list may hold a
// key twice (a JSON object never does): "duplicate field `{}`".
ReadResult<Command> read_command(std::span<const Entry> members);
// The payload of the tag at `ordinal`, read on the buffered path by its
// record's reader; the reader's error is returned unchanged.
ReadResult<Command> read_command_payload(CommandType type, const InputValue& payload);
// The value of "type": a string, or an object whose one member is the tag and
// whose value is null or `{}`; anything else against "string or map".
ReadResult<CommandType> read_command_type_value(const InputValue& value);
// A tag key of a source other than JSON text: a string, or an unsigned
// ordinal; anything else against "variant identifier".
ReadResult<CommandType> read_command_tag(const InputValue& key);
ReadResult<CommandType> identify_command_tag(std::string_view text);
// Raw bytes: an unknown tag is shown with U+FFFD for each ill-formed sequence.
ReadResult<CommandType> identify_command_tag_bytes(std::string_view bytes);
// 0 to 67; "invalid value: integer `68`, expected variant index 0 <= i < 68".
ReadResult<CommandType> identify_command_index(std::uint64_t index);
ReadResult<Boxed<CharacterCreate>> read_boxed_character_create(const InputValue& payload);

// ---- Writing ----

// The payload object of the command's record ({} for the Empty commands).
Json write_command_payload(const Command& command);
// Adds "type" and "payload" to `envelope` (an object).
void write_command(const Command& command, Json& envelope);

}  // namespace corvalen::protocol
