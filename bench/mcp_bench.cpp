// Round trips of the MCP server loop over pipes: one request line written,
// its reply line read back, as a client on the other end of stdio sees it.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "corvalen/local_authoring/mcp.h"
#include "corvalen/local_authoring/mcp_project_store.h"

namespace {

using namespace corvalen::local_authoring;

// Runs the server loop on its own thread and plays the client from the calling thread, over one
// pipe for requests and one for replies. Requests go one at a time: round_trip waits for the whole
// reply line before it returns.
class PipeServer {
public:
    PipeServer() {
        // A writable array, because mkdtemp replaces the X's in place.
        char pattern[] = "/tmp/corvalen-mcp-bench-XXXXXX";
        dir_ = mkdtemp(pattern);
        if (pipe(requests_) != 0 || pipe(replies_) != 0) std::abort();
        auto connection = open_mcp_workspace(dir_.native(), folder_project_store());
        if (!connection) std::abort();
        connection_.emplace(std::move(*connection));
        // Set directly, since no initialize request goes through the pipe.
        connection_->initialized = true;
        // Started last: the thread uses the connection and the pipe ends set up above.
        thread_ = std::thread([this] { (void)serve_mcp_stdio(*connection_, requests_[0], replies_[1]); });
    }
    ~PipeServer() {
        ::close(requests_[1]);  // end of input ends the loop
        // The join comes before the remaining closes and the removal of the folder, as the loop
        // may still be using them until it returns.
        thread_.join();
        ::close(requests_[0]);
        ::close(replies_[0]);
        ::close(replies_[1]);
        std::filesystem::remove_all(dir_);
    }

    // Sends one line and reads its reply; returns the reply's length.
    std::size_t round_trip(const std::string& line) {
        // A pipe may accept only part of the line, so the rest is written in further turns. The
        // line must bring its own newline.
        for (std::size_t done = 0; done < line.size();) {
            const ssize_t n = ::write(requests_[1], line.data() + done, line.size() - done);
            if (n <= 0) std::abort();
            done += static_cast<std::size_t>(n);
        }
        // Adds up over several reads. A 70,000-byte reply arriving as 65,536 and then 4,464 bytes
        // counts the first chunk whole, then finds the newline at index 4,463 and returns 70,000.
        std::size_t length = 0;
        while (true) {
            if (pending_.empty()) {
                char buffer[65536];
                const ssize_t n = ::read(replies_[0], buffer, sizeof buffer);
                if (n <= 0) std::abort();
                pending_.assign(buffer, static_cast<std::size_t>(n));
            }
            const auto newline = pending_.find('\n');
            if (newline != std::string::npos) {
                length += newline + 1;
                pending_.erase(0, newline + 1);
                return length;
            }
            length += pending_.size();
            pending_.clear();
        }
    }

private:
    std::filesystem::path dir_;
    // In both pipes [0] is the read end and [1] the write end.
    int requests_[2]{};
    int replies_[2]{};
    std::optional<McpConnection> connection_;
    std::thread thread_;
    // Bytes read but not yet returned as part of a reply; anything after a newline waits here for
    // the next call.
    std::string pending_;
};

void BM_McpPingRoundTrip(benchmark::State& state) {
    PipeServer server;
    const std::string line = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n";
    // The same id can be sent every time because round_trip pairs replies by order and never looks
    // inside them.
    for (auto _ : state) benchmark::DoNotOptimize(server.round_trip(line));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_McpPingRoundTrip)->Iterations(1000)->Unit(benchmark::kMicrosecond);

void BM_McpToolsListRoundTrip(benchmark::State& state) {
    PipeServer server;
    const std::string line = "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/list\"}\n";
    for (auto _ : state) benchmark::DoNotOptimize(server.round_trip(line));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_McpToolsListRoundTrip)->Iterations(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
