#pragma once
// A game master's edits of the world document of a running session:
// "edit.batch", "edit.undo" and "edit.redo", with the payloads of the draft
// operations of the same names, applied to the session state itself.
//
// Beyond a draft edit, an edit may not take away a scene in which a present
// participant stands, a deleted active scene is replaced by the first scene
// left, and every applied edit raises `authoring_revision` by one. The
// session's admission owns operation ids, replays and preconditions, and
// the command router checks the authoring right before this runs.
//
// A refusal may come after parts of the edit were written: admission runs
// it on a working copy that it drops on failure.

#include <cstdint>
#include <expected>
#include <string_view>

#include "corvalen/domain/draft_services.h"
#include "corvalen/domain/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// The batch result {changed, history_id}, or {history_id} for undo and
// redo; "unknown_command" "未対応の編集操作です" for another type.
std::expected<Json, DomainError> apply_edit_command(Json& state, const Json& participant, std::string_view type,
                                                    const Json& payload, std::int64_t now,
                                                    const EditingServices& services);

// The editing hooks of a live session: the validation module's rules, the
// session's visibility, scene and automation rules and its handout mirror.
const EditingServices& live_session_editing_services();

}  // namespace corvalen::domain
