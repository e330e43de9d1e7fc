// The TOML half of the entry format. toml++ parses the text, looks keys up
// by their decoded names and tells where each node lies; every edit is our
// own splice into the original text at those places. The library's writer
// is never used (its formatters are compiled out), so nothing of the user's
// text is ever reprinted.

#define TOML_EXCEPTIONS 0
#define TOML_ENABLE_FORMATTERS 0
#include <toml++/toml.h>

#include <algorithm>
#include <cmath>

#include "corvalen/protocol/utf8.h"
#include "desktop/mcp_config/format_internal.h"

namespace corvalen::desktop::mcp_config {
namespace {

constexpr std::string_view kTomlServersKey = "mcp_servers";

using detail::splice_span;

std::unexpected<std::string> toml_fail(std::string_view message) { return std::unexpected(std::string(message)); }

std::optional<toml::table> parse_toml(std::string_view text) {
    toml::parse_result result = toml::parse(text);
    if (!result) return std::nullopt;
    return std::move(result).table();
}

// toml++ counts lines from 1 and columns in code points from 1, a byte
// order mark not included; a region's end is one past its last character.
// This turns such a position back into a byte offset of the text.
class SourceOffsets {
public:
    explicit SourceOffsets(std::string_view text) : text_(text) {
        line_starts_.push_back(0);
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\n') line_starts_.push_back(i + 1);
        }
    }

    std::optional<std::size_t> offset(const toml::source_position& position) const {
        if (position.line == 0 || position.line > line_starts_.size() || position.column == 0) return std::nullopt;
        std::size_t at = line_starts_[position.line - 1];
        if (position.line == 1 && text_.starts_with("\xEF\xBB\xBF")) at += 3;
        for (toml::source_index column = 1; column < position.column; ++column) {
            if (at >= text_.size() || text_[at] == '\n') return std::nullopt;
            const std::size_t n = utf8_sequence_length(text_, at);
            at += n == 0 ? 1 : n;
        }
        return at;
    }

    std::size_t line_start(std::size_t at) const {
        while (at > 0 && text_[at - 1] != '\n') --at;
        return at;
    }

