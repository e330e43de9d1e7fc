/*
 * Builds one session state as JSON and offers a helper that runs project_session on it for one
 * identity. rich_session yields the state, a test may change its copy, and project turns that
 * state and an identity into the projection to inspect. The entries of the state point at one
 * another by id: messages name a channel, a participant and an identity, leases name a
 * participant, and an effect and a log entry name a message. An id changed in one place therefore
 * has to change in the others too.
 */
#pragma once
// One rich session for the projection tests: every kind of viewer, private
// characters, a sealed post, a GM-only channel with a message that starts
// an effect and an automation log entry, hidden handouts and objects, and
// leases of two holders. Each private text is unique, so a test can look
// for it in the whole projection.

#include <gtest/gtest.h>

#include <string>

#include "corvalen/domain/session_projection.h"
#include "json_fixture.h"

namespace corvalen::domain::testing {

// Parses the literal anew on each call and returns it by value, so a test can erase or overwrite
// members without touching another test. Two kinds of id are in use: the owner of a message,
// character or handout is an identity such as id_pl, while a lease holder is a participant such as
// p_pl.
inline Json rich_session() {
    // Several entries differ in just one respect so that a test can tell rules apart. p_gm has no
    // source_editor capability, and p_src has it without owning the session. m_secret sits in the
    // main channel, so its secret flag and not the channel has to hide it. fx_gm_room and
    // log_gm_room carry no audience of their own and are tied to the GM channel only through
    // source_message_id m_gm.
    return json(R"({
      "id": "session_1", "name": "卓", "world_id": "w1", "world_version_id": "v1", "owner": "id_owner",
      "status": "open", "state_epoch": 3, "state_revision": 17, "authoring_revision": 5,
      "active_scene_id": "hall", "handout_sharing_version": 1,
      "settings": {"voice_mode": "group"},
      "participants": {
        "p_owner": {"id": "p_owner", "identity_id": "id_owner", "role": "gm", "display_name": "オーナー",
                    "capabilities": ["session_editor", "moderator", "source_editor"], "connected": true},
        "p_gm": {"id": "p_gm", "identity_id": "id_gm", "role": "gm", "display_name": "GM",
                 "capabilities": ["session_editor", "moderator"], "connected": true},
        "p_src": {"id": "p_src", "identity_id": "id_src", "role": "gm", "display_name": "制作GM",
                  "capabilities": ["session_editor", "moderator", "source_editor"]},
        "p_pl": {"id": "p_pl", "identity_id": "id_pl", "role": "pl", "display_name": "プレイヤー",
                 "body_rotation": [0, 0, 0, 1], "motion_intent_seq": 4},
        "p_pl2": {"id": "p_pl2", "identity_id": "id_pl2", "role": "pl", "display_name": "mail@example.com"},
        "p_spec": {"id": "p_spec", "identity_id": "id_spec", "role": "spectator", "display_name": "観戦"},
        "p_removed": {"id": "p_removed", "identity_id": "id_removed", "role": "pl", "removed": true},
        "p_banned": {"id": "p_banned", "identity_id": "id_banned", "role": "pl", "banned": true}
      },
      "channels": {"main": {"id": "main"}, "gm_room": {"id": "gm_room", "audience": {"scope": "gm"}}},
      "messages": [
        {"id": "m_public", "kind": "text", "channel_id": "main", "owner": "id_pl2", "participant_id": "p_pl2",
         "text": "public-text"},
        {"id": "m_sealed", "kind": "text", "channel_id": "main", "owner": "id_pl", "participant_id": "p_pl",
         "visibility": "sealed", "text": "sealed-post-text", "used_values": {"x": 1}, "created_at": 10},
        {"id": "m_gm", "kind": "text", "channel_id": "gm_room", "owner": "id_gm", "participant_id": "p_gm",
         "text": "gm-room-text"},
        {"id": "m_secret", "kind": "text", "channel_id": "main", "owner": "id_gm", "audience_policy": "channel",
         "secret": true, "text": "secret-roll-text"}
      ],
      "characters": {
        "c_hero": {"id": "c_hero", "owner": "id_pl", "name": "hero-private-name", "private_fields": ["name"],
                   "listed": true, "secret_profile": "hero-secret-profile",
                   "statuses": [{"id": "hp", "name": "HP", "value": 7, "max": 10, "private": true}],
                   "parameters": []},
        "c_npc": {"id": "c_npc", "owner": null, "name": "npc", "private_fields": [], "listed": true,
                  "secret_profile": "", "statuses": [], "parameters": []}
      },
      "handouts": {
        "h_open": {"id": "h_open", "title": "open-handout", "owner": "id_gm", "audience": {"scope": "all"}},
        "h_gm": {"id": "h_gm", "title": "gm-handout-title", "owner": "id_gm", "audience": {"scope": "gm"}}
      },
      "automation_logs": [
        {"id": "log_open", "text": "open-log"},
        {"id": "log_gm_room", "source_message_id": "m_gm", "text": "gm-room-log"}
      ],
      "effects": {
        "fx_open": {"id": "fx_open", "kind": "sparkle", "asset_id": "fx_asset"},
        "fx_gm_room": {"id": "fx_gm_room", "kind": "sparkle", "text": "gm-room-effect", "source_message_id": "m_gm"}
      },
      "leases": {
        "lease_pl": {"id": "lease_pl", "holder": "p_pl", "generation": 3, "token": "pl-lease-token",
                     "object_ids": ["door"]},
        "lease_gm": {"id": "lease_gm", "holder": "p_gm", "generation": 7, "token": "gm-lease-token",
                     "object_ids": ["door", "vault"]}
      },
      "operations": {}, "resource_acl": {}, "entity_revisions": {"object:door": 2},
      "document": {
        "root_object_id": "root",
        "scene_presets": {"hall": {"id": "hall", "title": "広間", "order": 1}},
        "objects": {
          "root": {"id": "root", "kind": "group", "transform": {}},
          "door": {"id": "door", "kind": "mesh", "parent_id": "root", "scene_id": "hall",
                   "components": {"model": {"asset_id": "door_model"}}, "lua": "secret-lua-source"},
          "vault": {"id": "vault", "kind": "mesh", "parent_id": "root", "name": "vault-object-name",
                    "components": {"visibility": {"audience": {"scope": "gm"}}}}
        }
      }
    })");
}

// The projection for `identity`, failing the test when there is none.
inline Json project(const Json& state, const char* identity) {
    auto projection = project_session(state, identity);
    // EXPECT is used because an ASSERT macro returns nothing from its function and would not
    // compile in one that returns Json. The conditional reads the error only when there is no
    // value.
    EXPECT_TRUE(projection.has_value()) << (projection ? "" : projection.error().message);
    // After a failure the caller goes on with a null Json, so its later checks may fail as well;
    // the first reported failure is the one that names the cause.
    return projection ? *projection : Json();
}

}  // namespace corvalen::domain::testing
