/*
 * Takes one command through admission and applies it as a single step. The command is redacted,
 * matched to a participant and looked up under its operation id: a repeat gets its stored ack
 * back, and a new one must pass the status, asset, precondition and chat quota checks. It then
 * runs on the working copy of a LentMembers loan, followed by the rules that compare that copy
 * with the state before. The ack is stored under the same key that the lookup uses, and the reply
 * is given only after the loan commits. The order matters, since each later stage relies on the
 * refusals of the earlier ones.
 */
#include "corvalen/domain/operation_admission.h"

#include <algorithm>
#include <array>
#include <limits>
#include <tuple>
#include <vector>

#include "corvalen/domain/asset_use.h"
#include "corvalen/domain/automation_events.h"
#include "corvalen/domain/avatar_motions.h"
#include "corvalen/domain/character_privacy.h"
#include "corvalen/domain/chat_receipts.h"
#include "corvalen/domain/command_digest.h"
#include "corvalen/domain/command_router.h"
#include "corvalen/domain/draft_leases.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/item_view.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/motion_targets.h"
#include "corvalen/domain/object_cleanup.h"
#include "corvalen/domain/participant_roles.h"
#include "corvalen/domain/permissions.h"
#include "corvalen/domain/possession.h"
#include "corvalen/domain/redaction.h"
#include "corvalen/domain/runtime_freeze.h"
#include "corvalen/domain/scene_setup.h"
#include "corvalen/domain/session_administration.h"
#include "corvalen/domain/voice.h"
#include "corvalen/domain/voice_revision.h"
#include "session/lent_members.h"
#include "session/packed_history.h"
#include "session/session_internal.h"
#include "corvalen/domain/characters/character_commands.h"
#include "corvalen/domain/handouts.h"
#include "corvalen/domain/areas/area_colliders.h"
#include "corvalen/domain/presentations.h"
#include "corvalen/domain/timeline.h"

