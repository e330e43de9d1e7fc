/*
 * Builds the events that actions raise and maintains the bounded automation log held in the state.
 * It also keeps a process-wide count of log entries and strips underscore-prefixed keys from
 * payloads.
 */
#include "corvalen/domain/automation_events.h"

#include <atomic>

#include "corvalen/domain/lookup.h"

namespace corvalen::domain {

PendingAutomationEvent emit_automation_event(const Json& source, std::string_view id, std::string_view type,
                                             const Json& fallback_actor) {
    Json event = Json::object();
    event["type"] = type;
    event["object_id"] = member_or_null(source, "target_object_id");
    event["payload"] = Json::object();
    event["payload"]["id"] = id;
    if (source.is_object()) {
        // A null `scene_id` is treated as absent and falls through to `context_scene_id`. With
        // neither member present, `_scene_id` is left off the event altogether.
        if (const Json* scene = find_member(source, "scene_id"); scene != nullptr && !scene->is_null()) {
            event["_scene_id"] = *scene;
        } else if (const Json* context = find_member(source, "context_scene_id"); context != nullptr) {
            event["_scene_id"] = *context;
        }
    }
    auto actor = as_text(member_or_null(source, "actor"));
    if (!actor) actor = as_text(fallback_actor);
    return PendingAutomationEvent{std::string(actor.value_or("")), std::move(event)};
}

namespace {

// Trimming the log does not lower this count. Relaxed ordering is enough because no other data is
// published through it.
std::atomic<std::uint64_t> entries_made{0};

}  // namespace

std::uint64_t automation_log_entries_made() { return entries_made.load(std::memory_order_relaxed); }

void append_automation_log(Json& state, Json entry) {
    entries_made.fetch_add(1, std::memory_order_relaxed);
    Json& logs = writable_object(state)["automation_logs"];
    if (!logs.is_array()) logs = Json::array();
    logs.push_back(std::move(entry));
    if (logs.size() > kMaxAutomationLogEntries) {
        // Drops the oldest entries from the front, as new ones are appended at the back.
        logs.erase(logs.begin(), logs.begin() + static_cast<std::ptrdiff_t>(logs.size() - kMaxAutomationLogEntries));
    }
}

}  // namespace corvalen::domain

namespace corvalen::domain {

Json without_context_keys(const Json& payload) {
    Json copy = payload;
    if (!copy.is_object()) return copy;
    // `erase` returns the following iterator, so advancing again after it would skip a key. Nested
    // objects keep their underscore keys.
    for (auto it = copy.begin(); it != copy.end();) it = it.key().starts_with("_") ? copy.erase(it) : std::next(it);
    return copy;
}

}  // namespace corvalen::domain
