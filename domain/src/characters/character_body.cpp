// Releasing a character's body. Every update of a stowed character does
// it, so the objects are found by one walk over the session's objects in
// place: copying the document for each update would cost far more than the
// update itself on a large world.

#include <string>
#include <utility>
#include <vector>

#include "corvalen/domain/characters/character_commands.h"
#include "corvalen/domain/document_rules.h"
#include "corvalen/domain/lookup.h"

namespace corvalen::domain {
namespace {

// One object as the session sees it: its spawned record, else its authored
// one, with the members of its run-time overrides laid over it.
struct ObjectView {
    const Json* base = nullptr;
    const Json* overrides = nullptr;

    const Json& member(std::string_view key) const {
        if (overrides != nullptr) {
            if (const Json* value = find_member(*overrides, key)) return *value;
        }
        return member_or_null(*base, key);
    }
    // Deleted objects, and overrides laid on a record that is no object,
    // are no objects of the session.
    bool exists() const {
        if (overrides != nullptr && !base->is_object()) return false;
        return !is_true(member("deleted"));
    }
};

const Json::object_t* object_map(const Json& value) {
    return value.is_object() ? &value.get_ref<const Json::object_t&>() : nullptr;
}

// Visits every object of the document and of `runtime_spawned` (a spawned
// record replacing the authored one of the same id) in key order, walking
// the three sorted maps side by side.
template <typename Visit>
void for_each_session_object(const Json& state, Visit&& visit) {
    static const Json::object_t kEmpty;
    const Json& document = member_or_null(state, "document");
    if (!document.is_object()) return;
    const Json& objects_value = member_or_null(document, "objects");
    const Json::object_t* spawned = object_map(member_or_null(state, "runtime_spawned"));
    const Json::object_t* authored = object_map(objects_value);
    if (authored == nullptr && !objects_value.is_null()) return;
    if (authored == nullptr) authored = &kEmpty;
    if (spawned == nullptr) spawned = &kEmpty;
    const Json::object_t* runtime = object_map(member_or_null(state, "runtime_objects"));
    if (runtime == nullptr) runtime = &kEmpty;

    auto a = authored->begin();
    auto s = spawned->begin();
    auto r = runtime->begin();
    while (a != authored->end() || s != spawned->end()) {
        const std::string* key = nullptr;
        const Json* base = nullptr;
        if (s == spawned->end() || (a != authored->end() && a->first < s->first)) {
            key = &a->first;
            base = &a->second;
            ++a;
        } else {
            key = &s->first;
            base = &s->second;
            if (a != authored->end() && a->first == s->first) ++a;
            ++s;
        }
        while (r != runtime->end() && r->first < *key) ++r;
        const Json* overrides = r != runtime->end() && r->first == *key && r->second.is_object() ? &r->second : nullptr;
        const ObjectView view{base, overrides};
        if (view.exists()) visit(*key, view);
    }
}

// The objects whose `character_entity` names the character, and all their
// descendants by `parent_id`.
IdSet character_body_object_ids(const Json& state, std::string_view character_id) {
    IdSet body;
    std::vector<std::pair<std::string_view, std::string_view>> parents;
    for_each_session_object(state, [&](const std::string& key, const ObjectView& object) {
        const Json& entity = member_or_null(object.member("components"), "character_entity");
        if (as_text(member_or_null(entity, "character_id")) == character_id) body.insert(key);
        if (const auto parent = as_text(object.member("parent_id"))) parents.emplace_back(key, *parent);
    });
    // Pass over the parent links until no object is added; each pass takes
    // one more level of descendants and each id enters once, so this ends
    // on cycles.
    for (bool added = !body.empty(); added;) {
        added = false;
        for (const auto& [child, parent] : parents) {
            if (body.contains(parent) && body.emplace(child).second) added = true;
        }
    }
    return body;
}

bool lease_holds_any_object(const Json& lease, const IdSet& ids) {
    const Json& object_ids = member_or_null(lease, "object_ids");
    if (!object_ids.is_array()) return false;
    for (const Json& id : object_ids) {
        if (const auto text = as_text(id); text && ids.contains(*text)) return true;
    }
    return false;
}

}  // namespace

void release_character_body(Json& state, std::string_view character_id) {
    const IdSet body = character_body_object_ids(state, character_id);
    if (body.empty()) return;
    if (Json* leases = find_member(state, "leases"); leases != nullptr && leases->is_object()) {
        for (auto it = leases->begin(); it != leases->end();) {
            it = lease_holds_any_object(*it, body) ? leases->erase(it) : std::next(it);
        }
    }
    Json* runtime = find_member(state, "runtime_objects");
    if (runtime == nullptr || !runtime->is_object()) return;
    for (const std::string& id : body) {
        Json* record = find_member(*runtime, id);
        if (record == nullptr || !record->is_object()) continue;
        record->erase("holder");
        (*record)["velocity"] = Json::array({0, 0, 0});
        (*record)["angular_velocity"] = Json::array({0, 0, 0});
    }
}

}  // namespace corvalen::domain
