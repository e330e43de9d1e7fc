import assert from "node:assert/strict";
import { test } from "node:test";
import { MANUAL_TEXT, manualControlRows, manualRunCommand, manualRunText } from "../src/play/manual-controls";

const document = {
  scene_presets: {
    "scene.street": { title: "縁日の通り", order: 1 },
    "scene.shrine": { name: "神社", order: 2 },
  },
};

// As the session lists them: by key, each written with its members in key order.
const controls = {
  automation_0eff98: { confirm_before_run: true, enabled: true, id: "automation_0eff98", order: 2.0, revision: 3, scene_id: "scene.shrine", title: "花火を打ち上げる" },
  automation_1a2b3c: { confirm_before_run: false, enabled: true, id: "automation_1a2b3c", order: 1.0, revision: 1, scene_id: "scene.street", title: "祭りの準備" },
  automation_77aa00: { confirm_before_run: false, enabled: false, id: "automation_77aa00", order: 2.0, revision: 0, scene_id: "scene.street", title: "片付け" },
  automation_9f0000: { confirm_before_run: false, enabled: true, id: "automation_9f0000", order: 0.0, revision: 0, scene_id: "scene.gone", title: "automation_9f0000" },
};

test("the controls come in the author's order, then by title, each with its scene by title and its state", () => {
  assert.deepEqual(
    manualControlRows(controls, document).map((r) => [r.title, r.scene, r.enabled, r.confirm]),
    [
      // A scene the draft does not hold shows its id; a gimmick without a name its key.
      ["automation_9f0000", "scene.gone", true, false],
      ["祭りの準備", "縁日の通り", true, false],
      // Equal orders: by title, in code-point order (片 before 花).
      ["片付け", "縁日の通り", false, false],
      ["花火を打ち上げる", "神社", true, true],
    ],
  );
});

test("a view without controls (a player's) has no rows", () => {
  for (const value of [undefined, null, [], "x", { broken: 3 }]) assert.deepEqual(manualControlRows(value, document), [], String(value));
});

test("a press runs the gimmick in the session; one that asks first only once the author said yes; one switched off never", () => {
  const [, ready, off, fireworks] = manualControlRows(controls, document);
  const cases: Array<[string, ReturnType<typeof manualRunCommand>, ReturnType<typeof manualRunCommand>]> = [
    ["祭りの準備", manualRunCommand(ready, false), { type: "automation.run", payload: { automation_id: "automation_1a2b3c" } }],
    ["花火 unasked", manualRunCommand(fireworks, false), null],
    ["花火 confirmed", manualRunCommand(fireworks, true), { type: "automation.run", payload: { automation_id: "automation_0eff98", confirmed: true } }],
    ["片付け", manualRunCommand(off, true), null],
  ];
  for (const [label, made, expected] of cases) assert.deepEqual(made, expected, label);
});

test("the author is told whether the run acted or its condition was not met", () => {
  const ack = (status: string) => ({ operation_id: "op", result: { action_count: 1, automation_id: "a", status } });
  assert.equal(manualRunText(ack("executed"), "祭りの準備"), "「祭りの準備」を実行しました。");
  assert.equal(manualRunText(ack("condition_not_met"), "花火を打ち上げる"), "「花火を打ち上げる」は条件を満たさないため、動作は実行されませんでした。");
  assert.equal(MANUAL_TEXT.ask("花火を打ち上げる"), "「花火を打ち上げる」を実行しますか？");
});
