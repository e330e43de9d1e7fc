// Releasing a character's body. Every update of a stowed character does
// it, so it costs what the release can change rather than the size of the
// world: the release drops leases holding a body object and clears the
// run-time records of body objects, so only the objects those leases and
// records name are looked at, each by climbing its parent links until the
// chain meets the character's entity, an object outside the session or a
// loop. Nothing is copied and no list of the world's objects is built.

#include <array>
#include <cstddef>
#include <memory_resource>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "corvalen/domain/characters/character_commands.h"
#include "corvalen/domain/lookup.h"

namespace corvalen::domain {
namespace {

const Json::object_t* object_map(const Json& value) {
    return value.is_object() ? &value.get_ref<const Json::object_t&>() : nullptr;
}

// The members of an object that decide whether it is in a body, each null
// when absent: read in one pass over its first members, which costs less
// than three lookups.
struct BodyMembers {
    const Json* components = nullptr;
    const Json* deleted = nullptr;
    const Json* parent_id = nullptr;

    // Members of `record` replace those read before, as run-time
    // overrides replace the record's own.
    void read(const Json& record) {
        visit_members_through(record, "parent_id", [&](std::string_view key, const Json& member) {
            if (key == "components") components = &member;
            else if (key == "deleted") deleted = &member;
            else if (key == "parent_id") parent_id = &member;
        });
    }
};

// The body of a character: the objects whose `character_entity` names it
// and every object below one of them by `parent_id`, deleted objects
// neither in it nor carrying their children into it. An object is as the
// session sees it: its spawned record, else its authored one, with the
// members of its run-time overrides laid over it; deleted objects, and
// overrides laid on a record that is no object, are no objects of the
// session. An object is in the body exactly when climbing from it through
// existing objects reaches one that names the character.
//
// A session whose document is no object, or whose document objects are of
// another kind, has no objects at all: not even its spawned ones count.
class CharacterBody {
public:
    CharacterBody(const Json& state, std::string_view character_id, std::pmr::memory_resource* memory)
        : character_id_(character_id), ids_(memory), path_(memory) {
        const Json& document = member_or_null(state, "document");
        if (!document.is_object()) return;
        const Json& objects = member_or_null(document, "objects");
        if (!objects.is_null() && !objects.is_object()) return;
        has_objects_ = true;
        authored_ = object_map(objects);
        const Json::object_t* spawned = object_map(member_or_null(state, "runtime_spawned"));
        const Json::object_t* runtime = object_map(member_or_null(state, "runtime_objects"));
        ids_.reserve(2 * ((spawned == nullptr ? 0 : spawned->size()) + (runtime == nullptr ? 0 : runtime->size())));
        if (spawned != nullptr) {
            for (const auto& [id, record] : *spawned) ids_[id].spawned = &record;
        }
        if (runtime != nullptr) {
            for (const auto& [id, record] : *runtime) {
                if (record.is_object()) ids_[id].overrides = &record;
            }
        }
    }

    bool has_objects() const { return has_objects_; }

    // `id` must outlive the body: the answer is kept under it.
    bool contains(std::string_view id) {
        path_.clear();
        bool in = false;
        for (std::string_view at = id;;) {
            Id& entry = ids_[at];
            // An object met again on this climb closes a loop that names
            // no body on the way: everything climbed is outside.
            if (entry.membership != Membership::Unknown) {
                in = entry.membership == Membership::In;
                break;
            }
            entry.membership = Membership::Climbing;
            path_.push_back(&entry.membership);
            const Json* base = entry.spawned != nullptr ? entry.spawned : authored_record(at);
            if (base == nullptr) break;
            if (entry.overrides != nullptr && !base->is_object()) break;
            BodyMembers members;
            members.read(*base);
            if (entry.overrides != nullptr) members.read(*entry.overrides);
            if (members.deleted != nullptr && is_true(*members.deleted)) break;
            if (members.components != nullptr) {
                const Json& entity = member_or_null(*members.components, "character_entity");
                if (as_text(member_or_null(entity, "character_id")) == character_id_) {
                    in = true;
                    break;
                }
            }
            if (members.parent_id == nullptr || !members.parent_id->is_string()) break;
            at = members.parent_id->get_ref<const std::string&>();
        }
        for (Membership* climbed : path_) *climbed = in ? Membership::In : Membership::Out;
        return in;
    }

private:
    enum class Membership : unsigned char { Unknown, Climbing, In, Out };

    // What is known of one id: its records in the layers of one hash probe
    // (the document's objects, which may be many more than the release
    // looks at, are looked up in their own tree), and what climbing from
    // it found, so that no chain is climbed twice.
    struct Id {
        const Json* spawned = nullptr;
        const Json* overrides = nullptr;
        Membership membership = Membership::Unknown;
    };

    const Json* authored_record(std::string_view id) const {
        if (authored_ == nullptr) return nullptr;
        const auto found = authored_->find(id);
        return found == authored_->end() ? nullptr : &found->second;
    }

    std::string_view character_id_;
    bool has_objects_ = false;
    const Json::object_t* authored_ = nullptr;
    std::pmr::unordered_map<std::string_view, Id> ids_;
    std::pmr::vector<Membership*> path_;
};

bool lease_holds_body_object(const Json& lease, CharacterBody& body) {
    const Json& object_ids = member_or_null(lease, "object_ids");
    if (!object_ids.is_array()) return false;
    for (const Json& id : object_ids) {
        if (const auto text = as_text(id); text && body.contains(*text)) return true;
    }
    return false;
}

}  // namespace

void release_character_body(Json& state, std::string_view character_id) {
    Json* leases = find_member(state, "leases");
    if (leases != nullptr && !leases->is_object()) leases = nullptr;
    Json* runtime = find_member(state, "runtime_objects");
    if (runtime != nullptr && !runtime->is_object()) runtime = nullptr;
    if ((leases == nullptr || leases->empty()) && (runtime == nullptr || runtime->empty())) return;

    // What the climbs find lives in one buffer of the stack for the usual
    // session, so that the release allocates next to nothing per object.
    std::array<std::byte, 64 * 1024> buffer;
    std::pmr::monotonic_buffer_resource memory(buffer.data(), buffer.size());
    CharacterBody body(state, character_id, &memory);
    if (!body.has_objects()) return;

    // The body keeps its answers under the leases' own ids, so the leases
    // are dropped only when every question has been asked; the climbs read
    // only `components`, `deleted` and `parent_id`, so clearing run-time
    // records on the way changes no later answer.
    std::pmr::vector<Json::object_t::iterator> dropped(&memory);
    if (leases != nullptr) {
        Json::object_t& map = leases->get_ref<Json::object_t&>();
        for (auto it = map.begin(); it != map.end(); ++it) {
            if (lease_holds_body_object(it->second, body)) dropped.push_back(it);
        }
    }
    if (runtime != nullptr) {
        for (auto& [id, record] : runtime->get_ref<Json::object_t&>()) {
            if (!record.is_object() || !body.contains(id)) continue;
            record.erase("holder");
            record["velocity"] = Json::array({0, 0, 0});
            record["angular_velocity"] = Json::array({0, 0, 0});
        }
    }
    if (leases != nullptr) {
        for (const auto& it : dropped) leases->get_ref<Json::object_t&>().erase(it);
    }
}

}  // namespace corvalen::domain
