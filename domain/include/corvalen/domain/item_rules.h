#pragma once
// The small rules every item command and item view shares: who acts, who
// owns an item, whether an owner may still keep items, what an object may
// be, and the words of a refusal. Pure reads over JSON values of the
// session state; none of them writes.
//
// An item is an object subtree a participant took into storage. While it
// is stored, `items[<top object id>]` holds its record:
//   {"description", "name", "object_id", "object_ids" (the subtree,
//    ascending), "owner_participant_id", "scene_id" (text or null),
//    "stored_at", "world_transform"}.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "corvalen/domain/error.h"
#include "corvalen/domain/participant_scene.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// The facts of the acting participant that the item rules use. The role is
// read by exact bytes: "GM" is RoleCode::None.
struct ItemActor {
    std::string id;
    RoleCode role = RoleCode::None;
    bool pending_teleport = false;  // `pending_teleport` is an object
};

// The actor, or "invalid_item_state" "アイテムの参加者IDが不正です" when
// `id` is not a non-empty string. (Also known as item_actor.)
std::expected<ItemActor, DomainError> read_item_actor(const Json& participant);

// The owner of an item record: none for a value that is not an object (a
// missing record among them), the non-empty `owner_participant_id`, else
// "invalid_item_state" "アイテムの参加者IDが不正です". (Also known as
// item_owner.)
std::expected<std::optional<std::string>, DomainError> item_owner_id(const Json& record);

// Whether the participant that owns an item may still keep it; the first
// match wins, in the order of the enumerators.
enum class ItemActorStatus : std::uint8_t { MayKeepItems, NoRecord, Banned, Removed, Spectator };
ItemActorStatus item_actor_status(const Json& participant);

// The owner is gone (any status but MayKeepItems): its items go back to
// the world when participants are kicked, banned or change roles.
bool item_owner_gone(const Json& participant);

// Whether `viewer` sees the record in its item list: never without a
// non-empty viewer `id`, nobody sees an object record without a non-empty
// owner, a GM sees the rest, anyone else only its own. A record that is
// not an object has no owner and is seen by GMs only.
bool item_visible_to(const Json& record, const Json& viewer);

enum class RecoveryKind : std::uint8_t { Other, Spawn, CharacterBody };

// The marks that keep an object from becoming an item or from being reset
// or collected as one.
struct ObjectRecoveryFlags {
    bool root = false;            // given: the document's root object
    bool character = false;       // components.character present, not null
    bool character_body = false;  // components.character_entity present, not null
    RecoveryKind kind = RecoveryKind::Other;  // `kind` "spawn" / "character_entity"

    bool any() const { return root || character || character_body || kind != RecoveryKind::Other; }
};
ObjectRecoveryFlags object_recovery_flags(const Json& object, bool root);

// What the store command checks of one object of a subtree.
struct ItemObjectFlags {
    ObjectRecoveryFlags recovery;  // root: document.root_object_id is the id
    bool caller_flag = false;      // handed back unchanged
    bool free_in_scene = false;    // is_free_scene_object in the participant's scene
    bool visible = false;          // object_visible_to_participant
};
// (Also known as classify_store_object.)
ItemObjectFlags item_object_flags(const Json& state, std::string_view object_id, const Json& object,
                                  const Json& participant, bool caller_flag);

// Whether the participant may see the object: resource_visible_to of kind
// "object" over a copy whose `audience` is the object's
// components.visibility.audience. (Also known as object_visible_to.)
bool object_visible_to_participant(const Json& state, const Json& object, const Json& participant);

// The holder of a lease or runtime record: its `holder` when a non-empty
// text, with two flags passed through. The store command reads a lease's
// holder through it (lease_holder).
struct ItemHolderView {
    std::optional<std::string> holder;
    bool first = false;
    bool second = false;
};
ItemHolderView item_holder_view(const Json& record, bool first, bool second);

// The twelve refusals of the item commands, all FORBIDDEN.
enum class ItemRefusal : std::uint8_t {
    Spectator,          // "観戦者は状態変更できません"
    PendingTeleport,    // "移動が完了してからアイテムを操作してください"
    AlreadyStored,      // "収納中のアイテムです。先に取り出してください"
    NotStorable,        // "このオブジェクトは収納できません"
    SpawnOrCharacter,   // "開始地点やキャラクターはアイテムとして収納できません"
    NotFreeOrHidden,    // "このオブジェクトを収納する権限がありません"
    OutOfReach,         // "アイテムの近くで操作してください（3m以内）"
    LeasedByOther,      // "他の参加者がこのオブジェクトを操作しています"
    NotOwnItem,         // "自分のアイテムだけを取り出せます"
    BrokenRecord,       // "アイテムの収納状態が不正です"
    HiddenItemObject,   // "このアイテムを取り出す権限がありません"
    GmRequired,         // "GM権限が必要です"
};
DomainError item_refusal(ItemRefusal refusal);

}  // namespace corvalen::domain
