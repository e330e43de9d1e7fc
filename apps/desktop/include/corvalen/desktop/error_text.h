#pragma once
// Text forms of the failures that reach the author from the desktop layer.

#include <string>
#include <system_error>

namespace corvalen::desktop {

// "failed to persist temporary file: {cause}", for a temporary file that
// could not be renamed over its target.
std::string persist_error_text(const std::error_code& cause);

}  // namespace corvalen::desktop
