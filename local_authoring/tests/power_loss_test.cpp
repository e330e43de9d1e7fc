// Cuts the power at random steps while the stores commit, then reopens
// through the real open and checks that nothing acknowledged was lost, that
// no mix of two states stands and that nothing staged is left. See run_power_loss_rounds for the
// rounds, the seeds and how a failed round is replayed.

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <random>
#include <sstream>

#include "archive/archive_fixtures.h"
#include "corvalen/local_authoring/documents.h"
#include "corvalen/local_authoring/project.h"
#include "corvalen/local_authoring/world_archive.h"
#include "power_loss_file_system.h"
#include "project/commit_cache.h"
#include "counter_state.h"
#include "staging_entries.h"
#include "test_support.h"

namespace corvalen::local_authoring {
namespace {

using testing::PowerLossFileSystem;
using testing::counter_of;
using testing::read_json;
using testing::set_counter;
using testing::TempDir;

constexpr int kDefaultRounds = 100;
// Commits a round tries before its cut, at most.
constexpr int kMaxCommits = 3;

struct Totals {
    std::uint64_t commits = 0;
    int replays = 0;
    int cuts_in_replay = 0;
};

// A project whose counter is 0, copied afresh for every round.
class PowerLossTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto created = create_project_folder(dir_ / "template", "停電");
        ASSERT_TRUE(created.has_value());
        set_counter(created->state, 0);
        ASSERT_TRUE(commit_project_state(created->root, created->state).has_value());
        template_ = created->root;
        // The steps of one commit, so that cuts fall over the whole range.
        const auto probe = copy_template("probe");
        PowerLossFileSystem fs(probe, 0);
        auto opened = load_project(probe, fs);
        ASSERT_TRUE(opened.has_value());
        const int before = fs.steps();
        ASSERT_TRUE(commit_project_state(probe, opened->state, fs).has_value());
        steps_per_commit_ = fs.steps() - before;
    }

    std::filesystem::path copy_template(const std::string& name) {
        const auto to = dir_ / name;
        std::filesystem::remove_all(to);
        std::filesystem::copy(template_, to, std::filesystem::copy_options::recursive);
        return to;
    }

    // One round; what went wrong, or "" when nothing did.
    std::string round(std::uint64_t seed, Totals& totals) {
        std::mt19937_64 random(seed);
        const auto root = copy_template("round");
        detail::forget_commit(root);
        PowerLossFileSystem fs(root, random());

        auto opened = load_project(root, fs);
        if (!opened) return "open before the cut failed: " + format_local_error(opened.error());
        ProjectState state = std::move(opened->state);
        const int commits = 1 + static_cast<int>(random() % kMaxCommits);
        // One step past the last one: a cut after everything was acknowledged.
        const int span = commits * steps_per_commit_ + 1;
        fs.cut_before(fs.steps() + static_cast<int>(random() % static_cast<std::uint64_t>(span)));
        std::uint64_t acknowledged = 0;
        bool in_flight = false;
        for (int i = 0; i < commits && !fs.power_is_cut(); ++i) {
            in_flight = true;
            auto lock = acquire_project_lock(root, fs);
            if (!lock) break;
            if (!reload_project_state(root, state, fs)) break;
            set_counter(state, acknowledged + 1);
            // A call that returns after the power went was never acknowledged:
            // its process would be gone.
            if (!commit_project_state(root, state, fs) || fs.power_is_cut()) break;
            ++acknowledged;
            in_flight = false;
        }
        if (!fs.power_is_cut()) fs.cut_now();
        fs.restore();
        detail::forget_commit(root);
        totals.commits += acknowledged;

        // Without a journal the three files must already agree.
        const bool journaled = std::filesystem::exists(root / kTransactionPath);
        if (journaled) {
            ++totals.replays;
        } else {
            auto on_disk = read_project_state(read_json(root / kProjectStatePath));
            if (!on_disk) return "no journal and an unreadable project file";
            if (!json_equal(read_json(root / kWorldPackagePath), build_world_package(*on_disk))) {
                return "no journal and world.json of another state";
            }
            if (!json_equal(read_json(root / kManifestPath), build_manifest(*on_disk))) {
                return "no journal and manifest.json of another state";
            }
        }
        // The power may go again while the journal is replayed.
        if (journaled && random() % 3 == 0) {
            fs.cut_before(fs.steps() + static_cast<int>(random() % static_cast<std::uint64_t>(steps_per_commit_)));
            (void)load_project(root, fs);
            if (fs.power_is_cut()) ++totals.cuts_in_replay;
            fs.restore();
            detail::forget_commit(root);
        }

        auto reopened = load_project(root, fs);
        if (!reopened) return "reopen failed: " + format_local_error(reopened.error());
        const auto counter = counter_of(reopened->state);
        std::ostringstream where;
        where << " (acknowledged " << acknowledged << (in_flight ? ", one in flight" : "") << ")";
        if (!counter) return "a mix of two states" + where.str();
        if (*counter < acknowledged) return "lost an acknowledged commit: counter " + std::to_string(*counter) + where.str();
        if (*counter > acknowledged + (in_flight ? 1 : 0)) {
            return "a commit that never ran: counter " + std::to_string(*counter) + where.str();
        }
        if (!json_equal(read_json(root / kWorldPackagePath), build_world_package(reopened->state))) {
            return "world.json disagrees after the reopen" + where.str();
        }
        if (!json_equal(read_json(root / kManifestPath), build_manifest(reopened->state))) {
            return "manifest.json disagrees after the reopen" + where.str();
        }
        if (std::filesystem::exists(root / kTransactionPath)) return "the journal outlived the reopen";
        if (const auto left = testing::project_staging_entries(root); !left.empty()) {
            return "a staged file outlived the reopen: " + left.front() + where.str();
        }
        return {};
    }

