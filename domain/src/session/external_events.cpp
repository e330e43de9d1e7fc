#include "corvalen/domain/external_events.h"

#include <limits>

#include "corvalen/automation/evaluation.h"
#include "corvalen/automation/run_budget.h"
#include "corvalen/domain/automation_dispatch.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/motion_targets.h"
#include "corvalen/domain/permissions.h"
#include "session/lent_members.h"

namespace corvalen::domain {
namespace {

bool is_area_event(std::optional<std::string_view> type) { return type == "area.entered" || type == "area.exited"; }

// Records of earlier epochs can never be delivered again.
void drop_other_epochs(Json& records, const Json& epoch) {
    for (auto it = records.begin(); it != records.end();) {
        const Json& recorded = member_or_null(member_or_null(it.value(), "event"), "expected_epoch");
        it = json_equal(recorded, epoch) ? std::next(it) : records.erase(it);
    }
}

// At most the limit, dropping the smallest acknowledged revision (then the
// smaller id) first.
void cap_records(Json& records) {
    while (records.size() > kMaxExternalEventRecords) {
        auto oldest = records.begin();
        std::uint64_t smallest = std::numeric_limits<std::uint64_t>::max();
        for (auto it = records.begin(); it != records.end(); ++it) {
            const std::uint64_t revision =
                as_unsigned(member_or_null(member_or_null(it.value(), "ack"), "state_revision")).value_or(0);
            if (revision < smallest) {
                smallest = revision;
                oldest = it;
            }
        }
        records.erase(oldest);
    }
}

// Runs the event's automations on `target` and records the event there.
// `before` is the state the motion targets are refreshed against, or none
// when no automation runs and so no participant fact they follow changes.
std::expected<Json, DomainError> run_and_record(Json& target, const Json* before, std::string_view identity,
                                                const Json& actor, const Json& event, const std::string& event_id,
                                                std::int64_t now) {
    if (auto ran = trigger_automations(target, actor, event, now); !ran) return std::unexpected(ran.error());
    if (before != nullptr) refresh_motion_targets(*before, target);
    const std::uint64_t revision = increment_counter(target, "state_revision");
    Json ack = Json::object({{"event_id", event_id}, {"state_revision", revision}});
    Json& records = writable_object_member(target, "external_events");
    drop_other_epochs(records, member_or_null(target, "state_epoch"));
    records[event_id] = Json::object({{"ack", ack}, {"event", event}, {"identity", identity}});
    cap_records(records);
    return ack;
}

}  // namespace

bool event_selects_automations(const Json& document, const Json& event) {
    automation::RunBudget budget;
    const auto candidates = automation::evaluate_automations(document, event, std::nullopt, 0, budget);
    return !candidates || !candidates->empty();
}

std::expected<Json, DomainError> apply_external_event(Json& state, std::string_view identity, const Json& event,
                                                      std::int64_t now) {
    auto id = required_string_field(event, "id");
    if (!id) return std::unexpected(id.error());
    if (id->size() > kMaxExternalEventIdBytes) {
        return std::unexpected(domain_error("INVALID_EVENT", "イベントIDが長すぎます"));
    }
    if (!json_equal(member_or_null(event, "expected_epoch"), member_or_null(state, "state_epoch"))) {
        return std::unexpected(domain_error("stale_epoch", "古いイベントです"));
    }
    if (!is_area_event(as_text(member_or_null(event, "type")))) {
        return std::unexpected(domain_error("INVALID_EVENT", "サーバー空間イベントではありません"));
    }
    if (session_status(state) != SessionStatus::Open) {
        return std::unexpected(domain_error("FORBIDDEN", "入室準備が完了するまで操作できません"));
    }
    auto participant = find_participant(state, identity);
    if (!participant) return std::unexpected(participant.error());
    const std::string event_id(*id);

    if (const Json* record = find_member(member_or_null(state, "external_events"), event_id)) {
        if (json_equal(member_or_null(*record, "event"), event) &&
            as_text(member_or_null(*record, "identity")) == identity) {
            return member_or_null(*record, "ack");
        }
        return std::unexpected(domain_error("OPERATION_MISMATCH", "イベントIDが再利用されています"));
    }

    const Json actor = **participant;
    if (!event_selects_automations(member_or_null(state, "document"), event)) {
        return run_and_record(state, nullptr, identity, actor, event, event_id, now);
    }
    // The automations run on the working copy an operation runs on, lent
    // the world and the logs: a failing one leaves the state as it was,
    // without a copy of the world.
    session_detail::LentMembers lent(state, session_detail::LendMessages::Yes);
    auto ack = run_and_record(lent.working(), &lent.before(), identity, actor, event, event_id, now);
    if (ack) lent.commit();
    return ack;
}

}  // namespace corvalen::domain
