#pragma once
// The lists a character sheet holds (expressions, statuses, palette,
// parameters), each element read by its record's reader. The first faulty
// element is the whole error; an empty array is an empty list.

#include <vector>

#include "corvalen/protocol/codec.h"
#include "corvalen/protocol/payloads_character_sheet.h"

namespace corvalen::protocol {

ReadResult<std::vector<Expression>> read_expression_list(const InputValue& v);
ReadResult<std::vector<StatusField>> read_status_field_list(const InputValue& v);
ReadResult<std::vector<PaletteEntry>> read_palette_entry_list(const InputValue& v);
ReadResult<std::vector<ParameterField>> read_parameter_field_list(const InputValue& v);

}  // namespace corvalen::protocol
