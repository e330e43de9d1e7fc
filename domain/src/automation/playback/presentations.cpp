// Presentations and cut-ins, and the stop of presentations and effects.
#include <algorithm>
#include <utility>

#include "corvalen/domain/audience.h"
#include "corvalen/domain/automation_events.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/participant_scene.h"
#include "corvalen/domain/permissions.h"
#include "corvalen/domain/presentations.h"
#include "corvalen/domain/resource_visibility.h"
#include "corvalen/domain/scene_state.h"
#include "corvalen/validation/character_rules.h"
#include "lib/saturating.h"

namespace corvalen::domain {
namespace {

// Keeps the validator's message but gives timing errors of payload and content the same code.
std::expected<void, DomainError> check_timing(const Json& value) {
    if (auto valid = validation::validate_effect_timing(value); !valid) {
        return std::unexpected(DomainError{"invalid_presentation", std::move(valid.error().message)});
    }
    return {};
}

// The payload's own value wins over the content's; the result is nullptr when neither has the key.
const Json* payload_or_content(const Json& payload, const Json& content, std::string_view key) {
    if (const Json* own = find_member(payload, key)) return own;
    return find_member(content, key);
}

bool boolean_or(const Json& value, bool fallback) { return value.is_boolean() ? value.get<bool>() : fallback; }

// A missing level anywhere on the path gives a null Json, which callers test for instead of an
// error.
const Json& cutin_entry(const Json& state, std::string_view cutin_id) {
    return member_or_null(member_or_null(member_or_null(state, "document"), "cutins"), cutin_id);
}

// An audience without a readable scope does not count as private; a scope text other than "all"
// does.
bool is_private_scope(const Json& audience) {
    const auto scope = as_text(member_or_null(audience, "scope"));
    return scope && *scope != "all";
}

// Either source is enough to make a cut-in private: its own audience or its entry in resource_acl.
// An audience of "all" does not override a restricted entry.
bool is_private_cutin(const Json& state, const Json& cutin) {
    if (is_private_scope(member_or_null(cutin, "audience"))) return true;
    const std::string key = resource_key("cutin", as_text(member_or_null(cutin, "id")).value_or(""));
    return is_private_scope(member_or_null(member_or_null(state, "resource_acl"), key));
}

std::string presentation_id_or_main(const Json& payload) {
    return std::string(as_text(member_or_null(payload, "id")).value_or("main"));
}

// Time passes for a record only while the session is open and someone is in its scene.
bool clock_runs(const Json& state, const Json& record) {
    return session_status(state) == SessionStatus::Open &&
           any_participant_in_scene(state, as_text(member_or_null(record, "scene_id")));
}

// The record's own value comes first, then its content's. An inherited unsigned number that
// as_int64 cannot read counts as 0, which makes the stop remove the record at once.
std::optional<std::int64_t> fade_out_of(const Json& record) {
    if (auto own = as_int64(member_or_null(record, "fade_out_ms"))) return own;
    const Json& content = member_or_null(member_or_null(record, "content"), "fade_out_ms");
    if (auto inherited = as_int64(content)) return inherited;
    if (content.is_number_unsigned()) return 0;
    return std::nullopt;
}

}  // namespace

// The record is stored in the last step, after timing and audience are checked, so a rejected show
// leaves an earlier presentation with the same id in place. A successful one replaces it.
std::expected<void, DomainError> show_presentation(Json& state, const Json& actor, const Json& payload,
                                                   const Json& content, std::string_view id, std::int64_t now) {
    if (auto timed = check_timing(payload); !timed) return timed;
    if (auto timed = check_timing(content); !timed) return timed;
    // A persistent value that is not a boolean is treated as absent, so the content's setting and
    // then false apply.
    const bool persistent =
        boolean_or(member_or_null(payload, "persistent"), boolean_or(member_or_null(content, "persistent"), false));
    std::optional<std::int64_t> duration;
    // An explicit duration counts even for a persistent presentation; the default is for
    // non-persistent ones where neither source gives a duration. With 5000 in the payload and 8000
    // in the content, 5000 wins, and a start at 1000 gives due_at 6000.
    if (const Json* given = payload_or_content(payload, content, "duration_ms")) {
        duration = as_int64(*given);
    } else if (!persistent) {
        duration = kDefaultPresentationMs;
    }
    const Json* given_audience = find_member(payload, "audience");
    auto audience = resolve_audience(state, given_audience != nullptr ? *given_audience : default_audience());
    if (!audience) return std::unexpected(std::move(audience.error()));
    if (!payload.is_object()) return std::unexpected(DomainError{"invalid_command", "演出は辞書です"});

    // Starting from the payload carries its other fields along. The assignments below then
    // overwrite fields such as owner, event_id and epoch, so a payload cannot choose them.
    Json record = payload;
    // play_cutin passes its payload on with this flag still set; it belongs to the one command and
    // must not stay in the stored record.
    record.erase("_secret_release_authorized");
    record["id"] = id;
    record["event_id"] = new_prefixed_id("event");
    record["content"] = content;
    record["owner"] = member_or_null(actor, "identity_id");
    record["actor"] = member_or_null(actor, "identity_id");
    record["audience"] = std::move(*audience);
    record["persistent"] = persistent;
    record["one_shot"] = !persistent;
    record["started_at"] = now;
    record["elapsed_ms"] = 0;
    record["epoch"] = member_or_null(state, "state_epoch");
    // These values are lifted from the content to the record where the payload lacks them, so the
    // record carries its own copy.
    for (std::string_view key : {"opacity", "fade_in_ms", "fade_out_ms"}) {
        if (const Json* value = payload_or_content(payload, content, key)) record[std::string(key)] = *value;
    }
    if (duration) {
        record["duration_ms"] = *duration;
        record["remaining_ms"] = *duration;
        // Saturating addition keeps a very long duration from overflowing the due time.
        record["due_at"] = detail::saturating_add(now, *duration);
    }
    writable_object_member(state, "presentations")[std::string(id)] = std::move(record);
    return {};
}

// Without a cutin_id the payload serves as its own content. Without an id a new one is made, so
// repeated plays get separate records, while the show command reuses "main".
std::expected<void, DomainError> play_cutin(Json& state, const Json& actor, const Json& payload, std::int64_t now) {
    if (auto timed = check_timing(payload); !timed) return timed;
    const auto given_id = as_text(member_or_null(payload, "id"));
    const std::string id = given_id ? std::string(*given_id) : new_prefixed_id("presentation");
    Json content = payload;
    if (auto cutin_id = as_text(member_or_null(payload, "cutin_id"))) {
        const Json& cutin = cutin_entry(state, *cutin_id);
        if (cutin.is_null()) return std::unexpected(domain_error("NOT_FOUND", "カットインがありません"));
        // Releasing a private cut-in needs all three conditions: the release flag, a GM as actor,
        // and a cut-in that this GM can see. The flag alone is not enough.
        if (is_private_cutin(state, cutin) &&
            !(is_true(member_or_null(payload, "_secret_release_authorized")) && is_gm_participant(actor) &&
              resource_visible_to(state, "cutin", cutin, actor))) {
            return std::unexpected(
                domain_error("FORBIDDEN", "非公開の演出の公開には閲覧可能なGMの明示操作が必要です"));
        }
        content = cutin;
    }
    Json shown = payload;
    // The actor's scene is filled in only when the manual flag is set and no scene was named. If
    // no scene can be found, an explicit null is written.
    if (is_true(member_or_null(payload, "_manual_scene_scope")) && member_or_null(payload, "scene_id").is_null()) {
        const auto scene = context_scene_id(state, actor, payload);
        shown["scene_id"] = scene ? Json(*scene) : Json();
    }
    return show_presentation(state, actor, shown, content, id, now);
}

// A record without a scene passes for every actor, and so does a missing record, which arrives
// here as null. An actor without a scene fails against a record that has one.
std::expected<void, DomainError> check_presentation_scene(const Json& state, const Json& actor, const Json& record) {
    const auto scene = as_text(member_or_null(record, "scene_id"));
    if (!scene) return {};
    const auto own = participant_scene_id(state, actor);
    if (own != scene) return std::unexpected(domain_error("FORBIDDEN", "このシーンの演出ではありません"));
    return {};
}

void remove_effect_cues(Json& cues, std::string_view effect_id, std::optional<std::string_view> run_id) {
    if (!cues.is_array()) return;
    auto& list = cues.get_ref<Json::array_t&>();
    std::erase_if(list, [&](const Json& cue) {
        return as_text(member_or_null(member_or_null(cue, "effect"), "id")) == effect_id &&
               as_text(member_or_null(cue, "run_id")) != run_id;
    });
}

void prune_effect_cues(Json& state, std::string_view effect_id, std::optional<std::string_view> run_id) {
    if (Json* cues = find_member(state, "performance_cues")) remove_effect_cues(*cues, effect_id, run_id);
}

// Cues are pruned before the record is looked up, so that happens even when the effect has no
// record. The record is then either erased or turned into a fading one with a new end time.
std::expected<void, DomainError> stop_performance_cues(Json& state, std::string_view collection, std::string_view id,
                                                       std::int64_t now, std::optional<std::string_view> run_id) {
    if (collection == "effects") prune_effect_cues(state, id, run_id);
    Json* records = find_member(state, collection);
    Json* record = records != nullptr ? find_member(*records, id) : nullptr;
    if (record == nullptr || !record->is_object()) return {};
    // A repeated stop returns here, so it cannot restart a fade that is already under way.
    if (is_true(member_or_null(*record, "completed")) || is_true(member_or_null(*record, "stopping"))) return {};
    const auto fade = fade_out_of(*record);
    // Without a positive fade the record goes at once. The record pointer is invalid after the
    // erase, hence the direct return.
    if (!fade || *fade <= 0) {
        records->erase(std::string(id));
        return {};
    }
    // The same answer must serve both the elapsed time and the due time below, so it is taken
    // once.
    const bool runs = clock_runs(state, *record);
    const std::int64_t played = as_int64(member_or_null(*record, "elapsed_ms")).value_or(0);
    std::int64_t since = 0;
    if (auto started = as_int64(member_or_null(*record, "started_at")); runs && started) {
        // elapsed_ms holds the time before the last start and this adds the time since. With
        // elapsed_ms 2000, started_at 5000 and now 6500, stop_elapsed_ms becomes 3500. A start in
        // the future adds 0.
        since = std::max<std::int64_t>(detail::saturating_sub(now, *started), 0);
    }
    Json& entry = *record;
    entry["stopping"] = true;
    entry["stop_elapsed_ms"] = detail::saturating_add(played, since);
    entry["fade_out_ms"] = *fade;
    entry["remaining_ms"] = *fade;
    // With a stopped clock the fade waits: due_at is null and remaining_ms holds its full length,
    // from which a resumed scene computes the due time. With a running clock at 6500 and a fade of
    // 800 it is 7300.
    entry["due_at"] = runs ? Json(detail::saturating_add(now, *fade)) : Json();
    return {};
}

std::expected<Json, DomainError> apply_presentation_show_command(Json& state, const Json& actor, const Json& payload,
                                                                 std::int64_t now) {
    if (auto gm = require_gm(actor); !gm) return std::unexpected(std::move(gm.error()));
    const std::string id = presentation_id_or_main(payload);
    // The command's own payload never carries run flags: only the runtime
    // sets them.
    const Json shown = without_context_keys(payload);
    Json content = shown;
    if (auto cutin_id = as_text(member_or_null(shown, "cutin_id"))) {
        const Json& cutin = cutin_entry(state, *cutin_id);
        // A cut-in hidden from this GM gives the same answer as one that does not exist.
        if (cutin.is_null() || !resource_visible_to(state, "cutin", cutin, actor)) {
            return std::unexpected(domain_error("NOT_FOUND", "カットインがありません"));
        }
        content = cutin;
    }
    if (auto shown_ok = show_presentation(state, actor, shown, content, id, now); !shown_ok) {
        return std::unexpected(std::move(shown_ok.error()));
    }
    return Json::object({{"id", id}});
}

// effect.stop must name its id, while other types act on presentations and fall back to "main".
std::expected<Json, DomainError> apply_presentation_stop_command(Json& state, const Json& actor,
                                                                 std::string_view command_type, const Json& payload,
                                                                 std::int64_t now) {
    if (auto gm = require_gm(actor); !gm) return std::unexpected(std::move(gm.error()));
    const bool effect = command_type == "effect.stop";
    std::string id;
    if (effect) {
        auto required = required_string_field(payload, "id");
        if (!required) return std::unexpected(std::move(required.error()));
        id = std::string(*required);
    } else {
        id = presentation_id_or_main(payload);
    }
    const std::string_view collection = effect ? "effects" : "presentations";
    // This reference is for the scene check only; the stop below may erase the record it points
    // to.
    const Json& record = member_or_null(member_or_null(state, collection), id);
    if (auto scene = check_presentation_scene(state, actor, record); !scene) return std::unexpected(std::move(scene.error()));
    if (auto stopped = stop_performance_cues(state, collection, id, now, std::nullopt); !stopped) {
        return std::unexpected(std::move(stopped.error()));
    }
    return Json::object({{"id", id}});
}

}  // namespace corvalen::domain
