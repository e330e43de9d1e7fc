#include "corvalen/domain/chat_receipts.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>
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

// When a record of `operations` falls out: never (an ordinary record, or
// one that is no object), at every expiry (a receipt whose key or id has no
// time, or a record that carries a chat command), or once the horizon
// reaches the time in its id.
enum class Expiry { Never, Always, AtTime };

struct RecordExpiry {
    Expiry kind = Expiry::Never;
    std::int64_t time = 0;  // for AtTime

    bool operator==(const RecordExpiry&) const = default;
};

RecordExpiry record_expiry(std::string_view key, const Json& record) {
    if (!record.is_object()) return {};
    if (has_chat_command(record)) return {Expiry::Always};
    if (!record.contains("chat_digest")) return {};
    const std::size_t colon = key.find(':');
    if (colon == std::string_view::npos) return {Expiry::Always};
    const auto time = chat_id_time(key.substr(colon + 1));
    if (!time) return {Expiry::Always};
    return {Expiry::AtTime, *time};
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

const Json::object_t* operations_of(const Json& state) {
    const Json* operations = find_member(state, "operations");
    return operations != nullptr && operations->is_object() ? &operations->get_ref<const Json::object_t&>() : nullptr;
}

// The time index, kept under kChatReceiptIndexKey:
//   "records": the number of members of `operations` it was written for;
//   "by_time": id time as 19 decimal digits (so byte order is time order)
//              -> keys of the receipts that expire at that time;
//   "always":  keys of the records every expiry removes;
//   "senders": participant id -> number of its keys in "by_time";
//   "owners":  participant id -> number of its records of any kind.
// Receipts that count for the quota are exactly the "by_time" entries after
// the horizon, so a sender's count is its "senders" entry less its entries
// at or before the horizon, which are the next to expire. Counts are never
// 0: a participant without entries has no member.
constexpr std::string_view kIndexRecords = "records";
constexpr std::string_view kIndexByTime = "by_time";
constexpr std::string_view kIndexAlways = "always";
constexpr std::string_view kIndexSenders = "senders";
constexpr std::string_view kIndexOwners = "owners";
// The digits of the largest signed 64-bit value; id times are never negative.
constexpr std::size_t kTimeKeyDigits = 19;

std::string time_key(std::int64_t time) {
    std::string digits = std::to_string(time);
    return std::string(kTimeKeyDigits - digits.size(), '0') + digits;
}

std::optional<std::int64_t> time_of_key(std::string_view key) {
    if (key.size() != kTimeKeyDigits) return std::nullopt;
    std::int64_t time = 0;
    for (char c : key) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::int64_t digit = c - '0';
        if (time > (kMaxTime - digit) / 10) return std::nullopt;
        time = time * 10 + digit;
    }
    return time;
}

// `object[key]` for an object, without the node that Json's operator[]
// allocates even when the member exists: the index is written on every
// chat operation.
Json& slot(Json& object, std::string_view key) {
    Json::object_t& members = object.get_ref<Json::object_t&>();
    auto it = members.find(key);
    if (it == members.end()) it = members.emplace(std::string(key), nullptr).first;
    return it->second;
}

Json empty_index() {
    return Json::object({{std::string(kIndexAlways), Json::array()},
                         {std::string(kIndexByTime), Json::object()},
                         {std::string(kIndexOwners), Json::object()},
                         {std::string(kIndexRecords), 0u},
                         {std::string(kIndexSenders), Json::object()}});
}

bool has_owner(std::string_view key) { return key.find(':') != std::string_view::npos; }

void add_count(Json& counts, std::string_view participant) {
    Json& count = slot(counts, participant);
    count = as_unsigned(count).value_or(0) + 1;
}

