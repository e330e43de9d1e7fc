/*
 * Checks that voice_revision rises by one when an operation changes something voice depends on,
 * and otherwise stays as it was. Each comparison takes the state before the operation, wrapped in
 * BeforeOperation, and the state after it, which is updated in place.
 */
#include "corvalen/domain/voice_revision.h"

#include <gtest/gtest.h>

#include "json_fixture.h"

namespace corvalen::domain {
namespace {

using testing::json;

// p1 has an explicit removed flag and p2 has none, which the rows on absent and false rely on.
const char* kBase = R"({"settings":{"voice_mode":"off"},"voice_revision":4,
    "voice_channels":{"c1":{"kind":"group","name":"A","owner":"p1","participant_ids":["p1"]}},
    "participants":{"p1":{"identity_id":"i1","role":"gm","removed":false},"p2":{"identity_id":"i2","role":"pl"}},
    "preferences":{"i1":{"safety":{"blocked_identity_ids":[]}}}})";

// Only the voice-related part is compared, after reading it: the mode "loud" reads as off and is
// no change. A member going from absent to false is one, however, and a new group counts even when
// empty.
TEST(VoiceRevision, RisesOnlyForVoiceChanges) {
    struct Case {
        const char* name;
        const char* patch;  // JSON merge patch applied to the base
        bool bumps;
    } cases[] = {
        {"nothing", R"({})", false},
        {"mode off to proximity", R"({"settings":{"voice_mode":"proximity"}})", true},
        {"invalid mode reads as off", R"({"settings":{"voice_mode":"loud"}})", false},
        {"new empty group channel", R"({"voice_channels":{"c2":{"kind":"group"}}})", true},
        {"channel renamed and new owner", R"({"voice_channels":{"c1":{"name":"B","owner":"p2"}}})", false},
        {"channel of another kind", R"({"voice_channels":{"c3":{"kind":"stage"}}})", false},
        {"membership", R"({"voice_channels":{"c1":{"participant_ids":["p1","p2"]}}})", true},
        {"new participant", R"({"participants":{"p3":{"role":"pl"}}})", true},
        {"kick", R"({"participants":{"p2":{"removed":true}}})", true},
        {"removed from absent to false", R"({"participants":{"p2":{"removed":false}}})", true},
        {"rejoin with removed false", R"({"participants":{"p1":{"removed":false,"connected":true}}})", false},
        {"role as float", R"({"participants":{"p2":{"server_muted":1.0}}})", true},
        {"block list", R"({"preferences":{"i1":{"safety":{"blocked_identity_ids":["i2"]}}}})", true},
        {"other preferences", R"({"preferences":{"i1":{"ui":{"scale":2}}}})", false},
        {"position", R"({"participants":{"p1":{"body_position":[1,2,3]}}})", false},
    };
    for (const auto& c : cases) {
        const Json previous = json(kBase);
        Json next = previous;
        next.merge_patch(json(c.patch));
        bump_voice_revision_on_change(BeforeOperation(previous), next);
        // The base holds 4, so a bump gives exactly 5, however much the patch changed.
        EXPECT_EQ(next["voice_revision"], c.bumps ? 5 : 4) << c.name;
    }
}

TEST(VoiceRevision, StartsAtOneAndIsNotWrittenWithoutChange) {
    Json previous = json(R"({"participants":{}})");
    Json next = previous;
    bump_voice_revision_on_change(BeforeOperation(previous), next);
    EXPECT_FALSE(next.contains("voice_revision"));
    next["participants"]["p1"] = json(R"({"role":"pl"})");
    // A negative revision is no basis for counting: the result is 1 and not -2.
    next["voice_revision"] = -3;
    bump_voice_revision_on_change(BeforeOperation(previous), next);
    EXPECT_EQ(next["voice_revision"], 1);
}

// Absent flags appear as null, which keeps them distinct from false. The safety block is reached
// through the participant's identity_id, here i1.
TEST(VoiceRevision, ParticipantVoiceView) {
    const Json state = json(kBase);
    EXPECT_EQ(testing::compact(participant_voice_view(state, "p1", state["participants"]["p1"])),
              R"({"banned":null,"participant_id":"p1","removed":false,"role":"gm","safety":{"blocked_identity_ids":[]},"server_muted":null})");
}

}  // namespace
}  // namespace corvalen::domain
