/*
 * Reads a minisign public key and checks a package's signature file against it, handing back the
 * trusted comment. Both inputs are whole minisign files wrapped in Base64 once more, so
 * decode_file opens the wrapping and decode_base64 then decodes the lines inside. Two signatures
 * are checked with the same key: one over the package's hash, one over the first signature and the
 * trusted comment. signed_version takes the version out of that comment and checks nothing itself,
 * so pass it a comment that verify_signature returned.
 */
#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "corvalen/desktop/update.h"
#include "corvalen/protocol/utf8.h"

namespace corvalen::desktop::update {
namespace {

// minisign's layouts: a key line holds algorithm (2 bytes), key id (8) and
// the Ed25519 key (32); a signature line algorithm, key id and the 64-byte
// signature; the global signature line 64 bytes.
constexpr std::size_t kAlgorithmBytes = 2;
constexpr std::size_t kKeyIdBytes = 8;
// 2 + 8 + 32 = 42 bytes; the signature line comes to 2 + 8 + 64 = 74. Decoded lines of another
// length are refused, which keeps the fixed offsets used later inside the buffer.
constexpr std::size_t kKeyLineBytes = kAlgorithmBytes + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES;
constexpr std::size_t kSignatureLineBytes = kAlgorithmBytes + kKeyIdBytes + crypto_sign_BYTES;
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
// The final space is part of the prefix. The signed comment text starts right after it, so cutting
// one character more or less would break the global signature.
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// Key and signature files are a few hundred bytes; the trusted comment is
// one line. Anything longer is not a file this updater signs with.
constexpr std::size_t kMaxSignatureFileBytes = 4096;

UpdaterError signature_error(std::string detail) { return UpdaterError{UpdaterError::Kind::Signature, std::move(detail)}; }

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    // Room for three bytes per four characters plus a partial group: 56 characters give 56 / 4 * 3
    // + 3 = 45 bytes for 42 decoded ones.
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, libsodium can stop at a character it does not know and still report
    // success, so `end` must also have reached the end of the text.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

// The file's lines without their line ends ("\n" or "\r\n").
std::vector<std::string_view> split_lines(std::string_view text) {
    // The views point into `text`, which must outlive them. A final line end adds no empty line,
    // but a blank line in between counts: "a\r\nb\n" gives two lines, "a\n\nb" three.
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto lf = text.find('\n', start);
        if (lf == std::string_view::npos) lf = text.size();
        std::string_view line = text.substr(start, lf - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        start = lf + 1;
    }
    return lines;
}

bool sodium_ready() {
    // sodium_init returns 1 when the library is already set up, so only a negative result is a
    // failure. The static runs it once and remembers the outcome.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// The Base64 text of a minisign file, decoded and checked to be UTF-8 text.
std::expected<std::string, UpdaterError> decode_file(std::string_view base64_file) {
    // Tested before anything is decoded. 4096 bytes take 5464 Base64 characters, so a file at the
    // size limit still fits within 8192.
    if (base64_file.size() > kMaxSignatureFileBytes * 2) return std::unexpected(signature_error("file too long"));
    auto bytes = decode_base64(base64_file);
    if (!bytes) return std::unexpected(signature_error("not Base64"));
    std::string text(bytes->begin(), bytes->end());
    if (!is_valid_utf8(text)) return std::unexpected(signature_error("not UTF-8"));
    return text;
}

}  // namespace

std::expected<PublicKey, UpdaterError> read_public_key(std::string_view base64_file) {
    if (!sodium_ready()) return std::unexpected(signature_error("libsodium cannot start"));
    auto text = decode_file(base64_file);
    if (!text) return std::unexpected(text.error());
    const auto lines = split_lines(*text);
    if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) {
        return std::unexpected(signature_error("not a public key file"));
    }
    auto line = decode_base64(lines[1]);
    if (!line || line->size() != kKeyLineBytes) return std::unexpected(signature_error("malformed key"));
    // minisign marks keys "Ed" even when they check prehashed signatures, which are marked "ED";
    // the two tests differ in that one letter's case.
    if ((*line)[0] != 'E' || (*line)[1] != 'd') return std::unexpected(signature_error("unexpected key algorithm"));
    PublicKey key;
    std::memcpy(key.key_id.data(), line->data() + kAlgorithmBytes, kKeyIdBytes);
    std::memcpy(key.key.data(), line->data() + kAlgorithmBytes + kKeyIdBytes, crypto_sign_PUBLICKEYBYTES);
    return key;
}

std::expected<std::string, UpdaterError> verify_signature(std::span<const std::uint8_t> bytes,
                                                          std::string_view base64_signature, const PublicKey& key) {
    if (!sodium_ready()) return std::unexpected(signature_error("libsodium cannot start"));
    auto text = decode_file(base64_signature);
    if (!text) return std::unexpected(text.error());
    const auto lines = split_lines(*text);
    if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
        return std::unexpected(signature_error("not a signature file"));
    }
    auto signature = decode_base64(lines[1]);
    if (!signature || signature->size() != kSignatureLineBytes) {
        return std::unexpected(signature_error("malformed signature"));
    }
    // Only prehashed signatures: the package is hashed once, however large.
    if ((*signature)[0] != 'E' || (*signature)[1] != 'D') {
        return std::unexpected(signature_error("unexpected signature algorithm"));
    }
    // The id proves nothing by itself; it tells a wrong key apart from a signature that does not
    // match.
    if (!std::equal(key.key_id.begin(), key.key_id.end(), signature->begin() + kAlgorithmBytes)) {
        return std::unexpected(signature_error("signed with another key"));
    }
    const std::uint8_t* sig = signature->data() + kAlgorithmBytes + kKeyIdBytes;

