/*
 * Makes and parses the ids, keys and counters used in the session state, and holds small helpers
 * for text, arrays and default values. New ids draw on the kernel's random source and end the
 * process if it fails. Both counter functions step through next_count, so they start and saturate
 * alike.
 */
#include "corvalen/domain/identifiers.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "corvalen/domain/lookup.h"
#include "corvalen/protocol/utf8.h"

namespace corvalen::domain {
namespace {

bool is_token_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

}  // namespace

// getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop goes on
// from what is filled: after 10 of 16 bytes it asks for 6 more at offset 10. Any other error
// aborts, so no caller goes on with partly filled bytes.
void fill_random_or_abort(std::uint8_t* bytes, std::size_t size) {
    std::size_t filled = 0;
    while (filled < size) {
        const ssize_t got = getrandom(bytes + filled, size - filled, 0);
        if (got > 0) {
            filled += static_cast<std::size_t>(got);
        } else if (got < 0 && errno != EINTR) {
            std::fputs("corvalen: the kernel's random source is unavailable\n", stderr);
            std::abort();
        }
    }
}

std::string new_prefixed_id(std::string_view prefix) {
    std::uint8_t bytes[16];
    fill_random_or_abort(bytes, sizeof bytes);
    // These two bytes carry the version 4 and variant bits of a UUID, leaving 122 random bits:
    // 0xff becomes 0x4f here and 0xbf in the next line.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
    std::string id(prefix);
    id += '_';
    id += hex_encode(std::span<const std::uint8_t>(bytes, sizeof bytes));
    return id;
}

// Joins "handout" and "h1" to "handout:h1". Keys stay distinct only while kinds hold no colon:
// "a:b" with "c" and "a" with "b:c" both give "a:b:c".
std::string resource_key(std::string_view kind, std::string_view id) {
    std::string key(kind);
    key += ':';
    key += id;
    return key;
}

// Empty text is refused like a missing member. The returned view points into the value, which must
// outlive it unchanged.
std::expected<std::string_view, DomainError> required_string_field(const Json& value,
                                                                   std::string_view name) {
    if (const Json* member = find_member(value, name)) {
        if (auto text = as_text(*member); text && !text->empty()) return *text;
    }
    return std::unexpected(DomainError{"invalid_command", std::string(name) + "が必要です"});
}

namespace {

// A missing, negative or non-integer counter starts at 1; a stored 4 gives 5.
std::uint64_t next_count(const Json* current) {
    const auto n = current ? as_unsigned(*current) : std::nullopt;
    if (!n) return 1;
    // A counter at the top of its range stays there rather than wrap back
    // to a value that writers have already seen.
    return *n == std::numeric_limits<std::uint64_t>::max() ? *n : *n + 1;
}

}  // namespace

std::uint64_t increment_counter(Json& object, std::string_view name) {
    if (object.is_null()) object = Json::object();
    const std::uint64_t next = next_count(find_member(object, name));
    // Only null was turned into an object above; a value of another type is left as it is.
    if (object.is_object()) object[std::string(name)] = next;
    return next;
}

void bump_entity_revisions(Json& state, std::string_view kind, std::string_view id) {
    if (!state.is_object()) return;
    const std::string key = resource_key(kind, id);
    Json& revisions = state["entity_revisions"];
    const std::uint64_t next = next_count(find_member(revisions, key));
    // A member of another type is replaced here, after the count was read, which then starts at 1.
    if (!revisions.is_object()) revisions = Json::object();
    revisions[key] = next;
}

// Accepts "chat.", a token, a dot and decimal digits, and returns the digits: "chat.ab.12" gives
// 12. The split is at the first dot after the prefix, so "chat.ab.1.2" fails on the second dot
// among the digits.
std::optional<std::uint64_t> parse_operation_id_time(std::string_view operation_id) {
    constexpr std::string_view kPrefix = "chat.";
    if (!operation_id.starts_with(kPrefix)) return std::nullopt;
    const std::string_view rest = operation_id.substr(kPrefix.size());
    const std::size_t dot = rest.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const std::string_view token = rest.substr(0, dot);
    const std::string_view digits = rest.substr(dot + 1);
    if (token.empty() || token.size() > kChatOperationTokenLimit) return std::nullopt;
    for (char c : token) {
        if (!is_token_char(c)) return std::nullopt;
    }
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, as unsigned arithmetic would wrap silently. At
        // 1844674407370955161 a further digit 5 still fits exactly, while 6 is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::string hex_encode(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0f];
    }
    return text;
}

std::string hex_encode(std::string_view bytes) {
    return hex_encode(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Cuts at whole characters, not bytes: one character of "あい" is 3 bytes. A count beyond the end
// returns the whole text.
std::string take_chars(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t taken = 0; taken < count && pos < text.size(); ++taken) {
        // Texts of JSON values are valid UTF-8; a stray byte counts as one
        // character rather than stopping the cut.
        const std::size_t length = utf8_sequence_length(text, pos);
        pos += length == 0 ? 1 : length;
    }
    return std::string(text.substr(0, pos));
}

std::size_t count_chars(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); ++count) {
        const std::size_t length = utf8_sequence_length(text, pos);
        pos += length == 0 ? 1 : length;
    }
    return count;
}

std::vector<Json> clone_array_or_empty(const Json& value) {
    if (!value.is_array()) return {};
    return value.get_ref<const Json::array_t&>();
}

Json default_audience() {
    Json audience = Json::object();
    audience["scope"] = "all";
    audience["include_gm"] = false;
    return audience;
}

// The rotation is a quaternion with w last, so 0, 0, 0, 1 means no turn.
Json identity_transform() {
    Json transform = Json::object();
    transform["position"] = Json::array({0u, 0u, 0u});
    transform["rotation"] = Json::array({0u, 0u, 0u, 1u});
    transform["scale"] = Json::array({1u, 1u, 1u});
    return transform;
}

// The first match wins when ids repeat, and elements without a text id are passed over.
std::optional<std::size_t> position_by_id(std::span<const Json> values, std::string_view id) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto element_id = as_text(member_or_null(values[i], "id"));
        if (element_id && *element_id == id) return i;
    }
    return std::nullopt;
}

std::optional<std::size_t> position_by_id(const Json& list, std::string_view id) {
    if (!list.is_array()) return std::nullopt;
    return position_by_id(std::span<const Json>(list.get_ref<const Json::array_t&>()), id);
}

}  // namespace corvalen::domain
