#pragma once
// One clock tick of the trial-play host. The host reads no clock: its owner
// calls this with the current time for the preview's tick route and after
// every accepted presence sample.
//
// A tick lends the participants' current stances to the trigger-area step,
// runs it, removes the stances again, sweeps expired chat receipts at most
// once a minute, runs the automation tick, rolls the pending dice jobs
// (the play has no dice service beside it), raises the physics revision
// when a physics input changed and refreshes the physics authorities.

#include <cstdint>
#include <expected>

#include "corvalen/domain/error.h"

namespace corvalen::domain {

struct BrowserHost;

// Time between two chat-receipt sweeps of the tick.
inline constexpr std::int64_t kReceiptSweepIntervalMs = 60000;

// True when the tick changed something the author's view shows. The only
// failure is the automation tick's; the area and receipt changes before it
// stay, and the physics revision already follows them.
std::expected<bool, DomainError> host_tick(BrowserHost& host, std::int64_t now);

}  // namespace corvalen::domain
