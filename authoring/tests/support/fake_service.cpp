/*
 * Supplies what the network tests run on: temporary folders, certificates made with the openssl
 * tool, a Python web service in a child process, and scoped environment variables. The service's
 * constructor starts the child and learns its two ports from one line on a pipe; after that the
 * public methods steer it with JSON requests sent through control(). The certificates are made on
 * first use and shared for the rest of the process. Cleanup is left to destructors, so the objects
 * must outlive whatever uses their paths or ports.
 */
#include "support/fake_service.h"

#include <curl/curl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace corvalen::authoring::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
    // mkdtemp replaces the six X in place, so it needs a writable buffer and `pattern` then holds
    // the real name.
    std::string pattern = (fs::temp_directory_path() / "corvalen-authoring-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // A test may have taken away its own access to the folder; without these bits its entries
    // could not be removed. Both calls use error codes, because a destructor must not throw.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

namespace {

void run(const std::string& command) {
    // The tool's output is discarded, so the exception carries the command for running it by hand.
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

}  // namespace

// Works in three steps: a self-signed CA, a server key with a signing request, and the request
// signed by the CA. The prefix `name` lets several CAs share one folder. Keys are left unencrypted
// (-nodes), so nothing has to ask for a passphrase.
TestCa make_test_ca(const fs::path& folder, const std::string& name) {
    const std::string openssl = CORVALEN_OPENSSL_TOOL;
    TestCa ca{folder / (name + "-ca.pem"), folder / (name + "-server.pem"), folder / (name + "-server.key")};
    const auto ca_key = folder / (name + "-ca.key");
    const auto csr = folder / (name + ".csr");
    const auto ext = folder / (name + ".ext");
    // The names cover both the host used in https endpoints and the loopback address. The stream
    // is closed here, before openssl reads the file.
    std::ofstream(ext) << "subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n";
    run(openssl + " req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj '/CN=" + name +
        " test CA' -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign -keyout " +
        quoted(ca_key) + " -out " + quoted(ca.ca_pem));
    run(openssl + " req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=localhost -keyout " +
        quoted(ca.server_key) + " -out " + quoted(csr));
    run(openssl + " x509 -req -days 2 -in " + quoted(csr) + " -CA " + quoted(ca.ca_pem) + " -CAkey " + quoted(ca_key) +
        " -CAcreateserial -extfile " + quoted(ext) + " -out " + quoted(ca.server_pem));
    return ca;
}

namespace {

const TempDir& ca_folder() {
    // Finished before either CA that is built inside it, so it is destroyed, and the folder
    // removed, after them.
    static TempDir dir;
    return dir;
}

}  // namespace

const TestCa& system_test_ca() {
    static const TestCa ca = make_test_ca(ca_folder().path(), "system");
    return ca;
}

const TestCa& extra_test_ca() {
    static const TestCa ca = make_test_ca(ca_folder().path(), "extra");
    return ca;
}

FakeWebService::FakeWebService(const TestCa* tls) : tls_(tls) {
    int out[2];
    // On failure port_ stays 0 and running() is false; tests have to check that, as nothing is
    // thrown.
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        // The child's standard output becomes the pipe, on which the script reports its ports.
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        const std::string python = CORVALEN_PYTHON3;
        const std::string script = CORVALEN_FAKE_WEB_SERVICE;
        if (tls) {
            execl(python.c_str(), python.c_str(), script.c_str(), "--tls", tls->server_pem.c_str(),
                  tls->server_key.c_str(), static_cast<char*>(nullptr));
        } else {
            execl(python.c_str(), python.c_str(), script.c_str(), static_cast<char*>(nullptr));
        }
        // Reached only if execl fails. _exit keeps the copied child from running the parent's exit
        // handlers and destructors.
        _exit(127);
    }
    // With this end still open here, fgets would wait forever for a child that died without
    // printing, because the pipe would not reach its end.
    close(out[1]);
    FILE* in = fdopen(out[0], "r");
    char line[64] = {};
    if (in && fgets(line, sizeof line, in)) std::sscanf(line, "port %d other %d", &port_, &other_port_);
    if (in) fclose(in);
}

FakeWebService::~FakeWebService() {
    // The guard matters: kill with -1, the value before or after a failed fork, would signal every
    // process the user may signal. waitpid then reaps the child.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

std::string FakeWebService::endpoint() const {
    return (tls_ ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(port_);
}

std::string FakeWebService::other_endpoint() const {
    return (tls_ ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(other_port_);
}

void FakeWebService::release() { control("POST", "/_control/release", "{}"); }

namespace {

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    // libcurl treats a returned count other than the one it passed as a write error and stops the
    // transfer.
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

}  // namespace

// Sends one blocking request and returns the JSON answer. A method other than "POST" goes out as a
// GET and its body is ignored. The HTTP status is not looked at: only a failed transfer or an
// answer that is not JSON throws.
Json FakeWebService::control(const std::string& method, const std::string& path, const std::string& body) {
    CURL* h = curl_easy_init();
    std::string answer;
    const std::string url = endpoint() + path;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // Tests call this while other threads have transfers running, so libcurl must not use signals
    // for its timeouts.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
    if (tls_) curl_easy_setopt(h, CURLOPT_CAINFO, tls_->ca_pem.c_str());
    if (method == "POST") {
        // libcurl keeps this pointer without copying, which is fine because `body` outlives the
        // transfer below.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    const CURLcode rc = curl_easy_perform(h);
    curl_easy_cleanup(h);
    if (rc != CURLE_OK) throw std::runtime_error("control request failed");
    auto value = parse_json_value(answer);
    if (!value) throw std::runtime_error("control answer is not JSON");
    return *value;
}

void FakeWebService::reset() { control("POST", "/_control/reset", "{}"); }
void FakeWebService::set_state(const Json& state) { control("POST", "/_control/state", to_compact_json(state)); }
void FakeWebService::set_fault(const std::string& route, const Json& fault) {
    control("POST", "/_control/fault", to_compact_json(Json{{"route", route}, {"fault", fault}}));
}
void FakeWebService::clear_fault(const std::string& route) {
    // Clearing uses the same route as setting, with null in place of the fault.
    control("POST", "/_control/fault", to_compact_json(Json{{"route", route}, {"fault", nullptr}}));
}
Json FakeWebService::requests() { return control("GET", "/_control/requests", ""); }

ScopedEnv::ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    // Copied before the change, since setenv may invalidate the pointer from getenv. An empty old_
    // means the variable was not set, which differs from being set to nothing.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
        setenv(name, value->c_str(), 1);
    } else {
        unsetenv(name);
    }
}

ScopedEnv::~ScopedEnv() {
    if (old_) {
        setenv(name_.c_str(), old_->c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

}  // namespace corvalen::authoring::testing
