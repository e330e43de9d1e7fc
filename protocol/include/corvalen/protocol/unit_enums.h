#pragma once
// The nine unit enumerations of the protocol: closed lists of lower-case
// tags, read as a tag string or a one-key object, written as the tag string.
// Positions follow declaration order, which is also the order of every tag
// list in an error message.

#include <cstdint>
#include <optional>
#include <string_view>

#include "corvalen/protocol/codec.h"

namespace corvalen::protocol {

enum class VoiceMode : std::uint8_t { Off, Proximity, Group };
enum class Role : std::uint8_t { Gm, Pl, Spectator };
enum class LeaseMode : std::uint8_t { Edit, Grab };
enum class AudioChannel : std::uint8_t { Bgm1, Bgm2, Environment, Se };
enum class StatusMode : std::uint8_t { Set, Add, Max };
enum class CharacterPrivateField : std::uint8_t { Name };
enum class StateScope : std::uint8_t { Session, Scene };
enum class Collection : std::uint8_t { ScenePresets, Handouts, Automations, LuaScripts, Cutins, CharacterTemplates };
enum class ObjectKind : std::uint8_t {
    Group,
    Mesh,
    Light,
    Audio,
    Effect,
    Collider,
    Volume,
    Spawn,
    Socket,
    Trigger,
    Panel,
    CharacterEntity,
    Note,
};

template <>
struct UnitEnumTags<VoiceMode> {
    static constexpr auto tags = make_name_table("off", "proximity", "group");
};
template <>
struct UnitEnumTags<Role> {
    static constexpr auto tags = make_name_table("gm", "pl", "spectator");
};
template <>
struct UnitEnumTags<LeaseMode> {
    static constexpr auto tags = make_name_table("edit", "grab");
};
template <>
struct UnitEnumTags<AudioChannel> {
    static constexpr auto tags = make_name_table("bgm1", "bgm2", "environment", "se");
};
template <>
struct UnitEnumTags<StatusMode> {
    static constexpr auto tags = make_name_table("set", "add", "max");
};
template <>
struct UnitEnumTags<CharacterPrivateField> {
    static constexpr auto tags = make_name_table("name");
};
template <>
struct UnitEnumTags<StateScope> {
    static constexpr auto tags = make_name_table("session", "scene");
};
template <>
struct UnitEnumTags<Collection> {
    static constexpr auto tags = make_name_table("scene_presets", "handouts", "automations", "lua_scripts", "cutins",
                                                 "character_templates");
};
template <>
struct UnitEnumTags<ObjectKind> {
    static constexpr auto tags = make_name_table("group", "mesh", "light", "audio", "effect", "collider", "volume",
                                                 "spawn", "socket", "trigger", "panel", "character_entity", "note");
};

// Reading from a buffered value (shape, then tag, then unit value).
ReadResult<VoiceMode> read_voice_mode_enum(const InputValue& v);
ReadResult<Role> read_role_enum(const InputValue& v);
ReadResult<LeaseMode> read_lease_mode_enum(const InputValue& v);
ReadResult<AudioChannel> read_audio_channel_enum(const InputValue& v);
ReadResult<StatusMode> read_status_mode_enum(const InputValue& v);
ReadResult<CharacterPrivateField> read_character_private_field_enum(const InputValue& v);
ReadResult<StateScope> read_state_scope_enum(const InputValue& v);
ReadResult<Collection> read_collection_enum(const InputValue& v);
ReadResult<ObjectKind> read_object_kind_enum(const InputValue& v);

// Identifying a tag text: its position, or the unknown-variant error.
ReadResult<VoiceMode> identify_voice_mode_variant(std::string_view tag);
ReadResult<Role> identify_role_variant(std::string_view tag);
ReadResult<LeaseMode> identify_lease_mode_variant(std::string_view tag);
ReadResult<AudioChannel> identify_audio_channel_variant(std::string_view tag);
ReadResult<StatusMode> identify_status_mode_variant(std::string_view tag);
ReadResult<CharacterPrivateField> identify_character_private_field_variant(std::string_view tag);
ReadResult<StateScope> identify_state_scope_variant(std::string_view tag);
ReadResult<Collection> identify_collection_variant(std::string_view tag);
ReadResult<ObjectKind> identify_object_kind_variant(std::string_view tag);

// The direct path of ObjectKind once its shape is known: the tag, and the
// value beside it when the tag came as the one key of an object (which must
// then be null; `{}` is refused on this path).
ReadResult<ObjectKind> read_object_kind_enum_value(std::string_view tag, const Json* value);
// ObjectKind straight from a JSON value (document objects): a string, or an
// object with exactly one key; anything else against "string or map".
ReadResult<ObjectKind> read_object_kind_from_value(const Json& value);

// Writers: the JSON string of the tag. They cannot fail.
Json write_voice_mode(VoiceMode v);
Json write_role(Role v);
Json write_lease_mode(LeaseMode v);
Json write_audio_channel(AudioChannel v);
Json write_status_mode(StatusMode v);
Json write_character_private_field(CharacterPrivateField v);
Json write_state_scope(StateScope v);
Json write_collection(Collection v);
Json write_object_kind(ObjectKind v);

}  // namespace corvalen::protocol
