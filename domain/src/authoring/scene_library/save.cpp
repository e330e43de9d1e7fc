/*
 * Turns one scene of a world document into a self-contained snapshot for the library. It gathers a
 * single growing set of ids, first the scene's objects, then the automations that touch them, then
 * whatever those entries use, and copies the matching entries into an empty document. Automations
 * that still depend on something outside are switched off in the copy, while their original form
 * and a warning travel beside it. Assets and features are worked out last, because they depend on
 * the final content. The source document is only read, and a failure returns an error without a
 * partial snapshot.
 */
#include <unordered_map>
#include <vector>

#include "authoring/scene_library/scene_library_internal.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/scene_library.h"
#include "corvalen/domain/scene_library_references.h"
#include "corvalen/domain/world_document_check.h"
#include "corvalen/validation/model_lod.h"

namespace corvalen::domain {
namespace {

using scene_library_detail::document_features;

// Whether each object belongs to scene `scene`: neither it nor an ancestor
// is tied to another scene, and its parent chain ends without a loop or a
// missing link. Results are remembered, so a whole document costs one visit
// per object even for one long chain.
class SceneMembership {
public:
    // Keeps a reference to objects and a view of scene, so both must outlive this helper and stay
    // unchanged while it is in use.
    SceneMembership(const Json& objects, std::string_view scene) : objects_(objects), scene_(scene) {}

