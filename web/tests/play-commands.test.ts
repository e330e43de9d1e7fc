import { test } from "node:test";
import assert from "node:assert/strict";
import {
  chatCommand,
  commandEnvelope,
  isStaleDraft,
  operationIdFor,
  parseFailure,
  refusalAction,
} from "../src/play/commands";

const token = () => "t0k";

test("envelopes carry a fresh id, the expected epoch and a payload that is never null", () => {
  assert.deepEqual(commandEnvelope("participant.ready", null, 4, { now: 99, token }), {
    operation_id: "op_t0k",
    expected_epoch: 4,
    type: "participant.ready",
    payload: {},
  });
  assert.deepEqual(
    commandEnvelope("chat.send", { text: ":HP-3", channel_id: "main" }, undefined, {
      now: 1700000000123.7,
      token,
      preconditions: [{ entity_type: "character", entity_id: "c1", revision: 2 }],
    }),
    {
      operation_id: "chat.t0k.1700000000123",
      expected_epoch: null,
      type: "chat.send",
      payload: { text: ":HP-3", channel_id: "main" },
      preconditions: [{ entity_type: "character", entity_id: "c1", revision: 2 }],
    },
  );
});

test("chat and dice ids hold the time they were made; other ids do not", () => {
  assert.ok(/^chat\.[0-9a-f]{32}\.5$/.test(operationIdFor("dice.request", 5)));
  assert.ok(/^op_[0-9a-f]{32}$/.test(operationIdFor("object.grab_move", 5)));
  assert.notEqual(operationIdFor("chat.send", 5), operationIdFor("chat.send", 5));
  assert.throws(() => operationIdFor("lease.acquire", 0, () => "x".repeat(200)));
});

test("refusals are read from the bridge's text and decide what the page does", () => {
  const cases: [unknown, string, string, string][] = [
    ["preview_closed: 先にローカル試遊を開始してください。", "preview_closed", "先にローカル試遊を開始してください。", "end"],
    ["stale_epoch: 復元後の状態を読み直してください", "stale_epoch", "復元後の状態を読み直してください", "reload"],
    ["conflict: 下書きが更新されています。読み直してください。", "conflict", "下書きが更新されています。読み直してください。", "reload"],
    ["session_archived: この試遊は終了しています。下書きから試遊を開き直してください。", "session_archived",
      "この試遊は終了しています。下書きから試遊を開き直してください。", "end"],
    ["invalid_value: 数値が不正です", "invalid_value", "数値が不正です", "show"],
    [{ code: "forbidden", message: "権限がありません" }, "forbidden", "権限がありません", "show"],
    ["IPC is not available in this page", "", "IPC is not available in this page", "show"],
  ];
  for (const [failure, code, message, action] of cases) {
    const parsed = parseFailure(failure);
    assert.deepEqual(parsed, { code, message });
    assert.equal(refusalAction(parsed), action);
  }
  assert.equal(isStaleDraft(parseFailure("conflict: 下書きが更新されています。読み直してください。")), true);
  assert.equal(isStaleDraft(parseFailure("conflict: 対象が別の操作で変更されています")), false);
});

test("a chat line goes as chat.send, a dice line as dice.request, with the same payload", () => {
  const line = { text: "2d6", channelId: null, characterId: null, sealed: false, dice: true };
  assert.deepEqual(chatCommand(line), { type: "dice.request", payload: { text: "2d6" } });
  assert.deepEqual(chatCommand({ ...line, text: ":HP-3", dice: false, characterId: "c1" }), {
    type: "chat.send",
    payload: { text: ":HP-3", character_id: "c1" },
  });
  assert.deepEqual(chatCommand({ ...line, channelId: "gm", sealed: true }), {
    type: "dice.request",
    payload: { text: "2d6", channel_id: "gm", secret: true },
  });
});