    // One past the line feed that ends the line holding `at` (or the end).
    std::size_t next_line(std::size_t at) const {
        const std::size_t lf = text_.find('\n', at);
        return lf == std::string_view::npos ? text_.size() : lf + 1;
    }

private:
    std::string_view text_;
    std::vector<std::size_t> line_starts_;
};

struct Span {
    std::size_t begin;
    std::size_t end;
};

std::optional<Span> span_of(const SourceOffsets& offsets, const toml::source_region& region) {
    auto begin = offsets.offset(region.begin);
    auto end = offsets.offset(region.end);
    if (!begin || !end || *end < *begin) return std::nullopt;
    return Span{*begin, *end};
}

// How a table is written: under a [header] (its own or a sub-table's), as
// an inline table, or through dotted keys.
enum class TableForm { Header, Inline, Dotted };

std::optional<TableForm> table_form(std::string_view text, const SourceOffsets& offsets, const toml::table& table) {
    if (table.is_inline()) return TableForm::Inline;
    auto begin = offsets.offset(table.source().begin);
    if (!begin || *begin >= text.size()) return std::nullopt;
    return text[*begin] == '[' ? TableForm::Header : TableForm::Dotted;
}

// The line ending of the text's first line, for the lines we add.
std::string_view line_ending(std::string_view text) {
    const std::size_t lf = text.find('\n');
    return lf != std::string_view::npos && lf > 0 && text[lf - 1] == '\r' ? "\r\n" : "\n";
}

std::string with_line_ending(std::string_view lines, std::string_view ending) {
    if (ending == "\n") return std::string(lines);
    std::string out;
    for (const char c : lines) {
        if (c == '\n') out.append(ending);
        else out.push_back(c);
    }
    return out;
}

// The document with the entry's own section appended. A last line without
// a line ending gets one first (a trailing comment would otherwise swallow
// the header), and a blank line separates the section from what precedes.
std::string append_section(std::string_view text, const Entry& entry) {
    const std::string_view ending = line_ending(text);
    std::string out(text);
    if (!out.empty()) {
        if (out.back() != '\n') out.append(ending);
        const std::string blank = std::string(ending) + std::string(ending);
        if (!out.ends_with(blank) && out != ending) out.append(ending);
    }
    out.append(with_line_ending(toml_entry_config(entry), ending));
    return out;
}

toml::table entry_table(const Entry& entry) {
    toml::array args;
    for (const auto& arg : entry.args) args.push_back(arg);
    toml::table table;
    table.insert("command", entry.command);
    table.insert("args", std::move(args));
    return table;
}

// Deep equality of two documents; NaN equals NaN, as the text reads alike.
bool same_node(const toml::node& a, const toml::node& b) {
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case toml::node_type::table: {
            const auto& ta = *a.as_table();
            const auto& tb = *b.as_table();
            if (ta.size() != tb.size()) return false;
            for (const auto& [key, value] : ta) {
                const toml::node* other = tb.get(key.str());
                if (other == nullptr || !same_node(value, *other)) return false;
            }
            return true;
        }
        case toml::node_type::array: {
            const auto& aa = *a.as_array();
            const auto& ab = *b.as_array();
            if (aa.size() != ab.size()) return false;
            for (std::size_t i = 0; i < aa.size(); ++i) {
                if (!same_node(aa[i], ab[i])) return false;
            }
            return true;
        }
        case toml::node_type::floating_point: {
            const double x = a.as_floating_point()->get();
            const double y = b.as_floating_point()->get();
            return (std::isnan(x) && std::isnan(y)) || (x == y && std::signbit(x) == std::signbit(y));
        }
        case toml::node_type::string: return a.as_string()->get() == b.as_string()->get();
        case toml::node_type::integer: return a.as_integer()->get() == b.as_integer()->get();
        case toml::node_type::boolean: return a.as_boolean()->get() == b.as_boolean()->get();
        case toml::node_type::date: return a.as_date()->get() == b.as_date()->get();
        case toml::node_type::time: return a.as_time()->get() == b.as_time()->get();
        case toml::node_type::date_time: return a.as_date_time()->get() == b.as_date_time()->get();
        case toml::node_type::none: return true;
    }
    return false;
}

enum class TomlEntryAfter { Present, Absent };

// Whether two tables hold the same members, `skip` aside.
bool same_members_except(const toml::table& a, const toml::table& b, std::string_view skip) {
    std::size_t count = 0;
    for (const auto& [key, value] : a) {
        if (key.str() == skip) continue;
        ++count;
        const toml::node* other = b.get(key.str());
        if (other == nullptr || !same_node(value, *other)) return false;
    }
    return b.size() - (b.get(skip) != nullptr ? 1 : 0) == count;
}

// Whether the new text parses to the old document with exactly the entry
// set (or removed) in `mcp_servers`. A `mcp_servers` that only existed for
// the entry's own section may disappear with it. Compared in place, member
// by member: a copy of a large document would cost as much as a parse.
bool holds_old_document_with(const toml::table& old_document, std::string_view new_text, const Entry& entry,
                             TomlEntryAfter after) {
    auto fresh = parse_toml(new_text);
    if (!fresh) return false;
    if (!same_members_except(old_document, *fresh, kTomlServersKey)) return false;
    static const toml::table kNone;
    const toml::node* old_node = old_document.get(kTomlServersKey);
    const toml::table* old_servers = old_node != nullptr ? old_node->as_table() : &kNone;
    if (old_servers == nullptr) return false;
    const toml::node* new_node = fresh->get(kTomlServersKey);
    if (new_node == nullptr) {
        return after == TomlEntryAfter::Absent && old_servers->size() - (old_servers->get(kEntryName) ? 1 : 0) == 0;
    }
    const toml::table* new_servers = new_node->as_table();
    if (new_servers == nullptr || !same_members_except(*old_servers, *new_servers, kEntryName)) return false;
    const toml::node* ours = new_servers->get(kEntryName);
    if (after == TomlEntryAfter::Absent) return ours == nullptr;
    return ours != nullptr && same_node(*ours, entry_table(entry));
}

