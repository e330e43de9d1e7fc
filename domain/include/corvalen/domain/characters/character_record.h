#pragma once
// The checks a character record of a live session passes before the
// character commands store it. The record handed in is a working copy,
// already in its privacy normal form (normalise_character_record); the
// checks may complete it but never touch the session state.

#include <expected>
#include <string>

#include "corvalen/domain/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// INVALID_CHARACTER with the message.
DomainError invalid_character_error(std::string message);

// The record's own rules, first failure wins: the privacy members, the
// types of `listed`, `stowed`, `hud_status_ids`, `avatar_asset_id` and
// `order`, then every status and every parameter (names unique per list,
// statuses numeric with unique ids, parameters text), then the sort status.
// A missing or null `statuses` / `parameters` becomes an empty list.
std::expected<void, DomainError> check_character_record(Json& record);

// Every entry of `hud_status_ids` must be one of `previous` (the list before
// an update; null on create) or the key of one of the record's statuses.
std::expected<void, DomainError> check_hud_statuses(const Json& record, const Json& previous);

// Removes the record's `sort_status_id` when it is the stored record's and
// no status of the record carries that id any more, so that an update which
// drops the sort status takes the reference with it.
void drop_stale_sort_status(Json& record, const Json& stored);

}  // namespace corvalen::domain
