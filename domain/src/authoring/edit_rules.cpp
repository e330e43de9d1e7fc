/*
 * Holds rules that authoring edits share: the wording of their errors, the lease check before a
 * write, the sorting of object edits by type, and the replacement of ids in copied data. The
 * functions keep no state and change none of their arguments; they answer with a value or an
 * error, and the caller does the writing.
 */
#include "authoring/editing_internal.h"
#include "corvalen/domain/draft_editing.h"
#include "corvalen/domain/draft_leases.h"
#include "corvalen/domain/lookup.h"

namespace corvalen::domain {

// The switch has no default, so a compiler can warn when a new kind lacks a case. The return after
// it serves only values outside the listed kinds.
DomainError edit_error(EditErrorKind kind) {
    switch (kind) {
        case EditErrorKind::BatchSize: return domain_error("LIMIT_EXCEEDED", "編集は1件から128件です");
        case EditErrorKind::ObjectExists: return DomainError{"conflict", "Object IDが存在します"};
        case EditErrorKind::RootMove: return domain_error("ROOT_PROTECTED", "rootは移動できません");
        case EditErrorKind::RootDelete: return domain_error("ROOT_PROTECTED", "rootは削除できません");
        case EditErrorKind::UnknownObjectEdit: return DomainError{"unknown_command", "未対応Object編集です"};
        case EditErrorKind::NoHistory: return domain_error("NOT_FOUND", "編集履歴がありません");
        case EditErrorKind::NothingToRedo: return domain_error("NOT_FOUND", "やり直す操作がありません");
        case EditErrorKind::NothingToUndo: return domain_error("NOT_FOUND", "戻せる操作がありません");
        case EditErrorKind::RemovedFeature:
            return domain_error("FORBIDDEN", "削除された機能の編集履歴は復元できません");
        case EditErrorKind::UndoConflict:
            return domain_error("UNDO_CONFLICT", "他の編集が続いているため一括で元へ戻せません");
    }
    return DomainError{"internal", "unreachable"};
}

// A collection without a case keeps its own name as its kind, as character_templates does.
std::string entity_kind_for_collection(std::string_view collection) {
    if (collection == "objects") return "object";
    if (collection == "scene_presets") return "scene";
    if (collection == "handouts") return "handout";
    if (collection == "automations") return "automation";
    if (collection == "lua_scripts") return "lua";
    if (collection == "cutins") return "cutin";
    return std::string(collection);
}

std::expected<void, DomainError> check_resource_edit(const Json& state, const Json& participant,
                                                     const Json& batch_lease,
                                                     std::string_view collection,
                                                     std::string_view id, std::int64_t now) {
    // A null batch lease skips the coverage test. Otherwise the lease must list this exact pair of
    // collection and id: one that lists handouts/h1 does not admit handouts/h2, and one without a
    // resource_ids array admits nothing.
    if (!batch_lease.is_null()) {
        bool covered = false;
        const Json& resources = member_or_null(batch_lease, "resource_ids");
        if (resources.is_array()) {
            for (const Json& element : resources) {
                if (as_text(member_or_null(element, "collection")) == std::optional<std::string_view>(collection) &&
                    as_text(member_or_null(element, "id")) == std::optional<std::string_view>(id)) {
                    covered = true;
                    break;
                }
            }
        }
        if (!covered) {
            return std::unexpected(domain_error("FORBIDDEN", "この操作では指定した制作情報を変更できません"));
        }
    }
    // Being covered by the batch lease does not end the matter; conflicts over the resource's own
    // lease are checked in both cases.
    return check_body_lease_conflict(state, participant, collection, id, now);
}

// The refusals come first, so a caller that gets a kind back knows these rules hold. `exists`
// matters only for create: editing a missing object is not reported here. The root may still be
// renamed or transformed, but not moved or deleted.
std::expected<ObjectEditKind, DomainError> classify_object_edit(std::string_view type, bool exists,
                                                                bool is_root) {
    if (type == "object.create" && exists) return std::unexpected(edit_error(EditErrorKind::ObjectExists));
    if (type == "object.reparent" && is_root) return std::unexpected(edit_error(EditErrorKind::RootMove));
    if (type == "object.delete" && is_root) return std::unexpected(edit_error(EditErrorKind::RootDelete));
    if (type == "object.create") return ObjectEditKind::Create;
    if (type == "object.set_transform") return ObjectEditKind::SetTransform;
    if (type == "object.set_component") return ObjectEditKind::SetComponent;
    if (type == "object.rename") return ObjectEditKind::Rename;
    if (type == "object.reparent") return ObjectEditKind::Reparent;
    if (type == "object.set_scene") return ObjectEditKind::SetScene;
    if (type == "object.delete") return ObjectEditKind::Delete;
    if (type == "object.duplicate") return ObjectEditKind::Duplicate;
    return std::unexpected(edit_error(EditErrorKind::UnknownObjectEdit));
}

namespace {

// Members with these names hold prose or source, where a string equal to an id is a coincidence
// and must survive copying.
bool is_free_text_member(std::string_view name) {
    return name == "name" || name == "body" || name == "text" || name == "title" || name == "source" ||
           name == "description";
}

}  // namespace

// Only a string that equals an id as a whole is replaced, never a part of one. With {"a": "a2"},
// {"parent": "a", "name": "a", "tags": ["a", "b"]} becomes {"parent": "a2", "name": "a", "tags":
// ["a2", "b"]}.
Json remap_copied_ids(const Json& value, const Json& id_map) {
    if (value.is_string()) {
        if (const Json* mapped = find_member(id_map, value.get_ref<const std::string&>())) return *mapped;
        return value;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const Json& element : value) out.push_back(remap_copied_ids(element, id_map));
        return out;
    }
    if (value.is_object()) {
        Json out = Json::object();
        for (const auto& [key, member] : value.items()) {
            // The test applies at every depth and copies the member's whole subtree as it is. Keys
            // are never remapped, so an object keyed by ids keeps the old ones.
            out[key] = is_free_text_member(key) ? member : remap_copied_ids(member, id_map);
        }
        return out;
    }
    // Numbers, booleans and null cannot hold an id.
    return value;
}

}  // namespace corvalen::domain
