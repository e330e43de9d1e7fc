/*
 * Applies a single authoring operation to the draft's document: model detail levels, the initial
 * scene, or an upsert or delete in one of the table's collections. Control enters at
 * apply_document_edit, which picks a handler by the operation's type, while
 * rewrite_collection_operation turns a generic collection operation into the entity form those
 * handlers understand. The handlers share the batch: they check the participant and the leases,
 * keep the old value in its journal, write, and then add the place to its touched set. A handler
 * may fail after it has begun to write, so undoing a failed batch depends on that journal.
 */
#include <array>
#include <cmath>
#include <limits>

#include "authoring/editing_internal.h"
#include "corvalen/domain/draft_editing.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "session/lent_members.h"

namespace corvalen::domain {
namespace {

// One row ties an operation's two type names to the collection they change and to the operation
// member that carries the entry's id.
struct EntityOperation {
    std::string_view upsert;
    std::string_view remove;
    std::string_view collection;
    std::string_view id_member;
};

// The id member has to be listed because it does not follow from the collection's name:
// character_templates uses character_id, lua_scripts uses script_id. The lookup by type and the
// rewrite by collection both read this table.
constexpr std::array<EntityOperation, 6> kEntityOperations = {{
    {"scene.upsert", "scene.delete", "scene_presets", "scene_id"},
    {"handout.upsert", "handout.delete", "handouts", "handout_id"},
    {"automation.upsert", "automation.delete", "automations", "automation_id"},
    {"lua.upsert", "lua.delete", "lua_scripts", "script_id"},
    {"cutin.upsert", "cutin.delete", "cutins", "cutin_id"},
    {"character_template.upsert", "character_template.delete", "character_templates", "character_id"},
}};

// Matches either name of a row, so the caller still has to compare the type with `remove` to know
// which one it was. The pointer leads into the static table and stays valid.
const EntityOperation* entity_operation_for_type(std::string_view type) {
    for (const EntityOperation& entry : kEntityOperations) {
        if (entry.upsert == type || entry.remove == type) return &entry;
    }
    return nullptr;
}

using editing_detail::BatchContext;
using editing_detail::is_source_editor;

// The collection `name` of the document, made an object when it is not,
// after `id` of it (and the collection itself, when it is made) was kept.
Json& collection_of(Json& document, std::string_view name, std::string_view id, DocumentJournal& journal) {
    // Must come before the subscript below, which inserts a null member when the name is missing;
    // the journal would then record null where there was nothing.
    journal.keep_entry(document, name, id);
    Json& collection = document[std::string(name)];
    if (!collection.is_object()) collection = Json::object();
    return collection;
}

// Replaces the whole list of levels for one base asset; nothing is merged with the old one. The
// refusals all come before the first write.
std::expected<void, DomainError> set_model_lod(BatchContext& batch, const Json& op) {
    auto base = required_string_field(op, "base_asset_id");
    if (!base) return std::unexpected(base.error());
    if (!is_source_editor(batch.participant)) {
        return std::unexpected(domain_error("FORBIDDEN", "距離別モデルの変更には制作ソースの編集権限が必要です"));
    }
    const std::string base_id(*base);
    if (auto ok = check_resource_edit(batch.state, batch.participant, batch.batch_lease, "model_lod_sets", base_id,
                                      batch.now);
        !ok) {
        return ok;
    }
    const Json& levels = member_or_null(op, "levels");
    if (!levels.is_array()) return std::unexpected(domain_error("INVALID_COMMAND", "段階の配列が必要です"));
    Json& sets = collection_of(session_detail::writable_document(batch.state), "model_lod_sets", base_id, batch.journal);
    // An empty array means the asset has no levels, so the entry is removed and no empty list is
    // stored.
    if (levels.empty()) {
        sets.erase(base_id);
    } else {
        sets[base_id] = levels;
    }
    batch.touched.emplace("model_lod_sets", base_id);
    return {};
}

// The initial scene is the one that sorts first by `order`, so this gives the chosen scene an
// order below the present first one and leaves the other scenes alone where it can.
std::expected<void, DomainError> set_initial_scene(BatchContext& batch, const Json& op) {
    if (!is_source_editor(batch.participant)) {
        return std::unexpected(domain_error("FORBIDDEN", "初期シーンの変更には制作ソースの編集権限が必要です"));
    }
    auto scene = required_string_field(op, "scene_id");
    if (!scene) return std::unexpected(scene.error());
    const std::string scene_id(*scene);
    Json& document = session_detail::writable_document(batch.state);
    const auto first = editing_detail::first_scene_id(document);
    const Json& presets = member_or_null(document, "scene_presets");
    if (!first || find_member(presets, scene_id) == nullptr) {
        return std::unexpected(domain_error("INVALID_SCENE", "シーンが存在しません"));
    }
    // Already first: succeeds without a write, a lease check or a touched entry.
    if (*first == scene_id) return {};

    std::vector<std::pair<std::string, Json>> changes;
    const double f = editing_detail::scene_order(member_or_null(presets, *first));
    // Subtracting 1 is enough for ordinary orders: 0 gives -1. At -1e300 the subtraction is lost
    // to rounding, and nextafter supplies the next smaller double instead. At the lowest finite
    // double it yields minus infinity, which the check below rejects.
    const double candidate = std::min(f - 1.0, std::nextafter(f, -std::numeric_limits<double>::infinity()));
    if (std::isfinite(candidate)) {
        changes.emplace_back(scene_id, Json(candidate));
    } else {
        // No finite order is left below the first, so the scenes are renumbered from 0 with the
        // chosen one in front. Choosing C from A, B, C gives C=0, A=1, B=2; if B already had 2,
        // only C and A are changed.
        std::vector<std::string> sequence{scene_id};
        for (std::string& id : editing_detail::scene_ids_by_order(presets)) {
            if (id != scene_id) sequence.push_back(std::move(id));
        }
        for (std::size_t i = 0; i < sequence.size(); ++i) {
            const double current = editing_detail::scene_order(member_or_null(presets, sequence[i]));
            if (current != static_cast<double>(i)) changes.emplace_back(sequence[i], Json(static_cast<std::uint64_t>(i)));
        }
    }
    // The changes were all computed before this loop, so no order is read after a write. Each
    // scene needs its own lease check, and a refusal midway leaves earlier orders written, with
    // their old values in the journal.
    for (auto& [id, order] : changes) {
        if (auto ok = check_resource_edit(batch.state, batch.participant, batch.batch_lease, "scene_presets", id,
                                          batch.now);
            !ok) {
            return ok;
        }
        Json& presets = collection_of(session_detail::writable_document(batch.state), "scene_presets", id, batch.journal);
        presets[id]["order"] = std::move(order);
        batch.touched.emplace("scene_presets", id);
    }
    return {};
}

std::expected<void, DomainError> apply_entity_operation(BatchContext& batch, const Json& op,
                                                        std::string_view type) {
    const EntityOperation* entry = entity_operation_for_type(type);
    if (entry == nullptr) return std::unexpected(DomainError{"unknown_command", "未対応制作種別です"});
    if (!is_source_editor(batch.participant)) {
        return std::unexpected(domain_error("FORBIDDEN", "機構ソースの編集権限が必要です"));
    }
    // The id comes from the operation's own member first, then from the value's `id`, and is newly
    // made when neither is text.
    std::string id;
    if (auto member = as_text(member_or_null(op, entry->id_member))) {
        id = std::string(*member);
    } else if (auto inner = as_text(member_or_null(member_or_null(op, "value"), "id"))) {
        id = std::string(*inner);
    } else {
        id = new_prefixed_id("entity");
    }
    const std::string collection(entry->collection);
    if (auto ok = check_resource_edit(batch.state, batch.participant, batch.batch_lease, collection, id, batch.now);
        !ok) {
        return ok;
    }
    // Scene presets pass a further check that compares old and new, so the old entry is copied
    // before anything is written.
    if (collection == "scene_presets") {
        const Json before = member_or_null(member_or_null(member_or_null(batch.state, "document"), collection), id);
        if (auto ok = check_scene_preset_edit(batch.state, batch.participant, before, member_or_null(op, "value"),
                                              batch.now, batch.services);
            !ok) {
            return ok;
        }
    }
    Json& target = collection_of(session_detail::writable_document(batch.state), collection, id, batch.journal);
    if (type == entry->remove) {
        target.erase(id);
    } else {
        const Json& value = member_or_null(op, "value");
        // By now the place has been kept and the collection may have been created, so this failure
        // too leaves its cleanup to the journal.
        if (!value.is_object()) return std::unexpected(domain_error("FORBIDDEN", "valueはオブジェクトです"));
        Json stored = value;
        // The id chosen above overrides one inside the value, so an entry's key and its `id`
        // agree: scene_id "a" with a value whose id is "b" is stored under "a" with id "a".
        stored["id"] = id;
        target[id] = std::move(stored);
    }
    batch.touched.emplace(collection, id);
    return {};
}

}  // namespace

// For example, collection.upsert on handouts with entity {"id": "h1"} becomes handout.upsert with
// that entity as `value` and handout_id "h1". The other members are carried over unchanged.
std::expected<Json, DomainError> rewrite_collection_operation(const Json& op) {
    auto collection = required_string_field(op, "collection");
    if (!collection) return std::unexpected(collection.error());
    const EntityOperation* entry = nullptr;
    for (const EntityOperation& candidate : kEntityOperations) {
        if (candidate.collection == *collection) entry = &candidate;
    }
    if (entry == nullptr) return std::unexpected(domain_error("INVALID_COLLECTION", "このcollectionは編集できません"));
    Json out = op;
    // Any other type, even a missing one, becomes the delete name, so the caller must already know
    // that this is a collection operation.
    const bool upsert = as_text(member_or_null(op, "type")) == std::optional<std::string_view>("collection.upsert");
    out["type"] = std::string(upsert ? entry->upsert : entry->remove);
    out["value"] = member_or_null(op, "entity");
    // An explicit `id` wins over the one inside the entity.
    if (const Json* id = find_member(op, "id")) {
        out[std::string(entry->id_member)] = *id;
    } else {
        out[std::string(entry->id_member)] = member_or_null(member_or_null(op, "entity"), "id");
    }
    return out;
}

namespace editing_detail {

bool is_entity_operation(std::string_view type) { return entity_operation_for_type(type) != nullptr; }

std::expected<void, DomainError> apply_document_edit(BatchContext& batch, const Json& op) {
    // A missing type becomes empty text, matches no row and ends as unknown_command.
    const std::string_view type = as_text(member_or_null(op, "type")).value_or("");
    if (type == "document.set_model_lod") return set_model_lod(batch, op);
    if (type == "document.set_initial_scene") return set_initial_scene(batch, op);
    return apply_entity_operation(batch, op, type);
}

}  // namespace editing_detail
}  // namespace corvalen::domain
