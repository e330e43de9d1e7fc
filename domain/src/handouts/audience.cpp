/*
 * Answers whether a viewer falls within an audience, a JSON object whose `scope` names the group,
 * and turns a requested audience into the form to store. Requests go through resolve_audience,
 * which validates them or replaces "everyone_except" by a list of participants. The result can
 * then be tested by audience_can_see, which has no case of its own for "everyone_except".
 */
#include "corvalen/domain/audience.h"

#include <string>

#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/validation/transform_audience.h"

namespace corvalen::domain {
namespace {

bool is_gm_viewer(const Json& viewer) {
    return as_text(member_or_null(viewer, "role")) == std::optional<std::string_view>("gm");
}

// A missing member on either side matches nothing.
bool member_equals(const Json& viewer, std::string_view key, const Json& owner) {
    const Json* value = find_member(viewer, key);
    return value != nullptr && json_equal(*value, owner);
}

// The owner may be given as an identity or as a participant id, so a match on either counts. A
// null owner matches nobody.
bool owner_test(const Json& viewer, const Json& owner) {
    if (owner.is_null()) return false;
    return member_equals(viewer, "identity_id", owner) || member_equals(viewer, "id", owner);
}

bool participant_test(const Json& audience, const Json& viewer) {
    const Json& ids = member_or_null(audience, "participant_ids");
    const Json* id = find_member(viewer, "id");
    if (!ids.is_array() || id == nullptr) return false;
    for (const Json& listed : ids) {
        if (json_equal(listed, *id)) return true;
    }
    return false;
}

// The result is a fixed list, so someone who joins later is not in it. Example: with p1, p2 and p3
// present and p4 banned, excluding p2 gives ["p1", "p3"].
Json resolve_everyone_except(const Json& state, const Json& audience) {
    const Json& excluded = member_or_null(audience, "participant_ids");
    Json ids = Json::array();
    const Json& participants = member_or_null(state, "participants");
    if (participants.is_object()) {
        for (const auto& [key, record] : participants.items()) {
            if (is_true(member_or_null(record, "removed")) || is_true(member_or_null(record, "banned"))) {
                continue;
            }
            const Json* id = find_member(record, "id");
            if (id == nullptr) continue;
            bool listed = false;
            if (excluded.is_array()) {
                for (const Json& other : excluded) listed = listed || json_equal(other, *id);
            }
            if (!listed) ids.push_back(*id);
        }
    }
    Json resolved = Json::object();
    resolved["scope"] = "participants";
    resolved["participant_ids"] = std::move(ids);
    // With this off, a GM is admitted only when listed, so a GM can be left out like anybody else.
    resolved["include_gm"] = false;
    return resolved;
}

}  // namespace

AudienceScopeKind audience_scope_kind(const Json& audience) {
    const auto scope = as_text(member_or_null(audience, "scope"));
    if (!scope || *scope == "all") return AudienceScopeKind::All;
    if (*scope == "gm") return AudienceScopeKind::Gm;
    if (*scope == "owner") return AudienceScopeKind::Owner;
    if (*scope == "participants") return AudienceScopeKind::Participants;
    // An unknown scope, including an unresolved "everyone_except", ends here, and audience_can_see
    // refuses it except to a GM let in by `include_gm`.
    return AudienceScopeKind::Other;
}

bool audience_can_see(const Json& audience, const Json& viewer, const Json& owner) {
    const AudienceScopeKind kind = audience_scope_kind(audience);
    // Tested ahead of the scope, so a GM passes without being listed: participants ["p1"] with
    // `include_gm` true admits p1 and a GM whose id is p9.
    if (is_true(member_or_null(audience, "include_gm")) && is_gm_viewer(viewer)) return true;
    switch (kind) {
        case AudienceScopeKind::All: return true;
        case AudienceScopeKind::Gm: return is_gm_viewer(viewer);
        case AudienceScopeKind::Owner: return owner_test(viewer, owner);
        case AudienceScopeKind::Participants: return participant_test(audience, viewer);
        case AudienceScopeKind::Other: return false;
    }
    return false;
}

// Looks at the scope alone: a participant list that happens to name everyone still gives false.
bool audience_is_all(const Json& audience) {
    const Json* scope = find_member(audience, "scope");
    if (scope == nullptr || scope->is_null()) return true;
    return as_text(*scope) == std::optional<std::string_view>("all");
}

Json gm_audience() { return Json::object({{"scope", "gm"}}); }

std::expected<Json, DomainError> resolve_audience(const Json& state, const Json& audience) {
    // This comes before the validation and needs the state, because the list depends on who is
    // taking part now.
    if (as_text(member_or_null(audience, "scope")) == std::optional<std::string_view>("everyone_except")) {
        return resolve_everyone_except(state, audience);
    }
    if (auto checked = validation::validate_audience(audience); !checked) {
        return std::unexpected(domain_error("INVALID_AUDIENCE", std::move(checked.error().message)));
    }
    if (audience.is_null()) return default_audience();
    return audience;
}

}  // namespace corvalen::domain
