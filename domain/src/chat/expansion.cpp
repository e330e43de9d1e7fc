#include "corvalen/domain/chat/expansion.h"

#include <array>
#include <charconv>
#include <cstring>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include "chat/chat_text.h"
#include "corvalen/domain/character_privacy.h"
#include "corvalen/domain/audience.h"
#include "corvalen/domain/lookup.h"

namespace corvalen::domain {
namespace {

constexpr std::size_t kMaxPasses = 4;

DomainError over_limit() { return domain_error("EXPANSION_LIMIT", "展開後の本文が8KiBを超えています"); }
DomainError undefined_variable() { return domain_error("UNDEFINED_VARIABLE", "参照できる変数がありません"); }
DomainError audience_refused() { return domain_error("AUDIENCE_EXPANSION", "秘密値をこの送信先へ公開できません"); }

// The placeholder pattern \{([^{}]+)\}: a "{", one or more characters other
// than braces, a "}". Braces are ASCII and never occur inside a UTF-8
// sequence, so a byte scan finds exactly the regular expression's
// leftmost, non-overlapping matches, without a regex engine call per
// placeholder (a post may hold hundreds).
struct Placeholder {
    std::size_t begin = 0;  // the "{"
    std::size_t end = 0;    // past the "}"
};

std::optional<Placeholder> find_placeholder(std::string_view text, std::size_t from) {
    const char* const end = text.data() + text.size();
    const char* open = static_cast<const char*>(std::memchr(text.data() + from, '{', text.size() - from));
    while (open != nullptr) {
        const char* close = static_cast<const char*>(std::memchr(open + 1, '}', end - open - 1));
        if (close == nullptr) return std::nullopt;
        // The last "{" before the "}" opens the candidate.
        const char* inner = open;
        while (const char* again = static_cast<const char*>(std::memchr(inner + 1, '{', close - inner - 1))) {
            inner = again;
        }
        if (close > inner + 1) {
            return Placeholder{static_cast<std::size_t>(inner - text.data()),
                               static_cast<std::size_t>(close + 1 - text.data())};
        }
        open = static_cast<const char*>(std::memchr(close + 1, '{', end - close - 1));
    }
    return std::nullopt;
}

// The text each placeholder of this expansion is written as, so a value
// used many times is rendered once.
struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
using RenderedValues = std::unordered_map<std::string, std::string, StringHash, std::equal_to<>>;

bool append_bounded(std::string& out, std::string_view text, std::size_t limit) {
    if (out.size() > limit || text.size() > limit - out.size()) return false;
    out.append(text);
    return true;
}

// The first entry of the character's list `list` that is an object named
// `name`, byte for byte.
const Json* find_variable(const Json& character, std::string_view list, std::string_view name) {
    if (!character.is_object()) return nullptr;
    const auto entries = character.find(list);
    if (entries == character.end() || !entries->is_array()) return nullptr;
    for (const auto& entry : *entries) {
        if (!entry.is_object()) continue;
        const auto entry_name = entry.find("name");
        if (entry_name != entry.end() && entry_name->is_string() &&
            entry_name->get_ref<const std::string&>() == name) {
            return &entry;
        }
    }
    return nullptr;
}

const Json* lookup(const Json& character, std::string_view placeholder) {
    const auto colon = placeholder.find(':');
    if (colon == std::string_view::npos || colon == 0) {
        const std::string_view name = colon == 0 ? placeholder.substr(1) : placeholder;
        if (const Json* status = find_variable(character, "statuses", name)) return status;
        return find_variable(character, "parameters", name);
    }
    const std::string_view prefix = placeholder.substr(0, colon);
    const std::string_view name = placeholder.substr(colon + 1);
    if (prefix == "status") return find_variable(character, "statuses", name);
    if (prefix == "param") return find_variable(character, "parameters", name);
    return nullptr;
}

struct ExpansionContext {
    const Json& state;
    const Json& participant;
    const Json& character;
    const Json& audience;
    bool secret;
};

// Every participant who will read the post may read the value.
bool readers_may_read(const ExpansionContext& context, bool is_private) {
    const auto participants = context.state.find("participants");
    if (participants == context.state.end() || !participants->is_object()) return true;
    static const Json kNull;
    const auto owner = context.participant.find("identity_id");
    const Json& post_owner = owner == context.participant.end() ? kNull : *owner;
    for (const auto& reader : *participants) {
        if (!reader.is_object() || is_true(member_or_null(reader, "removed")) || is_true(member_or_null(reader, "banned"))) continue;
        if (!audience_can_see(context.audience, reader, post_owner)) continue;
        if (!character_listed_for(context.state, context.character, reader)) return false;
        if (is_private && !character_privacy_access(context.character, reader).owner_or_gm) {
            return false;
        }
    }
    return true;
}

std::expected<Json, DomainError> resolve_variable(const ExpansionContext& context,
                                                  std::string_view placeholder) {
    const Json* entry = lookup(context.character, placeholder);
    if (entry == nullptr) return std::unexpected(undefined_variable());
    const bool is_private = is_true(member_or_null(*entry, "private"));
    if (!character_listed_for(context.state, context.character, context.participant)) {
        return std::unexpected(undefined_variable());
    }
    if (is_private &&
        !character_privacy_access(context.character, context.participant).owner_or_gm) {
        return std::unexpected(undefined_variable());
    }
    if (!context.secret) {
        const bool is_public = !is_private && (!is_true(member_or_null(context.character, "stowed")) ||
                                               is_true(member_or_null(context.character, "listed")));
        const auto scope = context.audience.is_object() ? context.audience.find("scope")
                                                        : context.audience.end();
        const bool scope_all = context.audience.is_object() && scope != context.audience.end() &&
                               scope->is_string() && scope->get_ref<const std::string&>() == "all";
        if (scope_all && !is_public) return std::unexpected(audience_refused());
        if (!readers_may_read(context, is_private)) return std::unexpected(audience_refused());
    }
    const auto value = entry->find("value");
    return value == entry->end() ? Json() : *value;
}

}  // namespace

bool append_variable_value(std::string& out, const Json& value, std::size_t limit) {
    if (value.is_string()) return append_bounded(out, value.get_ref<const std::string&>(), limit);
    if (value.is_number_float()) {
        // Fixed notation of the shortest round trip; a double needs at most
        // 309 integer digits or 324 fraction digits.
        std::array<char, 400> buffer{};
        const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(),
                                          value.get<double>(), std::chars_format::fixed);
        return append_bounded(out, std::string_view(buffer.data(), result.ptr - buffer.data()), limit);
    }
    return append_bounded(out, to_compact_json(value), limit);
}

