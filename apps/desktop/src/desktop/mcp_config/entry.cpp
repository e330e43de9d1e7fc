/*
 * Builds the command and arguments that start the program as a local MCP server and turns them
 * into JSON or TOML text. Paths are checked once, while the entry is built; the TOML writers rely
 * on that, as they escape quotes and backslashes but no control characters. The argument matcher
 * accepts the two shapes the builder makes, so both have to change together.
 */
#include "corvalen/protocol/json.h"
#include "corvalen/protocol/utf8.h"
#include "desktop/mcp_config/format_internal.h"

namespace corvalen::desktop::mcp_config {

namespace detail {

// Needs begin <= end <= text.size(). Replacing 2 to 4 of "abcdef" with "X" gives "abXef"; equal
// positions insert, and an empty replacement deletes.
std::string splice_span(std::string_view text, std::size_t begin, std::size_t end, std::string_view replacement) {
    std::string out;
    out.reserve(text.size() - (end - begin) + replacement.size());
    out.append(text.substr(0, begin));
    out.append(replacement);
    out.append(text.substr(end));
    return out;
}

std::string toml_basic_string(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::string toml_string_array(const Entry& entry) {
    std::string out = "[";
    for (std::size_t i = 0; i < entry.args.size(); ++i) {
        if (i > 0) out += ", ";
        out += toml_basic_string(entry.args[i]);
    }
    out += "]";
    return out;
}

std::string toml_inline_entry(const Entry& entry) {
    return "{ command = " + toml_basic_string(entry.command) + ", args = " + toml_string_array(entry) + " }";
}

}  // namespace detail

bool is_config_path_text(std::string_view path) {
    if (path.empty() || path.front() != '/' || !is_valid_utf8(path)) return false;
    for (std::size_t i = 0; i < path.size(); ++i) {
        // Plain char may be signed, and bytes from 0x80 up would then be negative and pass for
        // control characters.
        const auto b = static_cast<unsigned char>(path[i]);
        if (b < 0x20 || b == 0x7F) return false;
        // U+0080..U+009F are C2 80..C2 9F in UTF-8.
        if (b == 0xC2 && i + 1 < path.size()) {
            const auto next = static_cast<unsigned char>(path[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return false;
        }
    }
    return true;
}

// The folder is an argument of its own, so spaces in it need no quoting.
std::expected<Entry, std::string> build_local_server_entry(std::string_view program_path,
                                                           const std::optional<std::string>& project_folder) {
    if (!is_config_path_text(program_path)) return std::unexpected(std::string(kPathMessage));
    Entry entry{std::string(program_path), {"--mcp"}};
    if (!project_folder) {
        entry.args.emplace_back("--registered");
        return entry;
    }
    if (!is_config_path_text(*project_folder)) return std::unexpected(std::string(kPathMessage));
    entry.args.emplace_back("--project");
    entry.args.push_back(*project_folder);
    return entry;
}

// Looks at the arguments alone, not the command, and accepts any absolute folder: "--mcp",
// "--project", "/w" matches, while "w" as the folder doesn't.
bool matches_local_mcp_args(const std::vector<std::string>& args) {
    if (args.size() == 2) return args[0] == "--mcp" && args[1] == "--registered";
    if (args.size() == 3) return args[0] == "--mcp" && args[1] == "--project" && !args[2].empty() && args[2][0] == '/';
    return false;
}

std::string json_entry_config(const Entry& entry) {
    Json value = Json::object();
    value["mcpServers"][std::string(kEntryName)] = Json{{"command", entry.command}, {"args", entry.args}};
    return to_pretty_json(value);
}

// This has to be a complete document, because configure_mcp_client writes it as it is when the
// file doesn't exist.
std::string toml_entry_config(const Entry& entry) {
    return "[mcp_servers." + std::string(kEntryName) + "]\ncommand = " + detail::toml_basic_string(entry.command) +
           "\nargs = " + detail::toml_string_array(entry) + "\n";
}

// An error means the text couldn't be handled; success without a value means there is nothing to
// remove.
std::expected<std::optional<std::string>, std::string> remove_local_mcp_entry(const Entry& entry,
                                                                              std::string_view text,
                                                                              ConfigFormat format) {
    return format == ConfigFormat::Toml ? detail::remove_toml_entry(entry, text) : detail::remove_json_entry(entry, text);
}

}  // namespace corvalen::desktop::mcp_config
