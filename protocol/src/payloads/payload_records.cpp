/*
 * Keeps a compile-time table of payload record names, each paired with a policy for keys the
 * record does not declare, and answers lookups from it. One function hands out the whole table,
 * the other searches it for a single name. Nothing writes to the table after compilation, so
 * neither function needs a set-up call or a lock.
 */
#include "corvalen/protocol/payload_records.h"

#include <array>

namespace corvalen::protocol {
namespace {

// Short aliases so that each table row stays on one line.
constexpr UndeclaredKeys I = UndeclaredKeys::Ignored;
constexpr UndeclaredKeys R = UndeclaredKeys::Refused;
constexpr UndeclaredKeys H = UndeclaredKeys::HandedOn;

// The size is written by hand and must change with the list. One row too many does not compile,
// but one too few leaves a value-initialised entry at the end, which the span would expose as
// well.
constexpr std::array<PayloadRecordName, 81> kRecords{{
    {"PreferencesUpdate", I},
    {"AvatarSet", I},
    {"MotionPlay", I},
    {"MotionStop", I},
    {"CharacterRelease", I},
    {"CharacterUpdate", I},
    {"CharacterStatus", I},
    {"HandoutPublish", I},
    {"HandoutUpdate", I},
    {"SceneActivate", I},
    {"SceneReorder", I},
    {"Teleport", I},
    {"TimerStart", I},
    {"TimerRef", I},
    {"CharacterRef", I},
    {"CharacterAvatarPlace", I},
    {"CharacterBodyCommand", I},
    {"AudioPlay", I},
    {"AudioStop", I},
    {"AudioVolume", I},
    {"VoiceGroupCreate", I},
    {"VoiceGroupUpdate", I},
    {"VoiceMute", I},
    {"ChannelCreate", I},
    {"ChannelUpdate", I},
    {"ChannelRef", I},
    {"ChatSend", I},
    {"ChatEdit", I},
    {"MessageRef", I},
    {"AudioLoop", I},
    {"Presentation", I},
    {"ObjectGrabMove", I},
    {"InteractionUse", I},
    {"ItemStore", I},
    {"InteractionPlace", I},
    {"ItemRetrieve", I},
    {"AutomationRun", R},
    {"ChatReveal", I},
    {"LeaseResource", I},
    {"CollectionDelete", I},
    {"LeaseAcquire", I},
    {"Expression", I},
    {"PaletteEntry", I},
    {"LeaseToken", I},
    {"IdRef", I},
    {"EditBatch", I},
    {"TimelineStart", I},
    {"TimelineStep", I},
    {"AutomationEvent", I},
    {"StatusField", I},
    {"ParameterField", I},
    {"CharacterCreate", H},
    {"ObjectRename", I},
    {"ObjectParent", I},
    {"ObjectScene", I},
    {"DocumentModelLod", I},
    {"DocumentInitialScene", I},
    {"CollectionUpsert", I},
    {"LegacyEdit", I},
    {"HandoutCreate", H},
    {"InputObject", I},
    {"ObjectCreate", I},
    {"ObjectTarget", I},
    {"ObjectTransform", I},
    {"ObjectComponent", I},
    {"ObjectVisibility", I},
    {"ObjectCollision", I},
    {"ObjectPhysics", I},
    {"ObjectMaterial", I},
    {"ObjectSpawn", I},
    {"ActionTeleport", I},
    {"StateSet", I},
    {"Performance", I},
    {"EventEmit", I},
    {"PoseTransform", I},
    {"ParticipantRef", I},
    {"Ready", I},
    {"TeleportReady", I},
    {"Block", I},
    {"ParticipantUpdate", R},
    {"SessionSettings", R},
}};

}  // namespace

// The span points into static storage, so callers may keep it for the life of the program.
std::span<const PayloadRecordName> payload_record_names() { return kRecords; }

// Linear scan with an exact, case-sensitive comparison: "Teleport" is found, "teleport" gives
// nullopt. The entry is returned as a copy, and the first match would win if a name were listed
// twice.
std::optional<PayloadRecordName> find_payload_record(std::string_view name) {
    for (const auto& r : kRecords) {
        if (r.name == name) return r;
    }
    return std::nullopt;
}

}  // namespace corvalen::protocol
