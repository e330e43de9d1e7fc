// The model check over the corpus of valid models and broken variants, as an
// upload sees it (validate_asset with the kind "model"). The validator
// agreement test (gltf_oracle/agreement.mjs) runs the reference validator on
// the same files.
#include <set>

#include <gtest/gtest.h>

#include "corvalen/asset_validation/portable.h"
#include "gltf_corpus.h"

namespace corvalen::asset_validation {
namespace {

using testing::CorpusCase;
using testing::Difference;

std::string verdict_of(const CorpusCase& c) {
    auto result = validate_asset(Json{{"kind", "model"}}, testing::as_bytes(c.bytes));
    if (result) return "ok";
    EXPECT_EQ(result.error().code, "invalid_request") << c.name;
    return result.error().message;
}

TEST(ModelCorpus, EveryCaseGetsItsAnswer) {
    for (const CorpusCase& c : testing::gltf_corpus()) {
        EXPECT_EQ(verdict_of(c), c.expected) << c.name;
    }
}

// The table itself: names are unique file names, and a case whose answer
// differs from the validator's says which way and why.
TEST(ModelCorpus, DifferencesAreDeclared) {
    std::set<std::string> names;
    for (const CorpusCase& c : testing::gltf_corpus()) {
        EXPECT_TRUE(names.insert(c.name).second) << c.name;
        const bool accepted = c.expected == "ok";
        switch (c.difference) {
            case Difference::None: EXPECT_EQ(accepted, c.validator_valid) << c.name; break;
            case Difference::OwnRule: EXPECT_TRUE(!accepted && c.validator_valid) << c.name; break;
            case Difference::LeftAsIs: EXPECT_TRUE(accepted && !c.validator_valid) << c.name; break;
        }
    }
}

}  // namespace
}  // namespace corvalen::asset_validation
