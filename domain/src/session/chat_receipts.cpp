#include "corvalen/domain/chat_receipts.h"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/protocol/envelopes.h"
#include "corvalen/protocol/json_digest.h"

namespace corvalen::domain {
namespace {

constexpr std::int64_t kMinTime = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMaxTime = std::numeric_limits<std::int64_t>::max();

constexpr std::array<std::string_view, 6> kChatOperationTypes = {"chat.send",    "chat.edit",    "chat.delete",
                                                                 "chat.reveal",  "dice.request", "dice.reveal"};
constexpr std::string_view kChatIdPrefix = "chat.";

constexpr std::string_view kExpiredMessage =
    "操作の確認期限が切れました。ページを再読み込みして最新のチャット履歴を確認してください。";
constexpr std::string_view kClockMessage = "端末の時刻を確認してから操作してください。";
constexpr std::string_view kChatIdMessage = "この操作IDはチャット用です。";
constexpr std::string_view kFormatMessage = "チャット操作の形式が不正です。";
constexpr std::string_view kInvalidResultMessage = "チャット操作の結果が不正です。";
constexpr std::string_view kQuotaMessage = "チャット操作が集中しています。少し待ってから操作してください。";

DomainError invalid_chat_result_error() { return DomainError{"invalid_command", std::string(kInvalidResultMessage)}; }

// The time of a chat operation id, when it fits 64 signed bits.
std::optional<std::int64_t> chat_id_time(std::string_view operation_id) {
    const auto time = parse_operation_id_time(operation_id);
    if (!time || *time > static_cast<std::uint64_t>(kMaxTime)) return std::nullopt;
    return static_cast<std::int64_t>(*time);
}

bool has_chat_command(const Json& record) {
    const auto type = as_text(member_or_null(member_or_null(record, "command"), "type"));
    return type && is_chat_operation_type(*type);
}

bool is_expired_chat_receipt(std::string_view key, const Json& record, std::int64_t horizon) {
    if (!record.is_object()) return false;
    if (record.contains("chat_digest")) {
        const std::size_t colon = key.find(':');
        if (colon == std::string_view::npos) return true;
        const auto time = chat_id_time(key.substr(colon + 1));
        if (!time || *time <= horizon) return true;
    }
    return has_chat_command(record);
}

std::string_view participant_of_key(std::string_view key) { return key.substr(0, key.find(':')); }

bool is_chat_result_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == ':' || c == '_';
}

std::expected<std::string, DomainError> chat_result_id(const Json& value) {
    const auto text = as_text(value);
    if (!text || text->empty() || text->size() > kMaxChatResultIdBytes) return std::unexpected(invalid_chat_result_error());
    for (char c : *text) {
        if (!is_chat_result_char(c)) return std::unexpected(invalid_chat_result_error());
    }
    return std::string(*text);
}

void copy_short_string_field(Json& target, const Json& source, std::string_view key) {
    const auto text = as_text(member_or_null(source, key));
    if (text && text->size() <= kMaxReceiptTextBytes) target[std::string(key)] = std::string(*text);
}

// What a resend needs of the operation's result; the first rule that
// applies decides.
std::expected<Json, DomainError> reduced_result(const Json& result) {
    Json reduced = Json::object();
    if (const Json* message_id = find_member(result, "message_id")) {
        auto id = chat_result_id(*message_id);
        if (!id) return std::unexpected(id.error());
        reduced["message_id"] = std::move(*id);
        return reduced;
    }
    if (const Json* dice_job = find_member(result, "dice_job")) {
        auto id = chat_result_id(member_or_null(*dice_job, "id"));
        if (!id) return std::unexpected(id.error());
        reduced["dice_job"] = Json::object({{"id", std::move(*id)}});
        return reduced;
    }
    if (is_true(member_or_null(result, "expression_only"))) {
        reduced["expression_only"] = true;
        return reduced;
    }
    if (const Json& value = member_or_null(result, "value"); value.is_number()) {
        reduced["value"] = value;
        copy_short_string_field(reduced, result, "character_id");
        copy_short_string_field(reduced, result, "status_id");
        return reduced;
    }
    if (const Json& scene_entry = member_or_null(result, "scene_entry"); scene_entry.is_boolean()) {
        const Json& changed = member_or_null(result, "changed");
        if (!changed.is_boolean()) return std::unexpected(invalid_chat_result_error());
        reduced["changed"] = changed;
        reduced["scene_entry"] = scene_entry;
        copy_short_string_field(reduced, result, "scene_id");
        if (const Json& ids = member_or_null(result, "participant_ids"); ids.is_array() && ids.empty()) {
            reduced["participant_ids"] = Json::array();
        }
        return reduced;
    }
    const Json& message_ids = member_or_null(result, "message_ids");
    if (!message_ids.is_array() || message_ids.size() > kMaxReceiptMessageIds) {
        return std::unexpected(invalid_chat_result_error());
    }
    Json ids = Json::array();
    for (const Json& element : message_ids) {
        auto id = chat_result_id(element);
        if (!id) return std::unexpected(id.error());
        ids.push_back(std::move(*id));
    }
    reduced["message_ids"] = std::move(ids);
    return reduced;
}

// A participant without a stored revision counts its records; that count
// is written before records go, so its next revision cannot drop. The keys
// of one participant, "{id}:...", sit together in key order, so a
// participant that has its entry is passed over in one step.
void fill_missing_revisions(Json& state, const Json::object_t& records) {
    for (auto it = records.begin(); it != records.end();) {
        const std::size_t colon = it->first.find(':');
        if (colon == std::string::npos) {
            ++it;
            continue;
        }
        const std::string participant = it->first.substr(0, colon);
        // ';' is the byte after ':': the first key past this participant's.
        const auto group_end = records.lower_bound(participant + ";");
        if (member_or_null(member_or_null(state, "participant_operation_revisions"), participant).is_null()) {
            const auto count = static_cast<std::uint64_t>(std::distance(it, group_end));
            writable_object_member(state, "participant_operation_revisions")[participant] = count;
        }
        it = group_end;
    }
}

const Json::object_t* operations_of(const Json& state) {
    const Json* operations = find_member(state, "operations");
    return operations != nullptr && operations->is_object() ? &operations->get_ref<const Json::object_t&>() : nullptr;
}

}  // namespace

