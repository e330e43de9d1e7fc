#pragma once
// Presentation: a cut-in, or a composition of texts, an image and audio with
// its timing, shown to the participants of a live session. The payload of the
// session command, the automation action and the scene-enter action
// "presentation.show". Every field is optional; ranges, the cut-in's
// existence and who may show it are judged by the session rules.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "corvalen/protocol/audience.h"
#include "corvalen/protocol/codec.h"

namespace corvalen::protocol {

struct Presentation {
    std::optional<std::string> id;
    std::optional<std::string> cutin_id;
    std::optional<std::string> text;
    std::optional<std::string> title;
    std::optional<std::string> body;
    std::optional<std::string> subtitle;
    std::optional<std::string> image_asset_id;
    std::optional<std::string> audio_asset_id;
    std::optional<std::string> asset_id;
    std::optional<double> volume;
    std::optional<bool> persistent;
    std::optional<bool> one_shot;
    std::optional<std::uint64_t> duration_ms;
    std::optional<double> opacity;
    std::optional<std::uint64_t> fade_in_ms;
    std::optional<std::uint64_t> fade_out_ms;
    std::optional<std::string> scene_id;
    std::optional<Audience> audience;
    friend bool operator==(const Presentation&, const Presentation&) = default;
};

// A buffered value (object or array form, `{}` and `[]` included) to the
// record or the first reading error.
ReadResult<Presentation> read_presentation(const InputValue& v);

// Field index of a declared key, nullopt for any other key.
std::optional<std::size_t> identify_presentation_field(std::string_view key);

}  // namespace corvalen::protocol
