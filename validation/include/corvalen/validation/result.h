#pragma once
// The result every document rule returns.
//
// A rule either passes, or fails with exactly one user-facing Japanese
// message. There is no error code, no path and no list: a rule stops at its
// first failure, and a rule that calls another passes the inner failure on
// unchanged.

#include <expected>
#include <string>
#include <utility>

namespace corvalen::validation {

struct ValidationFailure {
    std::string message;
};

using ValidationResult = std::expected<void, ValidationFailure>;

inline ValidationResult validation_ok() { return {}; }

inline std::unexpected<ValidationFailure> validation_failure(std::string message) {
    return std::unexpected(ValidationFailure{std::move(message)});
}

}  // namespace corvalen::validation
