// Schemas of the two command envelopes: a session command with its flattened
// `Command` union, and a draft command with its flattened draft operation.

#include <array>
#include <cstddef>
#include <iterator>
#include <span>
#include <string_view>
#include <vector>

#include "schema_body.h"

namespace corvalen::protocol {

using namespace schema_body;

namespace {

// One row of a command table. The tables are constexpr, so payload must point to an object with
// static storage duration and tag must view constant text such as a literal.
struct CommandVariant {
    std::string_view tag;
    const SchemaType* payload;
};

// The session command kinds in the declaration order of `Command`, which is
// also the order of its wire tag table.
constexpr CommandVariant kCommandVariants[] = {
    {"participant.ready", &schema_type::Ready},
    {"participant.teleport_ready", &schema_type::TeleportReady},
    {"participant.leave", &schema_type::Empty},
    {"participant.block", &schema_type::Block},
    {"participant.update", &schema_type::ParticipantUpdate},
    {"member.set_role", &schema_type::ParticipantUpdate},
    {"participant.kick", &schema_type::ParticipantRef},
    {"participant.ban", &schema_type::ParticipantRef},
    {"session.settings", &schema_type::SessionSettings},
    {"preferences.update", &schema_type::PreferencesUpdate},
    {"avatar.set", &schema_type::AvatarSet},
    {"motion.play", &schema_type::MotionPlay},
    {"motion.stop", &schema_type::MotionStop},
    {"player.teleport", &schema_type::Teleport},
    {"player.return_to_spawn", &schema_type::Empty},
    {"action.timeline.stop", &schema_type::IdRef},
    {"timer.start", &schema_type::TimerStart},
    {"timer.cancel", &schema_type::TimerRef},
    {"timer.pause", &schema_type::TimerRef},
    {"timer.resume", &schema_type::TimerRef},
    {"character.avatar.place", &schema_type::CharacterAvatarPlace},
    {"character.avatar.stow", &schema_type::CharacterBodyCommand},
    {"character.possess", &schema_type::CharacterBodyCommand},
    {"character.release", &schema_type::CharacterRelease},
    {"character.create", &schema_type::CharacterCreate},
    {"character.duplicate", &schema_type::CharacterRef},
    {"character.update", &schema_type::CharacterUpdate},
    {"character.delete", &schema_type::CharacterRef},
    {"character.status", &schema_type::CharacterStatus},
    {"handout.create", &schema_type::HandoutCreate},
    {"handout.update", &schema_type::HandoutUpdate},
    {"handout.publish", &schema_type::HandoutPublish},
    {"scene.activate", &schema_type::SceneActivate},
    {"scene.reorder", &schema_type::SceneReorder},
    {"audio.play", &schema_type::AudioPlay},
    {"audio.stop", &schema_type::AudioStop},
    {"audio.set_volume", &schema_type::AudioVolume},
    {"audio.set_loop", &schema_type::AudioLoop},
    {"effect.stop", &schema_type::IdRef},
    {"presentation.show", &schema_type::Presentation},
    {"presentation.hide", &schema_type::IdRef},
    {"object.grab_move", &schema_type::ObjectGrabMove},
    {"interaction.use", &schema_type::InteractionUse},
    {"interaction.place", &schema_type::InteractionPlace},
    {"item.store", &schema_type::ItemStore},
    {"item.retrieve", &schema_type::ItemRetrieve},
    {"item.reclaim", &schema_type::ItemStore},
    {"item.collect", &schema_type::ItemStore},
    {"item.reset", &schema_type::ItemStore},
    {"automation.run", &schema_type::AutomationRun},
    {"voice.channel.create", &schema_type::VoiceGroupCreate},
    {"voice.channel.update", &schema_type::VoiceGroupUpdate},
    {"voice.channel.close", &schema_type::ChannelRef},
    {"voice.mute", &schema_type::VoiceMute},
    {"channel.create", &schema_type::ChannelCreate},
    {"channel.update", &schema_type::ChannelUpdate},
    {"chat.send", &schema_type::ChatSend},
    {"dice.request", &schema_type::ChatSend},
    {"chat.edit", &schema_type::ChatEdit},
    {"chat.delete", &schema_type::MessageRef},
    {"chat.reveal", &schema_type::ChatReveal},
    {"dice.reveal", &schema_type::MessageRef},
    {"edit.batch", &schema_type::EditBatch},
    {"edit.undo", &schema_type::Empty},
    {"edit.redo", &schema_type::Empty},
    {"lease.acquire", &schema_type::LeaseAcquire},
    {"lease.renew", &schema_type::LeaseToken},
    {"lease.release", &schema_type::LeaseToken},
};

// These rows repeat the last six of the session table. The two tables are independent, so a new
// edit or lease command has to be added to both if drafts and live sessions are to accept it.
constexpr CommandVariant kDraftOperationVariants[] = {
    {"edit.batch", &schema_type::EditBatch},
    {"edit.undo", &schema_type::Empty},
    {"edit.redo", &schema_type::Empty},
    {"lease.acquire", &schema_type::LeaseAcquire},
    {"lease.renew", &schema_type::LeaseToken},
    {"lease.release", &schema_type::LeaseToken},
};

// Taking the array by reference lets the compiler deduce N, so either table can be passed without
// its length; a pointer to the first row would not bind.
template <std::size_t N>
Json adjacently_tagged(SchemaGenerator& g, const CommandVariant (&variants)[N]) {
    std::vector<Json> alternatives;
    alternatives.reserve(N);
    for (const auto& v : variants) {
        // The payload is handed over as one referenced schema beside the tag, not merged with it.
        // That lets commands share a payload, as timer.cancel, timer.pause and timer.resume do
        // with TimerRef, and lets Empty serve commands that have no data.
        alternatives.push_back(adjacent_variant(v.tag, ref(g, *v.payload)));
    }
    return one_of_schema(std::move(alternatives));
}

// flatten places the keys of the command next to operation_id instead of under a key of their own,
// so a command variant must not use the names operation_id, expected_epoch or preconditions at its
// top level.
Json session_command_body(SchemaGenerator& g) {
    return RecordSchema{}
        .required("operation_id", string_schema())
        .required("expected_epoch", uint64_schema())
        .optional("preconditions", list_schema(ref(g, schema_type::Precondition)))
        .flatten(command_schema(g))
        .build();
}

// Differs from the session envelope in two ways: there is no expected_epoch, and the union holds
// just the edit and lease operations, so a tag such as chat.send does not match.
Json draft_command_body(SchemaGenerator& g) {
    return RecordSchema{}
        .required("operation_id", string_schema())
        .optional("preconditions", list_schema(ref(g, schema_type::Precondition)))
        .flatten(adjacently_tagged(g, kDraftOperationVariants))
        .build();
}

}  // namespace

// Gives the tags in table order: element 0 is "participant.ready" and the last is "lease.release".
// Because command_schema reads the same table, the list and the published union cannot drift
// apart. Reordering rows changes the positions seen by callers.
std::span<const std::string_view> command_schema_tags() {
    // The array must be static, since the returned span only refers to it and would dangle after
    // the call otherwise. It is filled once, on the first call, and the language makes that
    // initialisation safe when several threads arrive together.
    static const auto tags = [] {
        std::array<std::string_view, std::size(kCommandVariants)> out{};
        // The array takes its size from the table, so a row added there is picked up here without
        // another edit, and no element is left as an empty view.
        for (std::size_t i = 0; i < out.size(); ++i) {
            out[i] = kCommandVariants[i].tag;
        }
        return out;
    }();
    return tags;
}

// Stands outside the unnamed namespace, so other sources can build the bare union without the
// envelope. session_command_body calls it above this definition and relies on its declaration in
// an included header.
Json command_schema(SchemaGenerator& g) { return adjacently_tagged(g, kCommandVariants); }

CORVALEN_SCHEMA_TYPE(SessionCommand, session_command_body)
CORVALEN_SCHEMA_TYPE(DraftCommand, draft_command_body)

}  // namespace corvalen::protocol
