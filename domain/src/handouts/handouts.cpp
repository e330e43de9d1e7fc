/*
 * Creates, edits and publishes handouts for a GM, and keeps the audience of a handout inside its
 * record. Commands enter through apply_handout_command, which checks role, type and target before
 * handing over to one helper; the helpers check their input before they write. Editing and
 * publishing are separate: an edit cannot change the audience, and publishing touches no text.
 * Document changes and the migration have their own entry points and, like publishing, drop the
 * handout's `resource_acl` entry once the record holds the audience.
 */
#include "corvalen/domain/handouts.h"

#include <string>
#include <utility>
#include <vector>

#include "corvalen/domain/audience.h"
#include "corvalen/domain/audit.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/permissions.h"
#include "corvalen/domain/resource_visibility.h"

namespace corvalen::domain {
namespace {

using Result = std::expected<Json, DomainError>;

constexpr std::string_view kDefaultTitle = "新しい資料";

Json handout_result(std::string_view id) { return Json{{"handout_id", std::string(id)}}; }

// The bounds of the texts and lists a create or update stores, tested
// before anything is written. Values of other kinds are stored as given.
std::expected<void, DomainError> check_handout_limits(const Json& source) {
    const Json& title = member_or_null(source, "title");
    // Titles are counted in characters but bodies in bytes, so a three-byte UTF-8 character takes
    // 1 from the title's limit and 3 from the body's.
    if (title.is_string() && count_chars(title.get_ref<const std::string&>()) > kMaxHandoutTitleChars) {
        return std::unexpected(domain_error("INVALID_VALUE", "資料のタイトルは200文字までです"));
    }
    const Json& body = member_or_null(source, "body");
    if (body.is_string() && body.get_ref<const std::string&>().size() > kMaxHandoutBodyBytes) {
        return std::unexpected(domain_error("INVALID_VALUE", "資料の本文は64KiBまでです"));
    }
    const Json& assets = member_or_null(source, "asset_ids");
    if (assets.is_array() && assets.size() > kMaxHandoutAssets) {
        return std::unexpected(domain_error("INVALID_VALUE", "資料の素材は256件までです"));
    }
    return {};
}

Result create_handout(Json& state, const Json& actor, const Json& payload) {
    const Json* nested = find_member(payload, "handout");
    const Json& source = nested != nullptr ? *nested : payload;
    if (auto limits = check_handout_limits(source); !limits) return std::unexpected(std::move(limits.error()));
    const std::string id = new_prefixed_id("handout");
    const Json& title = member_or_null(source, "title");
    const Json& body = member_or_null(source, "body");
    const Json& assets = member_or_null(source, "asset_ids");
    Json record = Json::object();
    record["id"] = id;
    record["owner"] = member_or_null(actor, "identity_id");
    record["title"] = title.is_string() ? title : Json(kDefaultTitle);
    record["body"] = body.is_string() ? body : Json("");
    record["asset_ids"] = assets.is_array() ? assets : Json::array();
    // A new handout starts out visible to GMs alone, and an audience in the payload is ignored;
    // sharing it takes a handout.publish.
    record["audience"] = gm_audience();
    writable_object_member(state, "handouts")[id] = std::move(record);
    return handout_result(id);
}

DomainError publish_target_missing() { return domain_error("FORBIDDEN", "資料の公開先を選択してください"); }

// Who the GM chose: "gm" and "all" as they are; a list of participants who
// are present, each once.
std::expected<void, DomainError> check_publish_target(const Json& state, const Json& audience) {
    const auto scope = as_text(member_or_null(audience, "scope"));
    if (!audience.is_object() || !scope) return std::unexpected(publish_target_missing());
    if (*scope == "gm" || *scope == "all") return {};
    if (*scope != "participants" && *scope != "everyone_except") return std::unexpected(publish_target_missing());
    const Json& ids = member_or_null(audience, "participant_ids");
    if (!ids.is_array()) return std::unexpected(domain_error("INVALID_AUDIENCE", "公開先の参加者を選択してください"));
    const Json& participants = member_or_null(state, "participants");
    // The ids are checked for "everyone_except" as well, so the people left out must be present
    // too. An empty list passes.
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const auto id = as_text(ids[i]);
        if (!id) return std::unexpected(domain_error("INVALID_AUDIENCE", "参加者IDが不正です"));
        const Json& participant = member_or_null(participants, *id);
        bool repeated = false;
        for (std::size_t j = 0; j < i; ++j) repeated = repeated || json_equal(ids[j], ids[i]);
        if (participant.is_null() || is_true(member_or_null(participant, "removed")) ||
            is_true(member_or_null(participant, "banned")) || repeated) {
            return std::unexpected(domain_error("FORBIDDEN", "公開先に参加していない人が含まれています"));
        }
    }
    return {};
}

// The target is checked and resolved before the first write, so a refusal leaves the handout as it
// was. For "everyone_except", the record and the audit entry both hold the resulting list of
// participants, not the exclusion.
Result publish_handout(Json& state, const Json& actor, const std::string& id, const Json& payload, std::int64_t now) {
    const Json& audience = member_or_null(payload, "audience");
    if (auto target = check_publish_target(state, audience); !target) return std::unexpected(std::move(target.error()));
    auto resolved = resolve_audience(state, audience);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    state["handouts"][id]["audience"] = *resolved;
    remove_handout_access_entry(state, id);
    bump_entity_revisions(state, "handout", id);
    append_audit(state, actor, "handout.publish", Json{{"handout_id", id}, {"audience", std::move(*resolved)}}, now);
    return handout_result(id);
}

Result update_handout(Json& state, const std::string& id, const Json& payload) {
    const Json& changes = member_or_null(payload, "changes");
    if (changes.is_object()) {
        if (auto limits = check_handout_limits(changes); !limits) return std::unexpected(std::move(limits.error()));
        Json& record = writable_object(state["handouts"][id]);
        // These three members can be edited; others in `changes`, such as `owner` or `audience`,
        // are ignored. An absent member keeps its stored value, while a present one is written as
        // given, null included.
        for (std::string_view member : {"title", "body", "asset_ids"}) {
            if (const Json* value = find_member(changes, member)) record[std::string(member)] = *value;
        }
    }
    bump_entity_revisions(state, "handout", id);
    return handout_result(id);
}

}  // namespace

