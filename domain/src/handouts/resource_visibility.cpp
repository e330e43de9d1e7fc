/*
 * Decides whether a viewer may see a resource, from its own audience and an optional entry in the
 * state's resource_acl. Outside handouts such an entry can only narrow, since the viewer must pass
 * both. A handout's stored audience counts only once the handout is held to be published, which
 * sharing_of infers from the audit, the ACL or the authored document unless the state carries
 * sharing version 1. reset_handout_sharing ends that inference by closing the stored handouts to
 * all but the GM and stamping the version.
 */
#include "corvalen/domain/resource_visibility.h"

#include <optional>
#include <string>

#include "corvalen/domain/audience.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"

#include "session/packed_history.h"

namespace corvalen::domain {
namespace {

// An entry holding JSON null counts as no entry, so callers need to test only for nullptr.
const Json* acl_entry(const Json& state, std::string_view kind, std::string_view id) {
    // Most sessions narrow nothing; skip building the key then.
    if (!resource_acl_in_use(state)) return nullptr;
    const Json* entry = find_member(member_or_null(state, "resource_acl"), resource_key(kind, id));
    return entry != nullptr && !entry->is_null() ? entry : nullptr;
}

// Asked only of a state whose handout sharing is older than its version,
// once: it reads the sealed audit too.
bool published_by_audit(const Json& state, std::string_view id) {
    const auto audit = session_detail::whole_audit(state);
    if (!audit) return false;
    for (const Json& entry : *audit) {
        // A kind or handout_id that is not text gives an empty optional, which never equals the
        // filled one it is compared with.
        if (as_text(member_or_null(entry, "kind")) != std::optional<std::string_view>("handout.publish")) continue;
        if (as_text(member_or_null(member_or_null(entry, "data"), "handout_id")) == std::optional(id)) {
            return true;
        }
    }
    return false;
}

// The base document is searched first, so its handout wins when both documents hold the id.
const Json* document_handout(const Json& state, std::string_view id) {
    for (const char* document : {"base_document", "document"}) {
        if (const Json* found = find_member(member_or_null(member_or_null(state, document), "handouts"), id)) {
            return found;
        }
    }
    return nullptr;
}

// The first flag says whether the stored audience counts, the second whether a handout without a
// text scope falls back to everyone or to the GM.
struct Sharing {
    bool published = false;
    bool open_by_default = false;
};

Sharing sharing_of(const Json& state, std::string_view id, const Json& stored, const Json* access) {
    // At version 1 the stored audience counts as it stands, and a record without a scope stays
    // with the GM.
    if (as_unsigned(member_or_null(state, "handout_sharing_version")) == std::optional<std::uint64_t>(1)) {
        return {true, false};
    }
    // An ACL entry is taken as a sign of publishing, like an audit entry, although
    // visible_handouts then also narrows by it.
    if (published_by_audit(state, id) || access != nullptr) return {true, true};
    const Json& audience = member_or_null(stored, "audience");
    if (const Json* from_document = document_handout(state, id)) {
        const Json& authored = member_or_null(*from_document, "audience");
        // A stored audience that differs from the authored one marks the handout as published.
        // Authored for some participants and stored as "all" gives true; equal audiences give
        // false, which leaves the handout with the GM.
        const bool published = !audience.is_null() && (authored.is_null() || !json_equal(audience, authored));
        return {published, published};
    }
    const bool published = member_or_null(audience, "scope").is_string();
    return {published, published};
}

}  // namespace

bool resource_acl_in_use(const Json& state) {
    const Json& acl = member_or_null(state, "resource_acl");
    return acl.is_object() && !acl.empty();
}

bool resource_visible_to(const Json& state, std::string_view kind, const Json& resource,
                         const Json& viewer) {
    const Json& owner = member_or_null(resource, "owner");
    if (kind == "handout") {
        if (resource.is_null()) return false;
        // The GM passes before any audience is worked out, so an unpublished handout stays visible
        // to them; a null handout is refused even to the GM.
        if (as_text(member_or_null(viewer, "role")) == std::optional<std::string_view>("gm")) return true;
        return audience_can_see(visible_handouts(state, resource), viewer, owner);
    }
    return resource_parts_visible_to(state, kind, member_or_null(resource, "id"), owner,
                                     member_or_null(resource, "audience"), viewer);
}

bool resource_parts_visible_to(const Json& state, std::string_view kind, const Json& id, const Json& owner,
                               const Json& audience, const Json& viewer) {
    if (const Json* entry = acl_entry(state, kind, as_text(id).value_or(""))) {
        if (!audience_can_see(*entry, viewer, owner)) return false;
    }
    return audience_can_see(audience, viewer, owner);
}

// Lifts the audience from components.visibility to the top level, where resource_visible_to reads
// it. Without that component an object's own top-level audience is overwritten with null.
Json visibility_copy(const Json& object) {
    Json copy = object;
    const Json& audience =
        member_or_null(member_or_null(member_or_null(object, "components"), "visibility"), "audience");
    if (copy.is_object()) copy["audience"] = audience;
    return copy;
}

// Works out the one audience that stands for both the sharing state and the ACL entry. The handout
// passed in supplies only its id; audience and owner come from the record stored in the state, and
// an id with no record there is GM only.
Json visible_handouts(const Json& state, const Json& handout) {
    const auto id = as_text(member_or_null(handout, "id"));
    if (!id) return gm_audience();
    const Json* stored = find_member(member_or_null(state, "handouts"), *id);
    if (stored == nullptr || stored->is_null()) return gm_audience();

    const Json* access = acl_entry(state, "handout", *id);
    const Sharing sharing = sharing_of(state, *id, *stored, access);
    const Json& audience = member_or_null(*stored, "audience");
    Json base;
    if (member_or_null(audience, "scope").is_string()) {
        base = sharing.published ? audience : gm_audience();
    } else {
        base = sharing.open_by_default ? default_audience() : gm_audience();
    }

    if (access == nullptr || audience_scope_kind(*access) == AudienceScopeKind::All) return base;
    if (audience_scope_kind(base) == AudienceScopeKind::Gm || audience_scope_kind(*access) == AudienceScopeKind::Gm) {
        return gm_audience();
    }
    // With a base open to everyone, the ACL entry alone is the intersection.
    if (audience_scope_kind(base) == AudienceScopeKind::All) return *access;

    const Json& owner = member_or_null(*stored, "owner");
    Json ids = Json::array();
    const Json& participants = member_or_null(state, "participants");
    if (participants.is_object()) {
        for (const auto& [key, participant] : participants.items()) {
            if (as_text(member_or_null(participant, "role")) == std::optional<std::string_view>("gm")) continue;
            const Json* participant_id = find_member(participant, "id");
            if (participant_id == nullptr) continue;
            // Two partial audiences are intersected by asking both about each participant: if the
            // base admits p1 and p2 and the entry p2 and p3, the list is p2. It reflects the
            // participants of this moment, so it goes stale when they change.
            if (audience_can_see(base, participant, owner) && audience_can_see(*access, participant, owner)) {
                ids.push_back(*participant_id);
            }
        }
    }
    return Json::object({{"scope", "participants"}, {"participant_ids", std::move(ids)}});
}

void reset_handout_sharing(Json& state) {
    if (!state.is_object()) return;
    if (Json* handouts = find_member(state, "handouts"); handouts != nullptr && handouts->is_object()) {
        for (Json& record : *handouts) {
            // A stored handout is always an object; any other value is left
            // as it is rather than turned into one.
            if (record.is_object()) record["audience"] = gm_audience();
        }
    }
    // Stamped together with the audiences reset above: the version alone would make every stored
    // scope count as published.
    state["handout_sharing_version"] = std::uint64_t{1};
}

}  // namespace corvalen::domain