void add_entry(Json& index, const std::string& key, RecordExpiry expiry) {
    if (has_owner(key)) add_count(slot(index, kIndexOwners), participant_of_key(key));
    switch (expiry.kind) {
        case Expiry::Never:
            return;
        case Expiry::Always:
            slot(index, kIndexAlways).push_back(key);
            return;
        case Expiry::AtTime:
            slot(slot(index, kIndexByTime), time_key(expiry.time)).push_back(key);
            add_count(slot(index, kIndexSenders), participant_of_key(key));
            return;
    }
}

bool erase_key(Json& keys, std::string_view key) {
    if (!keys.is_array()) return false;
    for (auto it = keys.begin(); it != keys.end(); ++it) {
        if (as_text(*it) == key) {
            keys.erase(it);
            return true;
        }
    }
    return false;
}

// One fewer for `participant`; false when it had none.
bool drop_count(Json& counts, std::string_view participant) {
    Json::object_t& members = counts.get_ref<Json::object_t&>();
    const auto it = members.find(participant);
    const std::uint64_t had = it == members.end() ? 0 : as_unsigned(it->second).value_or(0);
    if (had > 1) {
        it->second = had - 1;
    } else if (it != members.end()) {
        members.erase(it);
    }
    return had > 0;
}

// Takes the entry of `key` out of the index; false when it is not there as
// `expiry` says it should be.
bool remove_entry(Json& index, std::string_view key, RecordExpiry expiry) {
    if (has_owner(key) && !drop_count(slot(index, kIndexOwners), participant_of_key(key))) return false;
    switch (expiry.kind) {
        case Expiry::Never:
            return true;
        case Expiry::Always:
            return erase_key(slot(index, kIndexAlways), key);
        case Expiry::AtTime: {
            Json& by_time = slot(index, kIndexByTime);
            const std::string bucket = time_key(expiry.time);
            Json* keys = find_member(by_time, bucket);
            if (keys == nullptr || !erase_key(*keys, key)) return false;
            if (keys->empty()) by_time.erase(bucket);
            return drop_count(slot(index, kIndexSenders), participant_of_key(key));
        }
    }
    return false;
}

Json build_index(const Json::object_t* operations) {
    Json index = empty_index();
    if (operations == nullptr) return index;
    for (const auto& [key, record] : *operations) add_entry(index, key, record_expiry(key, record));
    slot(index, kIndexRecords) = operations->size();
    return index;
}

// The stored index when it has its shape and was written for as many
// records as `operations` holds; its entries are checked as they are used.
const Json* stored_index(const Json& state, const Json::object_t* operations) {
    const Json* index = find_member(state, kChatReceiptIndexKey);
    if (index == nullptr || !index->is_object()) return nullptr;
    const std::size_t records = operations == nullptr ? 0 : operations->size();
    if (as_unsigned(member_or_null(*index, kIndexRecords)) != records) return nullptr;
    if (!member_or_null(*index, kIndexByTime).is_object() || !member_or_null(*index, kIndexAlways).is_array()) {
        return nullptr;
    }
    // One member per participant: cheap to check whole. Every count is
    // positive, and neither the owned records nor the receipts are more
    // than all records.
    for (std::string_view member : {kIndexOwners, kIndexSenders}) {
        const Json& counts = member_or_null(*index, member);
        if (!counts.is_object()) return nullptr;
        std::uint64_t total = 0;
        for (const auto& [participant, count] : counts.get_ref<const Json::object_t&>()) {
            const std::uint64_t value = as_unsigned(count).value_or(0);
            if (value == 0 || value > records - total) return nullptr;
            total += value;
        }
    }
    return index;
}

Json* stored_index(Json& state, const Json::object_t* operations) {
    return const_cast<Json*>(stored_index(std::as_const(state), operations));
}

// An index entry due at the horizon: its key (pointing into the index) and
// the record it names.
struct DueEntry {
    std::string_view key;
    Json::object_t::const_iterator record;
    bool timed = false;  // a "by_time" entry, not an "always" one
};

enum class WithAlways { No, Yes };

