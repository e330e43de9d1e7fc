/*
 * Works out what a viewer's role and ownership mean for a character, and from that whether the
 * character is listed for them.
 */
#include "corvalen/domain/character_access.h"

#include "corvalen/domain/lookup.h"

namespace corvalen::domain {

CharacterPrivacyAccess character_privacy_access(const Json& character, const Json& viewer) {
    CharacterPrivacyAccess access;
    const Json& fields = member_or_null(character, "private_fields");
    if (fields.is_array()) {
        for (const Json& field : fields) {
            if (as_text(field) == std::optional<std::string_view>("name")) access.name_private = true;
        }
    }
    const Json& owner = member_or_null(character, "owner");
    const auto role = as_text(member_or_null(viewer, "role"));
    // The null test keeps an ownerless character from matching a viewer who has no identity_id.
    access.owner_or_gm = (!owner.is_null() && json_equal(owner, member_or_null(viewer, "identity_id"))) ||
                         role == std::optional<std::string_view>("gm");
    access.spectator = role == std::optional<std::string_view>("spectator");
    return access;
}

bool character_listed_for(const Json&, const Json& character, const Json& viewer) {
    if (!character.is_object()) return false;
    if (character.empty()) return true;
    // A stowed character stays visible to others only if `listed` is true; its owner and a gm see
    // it regardless.
    const bool hidden = is_true(member_or_null(character, "stowed")) && !is_true(member_or_null(character, "listed"));
    return !hidden || character_privacy_access(character, viewer).owner_or_gm;
}

}  // namespace corvalen::domain
