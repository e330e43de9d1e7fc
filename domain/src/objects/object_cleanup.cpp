#include "corvalen/domain/object_cleanup.h"

#include <map>
#include <set>
#include <string>
#include <vector>

#include "corvalen/domain/document_index.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/objects.h"
#include "session/lent_members.h"

namespace corvalen::domain {
namespace {

bool holds_text(const Json& list, std::string_view text) {
    if (!list.is_array()) return false;
    for (const Json& element : list) {
        const auto value = as_text(element);
        if (value && *value == text) return true;
    }
    return false;
}

// An audience that lets everybody see: present and not null means an object
// whose `scope` is the text "all".
bool visible_to_all(const Json& audience) {
    if (audience.is_null()) return true;
    const auto scope = as_text(member_or_null(audience, "scope"));
    return audience.is_object() && scope && *scope == "all";
}

Json zero_vector() { return Json::array({0u, 0u, 0u}); }

// Whether a live object (authored or spawned, not deleted) has `id` for
// its parent, the run-time entry's parent before the record's: a walk over
// the parent texts that builds nothing.
bool has_live_children(const Json& state, std::string_view id) {
    const Json& overrides = member_or_null(state, "runtime_objects");
    const Json& authored = member_or_null(member_or_null(state, "document"), "objects");
    const Json& spawned = member_or_null(state, "runtime_spawned");
    const auto names_id = [&](const Json& parent) {
        const auto text = as_text(parent);
        return text && *text == id;
    };
    if (overrides.is_object()) {
        for (const auto& [key, entry] : overrides.items()) {
            if (!entry.is_object() || is_true(member_or_null(entry, "deleted"))) continue;
            const Json* parent = find_member(entry, "parent_id");
            if (parent == nullptr || !names_id(*parent)) continue;
            if (find_member(authored, key) != nullptr || find_member(spawned, key) != nullptr) return true;
        }
    }
    // Re-parented by the session (seen above) or deleted.
    const auto still_below = [&](std::string_view key) {
        const Json& entry = member_or_null(overrides, key);
        return !entry.is_object() ||
               (find_member(entry, "parent_id") == nullptr && !is_true(member_or_null(entry, "deleted")));
    };
    const auto any_record_names_id = [&](const Json& records) {
        if (!records.is_object()) return false;
        for (const auto& [key, record] : records.items()) {
            if (names_id(member_or_null(record, "parent_id")) && still_below(key)) return true;
        }
        return false;
    };
    if (any_record_names_id(spawned)) return true;
    // The host's index knows the records' children without the walk.
    if (DocumentIndex* index = active_document_index()) {
        for (const std::string& key : index->children_of(state, id)) {
            if (still_below(key)) return true;
        }
        return false;
    }
    return any_record_names_id(authored);
}

// The objects of document_with_spawned_objects that can make the effective
// soundproof set differ from the document's (`base`): the spawned ones, those
// whose run-time entry replaces their components or parent or deletes
// them, and the base set itself, with every effective ancestor of these,
// each as document_with_spawned_objects has it. The soundproof set of the
// effective document is that of a document of these objects alone: every
// seed of it and every object its climbs pass through is among them.
Json effective_soundproof_candidates(const Json& state, const IdSet& base) {
    std::vector<std::string> pending(base.begin(), base.end());
    if (const Json& spawned = member_or_null(state, "runtime_spawned"); spawned.is_object()) {
        for (const auto& [id, record] : spawned.items()) pending.push_back(id);
    }
    const Json& authored = member_or_null(member_or_null(state, "document"), "objects");
    if (const Json& overrides = member_or_null(state, "runtime_objects"); overrides.is_object()) {
        for (const auto& [id, entry] : overrides.items()) {
            const Json* record = find_member(authored, id);
            if (!entry.is_object() || (record != nullptr && !record->is_object()) ||
                find_member(entry, "components") != nullptr || find_member(entry, "parent_id") != nullptr ||
                find_member(entry, "deleted") != nullptr) {
                pending.push_back(id);
            }
        }
    }
    Json objects = Json::object();
    while (!pending.empty()) {
        const std::string id = std::move(pending.back());
        pending.pop_back();
        if (objects.contains(id)) continue;
        auto record = resolve_object(state, id);
        if (!record) continue;
        if (const auto parent = as_text(member_or_null(*record, "parent_id")); parent && !objects.contains(*parent)) {
            pending.emplace_back(*parent);
        }
        objects[id] = std::move(*record);
    }
    return objects;
}

}  // namespace

void release_object_leases_and_animations(Json& state, std::string_view id) {
    if (Json* leases = find_member(state, "leases"); leases && leases->is_object()) {
        for (auto it = leases->begin(); it != leases->end();) {
            if (holds_text(member_or_null(it.value(), "object_ids"), id)) {
                it = leases->erase(it);
            } else {
                ++it;
            }
        }
    }
    if (Json* animations = find_member(state, "animations"); animations && animations->is_object()) {
        for (auto it = animations->begin(); it != animations->end();) {
            const auto target = as_text(member_or_null(it.value(), "target_object_id"));
            if (target && *target == id) {
                it = animations->erase(it);
            } else {
                ++it;
            }
        }
    }
}

void clear_item_drop_state(Json& state, std::string_view id) {
    if (!state.is_object()) return;
    const Json& overrides = member_or_null(state, "runtime_objects");
    if (!overrides.is_null() && !overrides.is_object()) return;
    const Json& authored = member_or_null(member_or_null(state, "document"), "objects");
    const Json& spawned = member_or_null(state, "runtime_spawned");

    const auto deleted = [&](std::string_view key) {
        const Json& entry = member_or_null(overrides, key);
        return entry.is_object() && is_true(member_or_null(entry, "deleted"));
    };
    const bool known = (find_member(authored, id) != nullptr || find_member(spawned, id) != nullptr) && !deleted(id);
    if (!known) return;

    // The children of every object, worked out only when the object has
    // some: a grabbed object seldom does, and on a large world the map costs
    // more than the rest of the grab.
    std::map<std::string, std::vector<std::string>, std::less<>> children;
    if (has_live_children(state, id)) {
        auto collect = [&](const Json& objects) {
            if (!objects.is_object()) return;
            for (const auto& [key, record] : objects.items()) {
                const Json& entry = member_or_null(overrides, key);
                if (entry.is_object() && is_true(member_or_null(entry, "deleted"))) continue;
                const Json* parent = find_member(entry, "parent_id");
                if (parent == nullptr) parent = &member_or_null(record, "parent_id");
                if (const auto parent_id = as_text(*parent)) children[std::string(*parent_id)].push_back(key);
            }
        };
        collect(authored);
        collect(spawned);
    }

    std::set<std::string, std::less<>> visited;
    std::vector<std::string> pending{std::string(id)};
    std::vector<std::string> reset;
    while (!pending.empty()) {
        std::string current = std::move(pending.back());
        pending.pop_back();
        if (!visited.insert(current).second) continue;
        // An item's own drop state belongs to the item rules.
        if (is_item_object(state, current)) continue;
        if (auto found = children.find(current); found != children.end()) {
            pending.insert(pending.end(), found->second.begin(), found->second.end());
        }
        reset.push_back(std::move(current));
    }

    // Entry by entry, so that what cached the other bodies' entries
    // compares only these again.
    for (const std::string& object_id : reset) {
        const Json& existing = member_or_null(member_or_null(state, "runtime_objects"), object_id);
        if (!existing.is_null() && !existing.is_object()) continue;
        Json& entry = session_detail::writable_runtime_object(state, object_id);
        entry.erase("item_dropping");
        entry.erase("item_drop_origin");
        entry["velocity"] = zero_vector();
        entry["angular_velocity"] = zero_vector();
        entry["sleeping"] = false;
    }
}

std::expected<void, DomainError> check_soundproof_audience(const Json& state,
                                                           const DocumentRules& rules) {
    Json effective;
    IdSet soundproof;
    if (DocumentIndex* index = active_document_index()) {
        // The document's set from the host's index, the effective one from
        // the few objects that can change it.
        soundproof = index->soundproof_objects(state, rules);
        const Json& document = member_or_null(state, "document");
        effective = Json::object({{"objects", effective_soundproof_candidates(state, soundproof)}});
        if (const Json* presets = find_member(document, "scene_presets")) effective["scene_presets"] = *presets;
    } else {
        effective = document_with_spawned_objects(state);
        soundproof = rules.collect_soundproof_objects(member_or_null(state, "document"));
    }
    soundproof.merge(rules.collect_soundproof_objects(effective));
    const Json& acl = member_or_null(state, "resource_acl");
    const Json& objects = member_or_null(effective, "objects");
    for (const std::string& id : soundproof) {
        const Json& access = member_or_null(acl, resource_key("object", id));
        const Json& audience = member_or_null(
            member_or_null(member_or_null(member_or_null(objects, id), "components"), "visibility"),
            "audience");
        if (!visible_to_all(access) || !visible_to_all(audience)) {
            return std::unexpected(
                domain_error("FORBIDDEN", "遮音空間と親の公開範囲は全員にしてください"));
        }
    }
    return {};
}

bool keep_cue_for_effect_run(std::string_view effect_id, std::optional<std::string_view> run_id,
                             const Json& cue) {
    const auto cue_effect = as_text(member_or_null(member_or_null(cue, "effect"), "id"));
    if (!cue_effect || *cue_effect != effect_id) return true;
    const auto cue_run = as_text(member_or_null(cue, "run_id"));
    if (!cue_run) return !run_id.has_value();
    return run_id.has_value() && *run_id == *cue_run;
}

}  // namespace corvalen::domain
