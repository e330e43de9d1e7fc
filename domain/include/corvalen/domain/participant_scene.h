#pragma once
// Which scene a participant is in, and which objects are free objects of a
// scene (ones a participant there may grab, edit, lease or spawn on). Pure
// reads over the session state; malformed input answers false or none.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "corvalen/domain/before_operation.h"
#include "corvalen/domain/error.h"
#include "corvalen/domain/item_recovery.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// The participant's own `scene_id` when the record has that key (a null
// one means no scene: it does not fall back), else the session's
// `active_scene_id`; none unless the value is a text. Points into the
// arguments.
std::optional<std::string_view> participant_scene_id(const Json& state, const Json& participant);
// The same in the state before an operation.
std::optional<std::string_view> participant_scene_id(const BeforeOperation& before, const Json& participant);

// Both in no scene, or both in the same scene.
bool participants_share_scene(const Json& state, const Json& a, const Json& b);

// The entry is neither removed nor banned and its scene is `scene_id`; a
// participant without scene never matches.
bool participant_active_in_scene(const Json& state, std::string_view scene_id, const Json& participant);

// True for no scene; otherwise whether some active participant, connected
// or not, is in the scene.
bool any_participant_in_scene(const Json& state, std::optional<std::string_view> scene_id);

// Walking up from `object_id` by the current `parent_id` chain, every
// object exists and is not deleted, none belongs to an item, none is the
// body of a missing or stowed character, and every text `scene_id` on the
// way equals `scene_id` (none given: no object may carry one). A cycle is
// never free.
bool is_free_scene_object(const Json& state, std::string_view object_id,
                          std::optional<std::string_view> scene_id);

// is_free_scene_object for every object of one scene, each object judged
// once and no object copied: a walk over all the objects of a large world
// asks about each ancestor again and again. Holds views into `state`, which
// must outlive it unchanged.
class FreeSceneObjects {
public:
    FreeSceneObjects(const Json& state, std::optional<std::string_view> scene_id);
    bool contains(std::string_view object_id);
    const ItemObjectIds& item_objects() const { return item_objects_; }

private:
    enum class Free : unsigned char { Pending, Yes, No };
    bool judge(std::string_view object_id);

    // Looked up by a view, without building a key.
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
    };

    std::optional<std::string_view> scene_;
    ItemObjectIds item_objects_;
    // The state's sections the walk reads at every level.
    const Json& spawned_;
    const Json& authored_;
    const Json& overrides_;
    const Json& characters_;
    std::unordered_map<std::string, Free, TextHash, std::equal_to<>> free_;
};

// Role codes a member update may set.
enum class RoleCode { Gm, Pl, Spectator, None };

struct RoleAssignment {
    std::string participant_id;
    RoleCode role = RoleCode::None;
    bool changed = false;
};

struct RoleUpdateContext {
    std::string_view target_id;
    RoleCode current_role = RoleCode::None;
    bool actor_is_owner = false;
};

// FORBIDDEN "セッションの所有者だけが役割を管理できます" for anyone but the
// session owner, whatever the value; then "gm", "pl" or "spectator", else
// "invalid_role" "不正な役割です".
std::expected<RoleAssignment, DomainError> check_role_assignment(const RoleUpdateContext& context,
                                                                 const Json& role);

// Longest voice channel name, in Unicode scalar values, after trimming.
inline constexpr std::size_t kMaxVoiceChannelNameChars = 80;

// A voice channel name without Unicode white space at either end; none when
// the untrimmed text holds a control character (below U+0020, or U+007F to
// U+009F) or is not UTF-8, or the trimmed text is empty or longer than
// kMaxVoiceChannelNameChars.
std::optional<std::string> normalise_channel_name(std::string_view text);

}  // namespace corvalen::domain
