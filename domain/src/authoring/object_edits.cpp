/*
 * Applies one object operation of a batch to the document. apply_object_edit settles the target
 * id, asks check_object_edit for permission, tests the batch's own lease, and only then takes the
 * writable document and changes it according to the kind of edit. Each write is announced to the
 * journal first, and the records concerned are entered in the batch's touched set. Transform and
 * component edits may land in a scene preset instead of the object, which scene_override finds and
 * note_override records.
 */
#include <array>
#include <cmath>

#include "authoring/editing_internal.h"
#include "corvalen/domain/draft_editing.h"
#include "corvalen/domain/draft_scene_copy.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/objects.h"
#include "session/lent_members.h"

namespace corvalen::domain::editing_detail {
namespace {

// The component names a set-component edit accepts; any other is refused with INVALID_COMPONENT.
// The count is part of the array's type, so adding a name means raising it as well.
constexpr std::array<std::string_view, 21> kAllowedComponents = {
    "note",     "rain",      "model",     "light",      "audio",      "panel",       "effect",
    "socket",   "physics",   "geometry",  "material",   "collision",  "animation",   "character",
    "visibility", "soundproof", "subsurface", "interaction", "description", "volumetric_fog",
    "character_entity",
};

bool allowed_component(std::string_view name) {
    for (std::string_view allowed : kAllowedComponents) {
        if (allowed == name) return true;
    }
    return false;
}

// The scene preset override of `target` in the object's own scene, or null.
Json* scene_override(Json& document, const Json& object, std::string_view target, std::string* scene) {
    const auto scene_id = as_text(member_or_null(object, "scene_id"));
    if (!scene_id) return nullptr;
    Json* presets = find_member(document, "scene_presets");
    if (presets == nullptr) return nullptr;
    Json* preset = find_member(*presets, *scene_id);
    if (preset == nullptr) return nullptr;
    Json* overrides = find_member(*preset, "object_overrides");
    if (overrides == nullptr) return nullptr;
    Json* record = find_member(*overrides, target);
    // `scene` is filled in only once the whole path has been found, so callers may use it only
    // when the result is not null. The returned pointer leads into the document itself, and
    // writing through it changes the preset.
    if (record == nullptr) return nullptr;
    *scene = std::string(*scene_id);
    return record;
}

// Records that an edit aimed at an object really changed a preset: the target is listed under its
// scene, and the preset is marked as touched beside the object.
void note_override(BatchContext& batch, const std::string& scene, std::string_view target) {
    batch.origins[scene].insert(std::string(target));
    batch.touched.emplace("scene_presets", scene);
}

// Whether the subject lies in the subtree of one of the lease's objects:
// one of them is the subject or on its chain of parents.
bool lease_covers_subject(const Json& view, const Json& lease, std::string_view subject) {
    // A lease without an array of ids covers nothing.
    const Json& ids = member_or_null(lease, "object_ids");
    if (!ids.is_array()) return false;
    const Json& objects = member_or_null(view, "objects");
    IdSet chain;
    std::string current(subject);
    // Inserting an id already in the chain fails, which ends the walk when parents form a cycle.
    // For c with parent b and grandparent a the chain is {c, b, a}, so a lease on a covers an edit
    // of c, while a lease on c does not cover an edit of a.
    while (chain.insert(current).second) {
        const auto parent = as_text(member_or_null(member_or_null(objects, current), "parent_id"));
        if (!parent) break;
        current = std::string(*parent);
    }
    for (const Json& element : ids) {
        const auto id = as_text(element);
        if (id && chain.contains(*id)) return true;
    }
    return false;
}

}  // namespace

// Refusals by the permission check and the lease test come before any write to the document.
// Errors found later, such as a bad transform or a missing name, return after the journal has been
// told of the target but before its entry is changed.
std::expected<void, DomainError> apply_object_edit(BatchContext& batch, const Json& op) {
    Json& state = batch.state;
    const std::string type(as_text(member_or_null(op, "type")).value_or(""));

    std::string target;
    // A create may bring its own id, and otherwise gets a new one; every other operation has to
    // name an existing target.
    if (type == "object.create") {
        if (auto id = as_text(member_or_null(member_or_null(op, "object"), "id"))) {
            target = std::string(*id);
        } else {
            target = new_prefixed_id("object");
        }
    } else {
        auto id = required_string_field(op, "target_object_id");
        if (!id) return std::unexpected(id.error());
        target = std::string(*id);
    }

    if (auto ok = check_object_edit(state, batch.participant, target, type, op, batch.now, batch.services);
        !ok) {
        return ok;
    }

    // A null batch lease places no limit on the edit. Otherwise the subject must lie under an
    // object the lease holds.
    if (!batch.batch_lease.is_null()) {
        std::string subject = target;
        // A new object is not in the tree yet, so its future parent is tested instead. Without a
        // parent this is the root, the same default the create case below uses.
        if (type == "object.create") {
            if (auto parent = as_text(member_or_null(member_or_null(op, "object"), "parent_id"))) {
                subject = std::string(*parent);
            } else {
                subject = std::string(
                    as_text(member_or_null(member_or_null(state, "document"), "root_object_id")).value_or(""));
            }
        }
        // Spawned objects live outside the document, yet the lease or the chain of parents may run
        // through them, so a combined view is built when there are any. With none, the document is
        // used directly and the copy is avoided.
        const Json& spawned = member_or_null(state, "runtime_spawned");
        const bool has_spawned = spawned.is_object() && !spawned.empty();
        const Json view = has_spawned ? document_with_spawned_objects(state) : Json();
        if (!lease_covers_subject(has_spawned ? view : member_or_null(state, "document"), batch.batch_lease,
                                  subject)) {
            return std::unexpected(domain_error("FORBIDDEN", "保持していない物体はこの操作で変更できません"));
        }
    }

    Json& document = session_detail::writable_document(state);
    DocumentJournal& journal = batch.journal;
    // A document that is not an object is about to be replaced entirely, so the journal keeps all
    // of it rather than single entries.
    if (!document.is_object()) {
        journal.keep_whole(document);
        document = Json::object();
    }
    // An entry holding null counts as missing. This is read before `objects` is created below, so
    // classify_object_edit judges the document as it stood.
    const Json* existing = find_member(member_or_null(document, "objects"), target);
    const bool exists = existing != nullptr && !existing->is_null();
    const bool is_root =
        as_text(member_or_null(document, "root_object_id")) == std::optional<std::string_view>(target);
    auto kind = classify_object_edit(type, exists, is_root);
    if (!kind) return std::unexpected(kind.error());

    // When `objects` is missing or not an object, the next lines replace the whole member. Keeping
    // only the target's entry would not cover that, so the member itself is kept first.
    if (const Json* member = find_member(std::as_const(document), "objects"); member == nullptr || !member->is_object()) {
        journal.keep(document, kDocumentMember, "objects");
    }
    Json& objects = document["objects"];
    if (!objects.is_object()) objects = Json::object();
    // Every case below writes the target's entry (a delete and a duplicate
    // the entries of the subtree as well).
    journal.keep(document, "objects", target);

    switch (*kind) {
        case ObjectEditKind::Create: {
            const Json& source = member_or_null(op, "object");
            // A missing or malformed source object becomes an empty record and is filled with
            // defaults instead of being refused.
            Json record = source.is_null() ? Json::object() : source;
            if (!record.is_object()) record = Json::object();
            // Overwrites whatever id the source carried, so the record's id and its key in
            // `objects` agree.
            record["id"] = target;
            if (member_or_null(record, "transform").is_null()) record["transform"] = identity_transform();
            if (member_or_null(record, "parent_id").is_null()) {
                record["parent_id"] = member_or_null(document, "root_object_id");
            }
            objects[target] = std::move(record);
            break;
        }
        case ObjectEditKind::SetTransform: {
            const Json& transform = member_or_null(op, "transform");
            // Validated before either destination is chosen, so a rejected transform reaches
            // neither the object nor the preset.
            if (auto ok = batch.services.rules.validate_transform(transform); !ok) {
                return std::unexpected(invalid_transform_error(ok.error()));
            }
            Json& object = objects[target];
            std::string scene;
            Json* override_record = scene_override(document, object, target, &scene);
            // The edit goes to wherever the visible value comes from. If the object's scene
            // overrides its transform, writing to the object would change nothing in that scene,
            // so the override is updated and the object's own transform stays. A null override
            // transform counts as none.
            if (override_record != nullptr && !member_or_null(*override_record, "transform").is_null()) {
                journal.keep(document, "scene_presets", scene);
                (*override_record)["transform"] = transform;
                note_override(batch, scene, target);
            } else {
                object["transform"] = transform;
            }
            break;
        }
        case ObjectEditKind::SetComponent: {
            auto name = required_string_field(op, "component");
            if (!name) return std::unexpected(name.error());
            if (!allowed_component(*name)) {
                return std::unexpected(domain_error("INVALID_COMPONENT", "未対応componentです"));
            }
            const std::string component(*name);
            const Json& value = member_or_null(op, "value");
            Json& object = objects[target];
            std::string scene;
            Json* override_record = scene_override(document, object, target, &scene);
            Json* override_components =
                override_record == nullptr ? nullptr : find_member(*override_record, "components");
            const Json* current =
                override_components == nullptr ? nullptr : find_member(*override_components, component);
            // The override takes the write only if it already sets this component; otherwise the
            // object does. A null description in the override still counts as set, the same
            // exception changed_fields makes.
            if (current != nullptr && (!current->is_null() || component == "description")) {
                journal.keep(document, "scene_presets", scene);
                (*override_components)[component] = value;
                note_override(batch, scene, target);
            } else {
                // A null value is stored as null here; the component's key is not erased.
                Json& components = object["components"];
                if (!components.is_object()) components = Json::object();
                components[component] = value;
            }
            break;
        }
        case ObjectEditKind::Rename: {
            auto name = required_string_field(op, "name");
            if (!name) return std::unexpected(name.error());
            // A name that is too long is cut to the limit, not refused.
            objects[target]["name"] = take_chars(*name, kMaxObjectNameChars);
            break;
        }
        case ObjectEditKind::Reparent: {
            auto parent = required_string_field(op, "parent_id");
            if (!parent) return std::unexpected(parent.error());
            Json& object = objects[target];
            object["parent_id"] = std::string(*parent);
            // An operation without `order` leaves the object's current order in place.
            if (const Json& order = member_or_null(op, "order"); !order.is_null()) object["order"] = order;
            break;
        }
        case ObjectEditKind::SetScene:
            // An operation without scene_id stores null, which takes the object out of its scene.
            objects[target]["scene_id"] = member_or_null(op, "scene_id");
            break;
        case ObjectEditKind::Delete: {
            // The subtree is collected once, before the first erase, so removing a parent cannot
            // hide its children from the walk. Each id is kept and touched separately, as each is
            // an entry of its own.
            for (const std::string& id : collect_subtree_ids(document, target)) {
                journal.keep(document, "objects", id);
                objects.erase(id);
                batch.touched.emplace("objects", id);
            }
            break;
        }
        case ObjectEditKind::Duplicate: {
            const IdSet subtree = collect_subtree_ids(document, target);
            // All new ids are assigned before the first object is copied, so references between
            // copies resolve whatever the order. For a with child b the map is {a: a2, b: b2}, and
            // the copy of b gets parent a2.
            Json id_map = Json::object();
            for (auto& [old_id, new_id] : object_copy_id_entries(subtree)) id_map[old_id] = new_id;
            for (const std::string& old_id : subtree) {
                const Json* source = find_member(objects, old_id);
                if (source == nullptr) continue;
                Json copy = remap_copied_ids(*source, id_map);
                const std::string new_id = id_map[old_id].get<std::string>();
                if (copy.is_object()) {
                    copy["id"] = new_id;
                    if (auto parent = as_text(member_or_null(*source, "parent_id"))) {
                        // The top object's parent lies outside the subtree and has no mapping, so
                        // its copy normally stays beside the original under the same parent.
                        if (const Json* mapped = find_member(id_map, *parent)) copy["parent_id"] = *mapped;
                    }
                }
                if (old_id == target) {
                    // An object made earlier in this batch may have no usable
                    // position yet; the offset is then skipped and the
                    // document check refuses the copy with the original.
                    Json* transform = find_member(copy, "transform");
                    Json* position = transform == nullptr ? nullptr : find_member(*transform, "position");
                    if (position != nullptr && position->is_array() && !position->empty()) {
                        const Json& x = (*position)[0];
                        // Only the copied top object is shifted, half a unit along the first axis:
                        // 1.25 becomes 1.75, and a value that is not a number counts as 0 and
                        // becomes 0.5. A result that is not finite is stored as null.
                        const double moved = (x.is_number() ? x.get<double>() : 0.0) + 0.5;
                        (*position)[0] = std::isfinite(moved) ? Json(moved) : Json();
                    }
                }
                journal.keep(document, "objects", new_id);
                // The loop runs over the ids collected earlier, so copies added here are not
                // copied again.
                objects[new_id] = std::move(copy);
                batch.touched.emplace("objects", new_id);
            }
            break;
        }
    }
    // The target is marked for every kind of edit, including a duplicate, where the original
    // itself stays unchanged.
    batch.touched.emplace("objects", target);
    return {};
}

}  // namespace corvalen::domain::editing_detail