std::expected<ExpandedChatText, DomainError> expand_chat_variables(const Json& state,
                                                                   const Json& participant,
                                                                   const Json& character,
                                                                   std::string_view text,
                                                                   const Json& audience, bool secret) {
    if (text.size() > kChatTextLimit) return std::unexpected(over_limit());
    const ExpansionContext context{state, participant, character, audience, secret};

    ExpandedChatText result;
    result.text.assign(text);
    RenderedValues rendered;
    auto last = rendered.end();
    std::vector<std::string> seen;
    std::size_t passes = 0;
    std::string output;
    while (true) {
        auto match = find_placeholder(result.text, 0);
        if (!match) return result;
        if (passes == kMaxPasses) {
            return std::unexpected(domain_error("EXPANSION_LIMIT", "変数展開は4段までです"));
        }
        for (const auto& earlier : seen) {
            if (earlier == result.text) {
                return std::unexpected(domain_error("EXPANSION_CYCLE", "変数参照が循環しています"));
            }
        }
        seen.push_back(result.text);
        ++passes;

        const std::string_view current = result.text;
        output.clear();
        output.reserve(kChatTextLimit);
        std::size_t written = 0;
        while (match) {
            if (!append_bounded(output, current.substr(written, match->begin - written), kChatTextLimit)) {
                return std::unexpected(over_limit());
            }
            const std::string_view placeholder = current.substr(match->begin + 1, match->end - match->begin - 2);
            // Posts repeat one placeholder often: try the last one first.
            auto known = last != rendered.end() && last->first == placeholder ? last : rendered.find(placeholder);
            if (known == rendered.end()) {
                auto value = resolve_variable(context, placeholder);
                if (!value) return std::unexpected(value.error());
                std::string value_text;
                if (!append_variable_value(value_text, *value, kChatTextLimit)) return std::unexpected(over_limit());
                result.used_values[std::string(placeholder)] = std::move(*value);
                known = rendered.emplace(std::string(placeholder), std::move(value_text)).first;
            }
            last = known;
            if (!append_bounded(output, known->second, kChatTextLimit)) return std::unexpected(over_limit());
            written = match->end;
            match = find_placeholder(current, match->end);
        }
        if (!append_bounded(output, current.substr(written), kChatTextLimit)) {
            return std::unexpected(over_limit());
        }
        std::swap(result.text, output);
    }
}

}  // namespace corvalen::domain
