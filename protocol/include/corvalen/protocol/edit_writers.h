#pragma once
// Writers of edit operations and of the payloads that carry edit operations,
// characters or handouts. An edit operation is one object: its tag under
// "type" beside the keys of its payload record. The rules of
// payload_writers.h hold here too.

#include <string_view>

#include "corvalen/protocol/document_objects.h"
#include "corvalen/protocol/draft_operation.h"
#include "corvalen/protocol/edit_operation.h"
#include "corvalen/protocol/json.h"
#include "corvalen/protocol/object_edits.h"
#include "corvalen/protocol/payloads_character.h"
#include "corvalen/protocol/payloads_character_sheet.h"
#include "corvalen/protocol/payloads_handout.h"

namespace corvalen::protocol {

Json write_edit_operation(const EditOperation& operation);
// Every present field is written, whichever of the twelve tags carries it.
Json write_legacy_edit(const LegacyEdit& r, std::string_view tag_key, std::string_view tag);

Json write_model_lod_level(const ModelLodLevel& r);
Json write_input_object(const InputObject& r);
Json write_edit_batch(const EditBatch& r);

// The 22 character field keys, flat in the object returned.
Json write_character_fields(const CharacterFields& r);
// `id` beside the 22 character field keys.
Json write_character_input(const CharacterInput& r);
// `character` (when held) beside the keys of the flat input.
Json write_character_create(const CharacterCreate& r);
Json write_character_update(const CharacterUpdate& r);
Json write_handout_input(const HandoutInput& r);
// `handout` (when held) beside the keys of the flat input.
Json write_handout_create(const HandoutCreate& r);
Json write_handout_update(const HandoutUpdate& r);
Json write_status_field(const StatusField& r);
Json write_parameter_field(const ParameterField& r);

}  // namespace corvalen::protocol
