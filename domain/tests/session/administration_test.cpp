/*
 * Checks, over tables of JSON texts, the predicates that sort session states and commands: whether
 * a state has an active peer host, whether a command counts as administration, and whether it
 * needs a server host. A row's text is parsed and handed straight to the predicate, so malformed
 * shapes have to give a plain false.
 */
#include <gtest/gtest.h>

#include <vector>

#include "corvalen/domain/session_administration.h"
#include "json_fixture.h"

namespace corvalen::domain {
namespace {

using testing::json;

// The mode has to be a string equal to peer to the byte: another case, a trailing space, a number,
// a missing mode, a _peer_host that is no object and a state that is an array all read as
// inactive.
TEST(PeerHostActive, OnlyTheExactPeerMode) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {R"({"_peer_host": {"mode": "peer"}})", true},
        {R"({"_peer_host": {"mode": "Peer"}})", false},
        {R"({"_peer_host": {"mode": "peer "}})", false},
        {R"({"_peer_host": {"mode": "server"}})", false},
        {R"({"_peer_host": {"mode": 1}})", false},
        {R"({"_peer_host": {}})", false},
        {R"({"_peer_host": "peer"})", false},
        {"{}", false},
        {"[]", false},
    };
    for (const auto& [state, active] : cases) EXPECT_EQ(peer_host_active(json(state)), active) << state;
}

TEST(AdministrationCommands, Table) {
    struct Case {
        const char* command;
        bool administration;
        bool server;
    };
    // In these rows an administration command also needs the server host, but avatar.set shows
    // that the converse does not hold. session.settings counts only when its payload is an object
    // holding voice_mode, and the key's presence decides, since null still counts.
    const std::vector<Case> cases = {
        {R"({"type": "voice.mute"})", true, true},
        {R"({"type": "participant.ban"})", true, true},
        {R"({"type": "member.set_role"})", true, true},
        {R"({"type": "participant.kick"})", true, true},
        {R"({"type": "participant.leave"})", true, true},
        {R"({"type": "participant.block"})", true, true},
        {R"({"type": "participant.update"})", true, true},
        {R"({"type": "voice.channel.close"})", true, true},
        {R"({"type": "voice.channel.create"})", true, true},
        {R"({"type": "voice.channel.update"})", true, true},
        {R"({"type": "session.settings", "payload": {"voice_mode": null}})", true, true},
        {R"({"type": "session.settings", "payload": {"voice_mode": "group", "dice_system": "x"}})", true, true},
        {R"({"type": "session.settings", "payload": {"dice_system": "x"}})", false, false},
        {R"({"type": "session.settings", "payload": "voice_mode"})", false, false},
        {R"({"type": "session.settings"})", false, false},
        {R"({"type": "avatar.set"})", false, true},
        {R"({"type": "participant.ready"})", false, false},
        {R"({"type": "chat.send"})", false, false},
        {R"({"type": "Voice.mute"})", false, false},
        {R"({"type": "voice.mute.x"})", false, false},
        {R"({"type": 5})", false, false},
        {"{}", false, false},
        {"null", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(is_administration_command(json(c.command)), c.administration);
        EXPECT_EQ(requires_server_host(json(c.command)), c.server);
    }
}

}  // namespace
}  // namespace corvalen::domain
