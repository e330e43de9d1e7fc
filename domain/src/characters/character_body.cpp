// Releasing a character's body. Every update of a stowed character does
// it, so the objects are found by one walk over the session's objects in
// place: copying the document for each update would cost far more than the
// update itself on a large world.

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <string>
#include <iterator>
#include <vector>

#include "corvalen/domain/characters/character_commands.h"
#include "corvalen/domain/document_rules.h"
#include "corvalen/domain/lookup.h"

namespace corvalen::domain {
namespace {

// One object as the session sees it: its spawned record, else its authored
// one, with the members of its run-time overrides laid over it. Members are
// read on demand, so the walk pays only for what it asks.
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

// Visits every record of the document and of `runtime_spawned` (a spawned
// record replacing the authored one of the same id) in key order, walking
// the three sorted maps side by side. Whether the record is an object of
// the session (ObjectView::exists) is the visitor's to ask.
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
        const int order = s == spawned->end() ? -1 : a == authored->end() ? 1 : a->first.compare(s->first);
        if (order < 0) {
            key = &a->first;
            base = &a->second;
            ++a;
        } else {
            key = &s->first;
            base = &s->second;
            if (order == 0) ++a;
            ++s;
        }
        const Json* overrides = nullptr;
        while (r != runtime->end()) {
            const int lag = r->first.compare(*key);
            if (lag > 0) break;
            if (lag == 0 && r->second.is_object()) overrides = &r->second;
            ++r;
            if (lag == 0) break;
        }
        visit(*key, ObjectView{base, overrides});
    }
}

// The view of one object by id, as the walk would give it.
ObjectView session_object_view(const Json& state, std::string_view id) {
    const Json* base = find_member(member_or_null(state, "runtime_spawned"), id);
    if (base == nullptr) base = find_member(member_or_null(member_or_null(state, "document"), "objects"), id);
    const Json* overrides = find_member(member_or_null(state, "runtime_objects"), id);
    return ObjectView{base, overrides != nullptr && overrides->is_object() ? overrides : nullptr};
}

// At least the number of session objects: every object may link to a
// parent.
std::size_t session_object_count(const Json& state) {
    const Json& objects = member_or_null(member_or_null(state, "document"), "objects");
    const Json& spawned = member_or_null(state, "runtime_spawned");
    return (objects.is_object() ? objects.size() : 0) + (spawned.is_object() ? spawned.size() : 0);
}

// A cheap first test of whether an id may be in the body: a bit picked by
// the id's length and last eight bytes (where generated ids differ), so
// that testing every parent link against the body costs a bit test rather
// than a string comparison. A set bit still needs the real lookup.
using IdTag = std::uint16_t;
constexpr std::size_t kTagBits = 4096;

IdTag id_tag(std::string_view id) {
    std::uint64_t tail = 0;
    const std::size_t count = std::min<std::size_t>(id.size(), sizeof tail);
    std::memcpy(&tail, id.data() + id.size() - count, count);
    const std::uint64_t mixed = (tail ^ id.size()) * 0x9E3779B97F4A7C15ULL;
    return static_cast<IdTag>(mixed >> 52);  // 12 bits: 0 .. kTagBits - 1
}

// The objects whose `character_entity` names the character, and all their
// descendants by `parent_id`. Whether a record is deleted is asked only of
// those that would join the body: it is rare, and asking it of every
// object would cost as much as the search itself.
IdSet character_body_object_ids(const Json& state, std::string_view character_id) {
    // Kept small: there is one for nearly every object.
    struct Link {
        IdTag parent_tag;
        const std::string* child;
        const std::string* parent;
    };
    // Reused from search to search (and emptied after each), so that the
    // search on a large world allocates no list of its size every time.
    thread_local std::vector<Link> links;
    links.clear();
    links.reserve(session_object_count(state));
    IdSet body;
    for_each_session_object(state, [&](const std::string& key, const ObjectView& object) {
        const Json& entity = member_or_null(object.member("components"), "character_entity");
        if (as_text(member_or_null(entity, "character_id")) == character_id && object.exists()) body.insert(key);
        if (const Json& parent = object.member("parent_id"); parent.is_string()) {
            const std::string& text = parent.get_ref<const std::string&>();
            links.push_back({id_tag(text), &key, &text});
        }
    });
    std::bitset<kTagBits> body_tags;
    for (const std::string& id : body) body_tags.set(id_tag(id));
    // Pass over the parent links until no object is added; each pass takes
    // one more level of descendants and each id enters once, so this ends
    // on cycles.
    for (bool added = !body.empty(); added;) {
        added = false;
        for (const Link& link : links) {
            if (!body_tags.test(link.parent_tag) || !body.contains(*link.parent) || body.contains(*link.child) ||
                !session_object_view(state, *link.child).exists()) {
                continue;
            }
            body.emplace(*link.child);
            body_tags.set(id_tag(*link.child));
            added = true;
        }
    }
    links.clear();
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
