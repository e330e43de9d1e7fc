#include "session/packed_history.h"

#include <zlib.h>

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corvalen/domain/lookup.h"

namespace corvalen::domain::session_detail {
namespace {

// A run starts with the length of its text, 8 bytes, least significant
// first; the deflated text follows.
constexpr std::size_t kLengthBytes = 8;
// No run of a session comes near this; a larger length is damage.
constexpr std::uint64_t kMaxRunText = std::uint64_t{1} << 30;

DomainError damaged_history() { return domain_error("INVALID_SESSION", "セッションの履歴が不正です"); }

std::optional<Json> packed_text(const std::string& text) {
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    std::vector<std::uint8_t> bytes(kLengthBytes + size);
    const std::uint64_t length = text.size();
    for (std::size_t i = 0; i < kLengthBytes; ++i) bytes[i] = static_cast<std::uint8_t>(length >> (8 * i));
    if (compress2(bytes.data() + kLengthBytes, &size, reinterpret_cast<const Bytef*>(text.data()),
                  static_cast<uLong>(text.size()), Z_DEFAULT_COMPRESSION) != Z_OK) {
        return std::nullopt;
    }
    bytes.resize(kLengthBytes + size);
    bytes.shrink_to_fit();
    return Json::binary(std::move(bytes), kPackedHistorySubtype);
}

}  // namespace

Json pack_history(const Json& entries) {
    // Deflate fails only when memory runs out; the caller then keeps the
    // entries as they are.
    auto packed = packed_text(to_compact_json(entries));
    return packed ? std::move(*packed) : Json();
}

bool is_packed_history(const Json& value) {
    return value.is_binary() && value.get_binary().has_subtype() &&
           value.get_binary().subtype() == kPackedHistorySubtype;
}

std::expected<Json, DomainError> unpack_history(const Json& packed) {
    if (!is_packed_history(packed)) return std::unexpected(damaged_history());
    const auto& bytes = packed.get_binary();
    if (bytes.size() < kLengthBytes) return std::unexpected(damaged_history());
    std::uint64_t length = 0;
    for (std::size_t i = 0; i < kLengthBytes; ++i) length |= std::uint64_t{bytes[i]} << (8 * i);
    if (length > kMaxRunText) return std::unexpected(damaged_history());
    std::string text(static_cast<std::size_t>(length), '\0');
    uLongf size = static_cast<uLongf>(length);
    if (uncompress(reinterpret_cast<Bytef*>(text.data()), &size, bytes.data() + kLengthBytes,
                   static_cast<uLong>(bytes.size() - kLengthBytes)) != Z_OK ||
        size != length) {
        return std::unexpected(damaged_history());
    }
    auto entries = parse_json_value(text);
    if (!entries || !entries->is_array()) return std::unexpected(damaged_history());
    return std::move(*entries);
}

void seal_audit(Json& state) {
    Json* audit = find_member(state, "audit");
    if (audit == nullptr || !audit->is_array() || audit->size() <= kLiveAuditEntries) return;
    const std::string key(kSealedAudit);
    Json* sealed = find_member(state, key);
    if (sealed != nullptr && !sealed->is_array()) return;
    auto& live = audit->get_ref<Json::array_t&>();
    const auto end = live.begin() + static_cast<std::ptrdiff_t>(kSealedAuditRun);
    Json packed = pack_history(Json(Json::array_t(live.begin(), end)));
    if (packed.is_null()) return;
    live.erase(live.begin(), end);
    if (sealed == nullptr) sealed = &(state[key] = Json::array());
    sealed->push_back(std::move(packed));
}

std::expected<Json, DomainError> whole_audit(const Json& state) {
    Json whole = Json::array();
    if (const Json* sealed = find_member(state, kSealedAudit)) {
        if (!sealed->is_array()) return std::unexpected(damaged_history());
        for (const Json& run : *sealed) {
            auto entries = unpack_history(run);
            if (!entries) return std::unexpected(entries.error());
            for (Json& entry : *entries) whole.push_back(std::move(entry));
        }
    }
    const Json& live = member_or_null(state, "audit");
    if (live.is_array()) {
        for (const Json& entry : live) whole.push_back(entry);
    }
    return whole;
}

bool sealed_audit_reads(const Json& state) {
    const Json* sealed = find_member(state, kSealedAudit);
    if (sealed == nullptr) return true;
    if (!sealed->is_array()) return false;
    for (const Json& run : *sealed) {
        if (!unpack_history(run)) return false;
    }
    return true;
}

}  // namespace corvalen::domain::session_detail
