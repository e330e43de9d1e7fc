// Cuts the power while an MCP client's configuration file is replaced or
// created: afterwards it holds the last acknowledged text or the one being
// written, whole, or is still absent when it was never acknowledged.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "corvalen/desktop/mcp_config.h"
#include "power_loss_file_system.h"

namespace corvalen::desktop::mcp_config {
namespace {

namespace fs = std::filesystem;
using local_authoring::testing::PowerLossFileSystem;

constexpr int kDefaultRounds = 100;
constexpr int kMaxWrites = 3;

std::optional<std::string> read_if_there(const fs::path& path) {
    if (!fs::exists(path)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string text_of(int i) {
    return R"({"mcpServers":{"corvalen-local":{"command":"corvalen-desktop","args":["--mcp"],"n":)" + std::to_string(i) +
           "}}}\n";
}

class McpConfigPowerLoss : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "corvalen-mcppower-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = fs::canonical(pattern);
        fs::create_directories(project());
        folders_.home = (dir_ / "home").native();
        PowerLossFileSystem probe(project(), 0);
        ASSERT_TRUE(write(std::nullopt, text_of(0), probe).has_value());
        steps_per_write_ = probe.steps();
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path project() const { return dir_ / "project"; }
    fs::path target() const { return project() / ".mcp.json"; }
    std::expected<void, std::string> write(const std::optional<std::string>& expected, const std::string& text,
                                           local_authoring::FileSystem& fs) {
        return write_mcp_config_file(McpClient::ClaudeCode, project().native(), target().native(), expected, text,
                                     folders_, fs);
    }

    std::string round(std::uint64_t seed) {
        std::mt19937_64 random(seed);
        // Every round starts clean, without what earlier cuts left behind;
        // half of them without the file, which the first write creates.
        fs::remove_all(project());
        fs::create_directories(project());
        std::optional<std::string> acknowledged;
        if (random() & 1) {
            std::ofstream(target(), std::ios::binary) << text_of(0);
            acknowledged = text_of(0);
        }
        PowerLossFileSystem fs(project(), random());
        const int writes = 1 + static_cast<int>(random() % kMaxWrites);
        fs.cut_before(static_cast<int>(random() % static_cast<std::uint64_t>(writes * steps_per_write_ + 1)));
        std::optional<std::string> in_flight;
        for (int i = 1; i <= writes; ++i) {
            in_flight = text_of(i);
            // A call that returns after the power went was never acknowledged:
            // its process would be gone.
            if (!write(acknowledged, *in_flight, fs) || fs.power_is_cut()) break;
            acknowledged = std::move(in_flight);
            in_flight.reset();
        }
        if (!fs.power_is_cut()) fs.cut_now();
        fs.restore();
        const auto after = read_if_there(target());
        if (after == acknowledged || (in_flight && after == in_flight)) return {};
        return "the file holds " + (after ? "\"" + *after + "\"" : std::string("nothing")) +
               ", neither the acknowledged text nor the one written";
    }

    fs::path dir_;
    UserFolders folders_;
    int steps_per_write_ = 0;
};

TEST_F(McpConfigPowerLoss, WritesSurviveACutAtAnyStep) {
    ASSERT_GT(steps_per_write_, 0);
    const int rounds = local_authoring::testing::run_power_loss_rounds(
        "MCP client configuration", kDefaultRounds, [&](std::uint64_t seed) { return round(seed); });
    RecordProperty("rounds", rounds);
}

}  // namespace
}  // namespace corvalen::desktop::mcp_config
