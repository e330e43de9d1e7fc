#pragma once
// Runs the fake web service (tests/fake_web_service) on 127.0.0.1 for one
// test, over plain http or over https with a test CA made at run time, and
// drives it through its control routes.

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "corvalen/authoring/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::authoring {

// Readable failures in test output.
inline void PrintTo(const Error& e, std::ostream* os) { *os << debug_text(e); }
template <class T>
void PrintTo(const std::expected<T, Error>& v, std::ostream* os) {
    if (v) {
        if constexpr (std::is_same_v<T, Json>) {
            *os << to_compact_json(*v);
        } else {
            *os << "(value)";
        }
    } else {
        *os << debug_text(v.error());
    }
}

}  // namespace corvalen::authoring

namespace corvalen::authoring::testing {

// Answer headers for a fault: [[name, value], ...] in this order.
inline Json header_list(std::initializer_list<std::pair<const char*, std::string>> headers) {
    Json out = Json::array();
    for (const auto& [name, value] : headers) out.push_back(Json::array({name, value}));
    return out;
}

// A temporary folder removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A CA and a server certificate for "localhost" and 127.0.0.1 signed by it.
struct TestCa {
    std::filesystem::path ca_pem;
    std::filesystem::path server_pem;
    std::filesystem::path server_key;
};

// Makes a CA named `name` under `folder` with the openssl tool.
TestCa make_test_ca(const std::filesystem::path& folder, const std::string& name);

// Two CAs made once per test process: one stands for the system's roots,
// the other for the extra roots of CORVALEN_CA_CERTS.
const TestCa& system_test_ca();
const TestCa& extra_test_ca();

class FakeWebService {
public:
    // Plain http when `tls` is none; https with that server certificate.
    explicit FakeWebService(const TestCa* tls = nullptr);
    ~FakeWebService();
    FakeWebService(const FakeWebService&) = delete;
    FakeWebService& operator=(const FakeWebService&) = delete;

    bool running() const { return port_ != 0; }
    int port() const { return port_; }
    // "http://127.0.0.1:N", or "https://localhost:N".
    std::string endpoint() const;
    // The second listener, another origin of the same service.
    std::string other_endpoint() const;
    // Lets a transfer held by a "hold_body" or "hold_download" fault go on.
    void release();

    void reset();
    void set_state(const Json& state);
    void set_fault(const std::string& route, const Json& fault);
    void clear_fault(const std::string& route);
    Json requests();

private:
    Json control(const std::string& method, const std::string& path, const std::string& body);

    const TestCa* tls_;
    int pid_ = -1;
    int port_ = 0;
    int other_port_ = 0;
};

// Sets or clears an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value);
    ~ScopedEnv();

private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace corvalen::authoring::testing
