/*
 * Reads handout payloads, including a creation payload that can describe the handout in a nested
 * "handout" object, in its own top-level keys, or both. Creation first walks the entries for the
 * nested form, then reads the remaining ones as a flat handout, and keeps the two results apart.
 * The other payloads go directly from their layout to read_record.
 */
#include "corvalen/protocol/payloads_handout.h"

namespace corvalen::protocol {
namespace {

constexpr auto kHandoutInputLayout = record<HandoutInput>(
    "HandoutInput", field<kind::Text>("id", &HandoutInput::id), field<kind::Text>("title", &HandoutInput::title),
    field<kind::Text>("body", &HandoutInput::body),
    field<kind::List<kind::Text>>("asset_ids", &HandoutInput::asset_ids),
    field<kind::With<&read_audience>>("audience", &HandoutInput::audience));

constexpr auto kHandoutPublishLayout =
    record<HandoutPublish>("HandoutPublish", field<kind::Text>("handout_id", &HandoutPublish::handout_id),
                           field<kind::With<&read_audience>>("audience", &HandoutPublish::audience));

// changes uses the nested handout reader, so it can hold an "id" as well as the outer handout_id;
// both are kept and not compared here.
constexpr auto kHandoutUpdateLayout =
    record<HandoutUpdate>("HandoutUpdate", field<kind::Text>("handout_id", &HandoutUpdate::handout_id),
                          field<kind::With<&read_handout_input>>("changes", &HandoutUpdate::changes));

// The flat reading sees only the keys of an enclosing object.
constexpr auto kFlatHandoutInputLayout = kHandoutInputLayout.without_array_form();

constexpr std::string_view kHandoutKey = "handout";

}  // namespace

ReadResult<HandoutInput> read_handout_input(const InputValue& v) { return read_record(v, kHandoutInputLayout); }

ReadResult<HandoutInput> read_handout_input_flattened(const InputValue& entries) {
    // The keys are read exactly as the nested object form reads them; no
    // field is required, so nothing can be missing.
    return read_record(entries.as_buffered(), kFlatHandoutInputLayout);
}

// Both members are filled separately: {"handout": {"title": "A"}, "title": "B"} gives "A" in
// out.handout and "B" in out.flattened, with no precedence decided here.
ReadResult<HandoutCreate> read_handout_create(const InputValue& v) {
    if (v.kind() != ValueKind::Object) return std::unexpected(invalid_type(v, expect_struct("HandoutCreate")));
    HandoutCreate out;
    bool seen = false;
    std::optional<ReadError> error;
    v.for_each_entry([&](std::string_view key, const InputValue& value) {
        if (key != kHandoutKey) return true;
        if (seen) {
            error = duplicate_field(kHandoutKey);
            return false;
        }
        // Marked before the null test, so a null handout followed by a real one is a duplicate,
        // while a lone null leaves out.handout as constructed.
        seen = true;
        if (value.is_null()) return true;
        auto handout = read_handout_input(value);
        if (!handout) {
            error = std::move(handout.error());
            return false;
        }
        out.handout = std::move(*handout);
        return true;
    });
    // An error from the nested handout is returned before the flat entries are read, so it hides
    // any error among them.
    if (error) return std::unexpected(std::move(*error));
    auto flattened = read_handout_input_flattened(v.without_key(kHandoutKey));
    if (!flattened) return std::unexpected(std::move(flattened.error()));
    out.flattened = std::move(*flattened);
    return out;
}

ReadResult<HandoutPublish> read_handout_publish(const InputValue& v) {
    return read_record(v, kHandoutPublishLayout);
}
ReadResult<HandoutUpdate> read_handout_update(const InputValue& v) { return read_record(v, kHandoutUpdateLayout); }

std::optional<std::size_t> identify_handout_input_field(std::string_view key) {
    return kHandoutInputLayout.keys.find(key);
}
// Knows the nested key alone; a flat key such as "title" gives nullopt here and is found through
// identify_handout_input_field.
std::optional<std::size_t> identify_handout_create_field(std::string_view key) {
    if (key == kHandoutKey) return 0;
    return std::nullopt;
}
std::optional<std::size_t> identify_handout_publish_field(std::string_view key) {
    return kHandoutPublishLayout.keys.find(key);
}
std::optional<std::size_t> identify_handout_update_field(std::string_view key) {
    return kHandoutUpdateLayout.keys.find(key);
}

}  // namespace corvalen::protocol
