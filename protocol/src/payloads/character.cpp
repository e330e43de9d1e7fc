/*
 * Reads character data and the commands that act on characters. Plain records go straight from a
 * layout to read_record, but character inputs mix keys of two levels in one object, so they are
 * read in two passes: the special key is picked out by a walk over the entries, then the remaining
 * entries go to the next reader with that key removed. Creation applies this twice, first for
 * "character" and then for "id". The first error met ends the read and is returned in place of the
 * struct.
 */
#include "corvalen/protocol/payloads_character.h"

namespace corvalen::protocol {
namespace {

using F = CharacterFields;

// The list elements are read by the record readers for statuses, parameters, palette entries and
// expressions, while private_fields is checked against an enum instead of being free text. The
// array form is dropped because this layout is applied to the entries of an enclosing object,
// where fields are found by key.
constexpr auto kCharacterFieldsLayout =
    record<F>("CharacterFields", field<kind::Text>("name", &F::name), field<kind::Text>("kind", &F::kind),
              field<kind::List<kind::With<&read_status_field>>>("statuses", &F::statuses),
              field<kind::List<kind::With<&read_parameter_field>>>("parameters", &F::parameters),
              field<kind::List<kind::With<&read_palette_entry>>>("palette", &F::palette),
              field<kind::Text>("sort_status_id", &F::sort_status_id), field<kind::F64>("order", &F::order),
              field<kind::Text>("profile", &F::profile),
              field<kind::Text>("portrait_asset_id", &F::portrait_asset_id),
              field<kind::Text>("avatar_asset_id", &F::avatar_asset_id),
              field<kind::Text>("avatar_set_id", &F::avatar_set_id),
              field<kind::JsonObject>("avatar_config", &F::avatar_config),
              field<kind::Text>("sheet_url", &F::sheet_url),
              field<kind::List<kind::With<&read_expression>>>("expressions", &F::expressions),
              field<kind::Text>("dice_system", &F::dice_system),
              field<kind::Text>("source_template_id", &F::source_template_id),
              field<kind::U64>("source_revision", &F::source_revision), field<kind::Boolean>("listed", &F::listed),
              field<kind::Boolean>("stowed", &F::stowed),
              field<kind::List<kind::Text>>("hud_status_ids", &F::hud_status_ids),
              field<kind::List<kind::Enum<CharacterPrivateField>>>("private_fields", &F::private_fields),
              field<kind::Text>("secret_profile", &F::secret_profile))
        .without_array_form();
// Ties the shared constant to the 22 fields listed above. The key table below sizes its array and
// bounds its loop with that constant, so a field added on one side only stops the build here.
static_assert(decltype(kCharacterFieldsLayout)::kFieldCount == kCharacterFieldCount);

constexpr std::string_view kIdKey = "id";
constexpr std::string_view kCharacterKey = "character";

// Puts "id" in front of the character field names, so each field sits one place later than in its
// own layout: "name" moves from 0 to 1 and "secret_profile" from 21 to 22, giving 23 names. The
// lambda runs at compile time.
constexpr auto kCharacterInputKeys = [] {
    std::array<std::string_view, kCharacterFieldCount + 1> names{};
    names[0] = kIdKey;
    for (std::size_t i = 0; i < kCharacterFieldCount; ++i) names[i + 1] = kCharacterFieldsLayout.keys[i];
    return NameTable<kCharacterFieldCount + 1>(names);
}();

// The `id` of a character input is read as its entry is met; every other
// entry waits for the character fields, which are read after the last one.
ReadResult<CharacterInput> read_input_entries(const InputValue& entries) {
    CharacterInput out;
    bool seen_id = false;
    // The callback can return only a bool, so a failure is parked here and turned into the
    // function's result after the walk.
    std::optional<ReadError> error;
    entries.for_each_entry([&](std::string_view key, const InputValue& value) {
        if (key != kIdKey) return true;
        if (seen_id) {
            error = duplicate_field(kIdKey);
            return false;
        }
        // Set before the null test, so a null id still counts as an occurrence: {"id": null, "id":
        // "a"} is reported as a duplicate. A single null id leaves out.id as it was constructed.
        seen_id = true;
        if (value.is_null()) return true;
        auto id = kind::Text::read(value);
        if (!id) {
            error = std::move(id.error());
            return false;
        }
        out.id = std::move(*id);
        return true;
    });
    if (error) return std::unexpected(std::move(*error));
    // Reached only when the id was good, so an id error wins over an error in another field,
    // whatever their order in the input. The id entry is taken out first because the character
    // layout has no such key.
    auto fields = read_character_fields(entries.without_key(kIdKey));
    if (!fields) return std::unexpected(std::move(fields.error()));
    out.fields = std::move(*fields);
    return out;
}

}  // namespace

ReadResult<CharacterFields> read_character_fields(const InputValue& entries) {
    return read_record(entries.as_buffered(), kCharacterFieldsLayout);
}

// The kind is tested before the entry walk so that a non-object is reported as a wrong type for
// CharacterInput, not treated as an input without entries.
ReadResult<CharacterInput> read_character_input(const InputValue& v) {
    if (v.kind() != ValueKind::Object) return std::unexpected(invalid_type(v, expect_struct("CharacterInput")));
    return read_input_entries(v);
}

// Wraps a parsed Json value so that it passes through the same checks as nested input.
ReadResult<CharacterInput> read_character_input_value(const Json& value) {
    return read_character_input(InputValue::direct(value));
}

// Has no kind check of its own: the caller must pass the entries of an object, as
// read_character_create does after testing its value.
ReadResult<CharacterInput> read_inline_character_input(const InputValue& entries) {
    return read_input_entries(entries);
}

// Fills two independent inputs and does not merge them. {"character": {"name": "A"}, "name": "B"}
// gives "A" in out.character and "B" in out.flattened; choosing between them is up to the
// consumer. An absent or null "character" leaves that member as constructed.
ReadResult<CharacterCreate> read_character_create(const InputValue& v) {
    if (v.kind() != ValueKind::Object) return std::unexpected(invalid_type(v, expect_struct("CharacterCreate")));
    CharacterCreate out;
    bool seen = false;
    std::optional<ReadError> error;
    v.for_each_entry([&](std::string_view key, const InputValue& value) {
        if (key != kCharacterKey) return true;
        if (seen) {
            error = duplicate_field(kCharacterKey);
            return false;
        }
        // As with the id, marking the key before the null test makes null followed by a value a
        // duplicate.
        seen = true;
        if (value.is_null()) return true;
        auto character = read_character_input(value);
        if (!character) {
            error = std::move(character.error());
            return false;
        }
        out.character = std::move(*character);
        return true;
    });
    if (error) return std::unexpected(std::move(*error));
    // Without removing "character", the nested object would be offered to the flat reader as one
    // more entry. This step runs even when the nested form was present.
    auto flattened = read_inline_character_input(v.without_key(kCharacterKey));
    if (!flattened) return std::unexpected(std::move(flattened.error()));
    out.flattened = std::move(*flattened);
    return out;
}

std::optional<std::size_t> identify_character_fields_field(std::string_view key) {
    return kCharacterFieldsLayout.keys.find(key);
}
// Uses the shifted table, so an index from here must not be used with the names from
// character_field_names, which start at "name".
std::optional<std::size_t> identify_character_input_field(std::string_view key) {
    return kCharacterInputKeys.find(key);
}
// Only the nested key is known here. A flattened key such as "name" gives nullopt, although
// read_character_create does read it.
std::optional<std::size_t> identify_character_create_field(std::string_view key) {
    if (key == kCharacterKey) return 0;
    return std::nullopt;
}

std::span<const std::string_view> character_field_names() { return kCharacterFieldsLayout.keys.names(); }

// ---- Character command payloads ----

namespace {

constexpr auto kCharacterReleaseLayout = record<CharacterRelease>(
    "CharacterRelease", field<kind::With<&read_pose_transform>>("body", &CharacterRelease::body));

// changes goes through read_character_input, so it may carry an "id" of its own beside
// character_id; the two land in separate members and are not compared here.
constexpr auto kCharacterUpdateLayout =
    record<CharacterUpdate>("CharacterUpdate", field<kind::Text>("character_id", &CharacterUpdate::character_id),
                            field<kind::With<&read_character_input>>("changes", &CharacterUpdate::changes));

constexpr auto kCharacterStatusLayout =
    record<CharacterStatus>("CharacterStatus", field<kind::Text>("character_id", &CharacterStatus::character_id),
                            field<kind::Text>("status_id", &CharacterStatus::status_id),
                            field<kind::F64>("value", &CharacterStatus::value),
                            field<kind::Enum<StatusMode>>("mode", &CharacterStatus::mode));

constexpr auto kCharacterRefLayout =
    record<CharacterRef>("CharacterRef", field<kind::Text>("character_id", &CharacterRef::character_id));

constexpr auto kCharacterAvatarPlaceLayout = record<CharacterAvatarPlace>(
    "CharacterAvatarPlace", field<kind::Text>("character_id", &CharacterAvatarPlace::character_id),
    field<kind::Vec3>("position", &CharacterAvatarPlace::position),
    field<kind::Vec4>("rotation", &CharacterAvatarPlace::rotation));

constexpr auto kCharacterBodyCommandLayout = record<CharacterBodyCommand>(
    "CharacterBodyCommand", field<kind::Text>("character_id", &CharacterBodyCommand::character_id),
    field<kind::With<&read_pose_transform>>("body", &CharacterBodyCommand::body));

}  // namespace

ReadResult<CharacterRelease> read_character_release(const InputValue& v) {
    return read_record(v, kCharacterReleaseLayout);
}
ReadResult<CharacterUpdate> read_character_update(const InputValue& v) {
    return read_record(v, kCharacterUpdateLayout);
}
ReadResult<CharacterStatus> read_character_status(const InputValue& v) {
    return read_record(v, kCharacterStatusLayout);
}
ReadResult<CharacterRef> read_character_ref(const InputValue& v) { return read_record(v, kCharacterRefLayout); }
ReadResult<CharacterAvatarPlace> read_character_avatar_place(const InputValue& v) {
    return read_record(v, kCharacterAvatarPlaceLayout);
}
ReadResult<CharacterBodyCommand> read_character_body_command(const InputValue& v) {
    return read_record(v, kCharacterBodyCommandLayout);
}

std::optional<std::size_t> identify_character_release_field(std::string_view key) {
    return kCharacterReleaseLayout.keys.find(key);
}
std::optional<std::size_t> identify_character_update_field(std::string_view key) {
    return kCharacterUpdateLayout.keys.find(key);
}
std::optional<std::size_t> identify_character_status_field(std::string_view key) {
    return kCharacterStatusLayout.keys.find(key);
}
std::optional<std::size_t> identify_character_ref_field(std::string_view key) {
    return kCharacterRefLayout.keys.find(key);
}
std::optional<std::size_t> identify_character_avatar_place_field(std::string_view key) {
    return kCharacterAvatarPlaceLayout.keys.find(key);
}
std::optional<std::size_t> identify_character_body_command_field(std::string_view key) {
    return kCharacterBodyCommandLayout.keys.find(key);
}

}  // namespace corvalen::protocol
