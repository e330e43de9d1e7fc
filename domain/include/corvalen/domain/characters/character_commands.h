#pragma once
// The character commands of a live session: "character.create",
// "character.update", "character.delete", "character.duplicate" and
// "character.status". The session dispatch hands these five types here and
// passes the result on unchanged. Every refusal comes before the first
// write (records are edited as copies), so a refused command changes
// nothing.

#include <cstdint>
#include <expected>
#include <string_view>

#include "corvalen/domain/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// create -> {"character_id": new id}; update -> {"character_id": id};
// delete -> {"deleted": id}; duplicate -> {"character_id": id of the copy};
// status -> change_character_status's result. Any other type is
// "unknown_command" "未対応コマンド: {type}".
std::expected<Json, DomainError> apply_character_command(Json& state, const Json& participant,
                                                         std::string_view type, const Json& payload,
                                                         std::int64_t now);

// A copy of the stored record, for its owner or a GM: NOT_FOUND
// "キャラクターがありません", else FORBIDDEN "このキャラクターを操作できません".
std::expected<Json, DomainError> load_character_for_edit(const Json& state, const Json& participant,
                                                         std::string_view character_id);

// Stores a new record and counts the character's revision.
void store_new_character(Json& state, std::string_view character_id, Json record);
// Replaces the stored record, releases the body of a stowed character (on
// every update while it stays stowed) and counts the revision.
void store_updated_character(Json& state, std::string_view character_id, Json record);

// Frees the character's body: the objects whose `character_entity` names
// the character, with everything below them, lose every lease that holds
// one of them, their `holder` and their motion (velocities [0, 0, 0]). The
// objects are found in place, without copying the document.
void release_character_body(Json& state, std::string_view character_id);

// Whether `value` differs from the stored character's `avatar_set_id`
// (a missing one counting as null).
bool avatar_set_changed(const Json& state, std::string_view character_id, const Json& value);

// Some participant with this text `identity_id` is neither removed nor
// banned.
bool has_active_participant_with_identity(const Json& participants, std::string_view identity_id);

// The document's `scene_presets` holds an object under the scene id.
bool scene_preset_exists(const Json& state, std::string_view scene_id);

}  // namespace corvalen::domain
