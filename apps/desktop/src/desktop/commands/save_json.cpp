#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <system_error>

#include "corvalen/desktop/commands.h"
#include "corvalen/desktop/error_text.h"
#include "corvalen/local_authoring/storage.h"
#include "frame.h"

namespace corvalen::desktop {

using namespace detail;
using shell::ArgReader;
using shell::CommandContext;
using shell::DialogKind;
using shell::DialogRequest;
using shell::IpcCall;

namespace {

constexpr std::string_view kBadFileName = "保存するファイル名が不正です。";
constexpr std::string_view kTooLarge = "書き出すデータが大きすぎます。";
constexpr std::string_view kBadDestination = "保存先が不正です。";

bool valid_file_name(std::string_view name) {
    if (name.size() > kMaxSaveFileNameBytes) return false;
    if (name.find_first_of(std::string_view("\0/\\", 3)) != std::string_view::npos) return false;
    return name.size() >= 5 && name.ends_with(".json");
}

std::string os_text(int error_number) { return std::generic_category().message(error_number); }

std::string random_suffix() {
    static constexpr std::string_view kChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 rng{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, kChars.size() - 1);
    std::string out;
    for (int i = 0; i < 6; ++i) out += kChars[pick(rng)];
    return out;
}

// A new ".tmpXXXXXX" file (mode 600) in `folder`; never an existing name.
std::expected<std::pair<int, std::filesystem::path>, std::string> create_temporary(const std::filesystem::path& folder) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto path = folder / (".tmp" + random_suffix());
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) return std::pair{fd, path};
        if (errno != EEXIST) return std::unexpected(os_text(errno) + " at path " + folder.string());
    }
    return std::unexpected(os_text(EEXIST) + " at path " + folder.string());
}

std::expected<void, std::string> write_all(int fd, std::string_view text, const std::filesystem::path& path) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::unexpected(os_text(n < 0 ? errno : EIO) + " at path " + path.string());
        text.remove_prefix(std::size_t(n));
    }
    return {};
}

// Temporary file beside the target, synced, renamed over it; the target
// keeps its old content unless the whole new text is in place.
std::expected<void, std::string> replace_file(const std::filesystem::path& target, std::string_view text) {
    auto temporary = create_temporary(target.parent_path());
    if (!temporary) return std::unexpected(temporary.error());
    const auto [fd, path] = *temporary;
    auto fail = [&, fd = fd, path = path](std::string message) -> std::expected<void, std::string> {
        ::close(fd);
        ::unlink(path.c_str());
        return std::unexpected(std::move(message));
    };
    if (auto written = write_all(fd, text, path); !written) return fail(written.error());
    if (::fsync(fd) != 0) return fail(os_text(errno));
    if (::close(fd) != 0) {
        ::unlink(path.c_str());
        return std::unexpected(os_text(errno));
    }
    if (::rename(path.c_str(), target.c_str()) != 0) {
        const int e = errno;
        ::unlink(path.c_str());
        return std::unexpected(persist_error_text(std::error_code(e, std::generic_category())));
    }
    // Without the folder's sync the rename may not outlive a power cut.
    if (auto synced = local_authoring::sync_folder(target.parent_path()); !synced) {
        return std::unexpected(local_authoring::format_local_error(synced.error()));
    }
    return {};
}

}  // namespace

IpcAnswer desktop_save_json(const CommandContext& context, IpcCall& call) {
    auto state = injected_state(context, call);
    if (!state) return IpcAnswer::reject(state.error());
    const ArgReader args(call);
    auto file_name = args.text("fileName");
    if (!file_name) return IpcAnswer::reject(file_name.error());
    auto value = args.value("value");
    if (!value) return IpcAnswer::reject(value.error());
    return guarded(*state, [&]() -> Outcome {
        if (!valid_file_name(*file_name)) return failure(kBadFileName);
        if (context.dialogs == nullptr) return failure(kNoDialogs);
        auto picked = context.dialogs->ask(
            DialogRequest{DialogKind::SaveFile, "部品を書き出す", *file_name, {{"JSON", {"json"}}}});
        if (!picked) return failure(picked.error());
        if (!*picked) return Json(nullptr);
        const std::filesystem::path target = **picked;
        const std::string text = to_pretty_json(*value);
        if (!json_save_size_fits(text.size())) return failure(kTooLarge);
        if (!target.has_parent_path() || target.parent_path().empty()) return failure(kBadDestination);
        if (auto replaced = replace_file(target, text); !replaced) return failure(replaced.error());
        return Json{{"bytes", text.size()}, {"path", target.string()}};
    });
}

}  // namespace corvalen::desktop