// The entries due at `horizon` ("always" ones too when asked), each checked
// against the record it names; none when one does not match (a key that is
// gone, whose record expires otherwise, or that is listed twice), so the
// caller rebuilds the index. Touches only the due entries and the first
// bucket after them.
std::optional<std::vector<DueEntry>> due_entries(const Json& index, const Json::object_t& operations,
                                                 std::int64_t horizon, WithAlways with_always) {
    std::vector<DueEntry> due;
    const auto take = [&](const Json& key, RecordExpiry expected) {
        const auto text = as_text(key);
        if (!text) return false;
        const auto record = operations.find(*text);
        if (record == operations.end() || record_expiry(*text, record->second) != expected) return false;
        due.push_back({*text, record, expected.kind == Expiry::AtTime});
        return true;
    };
    if (with_always == WithAlways::Yes) {
        for (const Json& key : index.at(kIndexAlways)) {
            if (!take(key, {Expiry::Always})) return std::nullopt;
        }
    }
    for (const auto& [bucket, keys] : index.at(kIndexByTime).items()) {
        const auto time = time_of_key(bucket);
        if (!time || !keys.is_array() || keys.empty()) return std::nullopt;
        if (*time > horizon) break;
        for (const Json& key : keys) {
            if (!take(key, {Expiry::AtTime, *time})) return std::nullopt;
        }
    }
    if (due.size() > 1) {
        std::vector<std::string_view> keys;
        keys.reserve(due.size());
        for (const DueEntry& entry : due) keys.push_back(entry.key);
        std::sort(keys.begin(), keys.end());
        if (std::adjacent_find(keys.begin(), keys.end()) != keys.end()) return std::nullopt;
    }
    // Each participant's counts cover at least its due entries. They are
    // few, so a list serves.
    struct DueOf {
        std::string_view participant;
        std::uint64_t records = 0;
        std::uint64_t receipts = 0;
    };
    std::vector<DueOf> due_of;
    for (const DueEntry& entry : due) {
        if (!has_owner(entry.key)) continue;
        const std::string_view participant = participant_of_key(entry.key);
        auto it = std::find_if(due_of.begin(), due_of.end(),
                               [&](const DueOf& seen) { return seen.participant == participant; });
        if (it == due_of.end()) it = due_of.insert(due_of.end(), DueOf{participant});
        ++it->records;
        if (entry.timed) ++it->receipts;
    }
    const Json& senders = index.at(kIndexSenders);
    const Json& owners = index.at(kIndexOwners);
    for (const DueOf& counts : due_of) {
        if (as_unsigned(member_or_null(owners, counts.participant)).value_or(0) < counts.records) return std::nullopt;
        if (counts.receipts > 0 &&
            as_unsigned(member_or_null(senders, counts.participant)).value_or(0) < counts.receipts) {
            return std::nullopt;
        }
    }
    return due;
}

// Live receipts of `sender`: its count less its entries due at `horizon`;
// none when the index does not match.
std::optional<std::uint64_t> live_receipts(const Json& index, const Json::object_t& operations,
                                           std::string_view sender, std::int64_t horizon) {
    const Json& count = member_or_null(member_or_null(index, kIndexSenders), sender);
    auto live = count.is_null() ? std::optional<std::uint64_t>(0) : as_unsigned(count);
    if (!live) return std::nullopt;
    const auto due = due_entries(index, operations, horizon, WithAlways::No);
    if (!due) return std::nullopt;
    for (const DueEntry& entry : *due) {
        if (participant_of_key(entry.key) != sender) continue;
        if (*live == 0) return std::nullopt;
        --*live;
    }
    return live;
}

