#include "corvalen/domain/command_digest.h"

#include "corvalen/protocol/json_digest.h"

namespace corvalen::domain {

void normalize_zero_floats(Json& value) {
    if (value.is_array() || value.is_object()) {
        for (Json& element : value) normalize_zero_floats(element);
    } else if (value.is_number_float() && value.get<double>() == 0.0) {
        value = 0.0;
    }
}

std::expected<std::string, DomainError> command_digest(const Json& command) {
    // Hashing with positive zeros gives the digest of the normalised copy
    // without making one: commands can be large.
    return json_sha256(command, FloatZero::Positive);
}

}  // namespace corvalen::domain
