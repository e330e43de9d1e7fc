// libFuzzer entry: the audio check on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "corvalen/asset_validation/audio.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)corvalen::asset_validation::validate_audio(std::span<const std::uint8_t>(data, size));
    return 0;
}