// A participant without a stored revision counts its records; that count
// is written before records go, so its next revision cannot drop. The
// index names the participants that have records; the count itself is
// taken from `operations`, where one participant's keys, "{id}:...", sit
// together.
void fill_missing_revisions(Json& state, const Json::object_t& records, const Json& owners) {
    const Json* revisions = find_member(state, "participant_operation_revisions");
    std::string bound;
    for (const auto& [participant, count] : owners.items()) {
        if (revisions != nullptr && !member_or_null(*revisions, participant).is_null()) continue;
        bound.assign(participant).push_back(':');
        const auto first = records.lower_bound(bound);
        // ';' is the byte after ':': the first key past this participant's.
        bound.back() = ';';
        const auto records_of = static_cast<std::uint64_t>(std::distance(first, records.lower_bound(bound)));
        writable_object_member(state, "participant_operation_revisions")[participant] = records_of;
        revisions = find_member(state, "participant_operation_revisions");
    }
}

// An index built from `operations` matches it by construction.
template <typename T>
T fresh_index_matches(std::optional<T> value) {
    return std::move(value).value();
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

void store_operation_record(Json& state, std::string_view operation_key, Json record) {
    Json::object_t& records = writable_object_member(state, "operations").get_ref<Json::object_t&>();
    Json* index = stored_index(state, &records);
    const std::string key(operation_key);
    auto existing = records.find(key);
    // A replaced record leaves the index first; an index without it is stale.
    bool in_step = index != nullptr;
    if (in_step && existing != records.end()) in_step = remove_entry(*index, key, record_expiry(key, existing->second));
    const RecordExpiry expiry = record_expiry(key, record);
    records.insert_or_assign(key, std::move(record));
    if (!in_step) {
        slot(state, kChatReceiptIndexKey) = build_index(&records);
        return;
    }
    add_entry(*index, key, expiry);
    slot(*index, kIndexRecords) = records.size();
}

void store_chat_receipt(Json& state, std::string_view operation_key, Json receipt, std::string chat_digest) {
    Json record = Json::object();
    record["ack"] = std::move(receipt);
    record["chat_digest"] = std::move(chat_digest);
    store_operation_record(state, operation_key, std::move(record));
}

bool remove_operation_record(Json& state, std::string_view operation_key) {
    Json* operations = find_member(state, "operations");
    if (operations == nullptr || !operations->is_object()) return false;
    Json::object_t& records = operations->get_ref<Json::object_t&>();
    const auto existing = records.find(operation_key);
    if (existing == records.end()) return false;
    Json* index = stored_index(state, &records);
    const bool in_step = index != nullptr && remove_entry(*index, operation_key, record_expiry(operation_key, existing->second));
    records.erase(existing);
    if (in_step) {
        slot(*index, kIndexRecords) = records.size();
    } else if (state.contains(kChatReceiptIndexKey)) {
        slot(state, kChatReceiptIndexKey) = build_index(&records);
    }
    return true;
}

std::expected<void, DomainError> check_chat_quota(const Json& state, std::string_view sender_participant_id,
                                                  std::int64_t now) {
    const Json::object_t* operations = operations_of(state);
    if (operations == nullptr) return {};
    const std::int64_t horizon = chat_receipt_horizon(state, now);
    std::optional<std::uint64_t> live;
    if (const Json* index = stored_index(state, operations)) {
        live = live_receipts(*index, *operations, sender_participant_id, horizon);
    }
    if (!live) {
        live = fresh_index_matches(live_receipts(build_index(operations), *operations, sender_participant_id, horizon));
    }
    if (*live >= kChatQuotaPerSender) {
        return std::unexpected(domain_error("QUOTA_EXCEEDED", std::string(kQuotaMessage)));
    }
    return {};
}

bool expire_chat_receipts(Json& state, std::int64_t now) {
    TakenReceipts taken;
    return expire_chat_receipts(state, now, taken);
}

bool expire_chat_receipts(Json& state, std::int64_t now, TakenReceipts& taken) {
    using Index = TakenReceipts::Index;
    Json* operations = find_member(state, "operations");
    if (operations == nullptr || !operations->is_object()) return false;
    Json::object_t& records = operations->get_ref<Json::object_t&>();
    const std::int64_t horizon = chat_receipt_horizon(state, now);

    std::optional<Json> rebuilt;
    std::optional<std::vector<DueEntry>> due;
    if (const Json* index = stored_index(state, &records)) due = due_entries(*index, records, horizon, WithAlways::Yes);
    if (!due) {
        rebuilt = build_index(&records);
        due = fresh_index_matches(due_entries(*rebuilt, records, horizon, WithAlways::Yes));
    }
    // The rebuilt index goes in whole; the stored one it replaces is kept.
    const auto install_rebuilt = [&] {
        Json* stored = find_member(state, kChatReceiptIndexKey);
        taken.index = stored == nullptr ? Index::Created : Index::Replaced;
        if (stored != nullptr) taken.replaced = std::move(*stored);
        slot(state, kChatReceiptIndexKey) = std::move(*rebuilt);
    };
    if (due->empty()) {
        // A missing index waits for the first record stored; one that is
        // there but wrong is replaced now, since only the expiry and the
        // quota look at the entries that can show it wrong.
        if (rebuilt && state.contains(kChatReceiptIndexKey)) install_rebuilt();
        return false;
    }

    // Moving a value keeps its members where they are, so `due` stays valid.
    if (rebuilt) install_rebuilt();
    Json& index = slot(state, kChatReceiptIndexKey);
    Json& senders = slot(index, kIndexSenders);
    Json& owners = slot(index, kIndexOwners);
    if (taken.index == Index::Untouched) {
        // One member per participant: cheap to keep whole.
        taken.index = Index::Edited;
        taken.senders = senders;
        taken.owners = owners;
        taken.counted = member_or_null(index, kIndexRecords);
    }
    fill_missing_revisions(state, records, owners);
    for (const DueEntry& entry : *due) {
        taken.records.insert(records.extract(entry.record));
        if (!has_owner(entry.key)) continue;
        drop_count(owners, participant_of_key(entry.key));
        if (entry.timed) drop_count(senders, participant_of_key(entry.key));
    }
    const bool edited = taken.index == Index::Edited;
    // Every bucket up to the horizon is due; the keys go last, as `due`
    // points into them.
    if (horizon >= 0) {
        Json::object_t& by_time = slot(index, kIndexByTime).get_ref<Json::object_t&>();
        const auto end = by_time.upper_bound(time_key(horizon));
        if (edited) {
            while (by_time.begin() != end) taken.buckets.insert(by_time.extract(by_time.begin()));
        } else {
            by_time.erase(by_time.begin(), end);
        }
    }
    if (Json& always = slot(index, kIndexAlways); !always.empty()) {
        if (edited) taken.always = std::move(always);
        always = Json::array();
    }
    slot(index, kIndexRecords) = records.size();
    if (horizon >= 0) slot(state, "chat_receipts_expired_through") = horizon;
    return true;
}

void put_back_receipts(Json& state, TakenReceipts& taken) {
    using Index = TakenReceipts::Index;
    if (!taken.records.empty()) {
        writable_object_member(state, "operations").get_ref<Json::object_t&>().merge(taken.records);
    }
    switch (taken.index) {
        case Index::Untouched:
            break;
        case Index::Created:
            state.erase(std::string(kChatReceiptIndexKey));
            break;
        case Index::Replaced:
            slot(state, kChatReceiptIndexKey) = std::move(taken.replaced);
            break;
        case Index::Edited: {
            Json& index = slot(state, kChatReceiptIndexKey);
            slot(index, kIndexByTime).get_ref<Json::object_t&>().merge(taken.buckets);
            if (!taken.always.is_null()) slot(index, kIndexAlways) = std::move(taken.always);
            slot(index, kIndexSenders) = std::move(taken.senders);
            slot(index, kIndexOwners) = std::move(taken.owners);
            slot(index, kIndexRecords) = std::move(taken.counted);
            break;
        }
    }
    taken = TakenReceipts{};
}

}  // namespace corvalen::domain
