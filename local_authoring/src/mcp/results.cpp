/*
 * Builds the results a tool call returns, as text and structured content together, and supplies
 * the guide texts and small argument readers that tools share. Sizes are measured by a counter
 * that walks the value without writing it and stops once a budget is spent. A false count can mean
 * either too large or impossible to write, and callers ask failed() to tell the two apart.
 * Documents use this to choose between their full form and a short summary.
 */
#include <limits>
#include <string>

#include "corvalen/local_authoring/mcp_results.h"
#include "corvalen/protocol/utf8.h"
#include "mcp/guide_texts.h"
#include "mcp/text_support.h"

namespace corvalen::local_authoring {
namespace {

constexpr std::size_t kErrorMessageChars = 2'000;
constexpr std::size_t kSummaryStringChars = 200;
constexpr std::string_view kIoErrorText =
    "ローカルファイルを読み書きできませんでした。指定パスとアクセス権を確認してください。";
constexpr std::string_view kUnknownTopic = "guide・api・zip・effectsのいずれかを指定してください。";

// Counts what the compact writer would emit, piece by piece, against a
// remaining budget; the first piece that does not fit ends the count.
class BudgetCounter {
public:
    explicit BudgetCounter(std::size_t budget) : remaining_(budget) {}

    // False as soon as the budget is exhausted; `failed_` marks a value the
    // writer could not write at all.
    bool count(const Json& value) {
        switch (value.type()) {
            case Json::value_t::null: return take(4);
            case Json::value_t::boolean: return take(value.get<bool>() ? 4 : 5);
            case Json::value_t::number_integer: return take(std::to_string(value.get<std::int64_t>()).size());
            case Json::value_t::number_unsigned: return take(std::to_string(value.get<std::uint64_t>()).size());
            case Json::value_t::number_float: {
                std::string text;
                // The number goes through the writer's own routine, because its length depends on
                // how that routine formats it.
                append_json_float(text, value.get<double>());
                return take(text.size());
            }
            case Json::value_t::string: return count_string(value.get_ref<const std::string&>());
            case Json::value_t::array: {
                // Two bytes pay for the brackets and one for the comma before each later element,
                // so [1,22] costs 2 + 1 + 1 + 2 = 6.
                if (!take(2)) return false;
                bool first = true;
                for (const auto& element : value) {
                    if (!first && !take(1)) return false;
                    first = false;
                    if (!count(element)) return false;
                }
                return true;
            }
            case Json::value_t::object: {
                if (!take(2)) return false;
                bool first = true;
                for (const auto& [key, member] : value.items()) {
                    if (!first && !take(1)) return false;
                    first = false;
                    // Key, colon and member are paid for in turn; {"a":1} costs 2 + 3 + 1 + 1 = 7.
                    if (!count_string(key) || !take(1) || !count(member)) return false;
                }
                return true;
            }
            // Kinds without a case above, such as binary values, have no compact JSON form.
            default: failed_ = true; return false;
        }
    }

    bool failed() const { return failed_; }

private:
    bool take(std::size_t n) {
        // Comparing before subtracting keeps the unsigned remainder from wrapping. A piece exactly
        // as large as the remainder still fits and leaves zero.
        if (n > remaining_) return false;
        remaining_ -= n;
        return true;
    }

    // Mirrors append_json_string: short escapes, \u00XX for other control
    // characters, and one replacement character for each ill-formed byte.
    bool count_string(std::string_view text) {
        // Starts with the two quotation marks. The letter a followed by a newline then comes to 2
        // + 1 + 2 = 5.
        std::size_t n = 2;
        for (std::size_t pos = 0; pos < text.size();) {
            const auto b = static_cast<unsigned char>(text[pos]);
            if (b >= 0x80) {
                // Length 0 means an ill-formed sequence: three bytes are counted, the UTF-8 size
                // of U+FFFD, and the scan moves on by a single byte.
                const std::size_t len = utf8_sequence_length(text, pos);
                n += len == 0 ? 3 : len;
                pos += len == 0 ? 1 : len;
                continue;
            }
            switch (b) {
                case '"':
                case '\\':
                case '\b':
                case '\f':
                case '\n':
                case '\r':
                case '\t': n += 2; break;
                default: n += b < 0x20 ? 6 : 1;
            }
            ++pos;
            // Stops a long text early. Multi-byte characters skip this test through the continue
            // above, so the final take still decides.
            if (n > remaining_) return false;
        }
        return take(n);
    }

