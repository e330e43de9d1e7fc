/*
 * Decides whether a participant may make an object edit, and removes other participants' leases
 * when the operation forces it. check_object_edit_within refuses stored items first, then missing
 * or hidden objects, and compares leases last, so leases change only after the other checks have
 * passed. check_object_edit runs it for one edit; check_scene_preset_edit runs it for each object
 * a preset overrides. Both hand it a SubtreeCache, which builds its view and child indexes on
 * demand, so the document and the spawned objects must not change while a cache is in use.
 */
#include <vector>

#include "authoring/editing_internal.h"
#include "corvalen/domain/draft_editing.h"
#include "corvalen/domain/draft_leases.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/objects.h"

namespace corvalen::domain {
namespace {

using editing_detail::is_source_editor;
using editing_detail::participant_scene_id;
using editing_detail::visibility_copy;

constexpr const char* kStoredItem = "収納中のアイテムです。先に取り出してください";

DomainError stored_item() { return domain_error("FORBIDDEN", kStoredItem); }

// `id` and every object above it by text `parent_id`; ends on cycles.
IdSet ancestors_or_self(const Json& document, std::string_view id) {
    const Json& objects = member_or_null(document, "objects");
    IdSet chain;
    std::string current(id);
    // The starting id is in the chain even when no such object exists, and so is a parent id that
    // leads nowhere.
    while (chain.insert(current).second) {
        const auto parent = as_text(member_or_null(member_or_null(objects, current), "parent_id"));
        if (!parent) break;
        current = std::string(*parent);
    }
    return chain;
}

bool has_spawned_objects(const Json& state) {
    const Json& spawned = member_or_null(state, "runtime_spawned");
    return spawned.is_object() && !spawned.empty();
}

}  // namespace

namespace editing_detail {

const Json& SubtreeCache::view() {
    // The view holds the spawned objects too; a draft has none, and copying
    // the whole document for nothing would make every edit cost the size of
    // the draft.
    if (!has_spawned_objects(state_)) return member_or_null(state_, "document");
    // Built on the first call and reused afterwards. The reference belongs to the cache and must
    // not outlive it.
    if (!view_) view_.emplace(document_with_spawned_objects(state_));
    return *view_;
}

// The index of children is built once from the document, so asking for many roots does not scan
// all objects each time. Spawned objects are not in it; view_subtree includes them.
IdSet SubtreeCache::document_subtree(std::string_view root) {
    if (!document_children_) document_children_.emplace(member_or_null(state_, "document"));
    return document_children_->subtree(root);
}

IdSet SubtreeCache::view_subtree(std::string_view root) {
    // Without spawned objects the view is the document, so one index serves both kinds of lookup.
    if (!has_spawned_objects(state_)) return document_subtree(root);
    if (!view_children_) view_children_.emplace(view());
    return view_children_->subtree(root);
}

}  // namespace editing_detail

std::expected<void, DomainError> check_object_edit(Json& state, const Json& participant,
                                                   std::string_view object_id,
                                                   std::string_view type, const Json& op,
                                                   std::int64_t now,
                                                   const EditingServices& services) {
    // A single edit gets a cache of its own, which ends with the check and so cannot go stale when
    // the edit is applied.
    editing_detail::SubtreeCache subtrees(state);
    return editing_detail::check_object_edit_within(state, participant, object_id, type, op, now, services,
                                                    subtrees);
}

std::expected<void, DomainError> editing_detail::check_object_edit_within(
    Json& state, const Json& participant, std::string_view object_id, std::string_view type, const Json& op,
    std::int64_t now, const EditingServices& services, SubtreeCache& subtrees) {
    // Stored items are refused for everyone, source editors included, and before the object is
    // even looked up.
    if (is_item_object(state, object_id)) return std::unexpected(stored_item());
    const bool has_spawned = has_spawned_objects(state);
    const Json& document = member_or_null(state, "document");

    // The place an object is about to move into. A create without a parent goes under the root, as
    // apply_object_edit will do; edits other than create and reparent leave this empty.
    std::optional<std::string> new_parent;
    if (type == "object.create") {
        if (auto parent = as_text(member_or_null(member_or_null(op, "object"), "parent_id"))) {
            new_parent = std::string(*parent);
        } else if (auto root = as_text(member_or_null(document, "root_object_id"))) {
            new_parent = std::string(*root);
        }
    } else if (type == "object.reparent") {
        if (auto parent = as_text(member_or_null(op, "parent_id"))) new_parent = std::string(*parent);
    }
    // Nothing may be put under a stored item either.
    if (new_parent && is_item_object(state, *new_parent)) return std::unexpected(stored_item());

    const bool whole_subtree = type == "object.delete" || type == "object.duplicate";
    // The subtree matters to the items stored, to an editor who may not
    // see every object and to the leases held by others; without any of
    // them it is not walked.
    const Json& items = member_or_null(state, "items");
    const bool has_items = items.is_object() && !items.empty();
    const Json& leases = member_or_null(state, "leases");
    const bool has_leases = leases.is_object() && !leases.empty();
    IdSet document_subtree;
    if (whole_subtree && (has_items || has_leases || !is_source_editor(participant))) {
        document_subtree = subtrees.document_subtree(object_id);
    }
    if (whole_subtree && has_items) {
        // Deleting or copying an object would take a stored item below it along, so one such item
        // refuses the whole edit.
        for (const std::string& id : document_subtree) {
            if (is_item_object(state, id)) return std::unexpected(stored_item());
        }
        if (has_spawned) {
            // Spawned objects below the target are missing from the document's subtree, so the
            // combined view is searched too.
            for (const std::string& id : subtrees.view_subtree(object_id)) {
                if (is_item_object(state, id)) return std::unexpected(stored_item());
            }
        }
    }

    // A create has no target yet, so existence and visibility are tested for the other edits only.
    if (type != "object.create") {
        const Json& objects = member_or_null(document, "objects");
        // Looked up in the document alone: an object that exists only among the spawned ones gives
        // NOT_FOUND.
        const Json& target = member_or_null(objects, object_id);
        if (target.is_null()) return std::unexpected(domain_error("NOT_FOUND", "物体が見つかりません"));
        if (!is_source_editor(participant)) {
            const bool visible =
                services.resource_visible_to(state, "object", visibility_copy(target), participant);
            // Someone who is not a source editor needs both: the object must be visible to them
            // and be a free object of the scene they are in.
            if (!visible || !services.is_free_scene_object(state, object_id,
                                                           participant_scene_id(state, participant))) {
                return std::unexpected(domain_error("FORBIDDEN", "この物体を編集できません"));
            }
        }
        if (whole_subtree && !is_source_editor(participant)) {
            // A single hidden object below the target refuses the whole delete or duplicate,
            // rather than being skipped.
            for (const std::string& id : document_subtree) {
                const Json& child = member_or_null(objects, id);
                if (!services.resource_visible_to(state, "object", visibility_copy(child), participant)) {
                    return std::unexpected(domain_error("FORBIDDEN", "子Objectを編集する権限がありません"));
                }
            }
        }
    }

    if (!has_leases) return {};
    const Json& view = subtrees.view();
    // The objects the edit changes. It stays empty for a create, where only the new parent can run
    // into a lease.
    std::vector<std::string> affected;
    if (whole_subtree) {
        affected.assign(document_subtree.begin(), document_subtree.end());
    } else if (type != "object.create") {
        affected.emplace_back(object_id);
    }
    const Json& me = member_or_null(participant, "id");
    std::vector<std::string> conflicting;
    for (const auto& [token, lease] : leases.items()) {
        // The participant's own leases and those no longer active never stand in the way.
        if (json_equal(member_or_null(lease, "holder"), me)) continue;
        if (!is_lease_active(lease, now)) continue;
        const Json& held = member_or_null(lease, "object_ids");
        if (!held.is_array()) continue;
        bool conflict = false;
        for (const Json& element : held) {
            const auto e = as_text(element);
            if (!e) continue;
            const IdSet below_e = subtrees.view_subtree(*e);
            // e lies below an affected t exactly when t is on e's chain of
            // parents; walking that chain once keeps a large delete from
            // costing one subtree walk per deleted object.
            const IdSet above_e = ancestors_or_self(view, *e);
            for (const std::string& t : affected) {
                // A lease reaches in both directions. If e is a table with a cup on it inside a
                // room, editing the cup conflicts because it is below e, and editing the room
                // conflicts because it is above e. An unrelated chair in that room does not.
                if (below_e.contains(t) || above_e.contains(t)) {
                    conflict = true;
                    break;
                }
            }
            // The new parent is tested downwards only: adding an object inside a leased subtree
            // conflicts, while adding one to an object above it, such as the root, does not
            // disturb the holder.
            if (!conflict && new_parent && below_e.contains(*new_parent)) conflict = true;
            if (conflict) break;
        }
        // The search goes on after the first conflict, because a forced release has to remove
        // every conflicting lease.
        if (conflict) conflicting.push_back(token);
    }
    if (conflicting.empty()) return {};
    if (!is_true(member_or_null(op, "force_release"))) {
        return std::unexpected(domain_error("LEASE_CONFLICT", "他の参加者が物体を操作しています"));
    }
    // Erased from the collected tokens after the loop, since `leases` refers to the same member
    // and erasing while iterating over it would invalidate the loop.
    Json& stored = state["leases"];
    for (const std::string& token : conflicting) stored.erase(token);
    return {};
}

// Checks a preset edit as if the transform of each overridden object were set. Objects overridden
// before or after the edit are included, so removing an override needs the same rights as adding
// one.
std::expected<void, DomainError> check_scene_preset_edit(Json& state, const Json& participant,
                                                         const Json& before, const Json& after,
                                                         std::int64_t now,
                                                         const EditingServices& services) {
    IdSet ids;
    for (const Json* value : {&before, &after}) {
        const Json& overrides = member_or_null(*value, "object_overrides");
        if (!overrides.is_object()) continue;
        for (const auto& [id, record] : overrides.items()) ids.insert(id);
    }
    // An empty operation carries no force_release, so a lease conflict always refuses a preset
    // edit and no lease is removed.
    const Json empty = Json::object();
    editing_detail::SubtreeCache subtrees(state);
    for (const std::string& id : ids) {
        // Overrides of objects no longer in the document are passed over; otherwise NOT_FOUND for
        // one leftover entry would block every edit of the preset.
        if (member_or_null(member_or_null(member_or_null(state, "document"), "objects"), id).is_null()) continue;
        if (auto ok = editing_detail::check_object_edit_within(state, participant, id, "object.set_transform", empty,
                                                               now, services, subtrees);
            !ok) {
            return ok;
        }
    }
    return {};
}

}  // namespace corvalen::domain
