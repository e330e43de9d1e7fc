/*
 * Works out which scene a participant belongs to and whether an object stands free in a scene, and
 * checks role assignments and voice channel names. A participant's own scene_id goes before the
 * state's active scene. is_free_scene_object walks one object up through its parents, while
 * FreeSceneObjects does that walk for many objects and keeps the answers. Those answers are never
 * refreshed, so an instance fits only a state that does not change while it is in use.
 */
#include "corvalen/domain/participant_scene.h"

#include <cstdint>
#include <set>
#include <vector>

#include "corvalen/domain/lookup.h"
#include "corvalen/domain/objects.h"
#include "corvalen/protocol/utf8.h"
#include "unicode_text.h"

namespace corvalen::domain {
namespace {

// Covers the ASCII controls, tab and line feed among them, then DEL and the C1 controls up to
// 0x9F.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// `State` is the state or the view of the state before an operation.
template <typename State>
std::optional<std::string_view> scene_id_in(const State& state, const Json& participant) {
    // The presence of the member decides, not its content: a scene_id holding a number gives no
    // scene and does not fall back to the active one.
    if (const Json* own = find_member(participant, "scene_id")) return as_text(*own);
    return as_text(member_or_null(state, "active_scene_id"));
}

}  // namespace

std::optional<std::string_view> participant_scene_id(const Json& state, const Json& participant) {
    return scene_id_in(state, participant);
}

std::optional<std::string_view> participant_scene_id(const BeforeOperation& before, const Json& participant) {
    return scene_id_in(before, participant);
}

bool participants_share_scene(const Json& state, const Json& a, const Json& b) {
    return participant_scene_id(state, a) == participant_scene_id(state, b);
}

// Connection plays no part: a participant who has dropped out for the moment still counts in the
// scene, while a removed or banned one does not.
bool participant_active_in_scene(const Json& state, std::string_view scene_id, const Json& participant) {
    if (is_true(member_or_null(participant, "removed")) || is_true(member_or_null(participant, "banned"))) {
        return false;
    }
    const auto scene = participant_scene_id(state, participant);
    return scene && *scene == scene_id;
}

bool any_participant_in_scene(const Json& state, std::optional<std::string_view> scene_id) {
    // Without a scene to ask about the answer is yes, before the participants are looked at.
    if (!scene_id) return true;
    const Json& participants = member_or_null(state, "participants");
    if (!participants.is_object()) return false;
    for (const Json& participant : participants) {
        if (participant_active_in_scene(state, *scene_id, participant)) return true;
    }
    return false;
}

// An object is free when it and all its ancestors pass the same checks, so one stowed character or
// item further up is enough to refuse everything below it.
bool is_free_scene_object(const Json& state, std::string_view object_id,
                          std::optional<std::string_view> scene_id) {
    if (is_item_object(state, object_id)) return false;
    std::set<std::string, std::less<>> visited;
    std::string current(object_id);
    while (true) {
        // Meeting an id twice means that the parent links form a cycle, such as a under b under a.
        // Without this test the walk would not end.
        if (!visited.insert(current).second) return false;
        if (is_item_object(state, current)) return false;
        const auto object = resolve_object(state, current);
        if (!object) return false;
        const Json& character = member_or_null(
            member_or_null(member_or_null(*object, "components"), "character_entity"), "character_id");
        if (const auto character_id = as_text(character)) {
            // An object that stands for a character needs that character's record to exist and not
            // to be stowed.
            const Json& record = member_or_null(member_or_null(state, "characters"), *character_id);
            if (!record.is_object() || is_true(member_or_null(record, "stowed"))) return false;
        }
        // An object without a scene of its own passes and leaves the question to its parents. One
        // that names a scene must name the one asked for, so if no scene was asked for it is
        // refused.
        if (const auto own_scene = as_text(member_or_null(*object, "scene_id"))) {
            if (!scene_id || *scene_id != *own_scene) return false;
        }
        const auto parent = as_text(member_or_null(*object, "parent_id"));
        if (!parent) return true;
        current = std::string(*parent);
    }
}

FreeSceneObjects::FreeSceneObjects(const Json& state, std::optional<std::string_view> scene_id)
    : scene_(scene_id),
      item_objects_(ItemObjectIds::of(state)),
      spawned_(member_or_null(state, "runtime_spawned")),
      authored_(member_or_null(member_or_null(state, "document"), "objects")),
      overrides_(member_or_null(state, "runtime_objects")),
      characters_(member_or_null(state, "characters")) {
    // An id that is both authored and spawned is counted twice, which merely reserves more room.
    free_.reserve((authored_.is_object() ? authored_.size() : 0) + (spawned_.is_object() ? spawned_.size() : 0));
}

// An object met in an earlier walk, as the one asked about or as a parent, is answered without
// walking again.
bool FreeSceneObjects::contains(std::string_view object_id) {
    if (const auto it = free_.find(object_id); it != free_.end() && it->second != Free::Pending) {
        return it->second == Free::Yes;
    }
    return judge(object_id);
}

// The walk of is_free_scene_object: each level's members are read from its
// run-time override, else from its record, and every object's answer is
// kept for the objects below it.
bool FreeSceneObjects::judge(std::string_view object_id) {
    // The answers of the objects walked, set once the walk ends.
    std::vector<Free*> chain;
    std::string_view current = object_id;
    bool result = false;
    while (true) {
        // An ancestor judged earlier settles the rest: if b is known to be free and a below it
        // passed its own checks, a is free without reading b's parents again.
        if (const auto it = free_.find(current); it != free_.end()) {
            // A pending object is met again: the parent links form a cycle.
            result = it->second == Free::Yes;
            break;
        }
        // Entered as pending before the checks, so that a cycle is noticed and each early exit
        // below still leaves the object in the chain to be answered.
        chain.push_back(&free_.emplace(std::string(current), Free::Pending).first->second);
        if (item_objects_.contains(current)) break;
        // A spawned object hides an authored one with the same id.
        const Json* base = find_member(spawned_, current);
        if (base == nullptr) base = find_member(authored_, current);
        if (base == nullptr) break;
        const Json* override_entry = find_member(overrides_, current);
        if (override_entry != nullptr && !override_entry->is_object()) override_entry = nullptr;
        if (override_entry != nullptr && !base->is_object()) break;
        // An override replaces a member as a whole and is not merged into it: if it has
        // components, the character is looked for there and the record's own components are not
        // read.
        const auto field = [&](std::string_view key) -> const Json& {
            if (override_entry != nullptr) {
                if (const Json* value = find_member(*override_entry, key)) return *value;
            }
            return member_or_null(*base, key);
        };
        if (is_true(field("deleted"))) break;
        if (const auto character_id =
                as_text(member_or_null(member_or_null(field("components"), "character_entity"), "character_id"))) {
            const Json& record = member_or_null(characters_, *character_id);
            if (!record.is_object() || is_true(member_or_null(record, "stowed"))) break;
        }
        if (const auto own_scene = as_text(field("scene_id"))) {
            if (!scene_ || *scene_ != *own_scene) break;
        }
        const auto parent = as_text(field("parent_id"));
        if (!parent) {
            result = true;
            break;
        }
        // A view into the state, which outlives this walk.
        current = *parent;
    }
    // One answer fits the whole chain. The objects below the last one passed their own checks and
    // depended on what lies above, so they share its result; in a cycle all of them get No.
    for (Free* answer : chain) *answer = result ? Free::Yes : Free::No;
    return result;
}

// Ownership is checked before the text, so an actor who is not the owner gets FORBIDDEN even for
// an invalid role.
std::expected<RoleAssignment, DomainError> check_role_assignment(const RoleUpdateContext& context,
                                                                 const Json& role) {
    if (!context.actor_is_owner) {
        return std::unexpected(domain_error("FORBIDDEN", "セッションの所有者だけが役割を管理できます"));
    }
    const auto text = as_text(role);
    // None doubles as the mark for unrecognised text, so it can never be assigned.
    RoleCode code = RoleCode::None;
    if (text == std::optional<std::string_view>("gm")) code = RoleCode::Gm;
    if (text == std::optional<std::string_view>("pl")) code = RoleCode::Pl;
    if (text == std::optional<std::string_view>("spectator")) code = RoleCode::Spectator;
    if (code == RoleCode::None) return std::unexpected(domain_error("invalid_role", "不正な役割です"));
    return RoleAssignment{std::string(context.target_id), code, code != context.current_role};
}

// Trims white space at both ends and keeps it inside. For two spaces, "a b" and one space there
// are six scalars; first stops at 2 and last at 5, which leaves "a b".
std::optional<std::string> normalise_channel_name(std::string_view text) {
    struct Scalar {
        std::size_t begin;
        std::size_t end;
        char32_t code;
    };
    std::vector<Scalar> scalars;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t length = utf8_sequence_length(text, pos);
        // A length of 0 marks bytes that are not well-formed UTF-8, and the whole name is refused.
        if (length == 0) return std::nullopt;
        const char32_t code = detail::decode_scalar(text, pos, length);
        // Tested before trimming, so a tab at the end of a name refuses it instead of being cut
        // off.
        if (is_control(code)) return std::nullopt;
        scalars.push_back({pos, pos + length, code});
        pos += length;
    }
    std::size_t first = 0;
    std::size_t last = scalars.size();
    while (first < last && detail::is_white_space(scalars[first].code)) ++first;
    while (last > first && detail::is_white_space(scalars[last - 1].code)) --last;
    // The limit counts scalars and not bytes, after trimming: "あいう" takes nine bytes but counts as
    // three. A name of white space alone is refused.
    if (first == last || last - first > kMaxVoiceChannelNameChars) return std::nullopt;
    return std::string(text.substr(scalars[first].begin, scalars[last - 1].end - scalars[first].begin));
}

}  // namespace corvalen::domain
