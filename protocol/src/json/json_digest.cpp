#include "corvalen/protocol/json_digest.h"

#include "corvalen/protocol/json_writer.h"

#include <openssl/evp.h>

#include <cstdlib>

namespace corvalen {

struct Sha256::State {
    EVP_MD_CTX* ctx = nullptr;
    ~State() { EVP_MD_CTX_free(ctx); }
};

namespace {

// The digest's implementation, looked up once: EVP_sha256() makes each
// digest look it up among the providers again, which costs more than
// hashing a command.
const EVP_MD* sha256_method() {
    static EVP_MD* const method = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return method;
}

}  // namespace

Sha256::Sha256() : state_(std::make_unique<State>()) {
    state_->ctx = EVP_MD_CTX_new();
    // Allocation of a digest context fails only when memory is exhausted,
    // where nothing sensible can go on.
    const EVP_MD* method = sha256_method();
    if (state_->ctx == nullptr || method == nullptr || EVP_DigestInit_ex(state_->ctx, method, nullptr) != 1) {
        std::abort();
    }
}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, std::size_t size) {
    if (size != 0) EVP_DigestUpdate(state_->ctx, data, size);
}

void Sha256::update(std::string_view bytes) { update(bytes.data(), bytes.size()); }

std::string Sha256::hex_digest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(state_->ctx, digest, &length);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(std::size_t{length} * 2);
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(kHex[digest[i] >> 4]);
        out.push_back(kHex[digest[i] & 0x0f]);
    }
    return out;
}

std::string sha256_hex(std::string_view bytes) {
    Sha256 hash;
    hash.update(bytes);
    return hash.hex_digest();
}

std::string json_sha256(const Json& value, FloatZero zero) {
    // Streamed: the compact text goes into the hash in pieces and is never
    // held whole, which matters for commands and session states.
    constexpr std::size_t kPieceBytes = 16 * 1024;
    Sha256 hash;
    JsonWriter writer(JsonStyle::Compact, [&hash](std::string_view piece) { hash.update(piece); }, kPieceBytes);
    writer.float_zero(zero).value(value);
    writer.flush();
    return hash.hex_digest();
}

}  // namespace corvalen
