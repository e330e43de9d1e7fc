/*
 * Answers the questions that come before an item operation: who is acting, who owns a record, who
 * may see it, and what kind of object is involved. The functions read JSON and return small
 * structs, enums or bools, leaving the decision to their callers. A missing or empty participant
 * id becomes an error where the result can carry one, and plain invisibility in the visibility
 * test.
 */
#include "corvalen/domain/item_rules.h"

#include <array>

#include "corvalen/domain/lookup.h"
#include "corvalen/domain/participant_roles.h"
#include "corvalen/domain/participant_scene.h"
#include "corvalen/domain/resource_visibility.h"

namespace corvalen::domain {
namespace {

// Indexed by the numeric value of ItemRefusal in item_refusal, so the texts must stand in the
// order of the enumerators. A new enumerator needs its text at the same position, or later
// refusals show the wrong message.
constexpr std::array<const char*, 12> kRefusalMessages = {
    "観戦者は状態変更できません",
    "移動が完了してからアイテムを操作してください",
    "収納中のアイテムです。先に取り出してください",
    "このオブジェクトは収納できません",
    "開始地点やキャラクターはアイテムとして収納できません",
    "このオブジェクトを収納する権限がありません",
    "アイテムの近くで操作してください（3m以内）",
    "他の参加者がこのオブジェクトを操作しています",
    "自分のアイテムだけを取り出せます",
    "アイテムの収納状態が不正です",
    "このアイテムを取り出す権限がありません",
    "GM権限が必要です",
};

DomainError invalid_participant_id() {
    return domain_error("invalid_item_state", "アイテムの参加者IDが不正です");
}

// Treats an empty string like a missing one, so "" never passes as an owner, actor or holder id.
std::optional<std::string_view> item_text(const Json& value) {
    const auto text = as_text(value);
    if (!text || text->empty()) return std::nullopt;
    return text;
}

// A key holding null counts as absent, while an empty object or false counts as present.
bool present_not_null(const Json& object, std::string_view key) {
    const Json* member = find_member(object, key);
    return member != nullptr && !member->is_null();
}

}  // namespace

std::expected<ItemActor, DomainError> read_item_actor(const Json& participant) {
    ItemActor actor;
    actor.role = role_code(participant);
    // Only an object counts as a pending teleport; null or a missing key means none.
    actor.pending_teleport = member_or_null(participant, "pending_teleport").is_object();
    const auto id = item_text(member_or_null(participant, "id"));
    if (!id) return std::unexpected(invalid_participant_id());
    actor.id = std::string(*id);
    return actor;
}

// Has three outcomes: no record gives an empty optional, a record without a usable owner gives an
// error, and otherwise the id is returned. Callers must test both layers, as retrieve does.
std::expected<std::optional<std::string>, DomainError> item_owner_id(const Json& record) {
    if (!record.is_object()) return std::optional<std::string>();
    const auto owner = item_text(member_or_null(record, "owner_participant_id"));
    if (!owner) return std::unexpected(invalid_participant_id());
    return std::optional<std::string>(std::string(*owner));
}

// The first match wins, so a participant both banned and removed is reported as Banned.
ItemActorStatus item_actor_status(const Json& participant) {
    if (participant.is_null()) return ItemActorStatus::NoRecord;
    if (is_true(member_or_null(participant, "banned"))) return ItemActorStatus::Banned;
    if (is_true(member_or_null(participant, "removed"))) return ItemActorStatus::Removed;
    if (as_text(member_or_null(participant, "role")) == std::optional<std::string_view>("spectator")) {
        return ItemActorStatus::Spectator;
    }
    return ItemActorStatus::MayKeepItems;
}

bool item_owner_gone(const Json& participant) {
    return item_actor_status(participant) != ItemActorStatus::MayKeepItems;
}

bool item_visible_to(const Json& record, const Json& viewer) {
    std::optional<std::string_view> owner;
    if (record.is_object()) {
        owner = item_text(member_or_null(record, "owner_participant_id"));
        // Comes before the GM shortcut, so a record without a usable owner is hidden from a GM
        // too.
        if (!owner) return false;
    }
    const auto actor = read_item_actor(viewer);
    if (!actor) return false;
    if (actor->role == RoleCode::Gm) return true;
    return owner && *owner == actor->id;
}

ObjectRecoveryFlags object_recovery_flags(const Json& object, bool root) {
    ObjectRecoveryFlags flags;
    flags.root = root;
    if (!object.is_object()) return flags;
    const Json& components = member_or_null(object, "components");
    if (components.is_object()) {
        flags.character = present_not_null(components, "character");
        flags.character_body = present_not_null(components, "character_entity");
    }
    const auto kind = as_text(member_or_null(object, "kind"));
    if (kind == std::optional<std::string_view>("spawn")) flags.kind = RecoveryKind::Spawn;
    if (kind == std::optional<std::string_view>("character_entity")) flags.kind = RecoveryKind::CharacterBody;
    return flags;
}

ItemObjectFlags item_object_flags(const Json& state, std::string_view object_id, const Json& object,
                                  const Json& participant, bool caller_flag) {
    const auto root = as_text(member_or_null(member_or_null(state, "document"), "root_object_id"));
    ItemObjectFlags flags;
    // Without a root id in the document, no object is taken for the root.
    flags.recovery = object_recovery_flags(object, root && *root == object_id);
    flags.caller_flag = caller_flag;
    flags.free_in_scene = is_free_scene_object(state, object_id, participant_scene_id(state, participant));
    flags.visible = object_visible_to_participant(state, object, participant);
    return flags;
}

bool object_visible_to_participant(const Json& state, const Json& object, const Json& participant) {
    return resource_visible_to(state, "object", visibility_copy(object), participant);
}

// The holder stays unset when it is missing or empty; own_leases_on then refuses the lease as
// someone else's.
ItemHolderView item_holder_view(const Json& record, bool first, bool second) {
    ItemHolderView view;
    if (const auto holder = item_text(member_or_null(record, "holder"))) view.holder = std::string(*holder);
    view.first = first;
    view.second = second;
    return view;
}

DomainError item_refusal(ItemRefusal refusal) {
    return domain_error("FORBIDDEN", kRefusalMessages[static_cast<std::size_t>(refusal)]);
}

}  // namespace corvalen::domain
