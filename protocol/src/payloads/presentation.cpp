/*
 * Turns an untyped input value into a Presentation record and maps key names to field numbers.
 * Both jobs run off one compile-time layout, so a field added there is known to the reader and to
 * the key lookup at once.
 */
#include "corvalen/protocol/presentation.h"

namespace corvalen::protocol {
namespace {

// Each field ties a JSON key to a member and to the kind that converts it. Key and member pointer
// are separate arguments, so renaming one leaves the other as it was. The audience has no built-in
// kind and goes through read_audience.
constexpr auto kPresentationLayout = record<Presentation>(
    "Presentation", field<kind::Text>("id", &Presentation::id),
    field<kind::Text>("cutin_id", &Presentation::cutin_id), field<kind::Text>("text", &Presentation::text),
    field<kind::Text>("title", &Presentation::title), field<kind::Text>("body", &Presentation::body),
    field<kind::Text>("subtitle", &Presentation::subtitle),
    field<kind::Text>("image_asset_id", &Presentation::image_asset_id),
    field<kind::Text>("audio_asset_id", &Presentation::audio_asset_id),
    field<kind::Text>("asset_id", &Presentation::asset_id), field<kind::F64>("volume", &Presentation::volume),
    field<kind::Boolean>("persistent", &Presentation::persistent),
    field<kind::Boolean>("one_shot", &Presentation::one_shot),
    field<kind::U64>("duration_ms", &Presentation::duration_ms), field<kind::F64>("opacity", &Presentation::opacity),
    field<kind::U64>("fade_in_ms", &Presentation::fade_in_ms),
    field<kind::U64>("fade_out_ms", &Presentation::fade_out_ms),
    field<kind::Text>("scene_id", &Presentation::scene_id),
    field<kind::With<&read_audience>>("audience", &Presentation::audience));

}  // namespace

ReadResult<Presentation> read_presentation(const InputValue& v) { return read_record(v, kPresentationLayout); }

// An unknown key gives an empty optional, so test the result before using it as an index.
std::optional<std::size_t> identify_presentation_field(std::string_view key) {
    return kPresentationLayout.keys.find(key);
}

}  // namespace corvalen::protocol
