#include "corvalen/domain/external_events.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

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

// The records in the order they expire, beside them in the state, so that
// recording an event costs what it adds rather than a walk of the thousands
// kept: {"epoch", "first", "ids"}, the ids from `first` on being the
// records' ids by acknowledged revision (then id), all of that epoch.
constexpr std::string_view kExpiryOrder = "external_event_order";

std::uint64_t acknowledged_revision(const Json& record) {
    return as_unsigned(member_or_null(member_or_null(record, "ack"), "state_revision")).value_or(0);
}

// Whether the order describes these records in this epoch. Anything else
// (a state written before the order was kept, records of an earlier epoch)
// has it built again.
bool expiry_order_holds(const Json& order, const Json& records, const Json& epoch) {
    if (!order.is_object() || !json_equal(member_or_null(order, "epoch"), epoch)) return false;
    const Json& ids = member_or_null(order, "ids");
    const auto first = as_unsigned(member_or_null(order, "first"));
    if (!ids.is_array() || !first || *first > ids.size() || ids.size() - *first != records.size()) return false;
    if (records.empty()) return true;
    const auto holds = [&](const Json& id) { return id.is_string() && records.contains(id.get_ref<const std::string&>()); };
    return holds(ids[*first]) && holds(ids.back());
}

// Drops the records of earlier epochs (they can never be delivered again)
// and lists the rest by revision, then id: the one walk, made when the
// epoch changed or the order is missing.
Json rebuilt_expiry_order(Json& records, const Json& epoch) {
    std::vector<std::pair<std::uint64_t, std::string>> kept;
    for (auto it = records.begin(); it != records.end();) {
        const Json& recorded = member_or_null(member_or_null(it.value(), "event"), "expected_epoch");
        if (!json_equal(recorded, epoch)) {
            it = records.erase(it);
            continue;
        }
        kept.emplace_back(acknowledged_revision(it.value()), it.key());
        ++it;
    }
    std::sort(kept.begin(), kept.end());
    Json ids = Json::array();
    for (auto& [revision, id] : kept) ids.push_back(std::move(id));
    return Json::object({{"epoch", epoch}, {"first", Json(std::uint64_t{0})}, {"ids", std::move(ids)}});
}

// At most the limit, the smallest acknowledged revision (then the smaller
// id) first: from the front of the order. The ids dropped are cut off once
// they are half the list, so that a drop costs nothing in the long run.
void cap_records(Json& records, Json& order) {
    Json& ids = order["ids"];
    std::size_t first = as_unsigned(member_or_null(order, "first")).value_or(0);
    while (records.size() > kMaxExternalEventRecords && first < ids.size()) {
        records.erase(ids[first].get_ref<const std::string&>());
        ++first;
    }
    if (first * 2 > ids.size()) {
        ids.erase(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(first));
        first = 0;
    }
    order["first"] = Json(static_cast<std::uint64_t>(first));
}

// Runs the event's automations on `target` and raises its revision: the
// event's acknowledgement. `before` is the state the motion targets are
// refreshed against, or none when no automation runs and so no participant
// fact they follow changes.
std::expected<Json, DomainError> run_event(Json& target, const BeforeOperation* before, const Json& actor,
                                           const Json& event, const std::string& event_id, std::int64_t now) {
    if (auto ran = trigger_automations(target, actor, event, now); !ran) return std::unexpected(ran.error());
    if (before != nullptr) refresh_motion_targets(*before, target);
    const std::uint64_t revision = increment_counter(target, "state_revision");
    return Json::object({{"event_id", event_id}, {"state_revision", revision}});
}

// Records the event applied, once nothing can refuse it: the record (of up
// to thousands of events) is written in place, never copied for a trial.
void record_event(Json& state, std::string_view identity, const Json& event, const std::string& event_id,
                  const Json& ack) {
    Json& records = writable_object(session_detail::writable_lent_member(state, "external_events"));
    Json& order = session_detail::writable_lent_member(state, kExpiryOrder);
    const Json& epoch = member_or_null(state, "state_epoch");
    if (!expiry_order_holds(order, records, epoch)) order = rebuilt_expiry_order(records, epoch);
    // One lookup finds the record's place and says whether it is new.
    auto [slot, added] = records.get_ref<Json::object_t&>().try_emplace(event_id);
    if (added) order["ids"].push_back(event_id);
    slot->second = Json::object({{"ack", ack}, {"event", event}, {"identity", identity}});
    cap_records(records, order);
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
    std::expected<Json, DomainError> ack;
    if (!event_selects_automations(member_or_null(state, "document"), event)) {
        ack = run_event(state, nullptr, actor, event, event_id, now);
    } else {
        // The automations run on the working copy an operation runs on, lent
        // the world and the logs: a failing one leaves the state as it was,
        // without a copy of the world.
        ack = session_detail::refuse_on_fault([&]() -> std::expected<Json, DomainError> {
            session_detail::LentMembers lent(state, session_detail::LendMessages::Yes);
            const BeforeOperation before = lent.before();
            auto ran = run_event(lent.working(), &before, actor, event, event_id, now);
            if (!ran) return ran;
            if (auto committed = lent.commit(); !committed) return std::unexpected(committed.error());
            return ran;
        });
    }
    if (ack) record_event(state, identity, event, event_id, *ack);
    return ack;
}

}  // namespace corvalen::domain
