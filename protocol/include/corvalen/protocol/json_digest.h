#pragma once
// SHA-256 fingerprints: of raw bytes, streamed, and of JSON values.
//
// json_sha256 hashes the compact text of to_compact_json (no whitespace,
// members in byte order, integers and floats kept apart), so two values that
// differ only in member order or spacing share a digest while 1 and 1.0 do
// not. Request digests, replay records and content hashes all use it, so the
// same value gives the same digest wherever it is computed.

#include <memory>
#include <string>
#include <string_view>

#include "corvalen/protocol/json.h"
#include "corvalen/protocol/json_writer.h"

namespace corvalen {

// Incremental SHA-256; feed bytes in any number of pieces.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view bytes);
    void update(const void* data, std::size_t size);
    // The digest as 64 lower-case hexadecimal digits; ends the stream.
    std::string hex_digest();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// SHA-256 of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// SHA-256 of the compact JSON text of `value`, as 64 lower-case hexadecimal
// digits: equal to sha256_hex(to_compact_json(value)), but streamed, so the
// text is never built whole. With FloatZero::Positive every float zero is
// hashed as "0.0", as if -0.0 had been replaced first. Cannot fail.
std::string json_sha256(const Json& value, FloatZero zero = FloatZero::Signed);

}  // namespace corvalen
