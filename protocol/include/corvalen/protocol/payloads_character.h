#pragma once
// Characters on the wire: the 22 character-sheet fields that always stand
// flat beside the keys of the record holding them, the character input (an
// optional id plus those fields), the character.create payload with its
// nested and flat inputs, and the other character command payloads.
//
// Every field of CharacterFields is optional: a missing key and null both
// leave it none, and no default is filled in.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/protocol/codec.h"
#include "corvalen/protocol/json.h"
#include "corvalen/protocol/payloads_character_sheet.h"
#include "corvalen/protocol/unit_enums.h"
#include "corvalen/protocol/value_records.h"

namespace corvalen::protocol {

struct CharacterFields {
    std::optional<std::string> name;
    std::optional<std::string> kind;
    std::optional<std::vector<StatusField>> statuses;
    std::optional<std::vector<ParameterField>> parameters;
    std::optional<std::vector<PaletteEntry>> palette;
    std::optional<std::string> sort_status_id;
    std::optional<double> order;
    std::optional<std::string> profile;
    std::optional<std::string> portrait_asset_id;
    std::optional<std::string> avatar_asset_id;
    std::optional<std::string> avatar_set_id;
    std::optional<Json> avatar_config;  // any JSON object, unchanged
    std::optional<std::string> sheet_url;
    std::optional<std::vector<Expression>> expressions;
    std::optional<std::string> dice_system;
    std::optional<std::string> source_template_id;
    std::optional<std::uint64_t> source_revision;
    std::optional<bool> listed;
    std::optional<bool> stowed;
    std::optional<std::vector<std::string>> hud_status_ids;
    std::optional<std::vector<CharacterPrivateField>> private_fields;
    std::optional<std::string> secret_profile;
};

inline constexpr std::size_t kCharacterFieldCount = 22;

struct CharacterInput {
    std::optional<std::string> id;
    CharacterFields fields;
};

// The payload of "character.create": the character under `character`, and
// the one made of every other key of the payload. Both are handed on; the
// character rules pick one.
struct CharacterCreate {
    std::optional<CharacterInput> character;
    CharacterInput flattened;
};

// Reads the 22 fields from the keys of an object (a view of the enclosing
// record with its own keys taken out, or an entry list). Keys that are not
// field names are left alone; a repeated field name is a duplicate field.
// The values are read on the buffered path whatever the path of `entries`.
ReadResult<CharacterFields> read_character_fields(const InputValue& entries);

// A CharacterInput from a nested value (`character` of character.create,
// `changes` of character.update). Only an object is accepted, anything else
// is "invalid type: ..., expected struct CharacterInput". The `id` is read as
// its entry is met; the fields are read after the last entry, so a bad `id`
// is reported before a bad field wherever the two stand.
ReadResult<CharacterInput> read_character_input(const InputValue& v);
// The same, straight from a JSON value (one entry of a world's
// character_templates). It accepts and refuses exactly what the buffered
// reading does.
ReadResult<CharacterInput> read_character_input_value(const Json& value);
// The flat CharacterInput of a character.create payload: the payload's
// entries once `character` is taken out.
ReadResult<CharacterInput> read_inline_character_input(const InputValue& entries);
// A failure inside `character` is reported before any failure among the top
// level keys, wherever `character` stands.
ReadResult<CharacterCreate> read_character_create(const InputValue& v);

// Position 0 to 21 of a character field name, or nullopt for any other key.
std::optional<std::size_t> identify_character_fields_field(std::string_view key);
// `id` is field 0, the character fields follow from position 1.
std::optional<std::size_t> identify_character_input_field(std::string_view key);
// 0 for `character`; nullopt for every other key, which belongs to the flat
// input (it is handed on, never ignored or refused here).
std::optional<std::size_t> identify_character_create_field(std::string_view key);

// The character field names in declaration order.
std::span<const std::string_view> character_field_names();

// ---- Character command payloads ----

struct CharacterRelease {
    std::optional<PoseTransform> body;
};

struct CharacterUpdate {
    std::string character_id;
    CharacterInput changes;  // object form only
};

struct CharacterStatus {
    std::string character_id;
    std::string status_id;
    double value = 0.0;
    std::optional<StatusMode> mode;
};

// character.duplicate, character.delete
struct CharacterRef {
    std::string character_id;
};

struct CharacterAvatarPlace {
    std::string character_id;
    std::optional<std::array<double, 3>> position;
    std::optional<std::array<double, 4>> rotation;
};

// character.avatar.stow, character.possess
struct CharacterBodyCommand {
    std::string character_id;
    std::optional<PoseTransform> body;
};

ReadResult<CharacterRelease> read_character_release(const InputValue& v);
ReadResult<CharacterUpdate> read_character_update(const InputValue& v);
ReadResult<CharacterStatus> read_character_status(const InputValue& v);
ReadResult<CharacterRef> read_character_ref(const InputValue& v);
ReadResult<CharacterAvatarPlace> read_character_avatar_place(const InputValue& v);
ReadResult<CharacterBodyCommand> read_character_body_command(const InputValue& v);

std::optional<std::size_t> identify_character_release_field(std::string_view key);
std::optional<std::size_t> identify_character_update_field(std::string_view key);
std::optional<std::size_t> identify_character_status_field(std::string_view key);
std::optional<std::size_t> identify_character_ref_field(std::string_view key);
std::optional<std::size_t> identify_character_avatar_place_field(std::string_view key);
std::optional<std::size_t> identify_character_body_command_field(std::string_view key);

}  // namespace corvalen::protocol