    // Climbs from start through "parent_id" until the answer is settled. An object without a
    // "scene_id" is judged by its ancestors, and one tied to this scene is still refused if an
    // ancestor belongs to another.
    bool contains(const std::string& start) {
        std::vector<const std::string*> path;
        std::unordered_map<std::string_view, bool> on_path;
        std::string_view current = start;
        bool answer = false;
        while (true) {
            if (const auto known = memo_.find(current); known != memo_.end()) {
                answer = known->second;
                break;
            }
            // The memo is filled after the walk ends, so it cannot reveal a loop in the current
            // walk. Without this test, a chain where a's parent is b and b's parent is a would
            // never finish.
            if (on_path.contains(current)) {
                answer = false;  // a loop
                break;
            }
            const auto found = objects_.find(current);
            if (found == objects_.end() || !found->is_object()) {
                answer = false;
                break;
            }
            // Points at the key stored in objects_, not at start or a parent text, so the views
            // kept in memo_ stay valid after this call.
            path.push_back(&found.key());
            on_path.emplace(found.key(), true);
            if (auto own = as_text(member_or_null(*found, "scene_id")); own && *own != scene_) {
                answer = false;
                break;
            }
            const auto parent = as_text(member_or_null(*found, "parent_id"));
            if (!parent) {
                answer = true;
                break;
            }
            current = *parent;
        }
        // One answer fits the whole path: the objects on it all lead to the same end, so if c is
        // refused, then b below it and a below b are refused too.
        for (const std::string* id : path) memo_.emplace(*id, answer);
        return answer;
    }

private:
    const Json& objects_;
    std::string_view scene_;
    std::unordered_map<std::string_view, bool> memo_;
};

// What the closure needs of one saved entry; each entry is read once, since
// its references cannot change between passes.
struct EntryFacts {
    IdSet references;        // references and, for scripts, the literals that name ids
    IdSet emitted;           // custom event types of an automation's actions
    // Set when an automation may emit events from a script. Their names are not known, so the
    // closure then treats every "custom." trigger as reachable.
    bool dynamic_emitter = false;
};

// Asks for a "script_id" on the automation itself, unlike is_dynamic_lua_automation, which accepts
// a script referenced from elsewhere inside it.
bool emits_from_script(const Json& automation) {
    if (!member_or_null(automation, "script_id").is_string()) return false;
    const Json& actions = member_or_null(member_or_null(automation, "capabilities"), "actions");
    if (!actions.is_array()) return false;
    for (const Json& action : actions) {
        if (as_text(action) == std::optional<std::string_view>("event.emit")) return true;
    }
    return false;
}

const Json& entry_of(const Json& document, std::string_view collection, std::string_view id) {
    return member_or_null(member_or_null(document, collection), id);
}

// A script names entries in its string literals, not in members, so the reference walk misses
// them. Literals that match no id in the index are dropped.
void add_script_literals(const Json& script, const AuthoringIdIndex& index, IdSet& out) {
    const auto source = as_text(member_or_null(script, "source")).value_or(std::string_view());
    for (const std::string& literal : lua_string_literals(source)) {
        if (index.contains(literal)) out.insert(literal);
    }
}

}  // namespace

std::expected<Json, DomainError> save_scene_to_library(const Json& source, std::string_view scene_id,
                                                       const DocumentRules& rules) {
    if (auto ok = check_world_document(source, rules); !ok) return std::unexpected(ok.error());
    const Json& presets = member_or_null(source, "scene_presets");
    if (!presets.is_object() || !member_or_null(presets, scene_id).is_object()) {
        return std::unexpected(domain_error("FORBIDDEN", "保存するシーンがありません"));
    }
    // The saved set below holds bare ids without their collection, which works only because an id
    // belongs to one collection.
    auto indexed = index_authoring_ids(source);
    if (!indexed) return std::unexpected(indexed.error());
    const AuthoringIdIndex& index = *indexed;
    auto root_field = required_string_field(source, "root_object_id");
    if (!root_field) return std::unexpected(root_field.error());
    const std::string root(*root_field);
    const std::string scene(scene_id);

    const Json& objects = member_or_null(source, "objects");
    const Json& automations = member_or_null(source, "automations");

    // The objects of the scene, and the scene itself.
    IdSet saved;
    if (objects.is_object()) {
        SceneMembership membership(objects, scene);
        for (const auto& [id, object] : objects.items()) {
            if (membership.contains(id)) saved.insert(id);
        }
    }
    saved.insert(scene);

    std::unordered_map<std::string, IdSet> automation_refs;
    // The returned reference stays valid while other automations are added, since
    // std::unordered_map does not move its elements when it grows.
    const auto references_of_automation = [&](const std::string& id, const Json& automation) -> const IdSet& {
        auto [it, inserted] = automation_refs.try_emplace(id);
        if (inserted) collect_references(automation, index, it->second);
        return it->second;
    };

    // Automations outside every scene that reach into this one; each test
    // sees the automations added before it.
    if (automations.is_object()) {
        for (const auto& [id, automation] : automations.items()) {
            const Json& own_scene = member_or_null(automation, "scene_id");
            if (own_scene.is_string()) {
                if (own_scene.get_ref<const std::string&>() == scene) saved.insert(id);
                continue;
            }
            for (const std::string& reference : references_of_automation(id, automation)) {
                // A reference to the root does not count as reaching into this scene; without the
                // exception, an automation that mentions just the root could be pulled in.
                if (reference != root && saved.contains(reference)) {
                    saved.insert(id);
                    break;
                }
            }
        }
    }

    // Everything the saved entries use, until nothing new comes in. Objects
    // and scenes are never reached this way.
    std::unordered_map<std::string, EntryFacts> facts;
    const auto facts_of = [&](const std::string& id) -> const EntryFacts& {
        auto [it, inserted] = facts.try_emplace(id);
        if (!inserted) return it->second;
        EntryFacts& entry_facts = it->second;
        const auto collection = index.find(id);
        // An id that the index does not know keeps empty facts, so it adds nothing to the closure.
        if (collection == index.end()) return entry_facts;
        const Json& entry = entry_of(source, collection->second, id);
        if (collection->second == "automations") {
            entry_facts.references = references_of_automation(id, entry);
            collect_custom_event_types(member_or_null(entry, "actions"), entry_facts.emitted);
            entry_facts.dynamic_emitter = emits_from_script(entry);
        } else {
            collect_references(entry, index, entry_facts.references);
        }
        if (collection->second == "lua_scripts") add_script_literals(entry, index, entry_facts.references);
        return entry_facts;
    };
    // Each pass reads the set as the previous one left it and adds what those entries use. For
    // example, a saved automation brings in its script, and the next pass brings in a cutin named
    // in that script. The set only grows and the document's ids are finite, so the loop ends.
    while (true) {
        const std::size_t before = saved.size();
        IdSet pass_references;
        IdSet emitted;
        bool dynamic_emitter = false;
        for (const std::string& id : saved) {
            const EntryFacts& entry_facts = facts_of(id);
            pass_references.insert(entry_facts.references.begin(), entry_facts.references.end());
            emitted.insert(entry_facts.emitted.begin(), entry_facts.emitted.end());
            dynamic_emitter = dynamic_emitter || entry_facts.dynamic_emitter;
        }
        if (automations.is_object()) {
            for (const auto& [id, automation] : automations.items()) {
                const Json& own_scene = member_or_null(automation, "scene_id");
                // Listening for an emitted event does not bring in an automation that belongs to
                // another scene.
                if (own_scene.is_string() && own_scene.get_ref<const std::string&>() != scene) continue;
                const auto type = as_text(member_or_null(member_or_null(automation, "trigger"), "type"));
                if (!type) continue;
                // An automation emitting "custom.bell" brings in those triggered by "custom.bell";
                // a script that may emit brings in those with any "custom." trigger.
                if (emitted.contains(*type) || (dynamic_emitter && type->starts_with("custom."))) {
                    pass_references.insert(id);
                }
            }
        }
        for (const std::string& id : pass_references) {
            const auto collection = index.find(id);
            // Following these would drag other scenes into the snapshot. They stay unsaved, and
            // that is how the later step recognises an outside dependency.
            if (collection != index.end() &&
                (collection->second == "objects" || collection->second == "scene_presets")) {
                continue;
            }
            saved.insert(id);
        }
        if (saved.size() <= before) break;
    }

    Json saved_document = scene_library_detail::empty_scene_document(root, scene);
    for (const std::string& id : saved) {
        const auto collection = index.find(id);
        if (collection == index.end()) continue;
        saved_document[std::string(collection->second)][id] = entry_of(source, collection->second, id);
    }
    // The source root is replaced by a plain group that keeps nothing of it but the transform.
    // This has to follow the copying loop, which may have copied the original root.
    Json rebuilt_root = Json::object();
    rebuilt_root["id"] = root;
    rebuilt_root["kind"] = "group";
    rebuilt_root["name"] = std::string(kSavedRootName);
    rebuilt_root["order"] = 0;
    rebuilt_root["parent_id"] = nullptr;
    rebuilt_root["transform"] = member_or_null(member_or_null(objects, root), "transform");
    saved_document["objects"][root] = std::move(rebuilt_root);

    Json& preset = saved_document["scene_presets"][scene];
    preset.erase("__scene_object_ids");
    Json& overrides = preset["object_overrides"];
    // Overrides for objects that were not saved would point at nothing. Erasing returns the next
    // position, so the iterator advances only when an entry is kept.
    if (overrides.is_object()) {
        for (auto it = overrides.begin(); it != overrides.end();) {
            if (saved.contains(it.key())) {
                ++it;
            } else {
                it = overrides.erase(it);
            }
        }
    }
    for (auto& [id, object] : saved_document["objects"].items()) {
        // Objects that belonged through their ancestors, or had no scene at all, are now tied to
        // it directly. The root stays without a scene.
        if (id != root) object["scene_id"] = scene;
    }

    // Saved automations that still point outside the scene are kept
    // switched off, with their unaltered form beside the snapshot.
    Json automation_sources = Json::object();
    IdSet external_scene_ids;
    IdSet external_object_ids;
    Json warnings = Json::array();
    if (automations.is_object()) {
        for (const auto& [id, automation] : automations.items()) {
            if (!saved.contains(id)) continue;
            IdSet references = references_of_automation(id, automation);
            // Iterates over a copy because the loop body adds script literals to references.
            for (const std::string& reference : IdSet(references)) {
                const auto collection = index.find(reference);
                if (collection != index.end() && collection->second == "lua_scripts") {
                    add_script_literals(entry_of(source, "lua_scripts", reference), index, references);
                }
            }
            bool external = false;
            for (const std::string& reference : references) {
                // The closure took in everything but objects and scenes, so a reference missing
                // from saved names one of those two.
                if (saved.contains(reference)) continue;
                external = true;
                const auto collection = index.find(reference);
                if (collection == index.end()) continue;
                if (collection->second == "scene_presets") external_scene_ids.insert(reference);
                if (collection->second == "objects") external_object_ids.insert(reference);
            }
            // Switched off even when its references are all saved, because the events its script
            // emits cannot be checked. When both reasons apply, the warning gives this one.
            const bool dynamic = is_dynamic_lua_automation(automation, index);
            if (!external && !dynamic) continue;
            automation_sources[id] = automation;
            saved_document["automations"][id] = disable_automation(automation, scene);
            const std::string label = automation_label(automation, id);
            warnings.push_back(
                dynamic ? automation_warning(kDynamicLuaEventCode, fill_label(kSavedDynamicLuaEventMessage, label), id)
                        : automation_warning(kExternalDependencyCode,
                                             fill_label(kSavedExternalDependencyMessage, label), id));
        }
    }

    // Runs before the asset scan so that assets named by anything it adds to the document are
    // found too.
    validation::copy_used_model_lod_sets(source, saved_document);

    IdSet asset_ids;
    collect_snapshot_asset_ids(saved_document, asset_ids);
    // The switched-off copies have lost their actions, so assets used there are found only in the
    // unaltered forms.
    collect_snapshot_asset_ids(automation_sources, asset_ids);
    const Json& source_refs = member_or_null(source, "asset_refs");
    if (source_refs.is_object()) {
        Json& refs = saved_document["asset_refs"];
        for (const std::string& asset_id : asset_ids) {
            const Json* reference = find_member(source_refs, asset_id);
            if (reference == nullptr) continue;
            Json reduced = Json::object();
            // Other members of an asset reference are left behind, and one of these three that the
            // source lacks is omitted rather than set to null.
            for (const char* member : {"content_hash", "kind", "size"}) {
                if (const Json* value = find_member(*reference, member)) reduced[member] = *value;
            }
            refs[asset_id] = std::move(reduced);
        }
    }

    // Computed after automations are switched off, since emptying them can change which features
    // the document needs. The check that follows then sees the document in its final state.
    saved_document["feature_declarations"] = document_features(saved_document);
    if (auto ok = check_world_document(saved_document, rules); !ok) return std::unexpected(ok.error());

    Json external_scenes = Json::array();
    for (const std::string& id : external_scene_ids) {
        const Json& external = member_or_null(presets, id);
        // The name shown for an outside scene is its title, else its name, else the bare id.
        std::string name = id;
        if (auto title = as_text(member_or_null(external, "title"))) {
            name = *title;
        } else if (auto plain = as_text(member_or_null(external, "name"))) {
            name = *plain;
        }
        external_scenes.push_back(Json::object({{"id", id}, {"name", std::move(name)}}));
    }

    Json snapshot = Json::object();
    snapshot["automation_sources"] = std::move(automation_sources);
    snapshot["document"] = std::move(saved_document);  // no marker here: a new library entry
    snapshot["external_object_ids"] = Json(std::vector<std::string>(external_object_ids.begin(), external_object_ids.end()));
    snapshot["external_scenes"] = std::move(external_scenes);
    snapshot["scene_id"] = scene;
    snapshot["schema_version"] = std::string(kSavedSceneSchemaVersion);
    snapshot["warnings"] = std::move(warnings);
    return snapshot;
}

}  // namespace corvalen::domain
