/*
 * Keeps the login settings, the draft edit mode and the MCP scopes in three private JSON files,
 * the last two named after the login file. Reads go through read_private_bytes, which insists on a
 * folder and file closed to other users, and then through a strict reader for each format. Writes
 * build the whole text first and pass it to write_private_json, which creates folders, checks the
 * target and replaces the file in one step. Operating system failures become configuration_io,
 * while unacceptable content, type, mode or owner becomes invalid_request.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "corvalen/authoring/preferences.h"
#include "corvalen/files/unique_fd.h"
#include "corvalen/protocol/json.h"
#include "corvalen/protocol/json_writer.h"
#include "files/private_files.h"

namespace corvalen::authoring {
namespace {

constexpr std::string_view kConfigIo = "設定を読み書きできません。保存先とアクセス権限を確認してください。";
constexpr std::string_view kBadSize = "設定のサイズが不正です。";
constexpr std::string_view kBadJson = "設定ファイルのJSONが不正です。";
constexpr std::string_view kNotPlain = "設定の保存先が通常のファイル・ディレクトリではありません。";
constexpr std::string_view kTooOpen = "設定の権限が広すぎます。フォルダは700、ファイルは600にしてください。";
constexpr std::string_view kForeignOwner = "設定の所有者が現在のユーザーと異なります。";

Error config_io() { return make_error("configuration_io", kConfigIo); }

enum class EntryKind { Folder, File };

// The part of the entry rule that judges metadata already in hand.
std::expected<void, Error> check_entry(const struct stat& st, EntryKind kind) {
    // A link has its own type under lstat, so it is refused even when it leads to a proper file.
    const bool right_type = kind == EntryKind::Folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
    if (S_ISLNK(st.st_mode) || !right_type) return std::unexpected(make_error("invalid_request", kNotPlain));
    // Any group or other bit is too much: 0640 & 077 leaves 040 and is refused, while 0600 and
    // 0700 leave 0. The owner's own bits are not judged, so a 0400 file passes.
    if ((st.st_mode & 077) != 0) return std::unexpected(make_error("invalid_request", kTooOpen));
    if (st.st_uid != geteuid()) return std::unexpected(make_error("invalid_request", kForeignOwner));
    return {};
}

// Uses lstat so that the entry itself is judged and not what a link leads to. This holds for the
// last component; links higher up in the path are still followed. The returned metadata lets the
// reader compare the opened file with this one.
std::expected<struct stat, Error> check_path(const std::filesystem::path& path, EntryKind kind) {
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0) return std::unexpected(config_io());
    if (auto ok = check_entry(st, kind); !ok) return std::unexpected(ok.error());
    return st;
}

std::expected<std::filesystem::path, Error> make_absolute(const std::filesystem::path& path) {
    // Joins without normalising, so "a/../b" keeps its dots. An absolute path makes the parent
    // folder explicit, which a bare file name lacks.
    if (path.native().starts_with('/')) return path;
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    if (ec) return std::unexpected(config_io());
    return cwd / path;
}

// The bytes of a private file, checked on the path and again on the opened
// descriptor, so a file swapped between the check and the open is refused.
std::expected<std::string, Error> read_private_bytes(const std::filesystem::path& given) {
    auto path = make_absolute(given);
    if (!path) return std::unexpected(path.error());
    // The root is its own parent and cannot name a file.
    if (!path->has_parent_path() || path->parent_path() == *path) return std::unexpected(config_io());
    if (auto folder = check_path(path->parent_path(), EntryKind::Folder); !folder) {
        return std::unexpected(folder.error());
    }
    auto checked = check_path(*path, EntryKind::File);
    if (!checked) return std::unexpected(checked.error());

    // O_NOFOLLOW makes the open fail if the last component has become a link since the check
    // above.
    const corvalen::files::UniqueFd fd(::open(path->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(config_io());
    struct stat opened{};
    if (fstat(fd.get(), &opened) != 0) return std::unexpected(config_io());
    if (auto ok = check_entry(opened, EntryKind::File); !ok) return std::unexpected(ok.error());
    // Device and inode together identify a file, so a different private file put at the same path
    // is caught too, although it would pass check_entry.
    if (opened.st_dev != checked->st_dev || opened.st_ino != checked->st_ino) return std::unexpected(config_io());
    if (static_cast<std::uint64_t>(opened.st_size) > kMaxConfigFileBytes) {
        return std::unexpected(make_error("invalid_request", kBadSize));
    }

    std::string bytes;
    char chunk[8192];
    // Never more than one byte past the limit, whatever the file claims.
    while (bytes.size() <= kMaxConfigFileBytes) {
        // Asking for one byte beyond the limit is what makes an oversized file visible: a file of
        // exactly the limit ends with a zero read, while a longer one leaves bytes one over and
        // fails the test after the loop.
        const std::size_t want = std::min(sizeof chunk, kMaxConfigFileBytes + 1 - bytes.size());
        const ssize_t n = ::read(fd.get(), chunk, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(config_io());
        }
        if (n == 0) break;
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
    // The file grew after it was measured.
    if (bytes.size() > kMaxConfigFileBytes) return std::unexpected(make_error("invalid_request", kBadSize));
    return bytes;
}

// The parent folder of an absolute path, or configuration_io.
std::expected<std::filesystem::path, Error> parent_folder(const std::filesystem::path& path) {
    // A path ending in a slash has no file name and is refused, as is the root.
    if (!path.has_parent_path() || !path.has_filename() || path.parent_path() == path) {
        return std::unexpected(config_io());
    }
    return path.parent_path();
}

// The record read by `reader` from the private file at `path`.
template <class Reader>
auto read_private_json(const std::filesystem::path& path, Reader&& reader)
    -> std::expected<typename std::invoke_result_t<Reader, std::string_view>::value_type, Error> {
    auto bytes = read_private_bytes(path);
    if (!bytes) return std::unexpected(bytes.error());
    auto record = reader(std::string_view(*bytes));
    // The readers return an empty optional for every kind of bad content, so the user sees one
    // message for broken JSON and for a wrong member type. Errors from reading the bytes pass
    // through unchanged.
    if (!record) return std::unexpected(make_error("invalid_request", kBadJson));
    return std::move(*record);
}

// A missing entry is fine; an existing one must be a private regular file.
std::expected<void, Error> check_target(const std::filesystem::path& target) {
    struct stat st{};
    if (lstat(target.c_str(), &st) != 0) {
        // ENOENT alone means the name is free. Other failures, such as a folder that cannot be
        // searched, must not be taken for a new file.
        if (errno == ENOENT) return {};
        return std::unexpected(config_io());
    }
    return check_entry(st, EntryKind::File);
}

// Creates the folder and its missing ancestors with mode 700; existing
// folders are left as they are.
bool create_private_folders(const std::filesystem::path& folder) {
    struct stat st{};
    // Any existing entry ends the recursion, even one that is not a folder; write_private_json
    // judges the direct parent afterwards with check_path.
    if (lstat(folder.c_str(), &st) == 0) return true;
    if (errno != ENOENT) return false;
    // Ancestors come first because mkdir creates a single level. For /x/a/b with just /x present,
    // the calls go down to /x and then create a and b on the way back.
    if (folder.has_parent_path() && folder.parent_path() != folder && !create_private_folders(folder.parent_path())) {
        return false;
    }
    // EEXIST counts as success, since another process may create the folder between the lstat and
    // this call.
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

// Replaces the private file at `given` with `json` and a line feed.
std::expected<void, Error> write_private_json(const std::filesystem::path& given, std::string json) {
    // One byte is kept back for the line feed, so the largest text accepted here can still be read
    // by read_private_bytes.
    if (json.size() > kMaxConfigFileBytes - 1) return std::unexpected(make_error("invalid_request", kBadSize));
    json.push_back('\n');
    auto path = make_absolute(given);
    if (!path) return std::unexpected(path.error());
    auto folder = parent_folder(*path);
    if (!folder) return std::unexpected(folder.error());
    if (!create_private_folders(*folder)) return std::unexpected(config_io());
    // Must follow the creation step, which leaves an existing folder's mode and owner alone. A
    // folder open to others is refused here and not tightened.
    if (auto ok = check_path(*folder, EntryKind::Folder); !ok) return std::unexpected(ok.error());
    if (auto ok = check_target(*path); !ok) return std::unexpected(ok.error());
    // Lives outside the callback because the replacement result tells just which step failed. The
    // exact reason found by the recheck is kept here and reported in place of the general error.
    std::optional<Error> recheck_error;
    auto replaced = corvalen::files::replace_file(
        *path, json,
        files::replace_options(
            []() -> std::optional<std::string> {
                // A fresh UUID for each call keeps two writers from choosing the same temporary
                // name. Without random bytes no name is offered, rather than a predictable one.
                auto uuid = files::random_uuid();
                if (!uuid) return std::nullopt;
                return ".authoring-" + *uuid + ".tmp";
            },
            [&] {
                // The target may have been swapped for a link or a foreign file
                // since it was first examined.
                auto ok = check_target(*path);
                if (!ok) recheck_error = ok.error();
                return ok.has_value();
            }));
    if (!replaced) {
        if (replaced.error().step == corvalen::files::ReplaceStep::Recheck && recheck_error) {
            return std::unexpected(*recheck_error);
        }
        return std::unexpected(config_io());
    }
    return {};
}

// Nothing at the path gives none without looking further; otherwise the
// file is read as a private file.
template <class Reader>
auto read_optional_private_json(const std::filesystem::path& path, Reader&& reader)
    -> std::expected<std::optional<typename std::invoke_result_t<Reader, std::string_view>::value_type>, Error> {
    using Record = typename std::invoke_result_t<Reader, std::string_view>::value_type;
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0) {
        // A missing folder also gives ENOENT and so counts as no file. A dangling link does exist
        // for lstat; it goes on to the private read and is refused there.
        if (errno == ENOENT) return std::optional<Record>{};
        return std::unexpected(config_io());
    }
    // The file is examined again from the start, so one that disappears after the test above gives
    // an error, not an empty result.
    auto record = read_private_json(path, std::forward<Reader>(reader));
    if (!record) return std::unexpected(record.error());
    return std::optional<Record>(std::move(*record));
}

std::optional<DraftEditMode> edit_mode_from_text(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    const auto& text = value.get_ref<const std::string&>();
    if (text == "overwrite") return DraftEditMode::Overwrite;
    if (text == "copy") return DraftEditMode::Copy;
    return std::nullopt;
}

// "copy", or the one-member object form {"copy":null}.
std::optional<DraftEditMode> read_edit_mode_value(const Json& value) {
    if (value.is_object()) {
        // The size test must come first, because begin() of an empty object cannot be
        // dereferenced. The key then goes through the same text table as the plain form.
        if (value.size() != 1 || !value.begin().value().is_null()) return std::nullopt;
        return edit_mode_from_text(Json(value.begin().key()));
    }
    return edit_mode_from_text(value);
}

}  // namespace

// The words must match those in edit_mode_from_text, or a written file could not be read back.
std::string_view draft_edit_mode_text(DraftEditMode mode) {
    return mode == DraftEditMode::Copy ? "copy" : "overwrite";
}

std::filesystem::path config_file_path() {
    auto env = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        // A variable set to nothing is treated like an unset one, so the next candidate is tried.
        if (value == nullptr || *value == '\0') return std::nullopt;
        return std::string(value);
    };
    std::filesystem::path base;
    if (auto xdg = env("XDG_CONFIG_HOME")) {
        base = *xdg;
    } else if (auto home = env("HOME")) {
        base = std::filesystem::path(*home) / ".config";
    } else if (auto profile = env("USERPROFILE")) {
        base = std::filesystem::path(*profile) / ".config";
    } else {
        // With none of the variables set, the path is relative and depends on the working
        // directory when make_absolute resolves it.
        base = std::filesystem::path(".") / ".config";
    }
    // XDG_CONFIG_HOME=/x gives /x/corvalen/authoring.json; HOME=/x gives
    // /x/.config/corvalen/authoring.json.
    return base / "corvalen" / "authoring.json";
}

namespace {

// The last component keeps its whole name; a trailing separator goes.
std::filesystem::path with_extension_appended(const std::filesystem::path& login_file, std::string_view extension) {
    // Works on the text because replace_extension would drop the existing ending: authoring.json
    // must become authoring.json.edit.json. The loop stops at one character, so "/" is not
    // emptied.
    std::string text = login_file.native();
    while (text.size() > 1 && text.ends_with('/')) text.pop_back();
    return std::filesystem::path(text + "." + std::string(extension));
}

}  // namespace

std::filesystem::path edit_mode_file_path(const std::filesystem::path& login_file) {
    return with_extension_appended(login_file, "edit.json");
}

std::filesystem::path mcp_scope_file_path(const std::filesystem::path& login_file) {
    return with_extension_appended(login_file, "mcp.json");
}

// An empty optional means that no file exists, while a file with an unknown mode is an error.
// load_edit_mode relies on the difference.
std::expected<std::optional<DraftEditMode>, Error> read_edit_mode_file(const std::filesystem::path& path) {
    return read_optional_private_json(path, [](std::string_view bytes) -> std::optional<DraftEditMode> {
        auto value = parse_json_value(bytes);
        if (!value) return std::nullopt;
        return read_edit_mode_value(*value);
    });
}

std::expected<void, Error> write_edit_mode_file(DraftEditMode mode, const std::filesystem::path& path) {
    JsonWriter writer;
    writer.string(draft_edit_mode_text(mode));
    return write_private_json(path, writer.take());
}

std::expected<void, Error> save_edit_mode(const std::filesystem::path& login_file, DraftEditMode mode) {
    return write_edit_mode_file(mode, edit_mode_file_path(login_file));
}

// ---- The login file ----

std::string config_json(const Config& config) {
    JsonWriter writer;
    writer.begin_object();
    writer.key("endpoint").string(config.endpoint);
    writer.key("cookie").string(config.cookie);
    writer.key("csrfToken").string(config.csrfToken);
    // An empty list is left out entirely, and read_config_json accepts a file without the member.
    if (!config.worlds.empty()) {
        writer.key("worlds").begin_array();
        for (const auto& w : config.worlds) writer.string(w);
        writer.end_array();
    }
    writer.key("allowCreate").boolean(config.allowCreate);
    writer.key("allowInsecure").boolean(config.allowInsecure);
    writer.end_object();
    return writer.take();
}

// Requires the three text members and rejects a known member of the wrong type. Unknown members
// are ignored, and save_login_config would not write them back.
std::optional<Config> read_config_json(std::string_view text) {
    auto value = parse_json_value(text);
    if (!value || !value->is_object()) return std::nullopt;
    // The parsed value keeps only the last of a repeated key; the file
    // shared with the command-line tools must not mean two things.
    if (files::has_repeated_key(text, 1, 1)) return std::nullopt;
    Config config;
    auto text_member = [&](const char* key, std::string& out) {
        const auto it = value->find(key);
        if (it == value->end() || !it->is_string()) return false;
        out = it->get<std::string>();
        return true;
    };
    if (!text_member("endpoint", config.endpoint) || !text_member("cookie", config.cookie) ||
        !text_member("csrfToken", config.csrfToken)) {
        return std::nullopt;
    }
    if (const auto it = value->find("worlds"); it != value->end()) {
        if (!it->is_array()) return std::nullopt;
        for (const auto& w : *it) {
            if (!w.is_string()) return std::nullopt;
            config.worlds.push_back(w.get<std::string>());
        }
    }
    // Each key is paired with the field it fills. An absent key leaves the default that Config
    // sets, while a present one that is not a boolean rejects the file.
    for (auto [key, slot] : {std::pair{"allowCreate", &config.allowCreate}, std::pair{"allowInsecure", &config.allowInsecure}}) {
        const auto it = value->find(key);
        if (it == value->end()) continue;
        if (!it->is_boolean()) return std::nullopt;
        *slot = it->get<bool>();
    }
    return config;
}

std::expected<Config, Error> load_login_config(const std::filesystem::path& path) {
    auto config = read_private_json(path, read_config_json);
    if (!config) return std::unexpected(config.error());
    // Well-formed JSON is not enough; the values must also pass validate_config, whose result is
    // what the caller receives.
    return validate_config(*config);
}

std::expected<void, Error> save_login_config(const Config& config, const std::filesystem::path& path) {
    auto valid = validate_config(config);
    if (!valid) return std::unexpected(valid.error());
    // Writes what validate_config returned, not the argument.
    return write_private_json(path, config_json(*valid));
}

// Applies the same folder and file rules as reading before it removes anything. A file that is
// already gone is reported as configuration_io, because check_path cannot examine it.
std::expected<void, Error> delete_login_config(const std::filesystem::path& given) {
    auto path = make_absolute(given);
    if (!path) return std::unexpected(path.error());
    auto folder = parent_folder(*path);
    if (!folder) return std::unexpected(folder.error());
    if (auto ok = check_path(*folder, EntryKind::Folder); !ok) return std::unexpected(ok.error());
    if (auto ok = check_path(*path, EntryKind::File); !ok) return std::unexpected(ok.error());
    if (::unlink(path->c_str()) != 0) return std::unexpected(config_io());
    return {};
}

// ---- The MCP scope file ----

namespace {

// Accepts two spellings of a scope, such as
// {"scope":"selected","worlds":["w"],"allow_create":true} and ["selected",["w"],true]. A bare
// string is refused, even "owned".
std::optional<McpScope> read_scope_value(const Json& value) {
    auto tag_scope = [](std::string_view tag) -> std::optional<McpScope> {
        if (tag == "unset") return ScopeUnset{};
        if (tag == "owned") return ScopeOwned{};
        return std::nullopt;
    };
    auto read_worlds = [](const Json& list) -> std::optional<std::vector<std::string>> {
        if (!list.is_array()) return std::nullopt;
        std::vector<std::string> out;
        for (const auto& w : list) {
            if (!w.is_string()) return std::nullopt;
            out.push_back(w.get<std::string>());
        }
        return out;
    };
    if (value.is_object()) {
        const auto tag = value.find("scope");
        if (tag == value.end() || !tag->is_string()) return std::nullopt;
        const auto& name = tag->get_ref<const std::string&>();
        // The object form of unset and owned ignores further members, whereas the array form below
        // must hold the tag alone.
        if (name != "selected") return tag_scope(name);
        // Exactly three members, together with the lookups below, rules out unknown extras in a
        // selected scope.
        if (value.size() != 3) return std::nullopt;
        const auto worlds = value.find("worlds");
        const auto create = value.find("allow_create");
        if (worlds == value.end() || create == value.end() || !create->is_boolean()) return std::nullopt;
        auto list = read_worlds(*worlds);
        if (!list) return std::nullopt;
        return ScopeSelected{std::move(*list), create->get<bool>()};
    }
    if (value.is_array() && !value.empty() && value[0].is_string()) {
        const auto& name = value[0].get_ref<const std::string&>();
        if (name != "selected") {
            if (value.size() != 1) return std::nullopt;
            return tag_scope(name);
        }
        if (value.size() != 3 || !value[2].is_boolean()) return std::nullopt;
        auto list = read_worlds(value[1]);
        if (!list) return std::nullopt;
        return ScopeSelected{std::move(*list), value[2].get<bool>()};
    }
    return std::nullopt;
}

std::optional<McpScopeMap> read_scope_map(std::string_view text) {
    auto value = parse_json_value(text);
    if (!value || !value->is_object()) return std::nullopt;
    // Each scope names its members once; the top level may repeat an owner
    // key, and the later entry wins.
    if (files::has_repeated_key(text, 2, 2)) return std::nullopt;
    McpScopeMap map;
    for (const auto& [key, entry] : value->items()) {
        auto scope = read_scope_value(entry);
        // One unreadable scope rejects the whole map, so an owner's entry is not silently dropped
        // and then lost at the next write.
        if (!scope) return std::nullopt;
        map.emplace(key, std::move(*scope));
    }
    return map;
}

// Writes the object form, whichever spelling was read.
void write_scope(JsonWriter& writer, const McpScope& scope) {
    writer.begin_object();
    if (std::holds_alternative<ScopeUnset>(scope)) {
        writer.key("scope").string("unset");
    } else if (std::holds_alternative<ScopeOwned>(scope)) {
        writer.key("scope").string("owned");
    } else {
        // std::get throws if the variant holds another alternative, so a new scope kind needs its
        // own branch above this one.
        const auto& selected = std::get<ScopeSelected>(scope);
        writer.key("scope").string("selected");
        writer.key("worlds").begin_array();
        for (const auto& w : selected.worlds) writer.string(w);
        writer.end_array();
        writer.key("allow_create").boolean(selected.allow_create);
    }
    writer.end_object();
}

}  // namespace

std::expected<std::optional<McpScopeMap>, Error> read_mcp_scope_file(const std::filesystem::path& path) {
    return read_optional_private_json(path, read_scope_map);
}

// Replaces the whole file: an owner not in the map loses its entry, so changing one scope means
// reading the map, editing it and writing all of it. An empty map is written as {}.
std::expected<void, Error> write_mcp_scope_file(const McpScopeMap& map, const std::filesystem::path& path) {
    JsonWriter writer;
    writer.begin_object();
    for (const auto& [key, scope] : map) {
        writer.key(key);
        write_scope(writer, scope);
    }
    writer.end_object();
    return write_private_json(path, writer.take());
}

std::expected<DraftEditMode, Error> load_edit_mode(const std::filesystem::path& login_file) {
    auto mode = read_edit_mode_file(edit_mode_file_path(login_file));
    if (!mode) return std::unexpected(mode.error());
    // Overwrite is the default for a file that does not exist. A damaged or too open file has
    // already returned its error above and does not fall back to it.
    return mode->value_or(DraftEditMode::Overwrite);
}

}  // namespace corvalen::authoring
