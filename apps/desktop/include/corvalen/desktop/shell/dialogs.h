#pragma once
// Native dialogs as the commands see them: asked from a worker thread, which
// waits for the author's answer while the dialog itself runs on the GTK main
// loop. An answer is a local path, a cancellation (nothing), or an error
// text when the chosen location is no local file.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvalen::desktop::shell {

enum class DialogKind { SaveFile, OpenFile, PickFolder };

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot
};

struct DialogRequest {
    DialogKind kind = DialogKind::OpenFile;
    std::string title;
    std::optional<std::string> proposed_name;
    std::vector<FileFilter> filters;
};

using DialogAnswer = std::expected<std::optional<std::filesystem::path>, std::string>;

// The text when a dialog hands back a location that is not a local path.
inline constexpr std::string_view kDialogNotLocalPath = "選択した場所はこのコンピューターのファイルではありません。";

class DialogFacility {
public:
    virtual ~DialogFacility() = default;
    // Blocks the calling worker thread until the author answers.
    virtual DialogAnswer ask(const DialogRequest& request) = 0;
    // A warning box with one OK button; returns when it is closed.
    virtual void warn(const std::string& title, const std::string& text) = 0;
    // The application is ending: every dialog still open answers as
    // cancelled, so no worker waits for a main loop that is gone.
    virtual void cancel_open_dialogs() {}
};

std::string_view dialog_kind_name(DialogKind kind);

}  // namespace corvalen::desktop::shell
