/*
 * Checks the two parts of an effect that its author writes by hand: the parameter definitions of
 * the manifest and the fragment shader text. For parameters, the name, label and type are checked
 * first, then the checker for that type limits the keys and tests the values. For shaders,
 * comments are replaced first and the remaining text is split into words, so words inside comments
 * do not count. The functions share no state, and the first failure decides the message.
 */
#include "effect/definition.h"

#include <algorithm>
#include <cmath>

#include "corvalen/protocol/utf8.h"

namespace corvalen::asset_validation::effect {
namespace {

// The bytes of a multi-byte UTF-8 character match none of these ranges, so they separate shader
// words and cannot occur in a uniform name.
bool is_ascii_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A number as the range rules compare it; none for anything else or for a
// value that is not finite or lies outside ±1,000,000.
std::optional<double> bounded_number(const Json& value) {
    if (!value.is_number()) {
        return std::nullopt;
    }
    const double number = value.get<double>();
    // NaN compares false with everything, so the magnitude test alone would let it through. The
    // limit itself is still accepted.
    if (!std::isfinite(number) || std::fabs(number) > kMaxParameterMagnitude) {
        return std::nullopt;
    }
    return number;
}

// Only integer JSON values count: 2 can pass, but 2.0 is stored as a floating-point number and
// gives false.
bool is_small_non_negative_integer(const Json& value, unsigned max) {
    if (value.is_number_unsigned()) {
        return value.get<std::uint64_t>() <= max;
    }
    if (value.is_number_integer()) {
        const std::int64_t n = value.get<std::int64_t>();
        return n >= 0 && static_cast<std::uint64_t>(n) <= max;
    }
    return false;
}

std::expected<void, AssetError> check_float_parameter(const Json& definition) {
    if (auto allowed = check_allowed_keys(definition, {"type", "default", "min", "max", "label", "input"}); !allowed) {
        return allowed;
    }
    // `contains` is asked first because operator[] on a const Json needs the key to exist.
    if (definition.contains("input") && !is_small_non_negative_integer(definition["input"], kMaxEffekseerInput)) {
        return std::unexpected(effect_package_error("Effekseerの入力番号は0〜3にしてください。"));
    }
    // A missing default and an unusable one both end as none, which makes the default mandatory.
    const auto initial = definition.contains("default") ? bounded_number(definition["default"]) : std::nullopt;
    if (!initial) {
        return std::unexpected(effect_package_error("数値の初期値が不正です。"));
    }
    // A bound that is not given stays at the general limit, so with only "min": 1 a default of 2
    // passes.
    double min = -kMaxParameterMagnitude;
    double max = kMaxParameterMagnitude;
    for (auto [key, target] : {std::pair<const char*, double*>{"min", &min}, {"max", &max}}) {
        if (definition.contains(key)) {
            const auto bound = bounded_number(definition[key]);
            if (!bound) {
                return std::unexpected(effect_package_error("数値の範囲が不正です。"));
            }
            *target = *bound;
        }
    }
    // Both ends belong to the range: with min 0 and max 1, defaults of 0 and 1 pass and 2 is
    // refused.
    if (*initial > max || *initial < min || min > max) {
        return std::unexpected(effect_package_error("初期値は設定範囲内にしてください。"));
    }
    return {};
}

std::expected<void, AssetError> check_color_parameter(const Json& definition) {
    if (auto allowed = check_allowed_keys(definition, {"type", "default", "label"}); !allowed) {
        return allowed;
    }
    const Json* initial = definition.contains("default") ? &definition["default"] : nullptr;
    bool ok = initial != nullptr && initial->is_string();
    if (ok) {
        const auto& text = initial->get_ref<const std::string&>();
        // The length is tested first, so the first character exists when it is read. "#1a2B3c"
        // passes; the short form "#fff" has 4 bytes and does not.
        ok = text.size() == 7 && text[0] == '#' && std::all_of(text.begin() + 1, text.end(), is_hex_digit);
    }
    if (!ok) {
        return std::unexpected(effect_package_error("色の初期値は#RRGGBBで指定してください。"));
    }
    return {};
}

// Comments replaced as the shader wrapper's compiler would see them: a line
// comment by a line feed, a block comment by a space.
std::expected<std::string, AssetError> strip_comments(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            const std::size_t end = text.find('\n', i + 2);
            // The comment's own line feed is skipped with it and the one added below takes its
            // place. A comment that ends the text without a line feed also gets one.
            i = end == std::string_view::npos ? text.size() : end + 1;
            out += '\n';
        } else if (text[i] == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            const std::size_t end = text.find("*/", i + 2);
            if (end == std::string_view::npos) {
                return std::unexpected(effect_package_error("シェーダーのコメントが閉じられていません。"));
            }
            i = end + 2;
            out += ' ';
        } else {
            out += text[i];
            ++i;
        }
    }
    return out;
}

}  // namespace

