/*
 * Looks up an avatar set in the state's `_avatar_set_sources` table and puts its avatar on a
 * character record. The check changes nothing and answers with a copy of the avatar or a refusal.
 * The resolver runs it before its first write, so a refused id leaves the character as it was.
 */
#include "corvalen/domain/avatar_sets.h"

#include "corvalen/domain/asset_use.h"
#include "corvalen/domain/lookup.h"

namespace corvalen::domain {

std::expected<Json, DomainError> check_avatar_set_use(const Json& state, std::string_view set_id,
                                                      std::optional<std::string_view> identity_id) {
    const Json& entry = member_or_null(member_or_null(state, "_avatar_set_sources"), set_id);
    const Json& avatar = member_or_null(entry, "avatar");
    if (!avatar.is_object()) return std::unexpected(asset_use_forbidden(AssetUseRefusal::AvatarSetUnlisted));
    // Without an identity the listing alone decides; availability and ownership are not looked at.
    if (identity_id) {
        const Json& available = member_or_null(entry, "available");
        if (available.is_boolean() && !available.get<bool>())
            return std::unexpected(asset_use_forbidden(AssetUseRefusal::AvatarSetUnavailable));
        // An entry without an owner text gives no value, which differs from any given identity and
        // so is refused as foreign.
        if (as_text(member_or_null(entry, "owner_identity_id")) != identity_id)
            return std::unexpected(asset_use_forbidden(AssetUseRefusal::AvatarSetForeign));
    }
    return avatar;
}

std::expected<void, DomainError> resolve_character_avatar_set(const Json& state, Json& character,
                                                              std::optional<std::string_view> identity_id) {
    const Json& set_id = member_or_null(character, "avatar_set_id");
    if (set_id.is_null() || (set_id.is_string() && set_id.get_ref<const std::string&>().empty())) {
        if (character.is_object()) character.erase("avatar_config");
        return {};
    }
    if (!set_id.is_string()) return std::unexpected(domain_error("INVALID_AVATAR", "アバターセットIDは文字列です"));
    auto avatar = check_avatar_set_use(state, set_id.get_ref<const std::string&>(), identity_id);
    if (!avatar) return std::unexpected(std::move(avatar.error()));
    Json& record = writable_object(character);
    // Read before the next line moves the avatar out.
    record["avatar_asset_id"] = member_or_null(*avatar, "asset_id");
    record["avatar_config"] = std::move(*avatar);
    return {};
}

}  // namespace corvalen::domain