namespace corvalen::domain {
namespace {

// The records of one participant: the members of `operations` whose key
// begins with "{participant id}:", in key order.
template <typename Operations, typename Visit>
void for_each_participant_record(Operations& operations, std::string_view participant_id, Visit visit) {
    // Anything but an object has no records, so the visitor is not called and a count made through
    // it stays at zero.
    if (!operations.is_object()) return;
    // The colon belongs to the prefix, so that participant "p1" takes "p1:a" but not "p10:a".
    std::string prefix(participant_id);
    prefix += ':';
    auto& records = operations.template get_ref<std::conditional_t<std::is_const_v<Operations>, const Json::object_t&,
                                                                     Json::object_t&>>();
    // The keys are sorted, so all matches lie side by side from the lower bound on, and the first
    // key without the prefix ends the walk.
    for (auto it = records.lower_bound(prefix); it != records.end() && it->first.starts_with(prefix); ++it) {
        visit(it->first, it->second);
    }
}

// Whether a recorded ordinary operation holds the same command.
bool same_ordinary_command(const Json& record, const Json& command) {
    // A record with a digest is matched by digest alone, and a command whose digest can't be
    // computed counts as different. A record without one holds the command itself, which is
    // redacted here because admit has already redacted the command it is compared with.
    if (const auto digest = as_text(member_or_null(record, "command_digest"))) {
        auto computed = command_digest(command);
        return computed && *computed == *digest;
    }
    return json_equal(redact_command(member_or_null(record, "command")), command);
}

// Removes every lease that is malformed or timed out at `now`.
void expire_leases(Json& state, std::int64_t now) {
    Json* leases = find_member(state, "leases");
    if (leases == nullptr || !leases->is_object()) return;
    // The header has no increment because erase already returns the next lease; stepping again
    // would skip one.
    for (auto it = leases->begin(); it != leases->end();) {
        auto lifetime = check_lease(*it);
        // The end is exclusive: a timed lease with expires_at 5000 is alive at 4999 and dead at
        // 5000. live_lease_of_another draws the line at the same place. A lease of another kind
        // goes only when malformed.
        const bool dead = !lifetime || (lifetime->kind == LeaseLifetimeKind::Timed && lifetime->expires_at <= now);
        it = dead ? leases->erase(it) : std::next(it);
    }
}

// The participant's last operation revision: its entry, else the number of
// its records (the seed of states written before the entries existed).
std::uint64_t previous_operation_revision(const Json& state, std::string_view participant_id) {
    const Json& entry = member_or_null(member_or_null(state, "participant_operation_revisions"), participant_id);
    // A stored entry wins over the count, even when the two differ.
    if (const auto stored = as_unsigned(entry)) return *stored;
    // Sealing puts a run number in a record's place but keeps its key, so sealed records are still
    // counted. Three records and no entry give 3, and the next operation becomes revision 4.
    std::uint64_t count = 0;
    for_each_participant_record(member_or_null(state, "operations"), participant_id,
                                [&](const std::string&, const Json&) { ++count; });
    return count;
}

// The chat log `messages` grows with every line of a long play. Only the
// operations below rewrite lines already in it (an edit, a deletion, a
// reveal, a deleted character's lines re-stamped); every other one, the
// gimmicks it runs included, only appends, so it is lent the log as it is
// lent the audit log, and a refusal cuts off what it appended. The
// operations below work on a copy of the log.
constexpr std::array<std::string_view, 5> kMessageRewritingTypes = {"chat.edit", "chat.delete", "chat.reveal",
                                                                    "dice.reveal", "character.delete"};

using session_detail::LendMessages;
using session_detail::LentMembers;

// Lending is the default, so a new operation type that changes or removes existing lines has to be
// added to the list above. Otherwise it would work on the lent log, where a refusal takes back
// only what was appended.
LendMessages messages_lent_to(std::string_view type) {
    return std::ranges::find(kMessageRewritingTypes, type) == kMessageRewritingTypes.end() ? LendMessages::Yes
                                                                                           : LendMessages::No;
}

// Applies the operation to the working copy and returns the ack or the chat receipt. Every return
// before the commit at the end is a refusal. The envelope in `fresh` must come from a check
// against this same state, because its key decides where the record is stored. Without a value in
// `areas` the area check is left out.
std::expected<Json, DomainError> apply_lent_operation(Json& state, const Json& participant, const Json& command,
                                                      const EnvelopeFresh& fresh, std::string_view type,
                                                      std::int64_t now, std::optional<AreaCheck> areas) {
    const DocumentRules& rules = session_detail::session_document_rules();
    // An administration command under an active peer host skips the migrations, the lease expiry,
    // the motion pruning, the runtime freeze and the state_revision step. It still gets an
    // operation revision and a stored record like any other operation.
    const bool bypass = peer_host_active(state) && is_administration_command(command);
    // The digest is present only for chat operations, and it decides below between a short-lived
    // receipt and an ordinary record.
    const bool chat = fresh.chat_digest.has_value();

    const LendMessages lend_messages = messages_lent_to(type);
    LentMembers lent(state, lend_messages);
    Json& working = lent.working();
    // A rule that rewrites lines finds every one of them in the live log.
    if (lend_messages == LendMessages::No && !session_detail::unseal_messages(working)) {
        return std::unexpected(domain_error("INVALID_SESSION", "セッションの履歴が不正です"));
    }
    if (chat) lent.expire_receipts(now);
    normalize_participant_capabilities(working);
    // These steps come before routing, so that the rule meets migrated members and no lease that
    // has run out by `now`.
    if (!bypass) {
        migrate_scene_runtime_state(working);
        migrate_handout_sharing(working);
        migrate_character_acl(working);
        expire_leases(working, now);
    }
    recompute_voice_channels(working);

    // The rule writes straight into the working copy. Its result is held back until the ack is
    // built, since the checks below can still refuse the operation.
    auto result = route_session_command(working, participant, type, member_or_null(command, "payload"),
                                        fresh.operation_id, now);
    if (!result) return std::unexpected(result.error());

    // The check needs the state as the edit left it, so it can't be made before routing.
    if (type.starts_with("edit.")) {
        if (auto soundproof = check_soundproof_audience(working, rules); !soundproof) {
            return std::unexpected(soundproof.error());
        }
    }
    // Runs ahead of the comparisons below, so that whatever it releases counts as part of this
    // operation's change.
    release_invalid_possessions(working, rules);
    // The rules after routing compare the state before the operation with
    // the working copy: the small members before are the state's own, the
    // held ones are read as they were through the loan.
    const BeforeOperation before = lent.before();
    refresh_motion_targets(before, working);
    if (!bypass) prune_motion_playbacks(working, now);
    bump_voice_revision_on_change(before, working);
    // Only AreaCheck::Run asks for this. The working copy is examined after the rule has run, so
    // an operation that itself brings in an unsupported area is refused as well.
    if (areas == AreaCheck::Run && !local_area_checks_supported(working)) {
        return std::unexpected(DomainError{"server_required", "複雑な領域判定を含む操作はサーバーで実行してください"});
    }
    // Operations of the "item." family are exempt from this guard; every other type is refused
    // when the guard objects to the difference between before and after.
    if (!type.starts_with("item.")) {
        if (auto stored = guard_stored_items(before, working); !stored) return std::unexpected(stored.error());
    }
    if (!bypass) {
        // The revision moves only once the freeze has succeeded, and by one step for each
        // operation however many members changed.
        if (auto frozen = freeze_runtime_state(working, now); !frozen) return std::unexpected(frozen.error());
        increment_counter(working, "state_revision");
    }

    auto id_view = required_string_field(participant, "id");
    if (!id_view) return std::unexpected(id_view.error());
    const std::string participant_id(*id_view);
    const std::uint64_t previous = previous_operation_revision(working, participant_id);
    // At the largest 64-bit value, adding one would wrap round to 0 and the participant's
    // revisions would start again, so the operation is refused instead.
    if (previous == std::numeric_limits<std::uint64_t>::max()) {
        return std::unexpected(admission_error(AdmissionRefusal::CounterLimit));
    }
    const std::uint64_t revision = previous + 1;
    // From here on the entry replaces the count of records as the source of the next revision, so
    // records may later disappear without the number going back.
    writable_object_member(working, "participant_operation_revisions")[participant_id] = revision;

    Json ack = Json::object();
    ack["operation_id"] = fresh.operation_id;
    ack["operation_revision"] = revision;
    ack["result"] = std::move(*result);
    // The epoch is read after the operation, so the ack carries the value the client must send as
    // expected_epoch next time, even if the rule changed it.
    ack["state_epoch"] = member_or_null(working, "state_epoch");
    // The last moment the operation can be refused: its own record follows.
    if (auto checked = lent.check(); !checked) return std::unexpected(checked.error());

    Json reply;
    if (chat) {
        // The receipt is both answer and record. The reply is copied first because storing the
        // receipt moves it away.
        auto receipt = record_chat_receipt(ack, fresh.operation_id);
        if (!receipt) return std::unexpected(receipt.error());
        reply = *receipt;
        store_chat_receipt(working, fresh.operation_key, std::move(*receipt), *fresh.chat_digest);
    } else {
        // An ordinary record keeps the digest in place of the command, and same_ordinary_command
        // compares a later resend against it.
        auto digest = command_digest(command);
        if (!digest) return std::unexpected(digest.error());
        Json record = Json::object();
        record["ack"] = ack;
        record["at"] = now;
        record["command_digest"] = std::move(*digest);
        // The record takes a copy of the ack, which is moved into the reply only afterwards.
        // Swapping the two would store an emptied ack and break replays.
        store_operation_record(working, fresh.operation_key, std::move(record));
        // Lists the key among those waiting to be sealed. Chat receipts are not listed, and
        // sealing passes over records with a chat_digest.
        session_detail::note_unsealed_record(working, fresh.operation_key);
        reply = std::move(ack);
    }
    if (auto committed = lent.commit(); !committed) return std::unexpected(committed.error());
    return reply;
}

// Runs the operation inside refuse_on_fault. Both admit and the exported apply functions come
// through here, so they share the one wrapper.
std::expected<Json, DomainError> apply_operation(Json& state, const Json& participant, const Json& command,
                                                 const EnvelopeFresh& fresh, std::string_view type, std::int64_t now,
                                                 std::optional<AreaCheck> areas) {
    return session_detail::refuse_on_fault(
        [&] { return apply_lent_operation(state, participant, command, fresh, type, now, areas); });
}

// Runs the checks in order and stops at the first refusal. The envelope comes before status,
// preconditions and quota, so a client that lost the answer to an accepted operation can resend it
// and get the ack, even if the session has since been paused or the entity's revision has moved
// on.
std::expected<Json, DomainError> admit(Json& state, std::string_view identity_id, const Json& sent,
                                       std::int64_t now, std::optional<AreaCheck> areas) {
    // Everything below uses the redacted command, including the digests. Taking a digest of the
    // command as sent could make a resend look like a different operation.
    const Json command = redact_command(sent);
    auto found = find_participant(state, identity_id);
    if (!found) return std::unexpected(found.error());
    auto envelope = check_operation_envelope(state, **found, command, now);
    if (!envelope) return std::unexpected(envelope.error());
    if (auto* replay = std::get_if<EnvelopeReplay>(&*envelope)) {
        // The ack is redacted once more on the way out; this works on the replay's own value and
        // leaves the stored record alone.
        Json ack = std::move(replay->ack);
        redact_operation_result(ack);
        return ack;
    }
    const auto& fresh = std::get<EnvelopeFresh>(*envelope);

    auto type_view = required_string_field(command, "type");
    if (!type_view) return std::unexpected(type_view.error());
    const std::string type(*type_view);
    // Any refusal other than ArchivedSession is reported as a paused session.
    if (auto gate = operation_allowed_in_status(session_status(state), type, fresh.operation_id); !gate) {
        return std::unexpected(admission_error(gate.error() == StatusRefusal::ArchivedSession
                                                   ? AdmissionRefusal::SessionArchived
                                                   : AdmissionRefusal::SessionPaused));
    }
    const Json& payload = member_or_null(command, "payload");
    if (auto motions = check_motion_asset_use(state, type, payload); !motions) return std::unexpected(motions.error());
    // Only the refusal matters here; the assets found are not used.
    if (auto assets = newly_used_assets(state, identity_id, type, payload); !assets) {
        return std::unexpected(assets.error());
    }
    if (auto preconditions = check_preconditions(state, command); !preconditions) {
        return std::unexpected(preconditions.error());
    }
    // The actor's record as it was before the operation, read where the
    // state holds it: the rules write the working copy, and the state's
    // own participants are left as they are until the working copy
    // replaces it, after the last read of the actor.
    const Json& participant = **found;
    if (fresh.chat_digest) {
        auto id = required_string_field(participant, "id");
        if (!id) return std::unexpected(id.error());
        // Replays have already returned above, so resending an accepted chat message does not meet
        // the quota.
        if (auto quota = check_chat_quota(state, *id, now); !quota) return std::unexpected(quota.error());
    }
    return apply_operation(state, participant, command, fresh, type, now, areas);
}

}  // namespace

DomainError admission_error(AdmissionRefusal refusal) {
    switch (refusal) {
        case AdmissionRefusal::MissingOperationId:
            return DomainError{"invalid_command", "operation_idが必要です"};
        case AdmissionRefusal::OperationIdTooLong:
            return DomainError{"invalid_command", "操作IDが長すぎます"};
        case AdmissionRefusal::StaleEpoch:
            return DomainError{"stale_epoch", "復元後の状態を読み直してください"};
        case AdmissionRefusal::OperationMismatch:
            return DomainError{"operation_mismatch", "同じ操作IDで内容を変更できません"};
        case AdmissionRefusal::SessionArchived:
            return DomainError{"session_archived", "この試遊は終了しています。下書きから試遊を開き直してください。"};
        case AdmissionRefusal::SessionPaused:
            return domain_error("SESSION_PAUSED", "入室準備が完了していません。セッションに入り直してください。");
        case AdmissionRefusal::RevisionConflict:
            return domain_error("REVISION_CONFLICT", "対象が別の操作で変更されています");
        case AdmissionRefusal::CounterLimit:
            return domain_error("LIMIT_EXCEEDED", "操作カウンタの上限です");
    }
    // Reached only by a value outside the listed cases, which is answered like CounterLimit.
    return domain_error("LIMIT_EXCEEDED", "操作カウンタの上限です");
}

// Decides whether the operation is new, a repeat, or a misuse of an id already taken. The epoch is
// compared before the lookup, so a resend from before an epoch change is told to reload and does
// not get its old ack.
std::expected<EnvelopeOutcome, DomainError> check_operation_envelope(const Json& state, const Json& participant,
                                                                     const Json& command, std::int64_t now) {
    auto id_view = required_string_field(command, "operation_id");
    if (!id_view) return std::unexpected(admission_error(AdmissionRefusal::MissingOperationId));
    const std::string operation_id(*id_view);
    // The limit counts bytes, not characters, and an id of exactly that size passes.
    if (operation_id.size() > kMaxOperationIdBytes) {
        return std::unexpected(admission_error(AdmissionRefusal::OperationIdTooLong));
    }
    if (!json_equal(member_or_null(command, "expected_epoch"), member_or_null(state, "state_epoch"))) {
        return std::unexpected(admission_error(AdmissionRefusal::StaleEpoch));
    }
    auto participant_id = required_string_field(participant, "id");
    if (!participant_id) return std::unexpected(participant_id.error());
    // The participant id is part of the key, so two participants may use the same operation id
    // without clashing. for_each_participant_record depends on this layout.
    std::string key(*participant_id);
    key += ':';
    key += operation_id;

    const Json* stored = find_member(member_or_null(state, "operations"), key);
    // The outer result reports a failure and the inner optional is empty for an ordinary
    // operation. It is computed before the lookup is judged because a fresh envelope has to carry
    // it.
    auto chat_digest = chat_operation_digest(state, command, operation_id, now);
    if (!chat_digest) return std::unexpected(chat_digest.error());
    if (stored == nullptr) return EnvelopeFresh{std::move(key), std::move(*chat_digest), operation_id};
    // A sealed record is read back from its run.
    const auto unsealed = session_detail::operation_record(state, key, *stored);
    if (!unsealed) return std::unexpected(domain_error("INVALID_SESSION", "セッションの履歴が不正です"));
    // The pointer leads into `unsealed`, which therefore has to live until the ack has been taken.
    const Json* record = &*unsealed;

    // A chat operation is matched by its chat_digest only, so reusing the id of an ordinary record
    // for a chat message is a mismatch.
    const bool matches = *chat_digest ? as_text(member_or_null(*record, "chat_digest")) ==
                                            std::optional<std::string_view>(**chat_digest)
                                      : same_ordinary_command(*record, command);
    if (!matches) return std::unexpected(admission_error(AdmissionRefusal::OperationMismatch));
    return EnvelopeReplay{member_or_null(*record, "ack")};
}

std::expected<void, DomainError> check_preconditions(const Json& state, const Json& command) {
    const Json& preconditions = member_or_null(command, "preconditions");
    // Preconditions are optional: a command without an array of them passes.
    if (!preconditions.is_array()) return {};
    const Json& revisions = member_or_null(state, "entity_revisions");
    for (const Json& precondition : preconditions) {
        auto type = required_string_field(precondition, "entity_type");
        if (!type) return std::unexpected(type.error());
        auto id = required_string_field(precondition, "entity_id");
        if (!id) return std::unexpected(id.error());
        // An entity with no recorded revision counts as revision 0, so a client can state that it
        // expects an entity nobody has changed yet.
        const std::uint64_t current = as_unsigned(member_or_null(revisions, resource_key(*type, *id))).value_or(0);
        // With 4 recorded, a precondition of 3 or of 5 is a conflict. A precondition whose
        // revision is missing or not an unsigned number equals nothing, not even the default 0,
        // and is a conflict too.
        if (as_unsigned(member_or_null(precondition, "revision")) != std::optional<std::uint64_t>(current)) {
            return std::unexpected(admission_error(AdmissionRefusal::RevisionConflict));
        }
    }
    return {};
}

// Skips all the checks of admit. The caller must have made them and must pass the `fresh` that the
// envelope check returned for this state.
std::expected<Json, DomainError> apply_admitted_operation(Json& state, const Json& participant, const Json& command,
                                                          const EnvelopeFresh& fresh, std::string_view type,
                                                          std::int64_t now) {
    return apply_operation(state, participant, command, fresh, type, now, std::nullopt);
}

std::expected<Json, DomainError> apply_admitted_operation_with_areas(Json& state, const Json& participant,
                                                                     const Json& command, const EnvelopeFresh& fresh,
                                                                     std::string_view type, std::int64_t now,
                                                                     AreaCheck areas) {
    return apply_operation(state, participant, command, fresh, type, now, areas);
}

std::expected<Json, DomainError> admit_operation(Json& state, std::string_view identity_id, const Json& command,
                                                 std::int64_t now) {
    return admit(state, identity_id, command, now, std::nullopt);
}

std::expected<Json, DomainError> admit_operation_with_areas(Json& state, std::string_view identity_id,
                                                            const Json& command, std::int64_t now, AreaCheck areas) {
    return admit(state, identity_id, command, now, areas);
}

}  // namespace corvalen::domain