bool is_uniform_name(std::string_view text) {
    return text.size() >= kMinUniformNameBytes && text.size() <= kMaxUniformNameBytes && text.starts_with("u_") &&
           std::all_of(text.begin(), text.end(), is_ascii_word_char);
}

// A value that is not an object gets the same refusal as an unknown key, so callers may use
// `value` as an object after success.
std::expected<void, AssetError> check_allowed_keys(const Json& value, std::initializer_list<std::string_view> allowed) {
    if (!value.is_object()) {
        return std::unexpected(effect_package_error("定義に対応していない項目があります。"));
    }
    for (const auto& [key, member] : value.items()) {
        if (std::find(allowed.begin(), allowed.end(), std::string_view(key)) == allowed.end()) {
            return std::unexpected(effect_package_error("定義に対応していない項目があります。"));
        }
    }
    return {};
}

std::expected<Json, AssetError> validate_effect_parameters(const Json& manifest, const NameSet& texture_names) {
    // Parameters are optional; without them the result is an empty object.
    if (!manifest.is_object() || !manifest.contains("parameters")) {
        return Json::object();
    }
    const Json& parameters = manifest["parameters"];
    if (!parameters.is_object() || parameters.size() > kMaxEffectParameters) {
        return std::unexpected(effect_package_error("調整項目は16件以内にしてください。"));
    }
    // The map keeps members in byte order of the name, so the first bad
    // name in that order decides the message.
    for (const auto& [name, definition] : parameters.items()) {
        // Parameters and textures share one set of names, so a parameter may not reuse the name of
        // a texture.
        if (!is_uniform_name(name) || texture_names.contains(name)) {
            return std::unexpected(
                effect_package_error("調整項目・テクスチャの名前は重複しないu_始まりにしてください。"));
        }
        // The label rule is the same for both types and is applied here; the type checkers only
        // allow the key.
        if (definition.is_object() && definition.contains("label")) {
            const Json& label = definition["label"];
            if (!label.is_string() || label.get_ref<const std::string&>().empty() ||
                label.get_ref<const std::string&>().size() > kMaxParameterLabelBytes) {
                return std::unexpected(effect_package_error("調整項目の表示名は1〜300バイトにしてください。"));
            }
        }
        // Stays null for a definition that is no object or has no type, which leads to the refusal
        // in the last branch.
        const Json* type = definition.is_object() && definition.contains("type") ? &definition["type"] : nullptr;
        std::expected<void, AssetError> checked;
        if (type != nullptr && type->is_string() && *type == "float") {
            checked = check_float_parameter(definition);
        } else if (type != nullptr && type->is_string() && *type == "color") {
            checked = check_color_parameter(definition);
        } else {
            return std::unexpected(effect_package_error("調整項目はfloatまたはcolorにしてください。"));
        }
        if (!checked) {
            return std::unexpected(checked.error());
        }
    }
    return parameters;
}

// The returned views point into `text`, which must outlive them. A word may begin with a digit, so
// "2x" is returned too.
std::vector<std::string_view> shader_identifiers(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    // Runs one step past the end so that a word touching the end is also stored. In "a1+b", "a1"
    // is stored at i = 2 and "b" at i = 4.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || !is_ascii_word_char(text[i])) {
            if (i > start) {
                out.push_back(text.substr(start, i - start));
            }
            start = i + 1;
        }
    }
    return out;
}

std::expected<void, AssetError> validate_effect_shader(ByteView bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!is_valid_utf8(text)) {
        return std::unexpected(effect_package_error("シェーダーはUTF-8にしてください。"));
    }
    if (text.empty() || text.size() > kMaxShaderBytes) {
        return std::unexpected(effect_package_error("シェーダーは64KiB以内にしてください。"));
    }
    auto code = strip_comments(text);
    if (!code) {
        return std::unexpected(code.error());
    }
    // Refuses every preprocessor directive, so no macro can be defined to stand for the words
    // searched for below. A "#" inside a comment is already gone and does no harm.
    if (code->find('#') != std::string::npos) {
        return std::unexpected(effect_package_error(kShaderEntryText));
    }
    bool has_entry = false;
    for (std::string_view identifier : shader_identifiers(*code)) {
        // Whole words are compared, so "main_color" is allowed while "main" is refused.
        if (identifier == "precision" || identifier == "uniform" || identifier == "main") {
            return std::unexpected(effect_package_error(kShaderEntryText));
        }
        // Remembered rather than returned at once, because a refused word may still follow.
        has_entry = has_entry || identifier == "corvalenEffect";
    }
    if (!has_entry) {
        return std::unexpected(effect_package_error(kShaderEntryText));
    }
    return {};
}

}  // namespace corvalen::asset_validation::effect
