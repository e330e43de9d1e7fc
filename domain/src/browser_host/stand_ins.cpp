#include <cstdint>
#include <expected>

#include "corvalen/domain/automation_tick.h"
#include "corvalen/domain/browser_host.h"
#include "corvalen/domain/chat_receipts.h"
#include "lib/saturating.h"

namespace corvalen::domain {
namespace {

// Receipts are swept at most this often.
constexpr std::int64_t kReceiptSweepIntervalMs = 60000;

}  // namespace

// FIXME: replace with the host tick once it lands; it adds the presence
// stances and the trigger-area physics step. The stand-in sweeps chat
// receipts at most once a minute, runs the automation tick, raises the
// physics revision and refreshes the authorities.
std::expected<bool, DomainError> host_tick(BrowserHost& host, std::int64_t now) {
    const Json before = snapshot_physics_inputs(*host.state);
    bool receipts_changed = false;
    if (now >= host.next_receipt_sweep_at) {
        host.next_receipt_sweep_at = detail::saturating_add(now, kReceiptSweepIntervalMs);
        receipts_changed = expire_chat_receipts(writable_host_state(host), now);
    }
    if (receipts_changed) mark_host_changed(host);
    auto outcome = advance_automation_tick(writable_host_state(host), now, PerformanceHold::No);
    if (!outcome) return std::unexpected(outcome.error());
    if (*outcome == ChangeLevel::Changed) mark_host_changed(host);
    bump_physics_revision_if_changed(writable_host_state(host), before);
    const bool authorities_changed = refresh_physics_authorities(host.physics, *host.state, now, host.rules);
    if (*outcome != ChangeLevel::Unchanged) return true;
    return authorities_changed || receipts_changed;
}

}  // namespace corvalen::domain
