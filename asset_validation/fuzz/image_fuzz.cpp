// libFuzzer entry: the image check on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "corvalen/asset_validation/image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)corvalen::asset_validation::validate_image(std::span<const std::uint8_t>(data, size));
    return 0;
}
