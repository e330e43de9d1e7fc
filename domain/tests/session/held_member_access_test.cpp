// The members an operation holds outside its working copy are reached only
// through the guarded accessors. While an operation runs, a marker stands
// in a held member's place, in the working copy and in the state before the
// operation: the value's own accessors (`state["document"]`, `.at`,
// `.contains`, `.find`, `.value`, `.erase`, `.count`) would meet it and
// misread it as a member of another kind, or write over it. This test reads
// the domain's sources and fails, naming file and line, wherever one of
// those forms names a held member, so that a rule written later cannot
// reach one another way. A line where no marker can stand (a state being
// built, a value that is not a session state) says why in a comment
// beginning "no marker here:".

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "session/lent_members.h"

namespace corvalen::domain::testing {
namespace {

// The value's own accessors that take a member's key.
constexpr std::array<std::string_view, 8> kKeyAccessors = {"at",    "contains", "find",    "value",
                                                           "erase", "count",    "emplace", "try_emplace"};
constexpr std::string_view kExemption = "// no marker here:";

struct RawAccess {
    std::size_t line = 0;
    std::string key;
    std::string text;  // the line, as written
};

bool is_identifier_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// The source with every comment blanked out (its line breaks kept), so that
// offsets and lines stay where they were; strings and characters are kept.
std::string without_comments(std::string_view source) {
    std::string text(source);
    enum class In { Code, LineComment, BlockComment, String, Character } in = In::Code;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        switch (in) {
            case In::Code:
                if (c == '/' && next == '/') {
                    in = In::LineComment;
                    text[i] = ' ';
                } else if (c == '/' && next == '*') {
                    in = In::BlockComment;
                    text[i] = ' ';
                } else if (c == '"' && i > 0 && text[i - 1] == 'R' && (i < 2 || !is_identifier_char(text[i - 2]))) {
                    // A raw string ends at `)delimiter"` alone; what it holds
                    // is text (a fixture), never a key given to an accessor.
                    const std::size_t open = text.find('(', i);
                    if (open == std::string::npos) return text;
                    const std::string close = ")" + text.substr(i + 1, open - i - 1) + "\"";
                    const std::size_t end = text.find(close, open);
                    if (end == std::string::npos) return text;
                    for (std::size_t j = open + 1; j < end; ++j) {
                        if (text[j] != '\n') text[j] = ' ';
                    }
                    i = end + close.size() - 1;
                } else if (c == '"') {
                    in = In::String;
                } else if (c == '\'') {
                    in = In::Character;
                }
                break;
            case In::LineComment:
                if (c == '\n') {
                    in = In::Code;
                } else {
                    text[i] = ' ';
                }
                break;
            case In::BlockComment:
                if (c == '*' && next == '/') {
                    text[i] = ' ';
                    text[i + 1] = ' ';
                    ++i;
                    in = In::Code;
                } else if (c != '\n') {
                    text[i] = ' ';
                }
                break;
            case In::String:
            case In::Character:
                if (c == '\\') {
                    ++i;
                } else if ((in == In::String && c == '"') || (in == In::Character && c == '\'')) {
                    in = In::Code;
                }
                break;
        }
    }
    return text;
}

std::size_t skip_space_back(std::string_view text, std::size_t end) {
    while (end > 0 && std::isspace(static_cast<unsigned char>(text[end - 1])) != 0) --end;
    return end;
}

// The identifier that ends at `end`.
std::string_view identifier_before(std::string_view text, std::size_t end) {
    std::size_t begin = end;
    while (begin > 0 && is_identifier_char(text[begin - 1])) --begin;
    return text.substr(begin, end - begin);
}

// Whether the key at `at` is the argument of a raw accessor: `x[key]`,
// `x.at(key)`, `x->find(key)`…, the key written as is or wrapped in
// std::string(…).
bool raw_accessor_before(std::string_view text, std::size_t at) {
    std::size_t end = skip_space_back(text, at);
    if (end > 0 && text[end - 1] == '(') {
        const std::size_t name_end = skip_space_back(text, end - 1);
        const std::string_view name = identifier_before(text, name_end);
        const std::size_t name_begin = name_end - name.size();
        if (name == "string" && name_begin >= 5 && text.substr(name_begin - 5, 5) == "std::") {
            end = skip_space_back(text, name_begin - 5);
        }
    }
    if (end == 0) return false;
    if (text[end - 1] == '[') return true;
    if (text[end - 1] != '(') return false;
    const std::size_t name_end = skip_space_back(text, end - 1);
    const std::string_view name = identifier_before(text, name_end);
    if (std::find(kKeyAccessors.begin(), kKeyAccessors.end(), name) == kKeyAccessors.end()) return false;
    const std::size_t before_name = skip_space_back(text, name_end - name.size());
    if (before_name >= 1 && text[before_name - 1] == '.') return true;
    return before_name >= 2 && text.substr(before_name - 2, 2) == "->";
}

// Where `token` stands alone in `text`: a quoted key anywhere, a name only
// where it is not part of a longer one.
std::vector<std::size_t> occurrences(std::string_view text, std::string_view token) {
    std::vector<std::size_t> found;
    const bool name = token.front() != '"';
    for (std::size_t at = text.find(token); at != std::string_view::npos; at = text.find(token, at + 1)) {
        if (name && ((at > 0 && is_identifier_char(text[at - 1])) ||
                     (at + token.size() < text.size() && is_identifier_char(text[at + token.size()])))) {
            continue;
        }
        found.push_back(at);
    }
    return found;
}

// The constants of `text` that name a held member: `kDocument = "document"`
// or `kDocument{"document"}`. Only names of constants (k followed by a
// capital) count: a local variable may take another key later.
std::vector<std::pair<std::string, std::string>> key_constants(std::string_view text,
                                                               std::span<const std::string_view> keys) {
    std::vector<std::pair<std::string, std::string>> constants;
    for (std::string_view key : keys) {
        const std::string quoted = "\"" + std::string(key) + "\"";
        for (std::size_t at : occurrences(text, quoted)) {
            std::size_t end = skip_space_back(text, at);
            if (end == 0) continue;
            const char sign = text[end - 1];
            if (sign == '=') {
                if (end >= 2 && std::string_view("=!<>").find(text[end - 2]) != std::string_view::npos) continue;
            } else if (sign != '{') {
                continue;
            }
            const std::string_view name = identifier_before(text, skip_space_back(text, end - 1));
            if (name.size() >= 2 && name[0] == 'k' && std::isupper(static_cast<unsigned char>(name[1])) != 0) {
                constants.emplace_back(std::string(name), std::string(key));
            }
        }
    }
    return constants;
}

// Every raw access to a held member in `source`, the constants of
// `constants` (name, key) counted as their keys, unless its line says why
// no marker can stand there.
std::vector<RawAccess> raw_accesses(std::string_view source, std::span<const std::string_view> keys,
                                    const std::vector<std::pair<std::string, std::string>>& constants) {
    const std::string text = without_comments(source);
    std::vector<std::pair<std::string, std::string>> tokens;
    for (std::string_view key : keys) tokens.emplace_back("\"" + std::string(key) + "\"", std::string(key));
    tokens.insert(tokens.end(), constants.begin(), constants.end());

    std::vector<RawAccess> found;
    for (const auto& [token, key] : tokens) {
        for (std::size_t at : occurrences(text, token)) {
            if (!raw_accessor_before(text, at)) continue;
            const std::size_t previous_break = source.rfind('\n', at);
            const std::size_t line_begin = previous_break == std::string_view::npos ? 0 : previous_break + 1;
            const std::size_t line_end = std::min(source.find('\n', at), source.size());
            const std::string_view line = source.substr(line_begin, line_end - line_begin);
            const std::size_t exemption = line.find(kExemption);
            if (exemption != std::string_view::npos &&
                line.find_first_not_of(' ', exemption + kExemption.size()) != std::string_view::npos) {
                continue;
            }
            found.push_back({static_cast<std::size_t>(std::count(source.begin(), source.begin() + at, '\n')) + 1,
                             key, std::string(line)});
        }
    }
    std::sort(found.begin(), found.end(), [](const RawAccess& a, const RawAccess& b) { return a.line < b.line; });
    return found;
}

std::vector<RawAccess> raw_accesses(std::string_view source) {
    const auto keys = session_detail::held_member_keys();
    return raw_accesses(source, keys, key_constants(without_comments(source), keys));
}

std::string replaced(std::string_view pattern, std::string_view key) {
    std::string text(pattern);
    const std::size_t at = text.find("@");
    return text.replace(at, 1, key);
}

// Each raw form, with each held key, is found, on the line it stands on;
// the guarded ways, comments, raw strings, other keys and an exempted line
// are not.
TEST(HeldMemberAccess, EachRawFormOfEachHeldKeyIsFound) {
    constexpr std::string_view kRawForms[] = {
        "state[@]",
        "state[std::string(@)] = Json();",
        "state.at(@).is_object()",
        "(*state).at(@)",
        "state->at(@)",
        "state.contains(@)",
        "state->contains(@)",
        "state.find(@) != state.end()",
        "state.value(@, Json::object())",
        "state.erase(@);",
        "state.count(@) > 0",
        "state.emplace(@, Json());",
        "state.try_emplace(@);",
        "state . at ( @ )",
        "state\n    .contains(\n        @)",
    };
    constexpr std::string_view kGuardedForms[] = {
        "find_member(state, @)",
        "member_or_null(state, @)",
        "session_detail::writable_lent_member(state, @)",
        "if (key == @) return;",
        "// state[@] in a comment",
        "/* state.at(@) */",
        "const char* fixture = R\"(state[@])\";",
        "state[@] = document;  // no marker here: a state this function builds",
    };
    const auto keys = session_detail::held_member_keys();
    ASSERT_FALSE(keys.empty());
    for (std::string_view key : keys) {
        const std::string quoted = "\"" + std::string(key) + "\"";
        for (std::string_view form : kRawForms) {
            const std::string source = "void rule(Json& state) {\n    " + replaced(form, quoted) + ";\n}\n";
            const auto found = raw_accesses(source);
            ASSERT_EQ(found.size(), 1u) << source;
            EXPECT_EQ(found[0].key, key) << source;
            EXPECT_EQ(found[0].line, form.find('\n') == std::string_view::npos ? 2u : 4u) << source;
        }
        for (std::string_view form : kGuardedForms) {
            const std::string source = "void rule(Json& state) {\n    " + replaced(form, quoted) + "\n}\n";
            EXPECT_TRUE(raw_accesses(source).empty()) << source;
        }
        // A constant that names the key counts as the key.
        const std::string with_constant = "constexpr std::string_view kMember = " + quoted +
                                          ";\nvoid rule(Json& state) {\n    state[std::string(kMember)];\n"
                                          "    state.at(kMemberList);\n    find_member(state, kMember);\n}\n";
        const auto found = raw_accesses(with_constant);
        ASSERT_EQ(found.size(), 1u) << with_constant;
        EXPECT_EQ(found[0].line, 3u);
        // A longer key that contains it is another member.
        EXPECT_TRUE(raw_accesses("state[\"" + std::string(key) + "_count\"];\nstate[\"old_" + std::string(key) +
                                 "\"];\n")
                        .empty());
    }
    // A reason is required.
    EXPECT_EQ(raw_accesses("state[\"document\"] = x;  // no marker here:\n").size(), 1u);
}

// The domain's sources (the guard module itself excepted) reach no held
// member but through the guarded accessors.
TEST(HeldMemberAccess, TheDomainSourcesReachHeldMembersOnlyThroughTheGuards) {
    namespace fs = std::filesystem;
    const fs::path root = CORVALEN_DOMAIN_SOURCES;
    const std::set<fs::path> guards = {root / "src/session/lent_members.h", root / "src/session/lent_members.cpp"};
    const auto keys = session_detail::held_member_keys();

    std::vector<std::pair<fs::path, std::string>> sources;
    for (const char* folder : {"src", "include"}) {
        for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
            const fs::path& path = entry.path();
            if (!entry.is_regular_file() || (path.extension() != ".cpp" && path.extension() != ".h")) continue;
            if (guards.contains(path)) continue;
            std::ifstream file(path, std::ios::binary);
            std::stringstream text;
            text << file.rdbuf();
            sources.emplace_back(path, text.str());
        }
    }
    ASSERT_GT(sources.size(), 100u) << "the domain's sources were not found under " << root;
    // A constant of one source may be used in another that includes it.
    std::vector<std::pair<std::string, std::string>> constants;
    for (const auto& [path, text] : sources) {
        const auto found = key_constants(without_comments(text), keys);
        constants.insert(constants.end(), found.begin(), found.end());
    }
    std::size_t total = 0;
    for (const auto& [path, text] : sources) {
        for (const RawAccess& access : raw_accesses(text, keys, constants)) {
            ++total;
            ADD_FAILURE() << fs::relative(path, root.parent_path()).string() << ":" << access.line
                          << ": reaches the held member \"" << access.key
                          << "\" with the value's own accessors, which meet its marker while an operation "
                             "runs: read it with find_member or member_or_null, write it with "
                             "writable_lent_member or writable_runtime_object, or say why no marker can "
                             "be there in a comment \"// no marker here: …\" on the line\n    "
                          << access.text;
        }
    }
    EXPECT_EQ(total, 0u);
}

}  // namespace
}  // namespace corvalen::domain::testing
