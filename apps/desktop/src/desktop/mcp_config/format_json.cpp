// The JSON half of the entry format: members are found with the JSON
// layer's member reader, which gives each value's exact span, and every
// edit is a splice at such a span.

#include <map>

#include "corvalen/protocol/json.h"
#include "corvalen/protocol/json_writer.h"
#include "desktop/mcp_config/format_internal.h"

namespace corvalen::desktop::mcp_config {
namespace {

constexpr std::string_view kServersKey = "mcpServers";

using Members = std::vector<JsonMemberSpan>;
using detail::splice_span;

std::unexpected<std::string> json_fail(std::string_view message) { return std::unexpected(std::string(message)); }

std::string_view value_text(std::string_view text, const JsonMemberSpan& member) {
    return text.substr(member.value_begin, member.value_end - member.value_begin);
}

const JsonMemberSpan* find_member(const Members& members, std::string_view key) {
    for (const auto& member : members) {
        if (member.key == key) return &member;
    }
    return nullptr;
}

// Inserts `"name":value` before the object's closing brace, after a comma
// unless the object has no members. Everything before the brace, trailing
// whitespace included, stays as it was.
std::string append_json_member(std::string_view object_text, std::string_view name, std::string_view value) {
    const std::size_t close = object_text.rfind('}');
    std::size_t before = close;
    while (before > 0 && detail::is_json_whitespace(object_text[before - 1])) --before;
    const bool empty = before > 0 && object_text[before - 1] == '{';
    std::string out;
    out.reserve(object_text.size() + name.size() + value.size() + 4);
    out.append(object_text.substr(0, close));
    if (!empty) out.push_back(',');
    out.push_back('"');
    out.append(name);
    out.append("\":");
    out.append(value);
    out.append(object_text.substr(close));
    return out;
}

// The entry as compact JSON in field order: "command" first, then "args".
std::string compact_entry(const Entry& entry) {
    JsonWriter writer;
    writer.begin_object().key("command").string(entry.command).key("args").begin_array();
    for (const auto& arg : entry.args) writer.string(arg);
    writer.end_array().end_object();
    return writer.take();
}

// The entry as a generic value: its members in key order, "args" first.
Json entry_json_value(const Entry& entry) { return Json{{"command", entry.command}, {"args", entry.args}}; }

std::optional<std::vector<std::string>> string_list(const Json& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& item : value) {
        if (!item.is_string()) return std::nullopt;
        out.push_back(item.get<std::string>());
    }
    return out;
}

// An existing entry: an object with exactly "command" (a string) and
// "args" (strings), each once, or the array [command, args]. Anything else
// is none.
std::optional<Entry> read_entry_value(std::string_view text) {
    std::size_t first = 0;
    while (first < text.size() && detail::is_json_whitespace(text[first])) ++first;
    if (first == text.size()) return std::nullopt;
    Json command;
    Json args;
    if (text[first] == '{') {
        auto members = read_json_object_members(text);
        if (!members || members->size() != 2) return std::nullopt;
        for (const auto& member : *members) {
            auto value = parse_json_value(value_text(text, member));
            if (!value) return std::nullopt;
            if (member.key == "command") command = std::move(*value);
            else if (member.key == "args") args = std::move(*value);
            else return std::nullopt;
        }
    } else {
        auto value = parse_json_value(text);
        if (!value || !value->is_array() || value->size() != 2) return std::nullopt;
        command = std::move((*value)[0]);
        args = std::move((*value)[1]);
    }
    if (!command.is_string()) return std::nullopt;
    auto list = string_list(args);
    if (!list) return std::nullopt;
    return Entry{command.get<std::string>(), std::move(*list)};
}

enum class EntryAfter { Present, Absent };

// The members of an object text other than `skip`, by key, as their value texts.
std::map<std::string, std::string_view> member_texts(std::string_view text, const Members& members,
                                                     std::string_view skip) {
    std::map<std::string, std::string_view> out;
    for (const auto& member : members) {
        if (member.key != skip) out.emplace(member.key, value_text(text, member));
    }
    return out;
}

// Whether the new text, read again, holds every member of the old one with
// its value text unchanged, "mcpServers" with its other members unchanged,
// and our entry exactly as asked (or not at all).
bool holds_old_document_with(std::string_view old_text, const Members& old_root, std::string_view new_text,
                             const Entry& entry, EntryAfter after) {
    auto new_root = read_json_object_members(new_text);
    if (!new_root) return false;
    if (member_texts(old_text, old_root, kServersKey) != member_texts(new_text, *new_root, kServersKey)) return false;
    const JsonMemberSpan* new_servers = find_member(*new_root, kServersKey);
    if (new_servers == nullptr) return false;
    const std::string_view new_servers_text = value_text(new_text, *new_servers);
    auto new_inner = read_json_object_members(new_servers_text);
    if (!new_inner) return false;
    std::map<std::string, std::string_view> old_others;
    std::string_view old_servers_text;
    if (const JsonMemberSpan* old_servers = find_member(old_root, kServersKey)) {
        old_servers_text = value_text(old_text, *old_servers);
        auto old_inner = read_json_object_members(old_servers_text);
        if (!old_inner) return false;
        old_others = member_texts(old_servers_text, *old_inner, kEntryName);
    }
    if (old_others != member_texts(new_servers_text, *new_inner, kEntryName)) return false;
    const JsonMemberSpan* ours = find_member(*new_inner, kEntryName);
    if (after == EntryAfter::Absent) return ours == nullptr;
    if (ours == nullptr) return false;
    auto written = read_entry_value(value_text(new_servers_text, *ours));
    return written && *written == entry;
}

// Where the merge stands before anything is written.
struct JsonMergePlan {
    EntryMerge merge;
    Members root;
};

std::expected<JsonMergePlan, std::string> plan_json_merge(const Entry& entry, std::string_view text) {
    auto root = read_json_object_members(text);
    if (!root) return json_fail(kUnreadableMessage);
    const auto checked = [&](EntryMerge::Kind kind, std::string new_text) -> std::expected<JsonMergePlan, std::string> {
        if (!holds_old_document_with(text, *root, new_text, entry, EntryAfter::Present)) return json_fail(kUnreadableMessage);
        return JsonMergePlan{EntryMerge{kind, std::move(new_text)}, std::move(*root)};
    };
    const JsonMemberSpan* servers = find_member(*root, kServersKey);
    if (servers == nullptr) {
        const Json value = Json{{std::string(kEntryName), entry_json_value(entry)}};
        return checked(EntryMerge::Kind::Added, append_json_member(text, kServersKey, to_compact_json(value)));
    }
    const std::string_view servers_text = value_text(text, *servers);
    auto inner = read_json_object_members(servers_text);
    if (!inner) return json_fail(kUnreadableMessage);
    const JsonMemberSpan* ours = find_member(*inner, kEntryName);
    if (ours == nullptr) {
        const std::string appended = append_json_member(servers_text, kEntryName, compact_entry(entry));
        return checked(EntryMerge::Kind::Added,
                       splice_span(text, servers->value_begin, servers->value_end, appended));
    }
    auto existing = read_entry_value(value_text(servers_text, *ours));
    if (!existing || existing->command != entry.command) return json_fail(kSameNameMessage);
    if (existing->args == entry.args) return JsonMergePlan{EntryMerge{EntryMerge::Kind::Unchanged, std::nullopt}, std::move(*root)};
    if (!matches_local_mcp_args(existing->args)) return json_fail(kSameNameMessage);
    const std::size_t begin = servers->value_begin + ours->value_begin;
    const std::size_t end = servers->value_begin + ours->value_end;
    return checked(EntryMerge::Kind::Replaced, splice_span(text, begin, end, compact_entry(entry)));
}

}  // namespace