bool is_chat_operation_type(std::string_view type) {
    for (std::string_view chat : kChatOperationTypes) {
        if (type == chat) return true;
    }
    return false;
}

std::int64_t chat_receipt_horizon(const Json& state, std::int64_t now) {
    const std::int64_t behind = now < kMinTime + kChatReceiptLifetimeMs ? kMinTime : now - kChatReceiptLifetimeMs;
    const std::int64_t watermark = as_int64(member_or_null(state, "chat_receipts_expired_through")).value_or(kMinTime);
    return std::max(behind, watermark);
}

std::expected<std::optional<std::string>, DomainError> chat_operation_digest(const Json& state, const Json& command,
                                                                            std::string_view operation_id,
                                                                            std::int64_t now) {
    const auto type = as_text(member_or_null(command, "type"));
    if (!type || !is_chat_operation_type(*type)) {
        if (operation_id.starts_with(kChatIdPrefix)) {
            return std::unexpected(DomainError{"invalid_command", std::string(kChatIdMessage)});
        }
        return std::nullopt;
    }
    const auto time = chat_id_time(operation_id);
    if (!time || *time <= chat_receipt_horizon(state, now)) {
        return std::unexpected(domain_error("OPERATION_EXPIRED", std::string(kExpiredMessage)));
    }
    const std::int64_t latest = now > kMaxTime - kChatClockToleranceMs ? kMaxTime : now + kChatClockToleranceMs;
    if (*time > latest) return std::unexpected(DomainError{"invalid_command", std::string(kClockMessage)});

    auto read = protocol::read_session_command_value(command);
    if (!read) return std::unexpected(domain_error("INVALID_COMMAND", std::string(kFormatMessage)));
    return json_sha256(protocol::write_session_command(*read));
}

std::expected<Json, DomainError> record_chat_receipt(const Json& ack, std::string_view operation_id) {
    const auto revision = as_unsigned(member_or_null(ack, "operation_revision"));
    const auto epoch = as_unsigned(member_or_null(ack, "state_epoch"));
    if (!revision || !epoch) return std::unexpected(invalid_chat_result_error());
    auto result = reduced_result(member_or_null(ack, "result"));
    if (!result) return std::unexpected(result.error());
    Json receipt = Json::object();
    receipt["operation_id"] = std::string(operation_id);
    receipt["operation_revision"] = *revision;
    receipt["result"] = std::move(*result);
    receipt["state_epoch"] = *epoch;
    return receipt;
}

std::expected<void, DomainError> check_chat_quota(const Json& state, std::string_view sender_participant_id,
                                                  std::int64_t now) {
    const Json::object_t* operations = operations_of(state);
    if (operations == nullptr) return {};
    const std::int64_t horizon = chat_receipt_horizon(state, now);
    // The sender's records sit together in key order, "{sender}:..." on.
    const std::string prefix = std::string(sender_participant_id) + ":";
    std::size_t live = 0;
    for (auto it = operations->lower_bound(prefix); it != operations->end() && it->first.starts_with(prefix); ++it) {
        if (participant_of_key(it->first) != sender_participant_id) continue;
        if (!it->second.contains("chat_digest") || is_expired_chat_receipt(it->first, it->second, horizon)) continue;
        if (++live >= kChatQuotaPerSender) {
            return std::unexpected(domain_error("QUOTA_EXCEEDED", std::string(kQuotaMessage)));
        }
    }
    return {};
}

// FIXME: every call looks at every record, since `operations` keeps no order
// by time; with thousands of live receipts this scan is most of the cost of
// a chat operation. An index by time, kept where receipts are stored, would
// reduce it to the records that actually expire.
bool expire_chat_receipts(Json& state, std::int64_t now) {
    Json* operations = find_member(state, "operations");
    if (operations == nullptr || !operations->is_object()) return false;
    Json::object_t& records = operations->get_ref<Json::object_t&>();
    const std::int64_t horizon = chat_receipt_horizon(state, now);
    std::vector<Json::object_t::iterator> expired;
    for (auto it = records.begin(); it != records.end(); ++it) {
        if (is_expired_chat_receipt(it->first, it->second, horizon)) expired.push_back(it);
    }
    if (expired.empty()) return false;

    fill_missing_revisions(state, records);
    for (auto it : expired) records.erase(it);
    if (horizon >= 0) state["chat_receipts_expired_through"] = horizon;
    return true;
}

}  // namespace corvalen::domain