Result apply_handout_command(Json& state, const Json& actor, std::string_view type, const Json& payload,
                             std::int64_t now) {
    // The role is tested first, so a participant who is not a GM gets this refusal whatever
    // command or handout id is named.
    if (auto allowed = require_gm(actor); !allowed) return std::unexpected(allowed.error());
    if (type == "handout.create") return create_handout(state, actor, payload);
    if (type != "handout.update" && type != "handout.publish") {
        return std::unexpected(DomainError{"unknown_command", "未対応コマンド: " + std::string(type)});
    }
    auto id_field = required_string_field(payload, "handout_id");
    if (!id_field) return std::unexpected(std::move(id_field.error()));
    const std::string id(*id_field);
    // On a non-const Json, operator[] adds missing keys, so without this test the helpers'
    // state["handouts"][id] would create a record for an unknown id.
    if (member_or_null(member_or_null(state, "handouts"), id).is_null()) {
        return std::unexpected(domain_error("NOT_FOUND", "資料がありません"));
    }
    if (type == "handout.update") return update_handout(state, id, payload);
    return publish_handout(state, actor, id, payload, now);
}

// A null handout deletes the record. Otherwise the incoming object replaces the stored one, except
// that `id`, `owner` and `audience` are set here: a new handout that arrives with the scope "all"
// is still stored for the GM alone.
void apply_document_handout_change(Json& state, std::string_view handout_id, const Json& handout) {
    Json* handouts = find_member(state, "handouts");
    if (handouts == nullptr || !handouts->is_object()) return;
    const std::string id(handout_id);
    if (handout.is_null()) {
        handouts->erase(id);
        remove_handout_access_entry(state, id);
        return;
    }
    const Json* existing = find_member(*handouts, id);
    const bool stored = existing != nullptr && !existing->is_null();
    // Worked out from the state as it stands, so this has to come before the record is overwritten
    // and its access entry removed.
    Json audience = stored ? visible_handouts(state, Json{{"id", id}}) : gm_audience();
    const Json* existing_owner = stored ? find_member(*existing, "owner") : nullptr;
    Json owner = existing_owner != nullptr ? *existing_owner : member_or_null(state, "owner");
    Json entry = handout;
    if (!entry.is_object()) entry = Json::object();
    entry["id"] = id;
    entry["owner"] = std::move(owner);
    entry["audience"] = std::move(audience);
    (*handouts)[id] = std::move(entry);
    remove_handout_access_entry(state, id);
}

void migrate_handout_sharing(Json& state) {
    // The marker turns a second run into a no-op. It is written last, after the records have been
    // converted.
    if (as_unsigned(member_or_null(state, "handout_sharing_version")) == std::optional<std::uint64_t>(1)) return;
    std::vector<std::pair<std::string, Json>> audiences;
    if (const Json& handouts = member_or_null(state, "handouts"); handouts.is_object()) {
        for (const auto& [key, handout] : handouts.items()) {
            // The audiences are gathered before the first write, so the loop does not alter the
            // object it walks and the results rest on the untouched state.
            audiences.emplace_back(key, visible_handouts(state, Json{{"id", key}}));
        }
    }
    for (auto& [key, audience] : audiences) {
        writable_object(state["handouts"][key])["audience"] = std::move(audience);
        remove_handout_access_entry(state, key);
    }
    state["handout_sharing_version"] = std::uint64_t{1};
}

void remove_handout_access_entry(Json& state, std::string_view handout_id) {
    Json* acl = find_member(state, "resource_acl");
    // Erasing a key that is not there does nothing, so callers need not test for an entry first.
    if (acl != nullptr && acl->is_object()) acl->erase(resource_key("handout", handout_id));
}

}  // namespace corvalen::domain
