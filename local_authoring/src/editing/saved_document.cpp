// Writing a whole saved document into a draft record, as if it had been
// edited there: later commands with preconditions must see every entity
// whose content the save changed.

#include <array>
#include <string_view>
#include <utility>

#include "corvalen/domain/scene_order.h"
#include "corvalen/local_authoring/project_operations.h"
#include "editing/draft_archive.h"
#include "json_members.h"

namespace corvalen::local_authoring {
namespace {

using detail::member_or_null;
using domain::ensure_initial_scene_id;
using domain::first_scene_id;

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
    detail::cut_archived_history(record);
    Json& revisions = record["entity_revisions"];
    if (!revisions.is_object()) revisions = Json::object();
    for (const auto& change : changes) {
        Json& revision = revisions[change.kind + ":" + change.id];
        revision = detail::next_counter(revision);
        // Edit-batch preconditions name a character template by its collection
        // ("character_templates:{id}"), not by the save's kind. Raising that
        // key too makes a stale edit fail its precondition instead of silently
        // overwriting what the save wrote.
        if (change.collection == "character_templates" && change.kind != change.collection) {
            Json& edit_revision = revisions[change.collection + ":" + change.id];
            edit_revision = detail::next_counter(edit_revision);
        }
    }
}

}  // namespace corvalen::local_authoring
