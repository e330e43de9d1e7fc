#pragma once
// Which assets a participant may start to use in a live session.
//
// The host that opens a session lists the assets it knows in the session key
// `_asset_use_sources` (asset id -> {owner_identity_id, builtin,
// session_scope, kind}). When that key is an object every operation is
// checked before it is admitted: what the operation writes is compared with
// what it replaces, and only references that are new are tested. A new
// asset must be listed, and be the actor's own or built in, and when it is
// made for one session, made for this one. Nothing here changes the state.

#include <cstdint>
#include <expected>
#include <string_view>

#include "corvalen/domain/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// The refusals of new asset and avatar-set uses.
enum class AssetUseRefusal : std::uint8_t {
    Unlisted,              // SERVER_REQUIRED "初めて使う素材はサーバーで確認してください"
    NotOwn,                // FORBIDDEN "新しく使用する素材は自分のライブラリから選択してください"
    NotEffect,             // INVALID_EFFECT_ASSET "エフェクトの再生にはエフェクト素材を選択してください"
    AvatarSetUnlisted,     // SERVER_REQUIRED "アバターセットをサーバーで確認してください"
    AvatarSetUnavailable,  // FORBIDDEN "アバターセットのモデルを利用できません"
    AvatarSetForeign,      // FORBIDDEN "自分のアバターセットを選択してください"
};
DomainError asset_use_forbidden(AssetUseRefusal refusal);

// One asset: an empty id passes; otherwise the entry must be an object, the
// actor's own (`owner_identity_id`) or `builtin` true, and its
// `session_scope`, when not null, equal to the state's `id`.
std::expected<void, DomainError> check_asset_use_source(const Json& state, const Json& sources,
                                                        std::string_view identity_id, std::string_view asset_id);

// INVALID_EFFECT_ASSET unless the entry's `kind` is "effect".
std::expected<void, DomainError> check_effect_asset_kind(const Json& entry);

// The first refused new reference of `next` against `previous` (null when
// there was none). Every object of `next` also passes the material and
// panorama kind checks (INVALID_ASSET_KIND), changed or not. Array elements
// with a string `id` are compared with the old element of that id, others
// by position. Nesting below kMaxJsonDepth is not walked.
std::expected<void, DomainError> scan_new_asset_uses(const Json& state, const Json& sources,
                                                     std::string_view identity_id, const Json& previous,
                                                     const Json& next);

// The admission check of one session command: chooses, per command type and
// per edit operation of an "edit.batch", the value the command replaces and
// the one it writes, and scans the pair. Without `_asset_use_sources`
// nothing is checked.
std::expected<void, DomainError> newly_used_assets(const Json& state, std::string_view identity_id,
                                                   std::string_view command_type, const Json& payload);

// The action "effect.play": with `_asset_use_sources` present, the action's
// `asset_id` must be listed with kind "effect" (INVALID_EFFECT_ASSET).
std::expected<void, DomainError> check_action_asset_use(const Json& state, const Json& asset_id);

// The action "object.set_material": the material's depth background and PBR
// textures must be images (INVALID_ASSET_KIND with the refusal message).
std::expected<void, DomainError> check_depth_background_asset(const Json& sources, const Json& material);

}  // namespace corvalen::domain
