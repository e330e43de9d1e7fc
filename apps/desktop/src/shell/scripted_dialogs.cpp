// The scripted dialogs of the test builds. Compiled to nothing unless the
// build has CORVALEN_TEST_SEAMS.
#include "shell_internal.h"

#ifdef CORVALEN_TEST_SEAMS

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>

#include "corvalen/protocol/json.h"

namespace corvalen::desktop::shell::detail {
namespace {

// CORVALEN_TEST_DIALOGS names a text file of answers, one per line, used
// in order: "cancel", "not-local" (a location that is no local file), or a
// path. When the answers run out, dialogs are cancelled.
// CORVALEN_TEST_DIALOG_LOG names a file that gets one JSON line per dialog.
class ScriptedDialogs final : public DialogFacility {
public:
    ScriptedDialogs(const char* answers_file, const char* log_file) {
        if (answers_file != nullptr) {
            std::ifstream in(answers_file);
            for (std::string line; std::getline(in, line);) {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                answers_.push_back(line);
            }
        }
        if (log_file != nullptr) log_path_ = log_file;
    }

    DialogAnswer ask(const DialogRequest& request) override {
        std::lock_guard lock(mutex_);
        Json filters = Json::array();
        for (const auto& f : request.filters) filters.push_back({{"name", f.name}, {"extensions", f.extensions}});
        log({{"kind", std::string(dialog_kind_name(request.kind))},
             {"title", request.title},
             {"proposed_name", request.proposed_name ? Json(*request.proposed_name) : Json(nullptr)},
             {"filters", filters}});
        if (answers_.empty()) return std::optional<std::filesystem::path>();
        const std::string answer = answers_.front();
        answers_.pop_front();
        if (answer == "cancel") return std::optional<std::filesystem::path>();
        if (answer == "not-local") return std::unexpected(std::string(kDialogNotLocalPath));
        return std::optional<std::filesystem::path>(answer);
    }

    void warn(const std::string& title, const std::string& text) override {
        std::lock_guard lock(mutex_);
        log({{"kind", "message"}, {"title", title}, {"text", text}});
    }

private:
    void log(const Json& line) {
        if (log_path_.empty()) return;
        std::ofstream out(log_path_, std::ios::app);
        out << to_compact_json(line) << '\n';
    }

    std::mutex mutex_;
    std::deque<std::string> answers_;
    std::string log_path_;
};

}  // namespace

std::unique_ptr<DialogFacility> make_scripted_dialogs_from_environment() {
    const char* answers = std::getenv("CORVALEN_TEST_DIALOGS");
    const char* log = std::getenv("CORVALEN_TEST_DIALOG_LOG");
    if (answers == nullptr && log == nullptr) return nullptr;
    return std::make_unique<ScriptedDialogs>(answers, log);
}

}  // namespace corvalen::desktop::shell::detail

#else

namespace corvalen::desktop::shell::detail {
std::unique_ptr<DialogFacility> make_scripted_dialogs_from_environment() { return nullptr; }
}  // namespace corvalen::desktop::shell::detail

#endif
