#pragma once
// Avatar sets: model descriptions kept outside the world document. The host
// lists those a session may use in `_avatar_set_sources` (set id ->
// {avatar, owner_identity_id, available}). Without an identity only the
// set's existence is checked; with one the set must also be available and
// the identity's own.

#include <expected>
#include <optional>
#include <string_view>

#include "corvalen/domain/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// A copy of the set's `avatar` object, or the asset-use refusal (an
// unavailable set is reported before a foreign one).
std::expected<Json, DomainError> check_avatar_set_use(const Json& state, std::string_view set_id,
                                                      std::optional<std::string_view> identity_id);

// Applies the character's `avatar_set_id`: a set id copies the set's model
// into `avatar_config` and its `asset_id` (null without one) into
// `avatar_asset_id`; none, null or "" drops `avatar_config` and keeps the
// last `avatar_asset_id`; any other value is INVALID_AVATAR. A refusal
// leaves the character unchanged.
std::expected<void, DomainError> resolve_character_avatar_set(const Json& state, Json& character,
                                                              std::optional<std::string_view> identity_id);

}  // namespace corvalen::domain
