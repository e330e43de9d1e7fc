// Receiving a 32 MiB JSON answer through the web client, against the same
// body received by a bare libcurl handle into a pre-sized buffer and parsed
// with parse_json_value. Both read from the same fake web service
// (authoring/tests/fake_web_service) on 127.0.0.1 in the same run.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "corvalen/authoring/client.h"
#include "fixtures/fake_web_service.h"
#include "corvalen/protocol/json.h"

namespace {

// 32u << 20 is 33,554,432 bytes. This one value sets the body size asked of the service, the
// capacity of the bare side's buffer and the bytes credited per iteration, so the two benchmarks
// stay comparable when it changes.
constexpr std::size_t kBodyBytes = 32u << 20;


// Both statics are set up on the first call, in this order: the service starts, then the lambda
// configures it through its endpoint. Later calls skip both, so the two benchmarks share one
// service and one cached body.
corvalen::bench::FakeWebService& service() {
    static corvalen::bench::FakeWebService s;
    static bool configured = [] {
        CURL* h = curl_easy_init();
        const std::string url = s.endpoint() + "/_control/fault";
        const std::string body = R"({"route":"GET /api/worlds","fault":{"kind":"json_of_size","size":)" +
                                 std::to_string(kBodyBytes) + "}}";
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_PROXY, "");
        // CURLOPT_POSTFIELDS turns the request into a POST and keeps only the pointer, so body has
        // to live until the transfer is over.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
        // Returning the full byte count tells libcurl the chunk was consumed; without a callback
        // the answer would go to stdout. The unary plus makes the lambda a plain function pointer,
        // which the variadic curl_easy_setopt needs.
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char*, std::size_t s, std::size_t n, void*) { return s * n; });
        bool ok = curl_easy_perform(h) == CURLE_OK;
        // One request first, so the service has made and cached the body
        // before anything is timed.
        const std::string api = s.endpoint() + "/api/worlds";
        curl_easy_setopt(h, CURLOPT_URL, api.c_str());
        // The handle still carries the POST options from the control request; this switches it
        // back to a GET.
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        ok = ok && curl_easy_perform(h) == CURLE_OK;
        curl_easy_cleanup(h);
        return ok;
    }();
    (void)configured;
    return s;
}

void BM_SendApiRequest32MiB(benchmark::State& state) {
    auto client = corvalen::authoring::build_client_for_endpoint(service().endpoint(), false).value();
    for (auto _ : state) {
        auto value = corvalen::authoring::send_api_request(client, "GET", "/api/worlds");
        if (!value) state.SkipWithError("request failed");
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBodyBytes));
}
BENCHMARK(BM_SendApiRequest32MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

struct Buffer {
    std::vector<char> bytes;
    std::size_t used = 0;
};

std::size_t into_buffer(char* data, std::size_t size, std::size_t count, void* user) {
    auto* b = static_cast<Buffer*>(user);
    const std::size_t n = size * count;
    // Any return other than n makes libcurl end the transfer with a write error, so a body larger
    // than the buffer fails the request instead of writing past the end. An exact fit is accepted.
    if (b->used + n > b->bytes.size()) return 0;
    std::memcpy(b->bytes.data() + b->used, data, n);
    b->used += n;
    return n;
}

void BM_BareCurlAndParse32MiB(benchmark::State& state) {
    const std::string url = service().endpoint() + "/api/worlds";
    Buffer buffer;
    buffer.bytes.resize(kBodyBytes);
    for (auto _ : state) {
        buffer.used = 0;
        CURL* h = curl_easy_init();
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_PROXY, "");
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, into_buffer);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &buffer);
        if (curl_easy_perform(h) != CURLE_OK) state.SkipWithError("request failed");
        curl_easy_cleanup(h);
        // The view stops at the bytes received in this pass, so nothing left in the buffer by an
        // earlier one is parsed.
        auto value = corvalen::parse_json_value(std::string_view(buffer.bytes.data(), buffer.used));
        if (!value) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBodyBytes));
}
BENCHMARK(BM_BareCurlAndParse32MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
