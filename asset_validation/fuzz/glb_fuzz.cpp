// libFuzzer entry: the model check (which also runs the VRM check or the
// collision extraction) and the collision extraction on its own.
#include <cstddef>
#include <cstdint>

#include "corvalen/asset_validation/collision.h"
#include "corvalen/asset_validation/model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    constexpr std::uint64_t kLimit = 100'663'296;
    (void)corvalen::asset_validation::validate_model(bytes, kLimit, kLimit);
    (void)corvalen::asset_validation::extract_collision_mesh(bytes);
    return 0;
}