// An existing "corvalen-local" read as an entry: a table with a header of
// its own or an inline table, holding exactly `command` (a string) and
// `args` (strings). An entry spread over dotted keys can't be edited with
// one splice and is none, like every other shape.
std::optional<Entry> read_toml_entry(std::string_view text, const SourceOffsets& offsets, const toml::node& node) {
    const toml::table* table = node.as_table();
    if (table == nullptr || table->size() != 2) return std::nullopt;
    if (table_form(text, offsets, *table).value_or(TableForm::Dotted) == TableForm::Dotted) return std::nullopt;
    const toml::node* command = table->get("command");
    const toml::node* args = table->get("args");
    if (command == nullptr || args == nullptr || !command->is_string() || !args->is_array()) return std::nullopt;
    Entry entry{command->as_string()->get(), {}};
    for (const auto& item : *args->as_array()) {
        if (!item.is_string()) return std::nullopt;
        entry.args.push_back(item.as_string()->get());
    }
    return entry;
}

struct TomlMergePlan {
    EntryMerge merge;
    toml::table document;
};

std::expected<TomlMergePlan, std::string> plan_toml_merge(const Entry& entry, std::string_view text) {
    auto document = parse_toml(text);
    if (!document) return toml_fail(kUnreadableMessage);
    const SourceOffsets offsets(text);
    const auto checked = [&](EntryMerge::Kind kind, std::string new_text) -> std::expected<TomlMergePlan, std::string> {
        if (!holds_old_document_with(*document, new_text, entry, TomlEntryAfter::Present)) return toml_fail(kUnreadableMessage);
        return TomlMergePlan{EntryMerge{kind, std::move(new_text)}, std::move(*document)};
    };
    const toml::node* servers_node = document->get(kTomlServersKey);
    if (servers_node == nullptr) return checked(EntryMerge::Kind::Added, append_section(text, entry));
    const toml::table* servers = servers_node->as_table();
    if (servers == nullptr) return toml_fail(kUnreadableMessage);
    const auto form = table_form(text, offsets, *servers);
    if (!form || *form == TableForm::Dotted) return toml_fail(kUnreadableMessage);
    const toml::node* ours = servers->get(kEntryName);
    if (ours == nullptr) {
        if (*form == TableForm::Header) return checked(EntryMerge::Kind::Added, append_section(text, entry));
        // Inside an inline table the entry becomes an inline table too.
        auto span = span_of(offsets, servers->source());
        if (!span || span->end == span->begin || text[span->end - 1] != '}') return toml_fail(kUnreadableMessage);
        const std::string member = std::string(kEntryName) + " = " + detail::toml_inline_entry(entry);
        if (servers->empty()) {
            return checked(EntryMerge::Kind::Added, splice_span(text, span->begin, span->end, "{ " + member + " }"));
        }
        std::size_t at = span->end - 1;
        while (at > span->begin && (text[at - 1] == ' ' || text[at - 1] == '\t')) --at;
        return checked(EntryMerge::Kind::Added, splice_span(text, at, at, ", " + member));
    }
    auto existing = read_toml_entry(text, offsets, *ours);
    if (!existing || existing->command != entry.command) return toml_fail(kSameNameMessage);
    if (existing->args == entry.args) return TomlMergePlan{EntryMerge{EntryMerge::Kind::Unchanged, std::nullopt}, std::move(*document)};
    if (!matches_local_mcp_args(existing->args)) return toml_fail(kSameNameMessage);
    // Same command: only the argument array changes.
    auto span = span_of(offsets, ours->as_table()->get("args")->source());
    if (!span) return toml_fail(kUnreadableMessage);
    return checked(EntryMerge::Kind::Replaced, splice_span(text, span->begin, span->end, detail::toml_string_array(entry)));
}

