// The participant rules that operation admission runs after every admitted
// operation: the clean-up of invalid possessions, the motion target
// refresh and the voice recompute. On a session of 8 participants (each
// possessing a character), 64 voice channels and 2,000 characters, the
// three together should cost at most one deep copy of the session state
// (target 1x, measured in the same run): the copy admission already makes
// of every operation's working state.
#include <benchmark/benchmark.h>

#include <string>

#include "corvalen/domain/document_rules.h"
#include "corvalen/domain/motion_targets.h"
#include "corvalen/domain/possession.h"
#include "corvalen/domain/session_state.h"
#include "corvalen/domain/voice.h"
#include "corvalen/protocol/json.h"

namespace {

namespace domain = corvalen::domain;
using corvalen::Json;

constexpr int kParticipants = 8;
constexpr int kChannels = 64;
constexpr int kCharacters = 2000;

Json placement(double x) {
    return Json::object({{"position", Json::array({x, 0.0, 1.0})},
                         {"rotation", Json::array({0.0, 0.0, 0.0, 1.0})},
                         {"scene_id", "s1"}});
}

Json session_state() {
    Json document = Json::object({{"scene_presets", Json::object({{"s1", Json::object({{"order", 1}})}})}});
    Json state = domain::create_session_state("bench", "world", "v", "owner", "bench", document);
    state["settings"]["voice_mode"] = "group";
    Json& characters = state["characters"];
    for (int i = 0; i < kCharacters; ++i) {
        const std::string id = "character_" + std::to_string(i);
        Json character = Json::object({{"id", id},
                                       {"name", "キャラクター" + std::to_string(i)},
                                       {"owner", "identity_" + std::to_string((i / 2) % kParticipants)},
                                       {"avatar_asset_id", "avatar.vrm"},
                                       {"statuses", Json::array({Json::object({{"name", "HP"}, {"value", 10}})})}});
        if (i % 2 == 0) character["avatar_placement"] = placement(i);
        characters[id] = std::move(character);
    }
    Json& participants = state["participants"];
    for (int i = 0; i < kParticipants; ++i) {
        const std::string id = "participant_" + std::to_string(i);
        participants[id] = Json::object({{"id", id},
                                         {"identity_id", "identity_" + std::to_string(i)},
                                         {"role", i == 0 ? "gm" : "pl"},
                                         {"connected", true},
                                         {"ready", true},
                                         {"scene_id", "s1"},
                                         {"body_position", Json::array({0.0, 0.0, 0.0})},
                                         {"body_rotation", Json::array({0.0, 0.0, 0.0, 1.0})},
                                         {"motion_target_generation", "motion_target_" + std::to_string(i)},
                                         {"possession", Json::object({{"character_id", "character_" + std::to_string(i * 2)},
                                                                      {"return_scene_id", "s1"}})}});
    }
    Json& channels = state["voice_channels"];
    for (int i = 0; i < kChannels; ++i) {
        const std::string id = "voice_" + std::to_string(100 + i);
        Json members = Json::array();
        if (i < kParticipants) members.push_back("participant_" + std::to_string(i));
        channels[id] = Json::object({{"id", id}, {"name", "卓" + std::to_string(i)}, {"kind", "group"},
                                     {"participant_ids", std::move(members)}, {"owner", "participant_0"}});
    }
    domain::recompute_voice_channels(state);
    return state;
}

void BM_ParticipantRulesAfterOperation(benchmark::State& bench) {
    Json state = session_state();
    const Json previous = state;
    const domain::DocumentRules rules = domain::validation_document_rules();
    for (auto _ : bench) {
        domain::release_invalid_possessions(state, rules);
        domain::refresh_motion_targets(domain::BeforeOperation(previous), state);
        domain::recompute_voice_channels(state);
        benchmark::DoNotOptimize(state);
    }
    // Every possession stayed valid and nothing was renewed: each run did
    // the same work.
    if (state["participants"]["participant_1"]["possession"].is_null()) bench.SkipWithError("possession released");
}
BENCHMARK(BM_ParticipantRulesAfterOperation)->Unit(benchmark::kMicrosecond);

// Baseline: one deep copy of the same session state.
void BM_DeepCopyParticipantState(benchmark::State& bench) {
    const Json state = session_state();
    for (auto _ : bench) {
        Json copy = state;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_DeepCopyParticipantState)->Unit(benchmark::kMicrosecond);

}  // namespace
