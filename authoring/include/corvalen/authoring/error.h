#pragma once
// The failure value of the web-service client, the preferences file and sync.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvalen::authoring {

struct Error {
    std::string code;
    std::string message;
    // HTTP status of the web service's answer, when the error came from one.
    std::optional<std::uint16_t> status;

    bool operator==(const Error&) const = default;
};

Error make_error(std::string_view code, std::string_view message,
                 std::optional<std::uint16_t> status = std::nullopt);

// The same, with the status absent.
inline Error new_error(std::string_view code, std::string_view message) { return make_error(code, message); }

// "{code}: {message}"; the status is never shown.
std::string error_text(const Error& error);

// `Error { code: "...", message: "...", status: 401 }`.
std::string debug_text(const Error& error);

}  // namespace corvalen::authoring