// Where the entry's text lies, for its removal.
std::optional<Span> removal_span(std::string_view text, const SourceOffsets& offsets, const toml::table& servers) {
    const auto key_it = servers.find(kEntryName);
    if (key_it == servers.end()) return std::nullopt;
    const toml::table* ours = key_it->second.as_table();
    const auto servers_form = table_form(text, offsets, servers);
    const auto our_form = table_form(text, offsets, *ours);
    if (!servers_form || !our_form) return std::nullopt;
    auto own = span_of(offsets, ours->source());
    if (!own) return std::nullopt;
    auto only_blanks = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            if (text[i] != ' ' && text[i] != '\t') return false;
        }
        return true;
    };
    if (*our_form == TableForm::Header) {
        // The section: its header line through the line of its last value.
        std::size_t last = own->end;
        for (const auto& [key, value] : *ours) {
            auto value_span = span_of(offsets, value.source());
            if (!value_span) return std::nullopt;
            last = std::max(last, value_span->end);
        }
        const std::size_t begin = offsets.line_start(own->begin);
        if (!only_blanks(begin, own->begin)) return std::nullopt;
        std::size_t end = offsets.next_line(last);
        std::size_t from = begin;
        // The blank line that separated a last section goes with it.
        if (end == text.size() && from > 0) {
            const std::size_t previous = offsets.line_start(from - 1);
            const std::string_view line = text.substr(previous, from - previous);
            if (line == "\n" || line == "\r\n") from = previous;
        }
        return Span{from, end};
    }
    auto key = span_of(offsets, key_it->first.source());
    if (!key) return std::nullopt;
    if (*servers_form != TableForm::Inline) {
        // `corvalen-local = { ... }` on lines of its own.
        const std::size_t begin = offsets.line_start(key->begin);
        if (!only_blanks(begin, key->begin)) return std::nullopt;
        return Span{begin, offsets.next_line(own->end)};
    }
    // A member of an inline table, with one of the commas beside it.
    std::size_t after = own->end;
    while (after < text.size() && (text[after] == ' ' || text[after] == '\t')) ++after;
    if (after < text.size() && text[after] == ',') {
        ++after;
        while (after < text.size() && (text[after] == ' ' || text[after] == '\t')) ++after;
        return Span{key->begin, after};
    }
    std::size_t before = key->begin;
    while (before > 0 && (text[before - 1] == ' ' || text[before - 1] == '\t')) --before;
    if (before > 0 && text[before - 1] == ',') {
        std::size_t start = before - 1;
        while (start > 0 && (text[start - 1] == ' ' || text[start - 1] == '\t')) --start;
        return Span{start, own->end};
    }
    return Span{key->begin, own->end};
}

}  // namespace

std::expected<EntryMerge, std::string> write_mcp_client_toml(const Entry& entry, std::string_view text) {
    auto plan = plan_toml_merge(entry, text);
    if (!plan) return std::unexpected(std::move(plan.error()));
    return std::move(plan->merge);
}

namespace detail {

std::expected<std::optional<std::string>, std::string> remove_toml_entry(const Entry& entry, std::string_view text) {
    auto plan = plan_toml_merge(entry, text);
    if (!plan) return std::unexpected(std::move(plan.error()));
    switch (plan->merge.kind) {
        case EntryMerge::Kind::Added: return std::nullopt;
        case EntryMerge::Kind::Replaced: return toml_fail(kSameNameMessage);
        case EntryMerge::Kind::Unchanged: break;
    }
    const SourceOffsets offsets(text);
    const toml::table* servers = plan->document.get(kTomlServersKey)->as_table();
    auto span = removal_span(text, offsets, *servers);
    if (!span) return toml_fail(kUnreadableMessage);
    std::string new_text = splice_span(text, span->begin, span->end, "");
    if (!holds_old_document_with(plan->document, new_text, entry, TomlEntryAfter::Absent)) return toml_fail(kUnreadableMessage);
    return new_text;
}

}  // namespace detail

}  // namespace corvalen::desktop::mcp_config
