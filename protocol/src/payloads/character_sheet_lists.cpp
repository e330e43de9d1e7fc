/*
 * Reads whole lists of character sheet records by passing the matching single-record reader to
 * read_record_list, so an element follows the same field rules here as when that record is read
 * alone.
 */
#include "corvalen/protocol/character_sheet_lists.h"

#include "corvalen/protocol/record_list.h"

namespace corvalen::protocol {

ReadResult<std::vector<Expression>> read_expression_list(const InputValue& v) {
    return read_record_list(v, &read_expression);
}
ReadResult<std::vector<StatusField>> read_status_field_list(const InputValue& v) {
    return read_record_list(v, &read_status_field);
}
ReadResult<std::vector<PaletteEntry>> read_palette_entry_list(const InputValue& v) {
    return read_record_list(v, &read_palette_entry);
}
ReadResult<std::vector<ParameterField>> read_parameter_field_list(const InputValue& v) {
    return read_record_list(v, &read_parameter_field);
}

}  // namespace corvalen::protocol
