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

}  // namespace

std::expected<void, DomainError> check_object_edit(Json& state, const Json& participant,
                                                   std::string_view object_id,
                                                   std::string_view type, const Json& op,
                                                   std::int64_t now,
                                                   const EditingServices& services) {
    if (is_item_object(state, object_id)) return std::unexpected(stored_item());
    // The view holds the spawned objects too; a draft has none, and copying
    // the whole document for nothing would make every edit cost the size of
    // the draft.
    const Json& spawned = member_or_null(state, "runtime_spawned");
    const bool has_spawned = spawned.is_object() && !spawned.empty();
    Json view_storage;
    if (has_spawned) view_storage = document_with_spawned_objects(state);
    const Json& document = member_or_null(state, "document");
    const Json& view = has_spawned ? view_storage : document;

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
    if (new_parent && is_item_object(state, *new_parent)) return std::unexpected(stored_item());

    const bool whole_subtree = type == "object.delete" || type == "object.duplicate";
    IdSet document_subtree;
    if (whole_subtree) {
        document_subtree = collect_subtree_ids(document, object_id);
        for (const std::string& id : document_subtree) {
            if (is_item_object(state, id)) return std::unexpected(stored_item());
        }
        if (has_spawned) {
            for (const std::string& id : collect_subtree_ids(view, object_id)) {
                if (is_item_object(state, id)) return std::unexpected(stored_item());
            }
        }
    }

    if (type != "object.create") {
        const Json& objects = member_or_null(document, "objects");
        const Json& target = member_or_null(objects, object_id);
        if (target.is_null()) return std::unexpected(domain_error("NOT_FOUND", "物体が見つかりません"));
        if (!is_source_editor(participant)) {
            const bool visible =
                services.resource_visible_to(state, "object", visibility_copy(target), participant);
            if (!visible || !services.is_free_scene_object(state, object_id,
                                                           participant_scene_id(state, participant))) {
                return std::unexpected(domain_error("FORBIDDEN", "この物体を編集できません"));
            }
        }
        if (whole_subtree && !is_source_editor(participant)) {
            for (const std::string& id : document_subtree) {
                const Json& child = member_or_null(objects, id);
                if (!services.resource_visible_to(state, "object", visibility_copy(child), participant)) {
                    return std::unexpected(domain_error("FORBIDDEN", "子Objectを編集する権限がありません"));
                }
            }
        }
    }

    const Json& leases = member_or_null(state, "leases");
    if (!leases.is_object() || leases.empty()) return {};
    std::vector<std::string> affected;
    if (whole_subtree) {
        affected.assign(document_subtree.begin(), document_subtree.end());
    } else if (type != "object.create") {
        affected.emplace_back(object_id);
    }
    const Json& me = member_or_null(participant, "id");
    std::vector<std::string> conflicting;
    for (const auto& [token, lease] : leases.items()) {
        if (json_equal(member_or_null(lease, "holder"), me)) continue;
        if (!is_lease_active(lease, now)) continue;
        const Json& held = member_or_null(lease, "object_ids");
        if (!held.is_array()) continue;
        bool conflict = false;
        for (const Json& element : held) {
            const auto e = as_text(element);
            if (!e) continue;
            const IdSet below_e = collect_subtree_ids(view, *e);
            for (const std::string& t : affected) {
                if (below_e.contains(t) || collect_subtree_ids(view, t).contains(*e)) {
                    conflict = true;
                    break;
                }
            }
            if (!conflict && new_parent && below_e.contains(*new_parent)) conflict = true;
            if (conflict) break;
        }
        if (conflict) conflicting.push_back(token);
    }
    if (conflicting.empty()) return {};
    if (!is_true(member_or_null(op, "force_release"))) {
        return std::unexpected(domain_error("LEASE_CONFLICT", "他の参加者が物体を操作しています"));
    }
    Json& stored = state["leases"];
    for (const std::string& token : conflicting) stored.erase(token);
    return {};
}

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
    const Json empty = Json::object();
    for (const std::string& id : ids) {
        if (member_or_null(member_or_null(member_or_null(state, "document"), "objects"), id).is_null()) continue;
        if (auto ok = check_object_edit(state, participant, id, "object.set_transform", empty, now, services);
            !ok) {
            return ok;
        }
    }
    return {};
}

}  // namespace corvalen::domain
