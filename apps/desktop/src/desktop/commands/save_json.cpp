#include <system_error>

#include "corvalen/desktop/commands.h"
#include "corvalen/desktop/error_text.h"
#include "corvalen/files/replace_file.h"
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

// Temporary ".tmpXXXXXX" file (mode 600) beside the target, synced, renamed
// over it, the folder synced; the target keeps its old content unless the
// whole new text is in place. Failures name the file the author chose (the
// temporary file's name means nothing to them), or the folder when the
// temporary file could not be made in it.
std::expected<void, std::string> replace_file(const std::filesystem::path& target, std::string_view text) {
    auto replaced = corvalen::files::replace_file(target, text);
    if (replaced) return {};
    const corvalen::files::ReplaceError& failure = replaced.error();
    switch (failure.step) {
        case corvalen::files::ReplaceStep::Create:
            return std::unexpected(file_error_text(failure.error, target.parent_path()));
        case corvalen::files::ReplaceStep::Write:
        case corvalen::files::ReplaceStep::Sync:
        case corvalen::files::ReplaceStep::Recheck: return std::unexpected(file_error_text(failure.error, target));
        case corvalen::files::ReplaceStep::Rename: return std::unexpected(persist_error_text(failure.error, target));
        case corvalen::files::ReplaceStep::FolderSync:
            // Without the folder's sync the rename may not outlive a power cut.
            return std::unexpected(file_error_text(failure.error, target.parent_path()));
    }
    return std::unexpected(file_error_text(failure.error, target));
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