std::expected<EntryMerge, std::string> write_mcp_client_config(const Entry& entry, std::string_view text) {
    auto plan = plan_json_merge(entry, text);
    if (!plan) return std::unexpected(std::move(plan.error()));
    return std::move(plan->merge);
}

namespace detail {

// The JSON removal: "mcpServers" is rewritten compactly, keys in byte
// order, every remaining value its source text unchanged.
std::expected<std::optional<std::string>, std::string> remove_json_entry(const Entry& entry, std::string_view text) {
    auto plan = plan_json_merge(entry, text);
    if (!plan) return std::unexpected(std::move(plan.error()));
    switch (plan->merge.kind) {
        case EntryMerge::Kind::Added: return std::nullopt;
        case EntryMerge::Kind::Replaced: return json_fail(kSameNameMessage);
        case EntryMerge::Kind::Unchanged: break;
    }
    const JsonMemberSpan* servers = find_member(plan->root, kServersKey);
    if (servers == nullptr) return json_fail(kUnreadableMessage);
    const std::string_view servers_text = value_text(text, *servers);
    auto inner = read_json_object_members(servers_text);
    if (!inner) return json_fail(kUnreadableMessage);
    std::string rewritten = "{";
    bool first = true;
    for (const auto& [key, value] : member_texts(servers_text, *inner, kEntryName)) {
        if (!first) rewritten.push_back(',');
        first = false;
        append_json_string(rewritten, key);
        rewritten.push_back(':');
        rewritten.append(value);
    }
    rewritten.push_back('}');
    std::string new_text = splice_span(text, servers->value_begin, servers->value_end, rewritten);
    if (!holds_old_document_with(text, plan->root, new_text, entry, EntryAfter::Absent)) return json_fail(kUnreadableMessage);
    return new_text;
}

}  // namespace detail

}  // namespace corvalen::desktop::mcp_config
