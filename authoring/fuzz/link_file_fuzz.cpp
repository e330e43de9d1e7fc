// libFuzzer entry: the web link reader, and the round trip of what it
// accepts through the writer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "corvalen/authoring/sync_link.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvalen::authoring;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto link = read_link_json(text);
    if (!link) return 0;
    auto again = read_link_json(link_json(*link));
    if (!again || !(*again == *link)) std::abort();
    return 0;
}
