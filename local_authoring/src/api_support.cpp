/*
 * Checks and measures text from requests, and makes the ids and timestamps that records carry. The
 * text functions first decode UTF-8 into scalar values that remember their byte offsets, so limits
 * count characters while results are cut from the original bytes.
 */
#include "corvalen/local_authoring/api_support.h"

#include <sys/random.h>

#include <array>
#include <chrono>
#include "text_format.h"
#include <vector>

#include "corvalen/protocol/utf8.h"

namespace corvalen::local_authoring {
namespace {

struct ScalarValue {
    char32_t cp;
    std::size_t offset;  // first byte in the text
    std::size_t length;  // bytes
};

// Decodes UTF-8 into scalar values. The JSON reader guarantees that every
// text it produced is valid, so a broken sequence simply ends the decoding.
std::vector<ScalarValue> decode_utf8(std::string_view text) {
    std::vector<ScalarValue> out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t len = utf8_sequence_length(text, i);
        if (len == 0) break;
        const auto lead = static_cast<unsigned char>(text[i]);
        // The mask drops the length bits of the lead byte. For E3 81 82, len is 3 and 0x7F >> 3 is
        // 0x0F, leaving 3; the two following bytes add six bits each and give U+3042.
        char32_t cp = len == 1 ? lead : (lead & (0x7F >> len));
        for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back({cp, i, len});
        i += len;
    }
    return out;
}

// Unicode's White_Space property.
bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

void fill_random(void* buffer, std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        // getrandom may deliver fewer bytes than asked, so each turn continues after those already
        // filled.
        const ssize_t n = getrandom(bytes + done, size - done, 0);
        if (n > 0) done += static_cast<std::size_t>(n);
        // EINTR is the only failure getrandom can give once the pool is
        // initialised; simply ask again.
    }
}

}  // namespace

bool has_control_characters(std::string_view text) {
    // Broken UTF-8 counts as a control character, because decode_utf8 would stop at it and leave
    // the rest unchecked.
    if (!is_valid_utf8(text)) return true;
    for (const auto& c : decode_utf8(text)) {
        if (is_control(c.cp)) return true;
    }
    return false;
}

std::expected<void, LocalApiError> check_folder_path(std::string_view path, EmptyFolder empty) {
    const auto bad = [] { return std::unexpected(invalid_request_error("フォルダ名が不正です。")); };
    if (path.empty()) {
        if (empty == EmptyFolder::Allowed) return {};
        return bad();
    }
    if (has_control_characters(path) || decode_utf8(path).size() > kMaxFolderPathChars) return bad();
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        const std::string_view segment = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
        // An empty segment covers a leading, trailing or doubled slash: "a/" splits into "a" and
        // "".
        if (segment.empty() || segment == "." || segment == "..") return bad();
        if (slash == std::string_view::npos) return {};
        start = slash + 1;
    }
}

// The slash test keeps siblings apart: "a/bc" starts with "a/b" but is not within it. An empty
// path contains only the empty folder.
bool folder_within(std::string_view folder, std::string_view path) {
    return folder == path || (folder.size() > path.size() && folder.starts_with(path) && folder[path.size()] == '/');
}

// Returns the text trimmed of Unicode white space; a missing key, a wrong type and a bad length
// share one message.
std::expected<std::string, LocalApiError> require_text_field(const Json& value, std::string_view key,
                                                             std::size_t max_chars) {
    const auto failure = [&] {
        return std::unexpected(invalid_request_error(detail::format("{}は1〜{}文字で指定してください。", key, max_chars)));
    };
    if (!value.is_object()) return failure();
    const auto it = value.find(key);
    if (it == value.end() || !it->is_string()) return failure();
    const std::string& text = it->get_ref<const std::string&>();
    const std::vector<ScalarValue> chars = decode_utf8(text);
    std::size_t first = 0;
    std::size_t last = chars.size();
    while (first < last && is_unicode_space(chars[first].cp)) ++first;
    while (last > first && is_unicode_space(chars[last - 1].cp)) --last;
    const std::size_t count = last - first;
    if (count == 0 || count > max_chars) return failure();
    // Runs after trimming, so a tab at either end is dropped while one inside the text is refused.
    for (std::size_t i = first; i < last; ++i) {
        if (is_control(chars[i].cp)) return failure();
    }
    const std::size_t start = chars[first].offset;
    // With U+3000 before "ab" and a space after, first is 1 and last is 3, so bytes 3 to 5 are cut
    // out.
    const std::size_t end = chars[last - 1].offset + chars[last - 1].length;
    return text.substr(start, end - start);
}

// Gives the full character count, then the trimmed one, which is 0 for text of white space only.
TextLength measure_text(std::string_view text) {
    const std::vector<ScalarValue> chars = decode_utf8(text);
    std::size_t first = 0;
    std::size_t last = chars.size();
    while (first < last && is_unicode_space(chars[first].cp)) ++first;
    while (last > first && is_unicode_space(chars[last - 1].cp)) --last;
    return {chars.size(), last - first};
}

// The prefix, an underscore and 32 hex digits without hyphens.
std::string new_local_id(std::string_view prefix) {
    std::array<unsigned char, 16> bytes{};
    fill_random(bytes.data(), bytes.size());
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id(prefix);
    id.push_back('_');
    for (const unsigned char b : bytes) {
        id.push_back(kHex[b >> 4]);
        id.push_back(kHex[b & 0x0F]);
    }
    return id;
}

std::uint64_t now_epoch_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    // A clock set before 1970 gives 0 instead of wrapping to a huge unsigned value.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace corvalen::local_authoring
