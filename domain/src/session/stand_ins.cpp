#include "session/stand_ins.h"

#include <vector>

#include "corvalen/domain/game_commands.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/participant_scene.h"
#include "corvalen/domain/permissions.h"
#include "corvalen/domain/possession.h"
#include "corvalen/domain/resource_visibility.h"
#include "corvalen/domain/scene_activation.h"
#include "session/session_internal.h"

namespace corvalen::domain {
namespace {

void drop_handout_access_entry(Json& state, std::string_view handout_id) {
    if (Json* acl = find_member(state, "resource_acl"); acl != nullptr && acl->is_object()) {
        acl->erase(resource_key("handout", handout_id));
    }
}

}  // namespace

std::expected<Json, DomainError> apply_character_command(Json&, const Json&, std::string_view type, const Json&,
                                                         std::int64_t) {
    return std::unexpected(unknown_command_error(type));
}

std::expected<Json, DomainError> apply_handout_command(Json&, const Json&, std::string_view type, const Json&,
                                                       std::int64_t) {
    return std::unexpected(unknown_command_error(type));
}

void migrate_handout_sharing(Json& state) {
    if (!state.is_object()) return;
    const Json& version = member_or_null(state, "handout_sharing_version");
    if (as_unsigned(version) == std::optional<std::uint64_t>(1)) return;
    std::vector<std::pair<std::string, Json>> audiences;
    const Json& handouts = member_or_null(state, "handouts");
    if (handouts.is_object()) {
        for (const auto& [key, handout] : handouts.items()) {
            Json probe = handout.is_object() ? handout : Json::object();
            if (!as_text(member_or_null(probe, "id"))) probe["id"] = key;
            audiences.emplace_back(key, visible_handouts(state, probe));
        }
    }
    if (!audiences.empty() && find_member(state, "resource_acl") == nullptr) state["resource_acl"] = nullptr;
    for (auto& [key, audience] : audiences) {
        Json& entry = state["handouts"][key];
        writable_object(entry)["audience"] = std::move(audience);
        drop_handout_access_entry(state, key);
    }
    state["handout_sharing_version"] = 1U;
}

void apply_document_handout_change(Json& state, std::string_view handout_id, const Json& after) {
    Json* handouts = find_member(state, "handouts");
    if (handouts == nullptr || !handouts->is_object()) return;
    const std::string key(handout_id);
    if (after.is_null()) {
        handouts->erase(key);
        drop_handout_access_entry(state, handout_id);
        return;
    }
    const Json* existing = find_member(*handouts, key);
    const bool known = existing != nullptr && !existing->is_null();
    Json audience = Json::object({{"scope", "gm"}});
    Json owner = member_or_null(state, "owner");
    if (known) {
        Json probe = existing->is_object() ? *existing : Json::object();
        probe["id"] = key;
        audience = visible_handouts(state, probe);
        if (const Json* stored_owner = find_member(*existing, "owner")) owner = *stored_owner;
    }
    Json entry = after.is_object() ? after : Json::object();
    entry["id"] = key;
    entry["owner"] = std::move(owner);
    entry["audience"] = std::move(audience);
    (*handouts)[key] = std::move(entry);
    drop_handout_access_entry(state, handout_id);
}

std::expected<Json, DomainError> run_scene_entry_automations(Json& state, const Json& actor, const Json& payload,
                                                             std::int64_t now) {
    if (auto gm = require_gm(actor); !gm) return std::unexpected(gm.error());
    const DocumentRules& rules = session_detail::session_document_rules();
    return run_scene_activation(state, payload, now, rules, participant_move_seams(rules));
}

std::expected<void, DomainError> stop_timeline(Json& state, std::string_view run_id) {
    if (Json* timelines = find_member(state, "timelines"); timelines != nullptr && timelines->is_object()) {
        timelines->erase(std::string(run_id));
    }
    return {};
}

std::expected<void, DomainError> stop_performance_cues(Json& state, std::string_view collection, std::string_view id,
                                                       std::int64_t) {
    if (Json* entries = find_member(state, collection); entries != nullptr && entries->is_object()) {
        entries->erase(std::string(id));
    }
    Json* cues = find_member(state, "performance_cues");
    if (cues == nullptr || !cues->is_array()) return {};
    Json kept = Json::array();
    for (Json& cue : *cues) {
        const Json& effect = member_or_null(cue, "effect");
        if (as_text(member_or_null(effect, "id")) == std::optional<std::string_view>(id)) continue;
        kept.push_back(std::move(cue));
    }
    *cues = std::move(kept);
    return {};
}

std::expected<void, DomainError> show_presentation(Json&, const Json&, const Json&, const Json&, std::string_view,
                                                   std::int64_t) {
    return std::unexpected(unknown_command_error("presentation.show"));
}

std::expected<void, DomainError> check_presentation_scene(const Json& state, const Json& actor, const Json& entry) {
    const auto entry_scene = as_text(member_or_null(entry, "scene_id"));
    if (entry_scene != participant_scene_id(state, actor)) {
        return std::unexpected(domain_error("FORBIDDEN", "このシーンの演出ではありません"));
    }
    return {};
}

bool local_area_checks_supported(const Json&) { return true; }

void store_chat_receipt(Json& state, std::string_view operation_key, Json receipt, std::string chat_digest) {
    Json record = Json::object();
    record["ack"] = std::move(receipt);
    record["chat_digest"] = std::move(chat_digest);
    writable_object_member(state, "operations")[std::string(operation_key)] = std::move(record);
}

}  // namespace corvalen::domain
