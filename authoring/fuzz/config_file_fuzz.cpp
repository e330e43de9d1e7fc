// libFuzzer entry: the login record reader, and the round trip of what it
// accepts through the writer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "corvalen/authoring/preferences.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvalen::authoring;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto config = read_config_json(text);
    if (!config) return 0;
    auto again = read_config_json(config_json(*config));
    if (!again || !(*again == *config)) std::abort();
    (void)validate_config(*config);
    return 0;
}
