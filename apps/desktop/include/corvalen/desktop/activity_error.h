#pragma once

#include <string>
#include <string_view>

namespace corvalen::desktop {

// A refusal of the cross-process activity registry (an update installing, a
// lock that cannot be taken). Only its message is ever shown.
struct ActivityError {
    std::string code;     // fixed snake_case text chosen by the raiser
    std::string message;  // Japanese text for the author

    bool operator==(const ActivityError&) const = default;
};

inline const std::string& error_text(const ActivityError& error) { return error.message; }

// `ActivityError { code: "...", message: "..." }`.
std::string debug_text(const ActivityError& error);

}  // namespace corvalen::desktop
