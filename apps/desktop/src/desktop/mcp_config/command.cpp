// The body of `desktop_mcp_config`: which file to touch, what the new text
// is, the state a preview shows and the revision an install must repeat.

#include <openssl/evp.h>
#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>

#include "corvalen/desktop/mcp_config.h"
#include "corvalen/desktop/program_path.h"
#include "corvalen/protocol/codec/record.h"
#include "corvalen/protocol/json_writer.h"
#include "corvalen/protocol/utf8.h"
#include "desktop/mcp_config/paths.h"

namespace corvalen::protocol {

// Takes a JSON request to add this program to an AI client's MCP configuration and answers with a
// status as JSON text. The request is parsed first; then the desktop state is locked and the named
// project compared with the open one, and only then are files looked at. A preview and a write run
// through the same planning code, which reads the files, merges the entry and hashes what it saw.
// The preview hands out that hash, and a write goes ahead only when it computes the same one
// again. One request can change two files: the one that receives the entry and a project-level
// file that loses its own.
template <>
struct UnitEnumTags<desktop::mcp_config::McpClient> {
    static constexpr auto tags = make_name_table("codex", "claude_code", "claude_desktop", "antigravity", "other");
};
template <>
struct UnitEnumTags<desktop::mcp_config::McpConfigAction> {
    static constexpr auto tags = make_name_table("preview", "install", "replace");
};
template <>
struct UnitEnumTags<desktop::mcp_config::McpConfigScope> {
    static constexpr auto tags = make_name_table("project", "registered");
};
template <>
struct UnitEnumTags<desktop::mcp_config::McpConfigState> {
    static constexpr auto tags = make_name_table("ready", "configured", "replace", "manual", "blocked");
};

}  // namespace corvalen::protocol

