/*
 * Advances a hosted session by one step on a single writable state: area physics first, then the
 * receipt sweep, the automations, pending dice and physics authorities. Sampled stances are lent
 * to the participants just for the area step and erased before the later stages run. The physics
 * inputs captured at the start are compared again after the dice, or on the way out when the
 * automations fail, and the result tells the caller whether something changed.
 */
#include "corvalen/domain/host_tick.h"

#include "corvalen/domain/areas/area_physics.h"
#include "corvalen/domain/automation_tick.h"
#include "corvalen/domain/browser_host.h"
#include "corvalen/domain/chat_receipts.h"
#include "corvalen/domain/dice_roller.h"
#include "corvalen/domain/document_index.h"
#include "corvalen/domain/host_physics.h"
#include "corvalen/domain/lookup.h"
#include "lib/saturating.h"

namespace corvalen::domain {
namespace {

constexpr std::string_view kStance = "_stance";

void lend_stances(BrowserHost& host, Json& state) {
    Json* participants = find_member(state, "participants");
    if (participants == nullptr || !participants->is_object()) return;
    for (const auto& [participant_id, sample] : host.presence_samples) {
        // A sample from another epoch, presence generation or scene is skipped, so an outdated
        // stance can't influence the area step.
        if (!presence_sample_valid(state, participant_id, sample)) continue;
        Json* participant = find_member(*participants, participant_id);
        if (participant == nullptr || !participant->is_object()) continue;
        (*participant)[kStance] = member_or_null(sample, "stance");
    }
}

void remove_stances(Json& state) {
    Json* participants = find_member(state, "participants");
    if (participants == nullptr || !participants->is_object()) return;
    for (Json& participant : *participants) {
        if (participant.is_object()) participant.erase(kStance);
    }
}

}  // namespace

std::expected<bool, DomainError> host_tick(BrowserHost& host, std::int64_t now) {
    // Held by value and taken first, because the area step may already alter the inputs it is
    // later compared with.
    const Json inputs = snapshot_physics_inputs(*host.state);
    Json& state = writable_host_state(host);
    const DocumentIndexScope indexed(host.document_index);

    lend_stances(host, state);
    const bool areas_changed = step_area_physics(host.areas, state, now);
    remove_stances(state);

    bool receipts_changed = false;
    if (now >= host.next_receipt_sweep_at) {
        host.next_receipt_sweep_at = detail::saturating_add(now, kReceiptSweepIntervalMs);
        receipts_changed = expire_chat_receipts(state, now);
    }
    if (receipts_changed || areas_changed) mark_host_changed(host);

    const auto outcome = advance_automation_tick(state, now, PerformanceHold::No);
    if (!outcome) {
        // The area events may have spawned or removed bodies: the revision
        // must follow them now, or the next tick's inputs already hold them
        // and the browser never learns of the change.
        bump_physics_revision_if_changed(state, inputs);
        return std::unexpected(outcome.error());
    }
    if (*outcome == ChangeLevel::Changed) mark_host_changed(host);
    // After the automations, so that a roll a gimmick asked for this tick is
    // answered in the same view.
    const bool dice_rolled = host.dice_jobs_due && roll_pending_dice_jobs(state, now, *host.dice) > 0;
    // Cleared even when no die was rolled; a failed automation step returns earlier and leaves the
    // flag set for the next tick.
    host.dice_jobs_due = false;
    bump_physics_revision_if_changed(state, inputs);
    const bool authorities_changed = refresh_physics_authorities(host.physics, state, now, host.rules);
    // Every level but Unchanged counts as a change here, whereas the bake keys above are cleared
    // on Changed alone.
    if (*outcome != ChangeLevel::Unchanged || areas_changed || dice_rolled) return true;
    return authorities_changed || receipts_changed;
}

}  // namespace corvalen::domain
