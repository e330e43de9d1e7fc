/*
 * Gives the desktop tests a working state and a way to call commands without a window. A test
 * queues dialog answers, then uses `ok` or `refused`; these go through `call` to the command body,
 * with a context that points at the fixture's states and dialogs. What the command asks is
 * recorded for later checks. Setup depends on member order: the temporary folder comes first, the
 * state is built inside it, and the constructor body connects the two to the context.
 */
#pragma once
// A desktop state over temporary folders: an application folder with its
// recent-projects list, a configuration folder, an activity registration,
// dialogs answered from a script, and the commands called as the window
// calls them.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "corvalen/desktop/commands.h"
#include "corvalen/desktop/desktop_state.h"
#include "corvalen/local_authoring/local_api.h"
#include "corvalen/protocol/json.h"

namespace corvalen::desktop::testing {

class TempFolder {
public:
    TempFolder() {
        // `mkdtemp` replaces the six X characters in place, so the string has to be writable and
        // afterwards holds the real name.
        std::string pattern = (std::filesystem::temp_directory_path() / "corvalen-desktop-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        // Links in the temporary path are resolved once here; otherwise paths that a command
        // returns in resolved form would not compare equal to paths built from this one.
        path_ = std::filesystem::canonical(pattern);
    }
    ~TempFolder() {
        // The overload with an error code is used so that a failed clean-up does not throw out of
        // the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Answers in order: a path, nothing (cancel) or an error text; `before`
// runs while the "dialog" is open.
class ScriptDialogs final : public shell::DialogFacility {
public:
    struct Answer {
        shell::DialogAnswer answer;
        std::function<void()> before;
    };
    std::deque<Answer> answers;
    std::vector<shell::DialogRequest> asked;
    std::vector<std::string> warnings;

    void path(std::filesystem::path p, std::function<void()> before = {}) {
        answers.push_back({std::optional<std::filesystem::path>(std::move(p)), std::move(before)});
    }
    void cancel() { answers.push_back({std::optional<std::filesystem::path>(), {}}); }

    // With no answer left the dialog counts as cancelled, so a forgotten answer shows up as a null
    // result, not as a crash. The answer leaves the queue before `before` runs, so that hook may
    // itself queue answers or cause another dialog.
    shell::DialogAnswer ask(const shell::DialogRequest& request) override {
        asked.push_back(request);
        if (answers.empty()) return std::optional<std::filesystem::path>();
        Answer a = std::move(answers.front());
        answers.pop_front();
        if (a.before) a.before();
        return a.answer;
    }
    void warn(const std::string& title, const std::string& text) override { warnings.push_back(title + "|" + text); }
};

// A file that cannot be opened reads as an empty string, so check for existence separately where
// the difference matters.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates missing parent folders and replaces the old content; to add to a file, callers write
// back what they read plus the new text.
inline void write_file(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A valid 16-bit mono PCM WAV file of `samples` samples (8 kHz).
inline std::string wav_of(std::size_t samples) {
    std::string data;
    for (std::size_t i = 0; i < samples; ++i) {
        // Square wave: 20 samples low, then 20 high, so a period of 40 samples, or 200 Hz at 8
        // kHz.
        const std::int16_t v = (i / 20) % 2 ? 8000 : -8000;
        data.append(reinterpret_cast<const char*>(&v), 2);
    }
    // The integers are copied as they lie in memory, which matches the little-endian WAV format
    // only on a little-endian machine.
    auto u32 = [](std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [](std::uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
    // The RIFF size leaves out its own first 8 bytes: 800 samples give 1600 data bytes, a size
    // field of 1636 and a file of 1644. The byte rate of 16000 is 8000 samples of 2 bytes.
    return "RIFF" + u32(36 + std::uint32_t(data.size())) + "WAVEfmt " + u32(16) + u16(1) + u16(1) + u32(8000) +
           u32(16000) + u16(2) + u16(16) + "data" + u32(std::uint32_t(data.size())) + data;
}

class DesktopFixture : public ::testing::Test {
protected:
    DesktopFixture() {
        states.manage(state);
        context = shell::CommandContext{&states, &dialogs};
    }

    // Runs as the initialiser of `state`, so it may touch only members declared above it. The two
    // environment variables belong to the process and stay set after the test; the next fixture
    // overwrites them with its own folders.
    DesktopState init_state() {
        app_folder = tmp.path() / "data" / "com.tallowmarsh.corvalen.authoring";
        std::filesystem::create_directories(app_folder);
        ::setenv("XDG_CONFIG_HOME", (tmp.path() / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (tmp.path() / "data").c_str(), 1);
        // A wait of zero makes a registration that cannot be had at once abort the run instead of
        // stalling it.
        auto registry = register_startup_activity(app_folder, std::chrono::milliseconds(0));
        if (!registry) std::abort();
        return make_desktop_state(load_registered_projects(list_path()), *registry);
    }

    std::filesystem::path list_path() const { return app_folder / "recent-projects.json"; }

    shell::IpcAnswer call(shell::CommandBody body, std::string command, Json args = Json::object(),
                          std::optional<shell::RawRequest> raw = std::nullopt) {
        shell::IpcCall c;
        c.command = std::move(command);
        c.args = std::move(args);
        c.raw = std::move(raw);
        c.window_label = "main";
        return body(context, c);
    }
    // As the page's call arrives: its arguments read from their text by
    // the shell's reader.
    shell::IpcAnswer call_text(shell::CommandBody body, std::string command, std::string_view args_text) {
        shell::IpcCall c;
        c.command = std::move(command);
        // Arguments that cannot be read are answered as a rejection, so a test sees the same kind
        // of answer as from a command. `call` skips this reader and takes a finished `Json`.
        if (auto read = shell::read_call_arguments(c, args_text); !read) {
            return shell::IpcAnswer::reject(json_error_text(read.error()));
        }
        c.window_label = "main";
        return body(context, c);
    }
    Json ok(shell::CommandBody body, std::string command, Json args = Json::object(),
            std::optional<shell::RawRequest> raw = std::nullopt) {
        // `command` is copied here, not moved, because the messages below still print it.
        auto a = call(body, command, std::move(args), std::move(raw));
        EXPECT_TRUE(a.ok) << command << ": " << a.json_text();
        // A body may answer with the text of its value: read back as the
        // page reads it.
        if (!a.text) return a.value;
        auto value = parse_json_value(*a.text);
        EXPECT_TRUE(value.has_value()) << command << ": " << *a.text;
        return value ? *value : Json();
    }
    // If the command succeeds by mistake, its answer is returned as text, so the caller's
    // comparison usually fails as well and shows what came back.
    std::string refused(shell::CommandBody body, std::string command, Json args = Json::object(),
                        std::optional<shell::RawRequest> raw = std::nullopt) {
        auto a = call(body, command, std::move(args), std::move(raw));
        EXPECT_FALSE(a.ok) << command << ": " << to_compact_json(a.value);
        return a.value.is_string() ? a.value.get<std::string>() : to_compact_json(a.value);
    }

    // A new project made through the command (folder picked in `parent`).
    Json new_project(const std::string& name = "森の村") {
        const auto parent = tmp.path() / "worlds";
        std::filesystem::create_directories(parent);
        // Queues one answer that the command uses up, and so adds one request to `dialogs.asked`;
        // tests that count dialogs have to include it.
        dialogs.path(parent);
        return ok(desktop_new_project, "desktop_new_project", {{"name", name}});
    }

    bool has_open_project() {
        auto lock = lock_desktop_state(state);
        // A poisoned state gives no lock and is reported as having no open project.
        return lock && (*lock)->open.has_value();
    }

    TempFolder tmp;
    std::filesystem::path app_folder;
    // Has to stay below `tmp` and `app_folder`, which `init_state` uses: members are built in this
    // order. They are destroyed in reverse, so the folder is removed last.
    DesktopState state = init_state();
    shell::ManagedStates states;
    ScriptDialogs dialogs;
    shell::CommandContext context;
};

}  // namespace corvalen::desktop::testing