    // Counting uses the budget up, so each measurement needs a counter of its own.
    std::size_t remaining_;
    bool failed_ = false;
};

Json text_content(std::string text) {
    return Json::array({Json::object({{"text", std::move(text)}, {"type", "text"}})});
}

LocalApiError unwritable_value() {
    return api_error("invalid_json", "MCP resource cannot be written as JSON");
}

}  // namespace

std::expected<Json, LocalApiError> json_tool_result(const Json& value) {
    // With the largest possible budget, this pass serves to find values that cannot be written
    // before the writer is called on them.
    BudgetCounter probe(std::numeric_limits<std::size_t>::max());
    if (!probe.count(value) && probe.failed()) return std::unexpected(unwritable_value());
    Json result = Json::object();
    result["content"] = text_content(to_compact_json(value));
    // The value is carried twice, as compact text and as structured data, which is why a result
    // can exceed a budget its document fits.
    result["structuredContent"] = Json::object({{"ok", true}, {"result", value}});
    return result;
}

Json tool_error_result(const LocalApiError& error) {
    // An io_error whose text is not one of the program's own gets a fixed message in its place.
    // Other messages keep their wording and are cut at 2,000 characters.
    const std::string message = error.code == "io_error" && !mcp_detail::is_own_io_error_text(error.message)
                                    ? std::string(kIoErrorText)
                                    : mcp_detail::truncate_to_chars(error.message, kErrorMessageChars);
    Json structured = Json::object();
    structured["error"] = Json::object({{"code", error.code}, {"message", message}});
    // The refused operation's place in the batch's `operations`, counted from
    // 0, in a member of its own so the text stays the rules' own.
    if (error.operation_index) structured["error"]["operation_index"] = *error.operation_index;
    structured["ok"] = false;
    Json result = Json::object();
    // The text has to be made before structured is moved into the result below.
    result["content"] = text_content(to_compact_json(structured));
    result["isError"] = true;
    result["structuredContent"] = std::move(structured);
    return result;
}

std::expected<bool, LocalApiError> fits_response_budget(const Json& value, std::size_t budget) {
    BudgetCounter counter(budget);
    // True means it fits, false that it is too large, and an error that it cannot be written.
    // Counting ends at whichever comes first, so an unwritable member beyond the budget still
    // gives false.
    if (counter.count(value)) return true;
    if (counter.failed()) return std::unexpected(unwritable_value());
    return false;
}

std::expected<Json, LocalApiError> document_tool_result(const Json& full, Json base) {
    // The summary is completed first because either of two size tests below may fall back to it.
    base["document_omitted"] = true;
    if (full.is_object()) {
        for (const char* key : {"id", "world_id", "name", "draft_revision", "mode", "source_draft_id",
                                "source_revision", "created_at"}) {
            const auto it = full.find(key);
            if (it == full.end()) continue;
            // Numbers and booleans are copied whole and strings are cut to 200 characters. Null,
            // arrays and objects are left out, which keeps the summary small.
            if (it->is_boolean() || it->is_number()) {
                base[key] = *it;
            } else if (it->is_string()) {
                base[key] = mcp_detail::truncate_to_chars(it->get_ref<const std::string&>(), kSummaryStringChars);
            }
        }
    }
    // The document alone is measured first, so one that is too large is never serialized.
    auto fits_document = fits_response_budget(full, kDocumentBudgetBytes);
    if (!fits_document) return std::unexpected(fits_document.error());
    if (!*fits_document) return json_tool_result(base);
    auto whole = json_tool_result(full);
    if (!whole) return std::unexpected(whole.error());
    // The finished result is measured again because the document is in it twice, and its text copy
    // is escaped: the 7 bytes of {"a":1} take 11 as a JSON string.
    auto fits_result = fits_response_budget(*whole, kToolResultBudgetBytes);
    if (!fits_result) return std::unexpected(fits_result.error());
    if (*fits_result) return whole;
    return json_tool_result(base);
}

std::expected<Json, LocalApiError> saved_document_result(const Json& full) {
    return document_tool_result(full, Json::object({{"saved", true}}));
}

std::string_view mcp_server_instructions() { return mcp_detail::kServerInstructions; }

std::expected<std::string, LocalApiError> authoring_guide_topic(std::string_view topic) {
    if (topic == "guide") return std::string(mcp_detail::kServerInstructions) + std::string(mcp_detail::kMainGuide);
    if (topic == "api") return std::string(mcp_detail::kApiGuide);
    if (topic == "zip") return std::string(mcp_detail::kZipGuide);
    if (topic == "effects") return std::string(mcp_detail::kEffectsGuide);
    return std::unexpected(invalid_request_error(kUnknownTopic));
}

Json copy_listed_members(const Json& arguments, Json body, std::span<const std::string_view> names) {
    // Arguments that are not an object leave the body unchanged. Otherwise listed names that are
    // present overwrite the body's members, null values included, and absent ones are skipped.
    if (!arguments.is_object()) return body;
    for (const auto name : names) {
        const auto it = arguments.find(std::string(name));
        if (it != arguments.end()) body[std::string(name)] = *it;
    }
    return body;
}

std::expected<std::uint64_t, LocalApiError> require_unsigned_argument(const Json& arguments, std::string_view name) {
    // The reader stores every integer written without fraction or exponent
    // as an integer kind, non-negative ones as unsigned; "3.0" and "1e3"
    // stay floats and are refused here.
    if (arguments.is_object()) {
        const auto it = arguments.find(std::string(name));
        if (it != arguments.end()) {
            if (it->is_number_unsigned()) return it->get<std::uint64_t>();
            // Values built in code from signed integers have the signed kind, so they are accepted
            // when not negative. A negative number falls through to the same error as a missing
            // one.
            if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
                return static_cast<std::uint64_t>(it->get<std::int64_t>());
            }
        }
    }
    return std::unexpected(invalid_request_error(std::string(name) + "を0以上の整数で指定してください。"));
}

}  // namespace corvalen::local_authoring