    TempDir dir_;
    std::filesystem::path template_;
    int steps_per_commit_ = 0;
};

TEST_F(PowerLossTest, CommitsSurviveACutAtAnyStep) {
    ASSERT_GT(steps_per_commit_, 0);
    Totals totals;
    const int rounds = testing::run_power_loss_rounds("project store", kDefaultRounds,
                                                      [&](std::uint64_t seed) { return round(seed, totals); });
    std::cout << "[ power ] project store: commits " << totals.commits << ", journals replayed " << totals.replays
              << " (cut again in replay " << totals.cuts_in_replay << "), steps per commit " << steps_per_commit_
              << "\n";
    RecordProperty("rounds", rounds);
}

// The publish step of the world ZIP export, into a folder of its own: an
// acknowledged export is there after the cut, byte for byte; one cut short
// leaves nothing or the whole ZIP under the output's name.
class ExportPowerLossTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(project() / "assets");
        testing::write_text(project() / "assets/a.png", testing::kPixelPng);
        records_ = Json::array({testing::png_record("a", "assets/a.png")});
        package_ = testing::world_package(testing::world_document_using({"a"}));
        ASSERT_TRUE(export_world_zip(project(), dir_ / "reference.zip", package_, records_).has_value());
        expected_ = testing::read_text(dir_ / "reference.zip");
        std::filesystem::create_directories(out());
        PowerLossFileSystem probe(out(), 0);
        ASSERT_TRUE(export_world_zip(project(), out() / "w.zip", package_, records_, probe).has_value());
        steps_ = probe.steps();
    }
    std::filesystem::path project() const { return dir_ / "project"; }
    std::filesystem::path out() const { return dir_ / "out"; }

    std::string round(std::uint64_t seed) {
        std::mt19937_64 random(seed);
        std::filesystem::remove_all(out());
        std::filesystem::create_directories(out());
        PowerLossFileSystem fs(out(), random());
        // One step past the last one: a cut after the export returned.
        fs.cut_before(static_cast<int>(random() % static_cast<std::uint64_t>(steps_ + 1)));
        const bool acknowledged =
            export_world_zip(project(), out() / "w.zip", package_, records_, fs).has_value() && !fs.power_is_cut();
        if (!fs.power_is_cut()) fs.cut_now();
        fs.restore();
        const bool present = std::filesystem::exists(out() / "w.zip");
        if (acknowledged && !present) return "an acknowledged export is gone";
        if (present && testing::read_text(out() / "w.zip") != expected_) return "a partial ZIP under the output's name";
        return {};
    }

    TempDir dir_;
    Json records_;
    Json package_;
    std::string expected_;
    int steps_ = 0;
};

TEST_F(ExportPowerLossTest, AnAcknowledgedZipOutlivesTheCut) {
    ASSERT_GT(steps_, 0);
    const int rounds = testing::run_power_loss_rounds("world ZIP export", kDefaultRounds,
                                                      [&](std::uint64_t seed) { return round(seed); });
    RecordProperty("rounds", rounds);
}

// A folder sync that fails after the move leaves no ZIP: nothing says the
// new name would outlive a power cut, and a failed export leaves nothing.
TEST_F(ExportPowerLossTest, AFailedFolderSyncLeavesNoZip) {
    std::filesystem::remove_all(out());
    std::filesystem::create_directories(out());
    testing::FaultyFileSystem faulty;
    faulty.fail_at = steps_ - 1;
    faulty.error = std::error_code(EIO, std::generic_category());
    auto result = export_world_zip(project(), out() / "w.zip", package_, records_, faulty);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(faulty.failed_step, testing::Step::Sync);
    EXPECT_EQ(result.error(), io_error_to_api_error(faulty.error));
    EXPECT_TRUE(std::filesystem::is_empty(out()));
}

// The export once renamed its ZIP into place without syncing the folder;
// this round then cut the power after the export returned and undid the
// unsynced name.
TEST_F(ExportPowerLossTest, SeedThatLostAnAcknowledgedZipWithoutTheFolderSync) {
    ASSERT_EQ(steps_, 4);
    EXPECT_EQ(round(5), "");
}

}  // namespace
}  // namespace corvalen::local_authoring
