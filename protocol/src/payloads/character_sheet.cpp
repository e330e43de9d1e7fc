/*
 * Reads the four small records a character sheet is made of: expressions, palette entries,
 * statuses and parameters. Each has a layout used by both its reader and its key lookup. The
 * character layout names these readers as its list element readers, so a change to a field here
 * also changes what a full character input accepts.
 */
#include "corvalen/protocol/payloads_character_sheet.h"

namespace corvalen::protocol {
namespace {

constexpr auto kExpressionLayout =
    record<Expression>("Expression", field<kind::Text>("id", &Expression::id),
                       field<kind::Text>("name", &Expression::name),
                       field<kind::Text>("portrait_asset_id", &Expression::portrait_asset_id));

constexpr auto kPaletteEntryLayout = record<PaletteEntry>(
    "PaletteEntry", field<kind::Text>("id", &PaletteEntry::id), field<kind::Text>("label", &PaletteEntry::label),
    field<kind::Text>("command", &PaletteEntry::command), field<kind::Text>("kind", &PaletteEntry::kind),
    field<kind::Text>("expression_id", &PaletteEntry::expression_id));

// The wire key is "private", but that word is reserved in C++, so the member is is_private. A
// status value is a floating-point number, whereas a parameter value below is text.
constexpr auto kStatusFieldLayout = record<StatusField>(
    "StatusField", field<kind::Text>("name", &StatusField::name), field<kind::F64>("value", &StatusField::value),
    field<kind::Text>("id", &StatusField::id), field<kind::F64>("max", &StatusField::max),
    field<kind::JsonObject>("constraints", &StatusField::constraints),
    field<kind::Boolean>("private", &StatusField::is_private));

constexpr auto kParameterFieldLayout =
    record<ParameterField>("ParameterField", field<kind::Text>("name", &ParameterField::name),
                           field<kind::Text>("value", &ParameterField::value),
                           field<kind::Text>("id", &ParameterField::id),
                           field<kind::Boolean>("private", &ParameterField::is_private));

}  // namespace

// These signatures are used as template arguments in the character layout and as function pointers
// by the list readers, so changing one affects both uses.
ReadResult<Expression> read_expression(const InputValue& v) { return read_record(v, kExpressionLayout); }
ReadResult<PaletteEntry> read_palette_entry(const InputValue& v) { return read_record(v, kPaletteEntryLayout); }
ReadResult<StatusField> read_status_field(const InputValue& v) { return read_record(v, kStatusFieldLayout); }
ReadResult<ParameterField> read_parameter_field(const InputValue& v) {
    return read_record(v, kParameterFieldLayout);
}

// The index belongs to one record type: "name" is 1 for Expression but 0 for StatusField.
std::optional<std::size_t> identify_expression_field(std::string_view key) {
    return kExpressionLayout.keys.find(key);
}
std::optional<std::size_t> identify_palette_entry_field(std::string_view key) {
    return kPaletteEntryLayout.keys.find(key);
}
std::optional<std::size_t> identify_status_field_field(std::string_view key) {
    return kStatusFieldLayout.keys.find(key);
}
std::optional<std::size_t> identify_parameter_field_field(std::string_view key) {
    return kParameterFieldLayout.keys.find(key);
}

}  // namespace corvalen::protocol
