#pragma once
// The updater against a fake release host: a test CA, a minisign key pair
// made for the test, packages signed with it and a feed naming them, all
// served over HTTPS on 127.0.0.1 and reached through a connection mapping
// so that every address keeps the release host and port 443.

#include <signal.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "../desktop/desktop_fixture.h"
#include "corvalen/authoring/client.h"
#include "corvalen/desktop/update.h"
#include "corvalen/desktop/update_commands.h"

namespace corvalen::desktop::testing {

inline constexpr std::string_view kHost = "tessil.example";
inline constexpr std::string_view kFolderAddress = "https://tessil.example/releases/corvalen-desktop/";

inline int run_quietly(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

inline std::string shell_quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

inline std::string base64_of(std::string_view bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

// A minisign key pair in `folder`: `name`.pub and `name`.key.
struct SigningKey {
    std::filesystem::path pub;
    std::filesystem::path sec;

    static SigningKey make(const std::filesystem::path& folder, const std::string& name) {
        SigningKey key{folder / (name + ".pub"), folder / (name + ".key")};
        if (run_quietly(std::string(CORVALEN_MINISIGN) + " -G -W -f -p " + shell_quoted(key.pub) + " -s " + shell_quoted(key.sec)) != 0) {
            std::abort();
        }
        return key;
    }
    std::string pubkey_base64() const { return base64_of(read_file(pub)); }
    // Base64 of the signature file of `file` with this trusted comment.
    std::string sign(const std::filesystem::path& file, const std::string& trusted_comment, bool legacy = false) const {
        const auto sig = file.string() + ".minisig";
        const std::string command = std::string(CORVALEN_MINISIGN) + " -S " + (legacy ? "-l " : "") + "-s " +
                                    shell_quoted(sec) + " -m " + shell_quoted(file) + " -x " + shell_quoted(sig) + " -t '" +
                                    trusted_comment + "'";
        if (run_quietly(command) != 0) std::abort();
        return base64_of(read_file(sig));
    }
};

class ReleaseHost {
public:
    explicit ReleaseHost(const std::filesystem::path& root) : root_(root) {
        std::filesystem::create_directories(root_ / "files");
        int out[2];
        if (::pipe(out) != 0) std::abort();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::execl(CORVALEN_PYTHON3, CORVALEN_PYTHON3, CORVALEN_FAKE_RELEASE_HOST, root_.c_str(), nullptr);
            ::_exit(127);
        }
        ::close(out[1]);
        FILE* in = ::fdopen(out[0], "r");
        char line[64] = {};
        if (std::fgets(line, sizeof line, in) == nullptr || std::sscanf(line, "port %d", &port_) != 1) port_ = 0;
        std::fclose(in);
    }
    ~ReleaseHost() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    int port() const { return port_; }
    std::filesystem::path ca() const { return root_ / "tls" / "ca.pem"; }
    std::filesystem::path file(std::string_view name) const {
        return root_ / "files" / "releases" / "corvalen-desktop" / name;
    }
    void put(std::string_view name, std::string_view bytes) const { write_file(file(name), bytes); }
    void faults(const Json& faults) const { write_file(root_ / "faults.json", to_compact_json(faults)); }
    std::string requests() const { return read_file(root_ / "requests.log"); }

private:
    std::filesystem::path root_;
    pid_t pid_ = -1;
    int port_ = 0;
};

inline std::string release_path(std::string_view name) { return "/releases/corvalen-desktop/" + std::string(name); }

// A desktop fixture with an update state whose environment is the test's:
// an "AppImage" file in the temporary folder, the fake host's settings and
// a restart that records what it would start.
class UpdateFixture : public DesktopFixture {
protected:
    UpdateFixture() {
        authoring::set_default_ca_bundle_for_testing(host.ca());
        write_file(appimage, "old program");
        std::filesystem::permissions(appimage, std::filesystem::perms(0755));
    }
    ~UpdateFixture() override { authoring::set_default_ca_bundle_for_testing(std::nullopt); }

    update::UpdaterSettings settings() const {
        update::UpdaterSettings s;
        s.pubkey = key.pubkey_base64();
        s.release_host = std::string(kHost);
        // Short, so that the stall cases end soon; the stalls of the host's
        // faults last far longer, so a loaded machine cannot blur the two.
        s.time_limit = std::chrono::milliseconds(5000);
        s.connect_to = "127.0.0.1:" + std::to_string(host.port());
        return s;
    }

    // Installs the update state (once per test) with these settings.
    void manage_update(std::optional<update::UpdaterSettings> given = std::nullopt, bool supported = true) {
        update::UpdateEnvironment env;
        if (supported) env.appimage = appimage;
        env.settings = given ? *given : settings();
        env.restart = [this](const std::filesystem::path& program) -> std::expected<void, std::string> {
            restarted.push_back(program);
            return {};
        };
        update_state = update::new_update_state(state.activity, std::move(env));
        states.manage(*update_state);
    }

    // A signed package and a feed offering it.
    std::string publish(const std::string& version, std::string package, std::string comment = "",
                        Json extra = Json::object()) {
        const std::string name = "corvalen-" + version + ".AppImage";
        host.put(name, package);
        Json feed = {{"version", version},
                     {"notes", "新しい版です"},
                     {"pub_date", "2026-12-01T00:00:00Z"},
                     {"url", std::string(kFolderAddress) + name},
                     {"signature", key.sign(host.file(name), comment.empty() ? "version:" + version : comment)}};
        for (const auto& [k, v] : extra.items()) feed[k] = v;
        host.put("updater.json", to_compact_json(feed));
        return name;
    }

    shell::IpcAnswer update_call(shell::CommandBody body, std::string command, Json args = Json::object(),
                                 std::string label = "main") {
        shell::IpcCall c;
        c.command = std::move(command);
        c.args = std::move(args);
        c.window_label = std::move(label);
        c.events = events;
        return body(context, c);
    }
    // The answer as JSON text: a status in member order, or an error object.
    std::string text_of(const shell::IpcAnswer& a) { return a.json_text(); }

    struct Events final : shell::EventSink {
        std::mutex mutex;
        std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> messages;
        bool send(std::uint64_t channel, std::string json_text) override {
            std::lock_guard lock(mutex);
            EXPECT_EQ(channel, 7u);
            messages.emplace_back(std::chrono::steady_clock::now(), std::move(json_text));
            return true;
        }
    };
    static Json channel_arg() { return {{"onEvent", {{std::string(shell::kChannelKey), 7}}}}; }

    update::UpdateRecord record() {
        auto lock = update::lock_update_state(*update_state);
        EXPECT_TRUE(lock);
        return **lock;
    }

    ReleaseHost host{tmp.path() / "host"};
    SigningKey key = SigningKey::make(tmp.path(), "release");
    std::filesystem::path appimage = tmp.path() / "apps" / "Corvalen.AppImage";
    std::optional<update::UpdateState> update_state;
    std::shared_ptr<Events> events = std::make_shared<Events>();
    std::vector<std::filesystem::path> restarted;
};

}  // namespace corvalen::desktop::testing
