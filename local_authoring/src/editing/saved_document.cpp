// Writing a whole saved document into a draft record, as if it had been
// edited there: later commands with preconditions must see every entity
// whose content the save changed.

#include <array>
#include <string_view>
#include <utility>

#include "corvalen/local_authoring/project_operations.h"
#include "json_members.h"

namespace corvalen::local_authoring {
namespace {

using detail::member_or_null;

struct EntityKind {
    std::string_view collection;
    std::string_view kind;
};

// The collections whose entries carry revisions of their own, in the order
// their changes are listed.
constexpr std::array<EntityKind, 7> kEntityKinds = {{
    {"objects", "object"},
    {"scene_presets", "scene"},
    {"handouts", "handout"},
    {"automations", "automation"},
    {"lua_scripts", "lua"},
    {"cutins", "cutin"},
    {"character_templates", "character_template"},
}};

// A scene's place in the scene order: its `order` when that is a number.
double scene_order(const Json& preset) {
    const Json& order = member_or_null(preset, "order");
    return order.is_number() ? order.get<double>() : 0.0;
}

// The scene a world starts in: lowest `order`, ties by id bytes.
std::optional<std::string> first_scene_id(const Json& document) {
    const Json& presets = member_or_null(document, "scene_presets");
    if (!presets.is_object()) return std::nullopt;
    const std::string* best_id = nullptr;
    double best_order = 0.0;
    // Ids are visited ascending, so a later id wins only with a lower order.
    for (const auto& [id, preset] : presets.items()) {
        const double order = scene_order(preset);
        if (best_id == nullptr || order < best_order) {
            best_id = &id;
            best_order = order;
        }
    }
    if (best_id == nullptr) return std::nullopt;
    return *best_id;
}

// A document naming its start scene in the older `initial_scene_id` member
// gets the first scene there (null without scenes); without the member it is
// left alone.
void ensure_initial_scene_id(Json& document) {
    if (!document.is_object()) return;
    const auto it = document.find("initial_scene_id");
    if (it == document.end()) return;
    const auto first = first_scene_id(document);
    *it = first ? Json(*first) : Json(nullptr);
}

}  // namespace

std::vector<EntityChange> diff_document_entities(const Json& before, const Json& after) {
    std::vector<EntityChange> changes;
    if (first_scene_id(before) != first_scene_id(after)) {
        changes.push_back({"initial_scene_id", "document", "document"});
    }
    for (const auto& [collection, kind] : kEntityKinds) {
        const Json& old_entries = member_or_null(before, collection);
        const Json& new_entries = member_or_null(after, collection);
        const Json empty = Json::object();
        const Json& old_map = old_entries.is_object() ? old_entries : empty;
        const Json& new_map = new_entries.is_object() ? new_entries : empty;
        // Merge the two ascending key lists.
        auto o = old_map.begin();
        auto n = new_map.begin();
        while (o != old_map.end() || n != new_map.end()) {
            static const Json null_value = nullptr;
            const std::string* id = nullptr;
            const Json* old_entry = &null_value;
            const Json* new_entry = &null_value;
            if (n == new_map.end() || (o != old_map.end() && o.key() < n.key())) {
                id = &o.key();
                old_entry = &*o++;
            } else if (o == old_map.end() || n.key() < o.key()) {
                id = &n.key();
                new_entry = &*n++;
            } else {
                id = &o.key();
                old_entry = &*o++;
                new_entry = &*n++;
            }
            if (!json_equal(*old_entry, *new_entry)) {
                changes.push_back({*id, std::string(collection), std::string(kind)});
            }
        }
    }
    return changes;
}

void apply_saved_document_to_draft(Json& record, Json document, const std::vector<EntityChange>& changes,
                                   NewDraft new_draft) {
    if (!record.is_object()) record = Json::object();
    bool start_scene_changed = false;
    for (const auto& change : changes) start_scene_changed = start_scene_changed || change.collection == "document";
    if (new_draft == NewDraft::Yes || start_scene_changed) ensure_initial_scene_id(document);
    record["document"] = std::move(document);
    // A new record keeps the revision, history and revisions it was made with.
    if (new_draft == NewDraft::Yes) return;

    record["draft_revision"] = detail::next_counter(member_or_null(record, "draft_revision"));
    // A whole-document save cannot be undone edit by edit.
    record["history"] = Json::array();
    record["redo"] = Json::object();
    Json& revisions = record["entity_revisions"];
    if (!revisions.is_object()) revisions = Json::object();
    for (const auto& change : changes) {
        Json& revision = revisions[change.kind + ":" + change.id];
        revision = detail::next_counter(revision);
    }
}

}  // namespace corvalen::local_authoring
