/*
 * Generates the reader, tag lookup and writer of each unit enum from one macro, so they all share
 * the same templates. Object kinds can also be read from a Json value, given as a string or as a
 * map with a single key, and both forms end in read_object_kind_enum_value.
 */
#include "corvalen/protocol/unit_enums.h"

namespace corvalen::protocol {

// The second argument is pasted into the function names: `voice_mode` yields read_voice_mode_enum,
// identify_voice_mode_variant and write_voice_mode.
#define CORVALEN_UNIT_ENUM_FUNCTIONS(Type, name)                                                            \
    ReadResult<Type> read_##name##_enum(const InputValue& v) { return read_unit_enum<Type>(v); }            \
    ReadResult<Type> identify_##name##_variant(std::string_view tag) { return identify_unit_enum<Type>(tag); } \
    Json write_##name(Type v) { return Json(std::string(unit_enum_tag(v))); }

CORVALEN_UNIT_ENUM_FUNCTIONS(VoiceMode, voice_mode)
CORVALEN_UNIT_ENUM_FUNCTIONS(Role, role)
CORVALEN_UNIT_ENUM_FUNCTIONS(LeaseMode, lease_mode)
CORVALEN_UNIT_ENUM_FUNCTIONS(AudioChannel, audio_channel)
CORVALEN_UNIT_ENUM_FUNCTIONS(StatusMode, status_mode)
CORVALEN_UNIT_ENUM_FUNCTIONS(CharacterPrivateField, character_private_field)
CORVALEN_UNIT_ENUM_FUNCTIONS(StateScope, state_scope)
CORVALEN_UNIT_ENUM_FUNCTIONS(Collection, collection)
CORVALEN_UNIT_ENUM_FUNCTIONS(ObjectKind, object_kind)

#undef CORVALEN_UNIT_ENUM_FUNCTIONS

ReadResult<ObjectKind> read_object_kind_enum_value(std::string_view tag, const Json* value) {
    auto kind = identify_object_kind_variant(tag);
    // An unknown tag is reported before any complaint about the content, and a null content counts
    // as none.
    if (!kind || value == nullptr || value->is_null()) return kind;
    return std::unexpected(invalid_type_json(*value, kExpectUnit));
}

ReadResult<ObjectKind> read_object_kind_from_value(const Json& value) {
    if (value.is_string()) return read_object_kind_enum_value(value.get_ref<const std::string&>(), nullptr);
    if (value.is_object()) {
        // The single key is the tag, so {"x": null} reads the same as "x". An empty map fails here
        // too.
        if (value.size() != 1) return std::unexpected(invalid_value_described("map", kExpectSingleKeyMap));
        const auto it = value.begin();
        return read_object_kind_enum_value(it.key(), &it.value());
    }
    return std::unexpected(invalid_type_json(value, kExpectStringOrMap));
}

}  // namespace corvalen::protocol
