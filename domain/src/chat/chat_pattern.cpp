// Wraps PCRE2 so that callers get byte spans and not library state. A ChatPattern owns one
// compiled expression; find runs it with a match block private to the thread and copies the spans
// out, and group later cuts them from the text. The width macro must be defined before pcre2.h is
// included, because it maps the generic names to the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "chat/chat_pattern.h"

#include <pcre2.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace corvalen::domain {
namespace {

struct MatchDataDeleter {
    void operator()(pcre2_match_data* m) const { pcre2_match_data_free(m); }
};

// One match block per thread, large enough for every chat pattern; the
// groups are copied out before the next match.
pcre2_match_data* thread_match_data() {
    thread_local const std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
        pcre2_match_data_create(PatternMatch::kMaxGroups, nullptr));
    return data.get();
}

}  // namespace

// Only offsets are stored, so the caller has to pass the same text that was searched.
std::optional<std::string_view> PatternMatch::group(std::string_view text, std::size_t index) const {
    if (index >= groups.size() || !groups[index]) return std::nullopt;
    return text.substr(groups[index]->begin, groups[index]->end - groups[index]->begin);
}

ChatPattern::ChatPattern(std::string_view pattern) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                          PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY, &error, &offset, nullptr);
    if (code_ == nullptr) {
        std::fprintf(stderr, "chat pattern does not compile at offset %zu\n", static_cast<std::size_t>(offset));
        std::abort();
    }
}

ChatPattern::~ChatPattern() { pcre2_code_free(code_); }

std::optional<PatternMatch> ChatPattern::find(std::string_view text, std::size_t from) const {
    pcre2_match_data* data = thread_match_data();
    if (data == nullptr || from > text.size()) return std::nullopt;
    const std::uint32_t options = from > 0 ? PCRE2_NO_UTF_CHECK : 0;
    const int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), from,
                               options, data, nullptr);
    // Negative means no match or an error, and 0 means the block had too few slots; all count as
    // no match.
    if (rc <= 0) return std::nullopt;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    PatternMatch match;
    const auto count = std::min<std::size_t>(static_cast<std::size_t>(rc), PatternMatch::kMaxGroups);
    for (std::size_t i = 0; i < count; ++i) {
        // An optional group can be unset between groups that matched, and its entry then stays
        // empty.
        if (ovector[2 * i] == PCRE2_UNSET) continue;
        match.groups[i] = PatternGroup{ovector[2 * i], ovector[2 * i + 1]};
    }
    return match;
}

}  // namespace corvalen::domain
