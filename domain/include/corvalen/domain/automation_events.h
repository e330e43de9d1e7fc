#pragma once
// Automation events: what tells a world's gimmicks that something happened
// in a live session, and the log their failures leave.
//
// An event is a JSON object with "type" (a dotted lower-case name such as
// "timer.elapsed"), "object_id" (the object it is about, or null),
// "payload" (an object) and the context keys the runtime sets, which begin
// with "_": "_scene_id" (the scene it belongs to; absent means the acting
// participant's scene), "_skip_audio" and the like.

#include <cstddef>
#include <string>
#include <string_view>

#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// An event waiting in the automation tick, with the identity it is
// dispatched for (matched against the participants' "identity_id").
struct PendingAutomationEvent {
    std::string actor;
    Json event;
};

// The event of a fired timer or finished animation `source` stored under
// `id`: "type", "object_id" (a copy of the source's "target_object_id",
// else null), "payload" {"id": id} and "_scene_id" (the source's non-null
// "scene_id", else its "context_scene_id" even when null, else none). The
// actor is the source's "actor" when it is a text, else `fallback_actor`'s
// text (empty when that is none either, which no participant matches).
PendingAutomationEvent emit_automation_event(const Json& source, std::string_view id, std::string_view type,
                                             const Json& fallback_actor);

// A copy of a command payload without its members whose names begin with
// "_": those are the runtime's context keys (the scene a run works in,
// whether it may release secrets, ...) and only the runtime sets them.
Json without_context_keys(const Json& payload);

// The newest entries "automation_logs" keeps: gimmick output, failures and
// diagnostics share them, so a busy session cannot grow its state without
// bound.
inline constexpr std::size_t kMaxAutomationLogEntries = 500;

// Appends `entry` to "automation_logs" (replacing a value that is not a
// list by an empty one) and drops the oldest entries beyond the bound.
void append_automation_log(Json& state, Json entry);

// How many entries append_automation_log has made in this process, in any
// state: a reader that keeps what it worked out of a live state's entries
// (the text of each, by where it lies) knows that only the newest this many
// since its last look can be entries it has not seen.
std::uint64_t automation_log_entries_made();

}  // namespace corvalen::domain