namespace corvalen::desktop::mcp_config {
namespace {

using detail::join_path;

constexpr std::string_view kManualMessage = "手動で設定してください。";
constexpr std::string_view kExpansionMessage =
    "パスに環境変数として展開される文字列があります。フォルダ名を変更してください。";
constexpr std::string_view kIndividualUnreadableMessage =
    "選択中のワールドの個別設定を確認できません。個別設定を確認してから再試行してください。";
constexpr std::string_view kRemovalPendingMessage =
    "共通設定を使うため、選択中のワールドのコルバレンの個別設定を解除します。他のフォルダの個別設定は残ります。";
constexpr std::string_view kConversionMessage =
    "共通設定をこのワールドのみに変更します。他のフォルダの個別設定は残ります。設定後はAIアプリを再起動してください。";
constexpr std::string_view kNoConfigFolderMessage = "設定フォルダを確認できません。";
// By the time this is reported the user-level file has already been written, and that write is not
// rolled back.
constexpr std::string_view kRemovalFailedMessage =
    "共通設定は保存済みです。個別設定を解除できなかったため、再読み込みしてください。";
constexpr std::string_view kRemovedMessage =
    "AIアプリを再起動してください。他のフォルダでは個別設定が優先される場合があります。";

std::unexpected<std::string> fail(std::string_view message) { return std::unexpected(std::string(message)); }

// A request with a misspelled or extra key is refused instead of running with that key ignored.
constexpr auto kRequestLayout =
    protocol::record<McpConfigRequest>(
        "McpConfigRequest",
        protocol::field<protocol::kind::Enum<McpClient>>("client", &McpConfigRequest::client),
        protocol::field<protocol::kind::Enum<McpConfigAction>>("action", &McpConfigRequest::action),
        protocol::field<protocol::kind::Enum<McpConfigScope>>("scope", &McpConfigRequest::scope),
        protocol::field<protocol::kind::Text>("projectId", &McpConfigRequest::project_id),
        protocol::field<protocol::kind::Text>("projectPath", &McpConfigRequest::project_path),
        protocol::field<protocol::kind::Text>("revision", &McpConfigRequest::revision))
        .refusing_unknown_keys();

// The project-level file of the clients that have one.
std::optional<std::string_view> project_level_file(McpClient client) {
    // A client without a project-level file gets nullopt, and configure_mcp_client then puts even
    // a project-scoped entry into the user-level file. The switch has no default, so a new client
    // needs a decision here.
    switch (client) {
        case McpClient::Codex: return ".codex/config.toml";
        case McpClient::ClaudeCode: return ".mcp.json";
        case McpClient::Antigravity: return ".agents/mcp_config.json";
        case McpClient::ClaudeDesktop:
        case McpClient::Other: return std::nullopt;
    }
    return std::nullopt;
}

// This world's individual entry, pending removal from its project-level file.
struct IndividualSettingRemoval {
    std::string path;
    // The text as it was read. It goes into the revision and is later the expected content when
    // the file is written, so an edit made in between stops the removal.
    std::string text;
    std::string new_text;
};

// Hashes everything the write depends on, so a change to the paths, the entry or either file's
// text gives another revision. The NUL bytes keep neighbouring parts apart: "a" with "bc" must not
// hash like "ab" with "c".
std::string config_revision(const std::string& target, const std::string& config,
                            const std::optional<std::string>& target_text,
                            const std::optional<IndividualSettingRemoval>& removal) {
    std::string input = target;
    input.push_back('\0');
    input.append(config);
    input.push_back('\0');
    // The presence byte makes a missing file differ from an empty one, which would both add no
    // text.
    input.push_back(target_text ? '\x01' : '\0');
    if (target_text) input.append(*target_text);
    if (removal) {
        input.push_back('\0');
        input.append(removal->path);
        input.push_back('\0');
        input.append(removal->text);
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    // EVP_Digest fails only when OpenSSL can't allocate; the revision is
    // then empty and never matches, so nothing is written.
    if (EVP_Digest(input.data(), input.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) return {};
    // SHA-256 gives 32 bytes, which encode to 44 characters plus the NUL that EVP_EncodeBlock
    // appends, so 64 bytes are enough.
    std::array<unsigned char, 64> encoded{};
    const int n = EVP_EncodeBlock(encoded.data(), digest.data(), static_cast<int>(length));
    std::string out;
    for (int i = 0; i < n; ++i) {
        const char c = static_cast<char>(encoded[static_cast<std::size_t>(i)]);
        // The 44 characters end in one '=', so the revision is 43 characters long. Replacing '+'
        // and '/' gives the URL-safe Base64 alphabet.
        if (c == '=') break;
        out.push_back(c == '+' ? '-' : c == '/' ? '_' : c);
    }
    return out;
}

std::expected<EntryMerge, std::string> merge_entry(McpClient client, const Entry& entry, std::string_view text) {
    return client == McpClient::Codex ? write_mcp_client_toml(entry, text) : write_mcp_client_config(entry, text);
}

// Looks for the opening "${" alone, in the command and in each argument, so a folder such as
// "/home/a/${x}" counts and "/home/a/$x" doesn't.
bool has_expansion(const Entry& entry) {
    if (entry.command.find("${") != std::string::npos) return true;
    for (const auto& arg : entry.args) {
        if (arg.find("${") != std::string::npos) return true;
    }
    return false;
}

}  // namespace

EnvironmentLookup process_environment() {
    return [](std::string_view name) -> std::optional<std::string> {
        // getenv needs a terminated string, which a string_view doesn't promise.
        const std::string key(name);
        const char* value = std::getenv(key.c_str());
        // Only HOME has a fallback: unset or empty, it is taken from the user's passwd entry.
        // Other variables that are set but empty come back as an empty string, not as nullopt.
        if (key == "HOME" && (value == nullptr || *value == '\0')) {
            const passwd* entry = ::getpwuid(::getuid());
            if (entry != nullptr && entry->pw_dir != nullptr && *entry->pw_dir != '\0') return std::string(entry->pw_dir);
            return std::nullopt;
        }
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
}

// CODEX_HOME and CLAUDE_CONFIG_DIR are passed on unchecked; a target that ends up relative is
// refused later by check_mcp_config_target. A relative or empty XDG_CONFIG_HOME is ignored: with
// "conf" and a home of "/home/a", config_home becomes "/home/a/.config". With no home either, it
// stays unset.
UserFolders read_user_folders(const EnvironmentLookup& environment) {
    UserFolders folders;
    if (auto home = environment("HOME"); home && !home->empty()) folders.home = std::move(*home);
    folders.codex_home = environment("CODEX_HOME");
    folders.claude_config_dir = environment("CLAUDE_CONFIG_DIR");
    if (auto xdg = environment("XDG_CONFIG_HOME"); xdg && xdg->starts_with('/')) {
        folders.config_home = std::move(*xdg);
    } else if (folders.home) {
        folders.config_home = join_path(*folders.home, ".config");
    }
    return folders;
}

std::expected<McpConfigRequest, std::string> read_mcp_config_request(const Json& request) {
    auto read = protocol::read_record(protocol::InputValue::direct(request), kRequestLayout);
    if (!read) return std::unexpected(std::move(read.error().message));
    return std::move(*read);
}

// Optional values that aren't set leave their key out instead of writing null. An error returns no
// partial JSON, because the writer is dropped with what it holds.
std::expected<std::string, std::string> write_mcp_config_status(const McpConfigStatus& status) {
    JsonWriter writer;
    writer.begin_object();
    writer.key("state").string(protocol::unit_enum_tag(status.state));
    writer.key("config").string(status.config);
    // The pairs hold pointers, so the loop copies no text: *value is the optional and **value its
    // string.
    for (const auto& [key, value] : {std::pair{"path", &status.path}, std::pair{"message", &status.message},
                                     std::pair{"revision", &status.revision}}) {
        if (!*value) continue;
        if (!is_valid_utf8(**value)) return std::unexpected(std::string(key) + " is not valid UTF-8");
        writer.key(key).string(**value);
    }
    if (!is_valid_utf8(status.config)) return std::unexpected(std::string("config is not valid UTF-8"));
    writer.end_object();
    return writer.take();
}

// A folder named by the client's own variable wins over the home folder: with CODEX_HOME "/x" the
// file is "/x/config.toml", otherwise "/home/a/.codex/config.toml". nullopt means no suitable
// folder is known, which configure_mcp_client reports unless the target is a project-level file.
std::optional<std::string> locate_user_mcp_config(McpClient client, const UserFolders& folders) {
    switch (client) {
        case McpClient::Codex:
            if (folders.codex_home) return join_path(*folders.codex_home, "config.toml");
            if (folders.home) return join_path(join_path(*folders.home, ".codex"), "config.toml");
            return std::nullopt;
        case McpClient::ClaudeCode:
            if (folders.claude_config_dir) return join_path(*folders.claude_config_dir, ".claude.json");
            if (folders.home) return join_path(*folders.home, ".claude.json");
            return std::nullopt;
        case McpClient::ClaudeDesktop:
            if (folders.config_home) return join_path(*folders.config_home, "Claude/claude_desktop_config.json");
            return std::nullopt;
        case McpClient::Antigravity:
            if (folders.home) return join_path(*folders.home, ".gemini/config/mcp_config.json");
            return std::nullopt;
        case McpClient::Other: return std::nullopt;
    }
    return std::nullopt;
}

// Plans first and writes last: up to the revision check files are only read, so a preview can
// return at any point before it without having changed anything. user_file may be missing, and
// project_folder may be set for the common scope too, where it shows which individual entry to
// remove.
std::expected<McpConfigStatus, std::string> configure_mcp_client(const McpConfigRequest& request,
                                                                 const std::optional<std::string>& project_folder,
                                                                 const std::string& program_path,
                                                                 const std::optional<std::string>& user_file,
                                                                 const UserFolders& folders) {
    const bool project_scope = request.scope == McpConfigScope::Project;
    const bool preview = request.action == McpConfigAction::Preview;
    // Later steps dereference project_folder whenever the scope is Project, so this has to come
    // first.
    if (project_scope && !project_folder) return fail(kProjectChangedMessage);
    auto entry = build_local_server_entry(program_path, project_scope ? project_folder : std::nullopt);
    if (!entry) return std::unexpected(std::move(entry.error()));
    const ConfigFormat format = request.client == McpClient::Codex ? ConfigFormat::Toml : ConfigFormat::Json;
    const std::string config = format == ConfigFormat::Toml ? toml_entry_config(*entry) : json_entry_config(*entry);
    const auto project_file = project_level_file(request.client);

    std::optional<std::string> target;
    if (project_scope && project_file) target = join_path(*project_folder, *project_file);
    else target = user_file;
    McpConfigStatus status{McpConfigState::Manual, config, target, std::nullopt, std::nullopt};

    // Shown in a preview; a failure of an install or replace.
    const auto blocked = [&](std::string_view message) -> std::expected<McpConfigStatus, std::string> {
        // The status keeps the config and path set so far, so a preview can still show them, but
        // has no revision that a write could repeat.
        if (!preview) return fail(message);
        status.state = McpConfigState::Blocked;
        status.message = std::string(message);
        status.revision.reset();
        return status;
    };

    // This client is never written to. Its preview still carries the config text, in the JSON
    // form, to be copied by hand.
    if (request.client == McpClient::Other) {
        if (preview) return status;
        return fail(kManualMessage);
    }
    // Claude Code would expand "${...}" in the entry as an environment variable.
    if (request.client == McpClient::ClaudeCode && has_expansion(*entry)) return blocked(kExpansionMessage);

    // The common setting removes this world's individual one.
    std::optional<IndividualSettingRemoval> removal;
    // Only plans the removal; the file is written at the end. For a client without a project-level
    // file there is no second file to tidy, as both scopes share the user-level one.
    if (!project_scope && project_folder && project_file) {
        const std::string individual_path = join_path(*project_folder, *project_file);
        auto individual_text = read_mcp_config_file(request.client, project_folder, individual_path, folders);
        if (!individual_text) return blocked(kIndividualUnreadableMessage);
        if (*individual_text) {
            // `entry` is the common entry here, with "--registered". The one to remove names the
            // project folder, so it has to be built separately.
            auto individual = build_local_server_entry(program_path, project_folder);
            if (!individual) return blocked(kIndividualUnreadableMessage);
            auto removed = remove_local_mcp_entry(*individual, **individual_text, format);
            if (!removed) return blocked(kIndividualUnreadableMessage);
            // No value here means the file holds nothing to remove, so it stays out of the
            // revision and isn't written.
            if (*removed) {
                removal = IndividualSettingRemoval{individual_path, std::move(**individual_text), std::move(**removed)};
                status.message = std::string(kRemovalPendingMessage);
            }
        }
    }

    // The individual setting turns a common entry of the user-level file
    // into this world's entry instead of adding a second one.
    bool converted = false;
    // The merge is only a probe and its text is dropped. Any kind but Added means the user-level
    // file already has an entry that the merge found, so the target moves there and the
    // project-level file is left alone.
    if (project_scope && project_file && user_file) {
        auto user_text = read_mcp_config_file(request.client, std::nullopt, *user_file, folders);
        if (!user_text) return blocked(user_text.error());
        if (*user_text) {
            auto merged = merge_entry(request.client, *entry, **user_text);
            if (!merged) return blocked(merged.error());
            if (merged->kind != EntryMerge::Kind::Added) {
                converted = true;
                target = user_file;
                status.path = user_file;
                status.message = std::string(kConversionMessage);
            }
        }
    }

    if (!target) return blocked(kNoConfigFolderMessage);
    // Selects the checks for the target. With a project folder, check_mcp_config_target demands a
    // path inside it, so a converted target, which is a user-level file, must go without one or it
    // would be refused.
    const bool project_level_target = project_scope && project_file && !converted;
    const std::optional<std::string> target_project = project_level_target ? project_folder : std::nullopt;
    auto target_text = read_mcp_config_file(request.client, target_project, *target, folders);
    if (!target_text) return blocked(target_text.error());
    EntryMerge::Kind outcome = EntryMerge::Kind::Added;
    std::optional<std::string> new_text;
    // A missing file gets the config as its whole content and counts as Added.
    if (!*target_text) {
        new_text = config;
    } else {
        auto merged = merge_entry(request.client, *entry, **target_text);
        if (!merged) return blocked(merged.error());
        outcome = merged->kind;
        new_text = std::move(merged->text);
    }

    // An unchanged entry isn't enough when a removal is pending, because the individual file still
    // has to be written.
    if (outcome == EntryMerge::Kind::Unchanged && !removal) {
        status.state = McpConfigState::Configured;
        return status;
    }
    // Ready means that nothing existing is altered. Adding the entry while removing an individual
    // one is therefore Replace, although the target itself only gains text.
    status.state = outcome == EntryMerge::Kind::Added && !removal ? McpConfigState::Ready : McpConfigState::Replace;
    const std::string revision = config_revision(*target, config, *target_text, removal);
    if (preview) {
        status.revision = revision;
        return status;
    }
    // The action has to fit the state found now. If an entry has appeared since a preview said
    // Ready, Install is refused and a new preview is needed. An empty revision is refused even if
    // the request repeats it.
    const McpConfigAction asked = status.state == McpConfigState::Ready ? McpConfigAction::Install : McpConfigAction::Replace;
    if (request.action != asked || !request.revision || revision.empty() || *request.revision != revision) {
        return fail(kChangedMessage);
    }
    // The common entry is saved before the individual one is removed. In the other order, a failed
    // second write would leave the world with neither. The text read above is passed along, so the
    // writer can refuse a file that has changed since.
    if (new_text) {
        auto written = write_mcp_config_file(request.client, target_project, *target, *target_text, *new_text, folders);
        if (!written) return std::unexpected(std::move(written.error()));
    }
    if (removal) {
        auto written = write_mcp_config_file(request.client, project_folder, removal->path, removal->text,
                                             removal->new_text, folders);
        if (!written) return fail(kRemovalFailedMessage);
        status.message = std::string(kRemovedMessage);
    }
    status.state = McpConfigState::Configured;
    return status;
}

// Hands on the project folder only if the request names the open project by both its path and its
// id. The folder passed on is the root held in the state, not the request's spelling of it.
std::expected<McpConfigStatus, std::string> run_desktop_mcp_config(const McpConfigRequest& request,
                                                                   const std::string& program_path,
                                                                   const LockDesktopState& lock_state,
                                                                   const EnvironmentLookup& environment) {
    // Held until every file has been written, so the open project can't
    // change under the command.
    auto locked = lock_state();
    if (!locked) return std::unexpected(std::move(locked.error()));
    std::optional<std::string> project_folder;
    if (locked->project && request.project_id && request.project_path) {
        const OpenProject& open = *locked->project;
        if (!detail::same_path(*request.project_path, open.root)) return fail(kProjectChangedMessage);
        // The type checks come before the value is taken, so an overview without a text id ends as
        // a mismatch.
        const Json* id = open.overview.is_object() && open.overview.contains("id") ? &open.overview["id"] : nullptr;
        if (id == nullptr || !id->is_string() || id->get<std::string>() != *request.project_id) {
            return fail(kProjectChangedMessage);
        }
        project_folder = open.root;
    } else if (request.project_id || request.project_path || request.scope != McpConfigScope::Registered) {
        return fail(kProjectChangedMessage);
    }
    const UserFolders folders = read_user_folders(environment);
    return configure_mcp_client(request, project_folder, program_path, locate_user_mcp_config(request.client, folders),
                                folders);
}

std::expected<std::string, std::string> desktop_mcp_config(std::string_view window_label, const Json& request,
                                                           const ActivityRegistry& registry,
                                                           const LockDesktopState& lock_state,
                                                           const EnvironmentLookup& environment) {
    auto read = read_mcp_config_request(request);
    if (!read) return std::unexpected(std::move(read.error()));
    if (window_label != "main") return fail(kMainWindowOnlyMessage);
    // The guard lives until the function returns, so it spans the reads and writes below.
    auto guard = guard_activity(registry);
    if (!guard) return std::unexpected(std::move(guard.error().message));
    // The AppImage runtime sets APPIMAGE to the path of the image file.
    auto program = running_program_path(environment("APPIMAGE"));
    if (!program) return std::unexpected(std::move(program.error()));
    auto status = run_desktop_mcp_config(*read, *program, lock_state, environment);
    if (!status) return std::unexpected(std::move(status.error()));
    return write_mcp_config_status(*status);
}

}  // namespace corvalen::desktop::mcp_config
