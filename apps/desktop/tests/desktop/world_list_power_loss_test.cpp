// Cuts the power while the recent-projects list is changed: after the cut
// the list is the last acknowledged one or the one being written, whole.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <random>

#include "corvalen/desktop/world_list.h"
#include "power_loss_file_system.h"

namespace corvalen::desktop {
namespace {

namespace fs = std::filesystem;
using local_authoring::testing::PowerLossFileSystem;

constexpr int kDefaultRounds = 100;
// Numbers the folders as well: SetUp makes world-0 to world-3, world-0 for the starting entry and
// one for each possible change.
constexpr int kMaxChanges = 3;

class WorldListPowerLoss : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "corvalen-worlds-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = fs::canonical(pattern);
        for (int i = 0; i <= kMaxChanges; ++i) fs::create_directories(folder(i));
        fs::create_directories(app());
        ASSERT_TRUE(upsert_world_list_entry(list(), entry(0)).has_value());
        // The probe gets no cut point, so its step count is that of one whole upsert. Rounds use
        // it to spread their cuts.
        PowerLossFileSystem probe(app(), 0);
        ASSERT_TRUE(upsert_world_list_entry(list(), entry(1), probe).has_value());
        steps_per_change_ = probe.steps();
        ASSERT_TRUE(write_world_list(list(), {entry(0)}).has_value());
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path app() const { return dir_ / "app"; }
    fs::path list() const { return app() / "recent-projects.json"; }
    fs::path folder(int i) const { return dir_ / ("world-" + std::to_string(i)); }
    RegisteredProject entry(int i) const { return {"w" + std::to_string(i), "世界" + std::to_string(i), folder(i)}; }

    std::string round(std::uint64_t seed) {
        std::mt19937_64 random(seed);
        // Every round starts clean, without what earlier cuts left behind.
        fs::remove_all(app());
        fs::create_directories(app());
        if (!write_world_list(list(), {entry(0)})) return "setting up the list failed";
        PowerLossFileSystem fs(app(), random());
        const int changes = 1 + static_cast<int>(random() % kMaxChanges);
        // The cut falls on one of changes * steps + 1 values. With 2 changes of 5 steps that is 0
        // to 10, so it can come before any work or in either change.
        fs.cut_before(static_cast<int>(random() % static_cast<std::uint64_t>(changes * steps_per_change_ + 1)));
        std::vector<RegisteredProject> acknowledged{entry(0)};
        // Set before each change and cleared once the change is acknowledged, so it holds a list
        // only when a change was interrupted or failed.
        std::optional<std::vector<RegisteredProject>> in_flight;
        for (int i = 1; i <= changes; ++i) {
            // Every other change takes the newest entry out again.
            std::vector<RegisteredProject> next = acknowledged;
            std::expected<std::vector<RegisteredProject>, std::string> done;
            if (i % 2 == 0) {
                // The newest entry is first and belongs to folder i - 1. Three changes give [1,
                // 0], then [0], then [3, 0].
                next.erase(next.begin());
                in_flight = next;
                done = remove_from_world_list(list(), folder(i - 1).native(), fs);
            } else {
                next.insert(next.begin(), entry(i));
                in_flight = next;
                done = upsert_world_list_entry(list(), entry(i), fs);
            }
            // A success reported after the cut does not count as acknowledged: in_flight stays
            // set, and the old and the new list are both accepted.
            if (!done || fs.power_is_cut()) break;
            acknowledged = next;
            in_flight.reset();
        }
        // If all changes went through, the cut comes now and in_flight is empty, so just the
        // acknowledged list passes.
        if (!fs.power_is_cut()) fs.cut_now();
        fs.restore();
        auto after = read_world_list(list());
        if (!after) return "the list cannot be read after the cut: " + after.error();
        if (*after == acknowledged) return {};
        if (in_flight && *after == *in_flight) return {};
        return "the list holds " + std::to_string(after->size()) + " entries, neither the acknowledged list nor the one written";
    }

    fs::path dir_;
    int steps_per_change_ = 0;
};

TEST_F(WorldListPowerLoss, ChangesSurviveACutAtAnyStep) {
    // With no steps counted, every cut would fall before the first step and the rounds would prove
    // nothing.
    ASSERT_GT(steps_per_change_, 0);
    const int rounds = local_authoring::testing::run_power_loss_rounds(
        "recent-projects list", kDefaultRounds, [&](std::uint64_t seed) { return round(seed); });
    RecordProperty("rounds", rounds);
}

}  // namespace
}  // namespace corvalen::desktop
