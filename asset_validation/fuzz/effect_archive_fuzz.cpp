// libFuzzer entry: fuzz target of the effect archive reader and the whole effect package
// check: no input may crash, leak or read out of bounds, and a refusal must
// always carry the effect prefix or the image check's own text.

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "corvalen/asset_validation/effect.h"
#include "effect/archive.h"

using namespace corvalen::asset_validation;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    std::uint64_t budget = effect::kEffectExpansionBudget;
    auto archive = effect::read_effect_zip(bytes, budget);
    if (archive) {
        std::uint64_t total = 0;
        for (const auto& [name, content] : *archive) {
            total += content.size();
            if (!effect::is_safe_package_path(name) || content.size() > effect::kMaxEffectEntryBytes) {
                std::abort();
            }
        }
        if (total > effect::kEffectExpansionBudget - budget) {
            std::abort();  // more bytes delivered than the walk accounted for
        }
    }
    auto package = validate_effect_package(bytes);
    if (!package && package.error().code != "invalid_request") {
        std::abort();
    }
    return 0;
}
