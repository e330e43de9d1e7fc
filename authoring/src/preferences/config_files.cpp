#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "corvalen/authoring/preferences.h"
#include "corvalen/protocol/json.h"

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
    const bool right_type = kind == EntryKind::Folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
    if (S_ISLNK(st.st_mode) || !right_type) return std::unexpected(make_error("invalid_request", kNotPlain));
    if ((st.st_mode & 077) != 0) return std::unexpected(make_error("invalid_request", kTooOpen));
    if (st.st_uid != geteuid()) return std::unexpected(make_error("invalid_request", kForeignOwner));
    return {};
}

std::expected<struct stat, Error> check_path(const std::filesystem::path& path, EntryKind kind) {
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0) return std::unexpected(config_io());
    if (auto ok = check_entry(st, kind); !ok) return std::unexpected(ok.error());
    return st;
}

std::expected<std::filesystem::path, Error> make_absolute(const std::filesystem::path& path) {
    if (path.native().starts_with('/')) return path;
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    if (ec) return std::unexpected(config_io());
    return cwd / path;
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// The bytes of a private file, checked on the path and again on the opened
// descriptor, so a file swapped between the check and the open is refused.
std::expected<std::string, Error> read_private_bytes(const std::filesystem::path& given) {
    auto path = make_absolute(given);
    if (!path) return std::unexpected(path.error());
    if (!path->has_parent_path() || path->parent_path() == *path) return std::unexpected(config_io());
    if (auto folder = check_path(path->parent_path(), EntryKind::Folder); !folder) {
        return std::unexpected(folder.error());
    }
    auto checked = check_path(*path, EntryKind::File);
    if (!checked) return std::unexpected(checked.error());

    Descriptor fd(::open(path->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(config_io());
    struct stat opened{};
    if (fstat(fd.get(), &opened) != 0) return std::unexpected(config_io());
    if (auto ok = check_entry(opened, EntryKind::File); !ok) return std::unexpected(ok.error());
    if (opened.st_dev != checked->st_dev || opened.st_ino != checked->st_ino) return std::unexpected(config_io());
    if (static_cast<std::uint64_t>(opened.st_size) > kMaxConfigFileBytes) {
        return std::unexpected(make_error("invalid_request", kBadSize));
    }

    std::string bytes;
    char chunk[8192];
    while (bytes.size() <= kMaxConfigFileBytes) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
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
        if (value.size() != 1 || !value.begin().value().is_null()) return std::nullopt;
        return edit_mode_from_text(Json(value.begin().key()));
    }
    return edit_mode_from_text(value);
}

}  // namespace

std::string_view draft_edit_mode_text(DraftEditMode mode) {
    return mode == DraftEditMode::Copy ? "copy" : "overwrite";
}

std::filesystem::path config_file_path() {
    auto env = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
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
        base = std::filesystem::path(".") / ".config";
    }
    return base / "corvalen" / "authoring.json";
}

std::filesystem::path edit_mode_file_path(const std::filesystem::path& login_file) {
    return std::filesystem::path(login_file.native() + ".edit.json");
}

std::expected<std::optional<DraftEditMode>, Error> read_edit_mode_file(const std::filesystem::path& path) {
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return std::optional<DraftEditMode>{};
        return std::unexpected(config_io());
    }
    auto bytes = read_private_bytes(path);
    if (!bytes) return std::unexpected(bytes.error());
    auto value = parse_json_value(*bytes);
    if (!value) return std::unexpected(make_error("invalid_request", kBadJson));
    auto mode = read_edit_mode_value(*value);
    if (!mode) return std::unexpected(make_error("invalid_request", kBadJson));
    return mode;
}

std::expected<DraftEditMode, Error> load_edit_mode(const std::filesystem::path& login_file) {
    auto mode = read_edit_mode_file(edit_mode_file_path(login_file));
    if (!mode) return std::unexpected(mode.error());
    return mode->value_or(DraftEditMode::Overwrite);
}

}  // namespace corvalen::authoring