    // minisign's prehash is unkeyed BLAKE2b with 64 bytes of output. With another length no
    // signature would verify.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, hash.size());
    crypto_generichash_update(&state, bytes.data(), bytes.size());
    crypto_generichash_final(&state, hash.data(), hash.size());
    if (crypto_sign_verify_detached(sig, hash.data(), hash.size(), key.key.data()) != 0) {
        return std::unexpected(signature_error("signature does not verify"));
    }

    const std::string_view comment = lines[2].substr(kTrustedPrefix.size());
    auto global = decode_base64(lines[3]);
    if (!global || global->size() != crypto_sign_BYTES) {
        return std::unexpected(signature_error("malformed global signature"));
    }
    // The global signature covers the 64 signature bytes followed by the comment, without
    // algorithm or key id. This binds the comment to this one package signature.
    std::vector<std::uint8_t> signed_text(sig, sig + crypto_sign_BYTES);
    signed_text.insert(signed_text.end(), comment.begin(), comment.end());
    if (crypto_sign_verify_detached(global->data(), signed_text.data(), signed_text.size(), key.key.data()) != 0) {
        return std::unexpected(signature_error("trusted comment does not verify"));
    }
    return std::string(comment);
}

// Looks through fields parted by spaces or tabs: "timestamp:1 version:1.4.0" gives "1.4.0". No
// such field, or one with nothing after the colon, gives no version.
std::optional<std::string> signed_version(std::string_view trusted_comment) {
    std::optional<std::string> version;
    std::size_t start = 0;
    // After a separator at the very end, `start` equals the size; substr then gives an empty field
    // and the loop ends.
    while (start <= trusted_comment.size()) {
        const auto end = trusted_comment.find_first_of(" \t", start);
        const auto field = trusted_comment.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (field.starts_with("version:")) {
            // Two version fields name no one version.
            if (version) return std::nullopt;
            version = std::string(field.substr(8));
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    if (version && version->empty()) return std::nullopt;
    return version;
}

}  // namespace corvalen::desktop::update
