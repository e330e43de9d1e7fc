#pragma once
// The rewrite behind process_handout_markdown, with a count of blocks that
// held mapped images but were left unchanged because the scanned image spans
// did not agree with cmark's images. Tests use the count to catch scanner
// faults that would otherwise only show as a missed rewrite.

#include <cstddef>
#include <string>
#include <string_view>

#include "corvalen/validation/handout_markdown.h"

namespace corvalen::validation::markdown {

std::string rewrite_asset_images(std::string_view markdown, const AssetIdMapping& mapping,
                                 std::size_t& skipped_blocks);

}  // namespace corvalen::validation::markdown
