import { test } from "node:test";
import assert from "node:assert/strict";
import { PlaySession, type PreviewApi } from "../src/play/session";
import type { SessionCommand } from "../src/play/commands";
import { NO_INPUT, Walker } from "../src/play/walker";

const view = (over: Record<string, unknown> = {}) => ({
  state_epoch: 1,
  state_revision: 1,
  participant_id: "p_author",
  active_scene_id: "s1",
  participants: { p_author: { presence_generation: "presence_1" } },
  objects: {},
  physics: { scene_id: "s1", revision: "r1", generation: null, authority_participant_id: null, object_ids: [] },
  ...over,
});

interface Call { route: string; body?: unknown }

function fakeApi(overrides: Partial<Record<keyof PreviewApi, (body?: any) => Promise<any>>> = {}) {
  const calls: Call[] = [];
  const answer = (route: keyof PreviewApi, fallback: (body?: any) => any) => (body?: any) => {
    calls.push({ route, body });
    return overrides[route] ? overrides[route]!(body) : Promise.resolve(fallback(body));
  };
  const api: PreviewApi = {
    start: answer("start", () => view()),
    stop: answer("stop", () => ({ ok: true })),
    state: answer("state", () => view()),
    command: answer("command", (c: SessionCommand) => ({
      ack: { operation_id: c.operation_id, result: { presence_generation: "presence_1" } },
      state: view({ state_revision: 2 }),
    })),
    presence: answer("presence", () => ({ ok: true })),
    tick: answer("tick", () => ({ changed: false })),
    physicsReady: answer("physicsReady", () => ({ changed: false, state: view() })),
    physicsUpdate: answer("physicsUpdate", () => ({ changed: true, state: view() })),
    automation: answer("automation", () => ({ logs: [] })),
  } as PreviewApi;
  return { api, calls };
}

function recorder() {
  const said: string[] = [];
  const ended: string[] = [];
  const views: unknown[] = [];
  return {
    said, ended, views,
    events: { view: (v: unknown) => views.push(v), say: (t: string) => said.push(t), ended: (t: string) => ended.push(t) },
  };
}

test("opening starts the preview at the draft's revision and makes the author ready", async () => {
  const { api, calls } = fakeApi();
  const r = recorder();
  const session = new PlaySession(api, r.events, 7, () => 1000, () => "t");
  assert.equal(await session.open(), true);
  assert.deepEqual(calls.map((c) => c.route), ["start", "command"]);
  assert.equal(calls[0].body, 7);
  assert.deepEqual(calls[1].body, { operation_id: "op_t", expected_epoch: 1, type: "participant.ready", payload: {} });
  assert.equal(r.views.length, 2);
});

test("a stale draft, a closed preview or any refused start ends the play with its text", async () => {
  for (const [failure, text] of [
    ["conflict: 下書きが更新されています。読み直してください。",
      "下書きが更新されたため試遊を終了しました。読み直してから開始してください。（下書きが更新されています。読み直してください。）"],
    ["preview_closed: 先にローカル試遊を開始してください。", "先にローカル試遊を開始してください。"],
    ["forbidden: 権限がありません", "権限がありません"],
  ]) {
    const { api } = fakeApi({ start: () => Promise.reject(failure) });
    const r = recorder();
    const session = new PlaySession(api, r.events, 1);
    assert.equal(await session.open(), false);
    assert.deepEqual(r.ended, [text]);
    assert.equal(session.isOver, true);
  }
  // During play: the next tick finds the host gone.
  const { api } = fakeApi({ tick: () => Promise.reject("preview_closed: 先にローカル試遊を開始してください。") });
  const r = recorder();
  let now = 0;
  const session = new PlaySession(api, r.events, 1, () => now);
  await session.open();
  now = 5000;
  await session.tick();
  assert.deepEqual(r.ended, ["先にローカル試遊を開始してください。"]);
  await assert.rejects(session.command("chat.send", { text: "x" }));
});

test("a refusal is said; a stale epoch reads the state again; a lost answer resends the same operation", async () => {
  let attempts = 0;
  const ids: string[] = [];
  const { api, calls } = fakeApi({
    command: (c: SessionCommand) => {
      ids.push(c.operation_id);
      attempts++;
      if (c.type === "participant.ready") return Promise.resolve({ ack: {}, state: view() });
      if (c.payload && (c.payload as any).text === ":MP-1") return Promise.reject("invalid_value: 数値が不正です");
      if (c.payload && (c.payload as any).text === "old") return Promise.reject("stale_epoch: 復元後の状態を読み直してください");
      if (attempts === 2) return Promise.reject("IPC is not available in this page");
      // The host names the queued job by its id alone.
      return Promise.resolve({ ack: { result: { dice_job: { id: "job1" } } }, state: view() });
    },
  });
  const r = recorder();
  let diceSeenWithView = 0;
  const session: PlaySession = new PlaySession(api, { ...r.events, view: () => (diceSeenWithView = session.pendingDice.size) }, 1, () => 5, () => "t" + attempts);
  await session.open();
  await session.command("dice.request", { text: "2d6" });
  assert.equal(diceSeenWithView, 1, "the view's panels already know the dice");
  assert.equal(ids[1], ids[2], "resent with the same id");
  assert.deepEqual([...session.pendingDice], [["job1", { id: "job1", command: "2d6" }]], "shown with what was asked");
  await assert.rejects(session.command("chat.send", { text: ":MP-1" }), (e: unknown) => e === "数値が不正です");
  await assert.rejects(session.command("chat.send", { text: "old" }));
  assert.deepEqual(r.said, ["数値が不正です", "復元後の状態を読み直してください"]);
  await new Promise((resolve) => setTimeout(resolve, 0));
  assert.equal(calls.at(-1)!.route, "state");
});

test("only a command or console run that went through tells the page its earlier refusal is over", async () => {
  let consoleRuns = 0;
  const { api } = fakeApi({
    command: (c: SessionCommand) =>
      (c.payload as any)?.text === "/foo"
        ? Promise.reject("unknown_command: 未対応のチャットコマンドです")
        : Promise.resolve({ ack: {}, state: view() }),
    automation: () =>
      ++consoleRuns === 1 ? Promise.reject("forbidden: 制作編集権限が必要です") : Promise.resolve({ ok: true, changes: [], logs: [] }),
  });
  const log: string[] = [];
  const session = new PlaySession(api, {
    view: () => {},
    say: (t, kind) => log.push(`${kind}:${t}`),
    ended: (t) => log.push(`ended:${t}`),
    succeeded: () => log.push("succeeded"),
  }, 1, () => 5, () => "t");
  await session.open();
  log.length = 0;
  await assert.rejects(session.command("chat.send", { text: "/foo" }));
  await session.command("chat.send", { text: "こんにちは" });
  await assert.rejects(session.runEvent({ type: "broken" }));
  await session.runEvent({ type: "custom.x" });
  assert.deepEqual(log, [
    "error:未対応のチャットコマンドです",
    "succeeded",
    "error:制作編集権限が必要です",
    "succeeded",
  ]);
});

test("presence carries the generation and goes out at its rate; ticks only while nothing else went out", async () => {
  const { api, calls } = fakeApi();
  let now = 0;
  const session = new PlaySession(api, recorder().events, 1, () => now);
  await session.open();
  const walker = new Walker();
  now = 50;
  await session.presence(walker.pose());
  const sample = calls.at(-1)!.body as Record<string, unknown>;
  assert.equal(sample.presence_generation, "presence_1");
  assert.equal(sample.state_epoch, 1);
  now = 100;
  await session.presence(walker.pose());
  assert.equal(calls.filter((c) => c.route === "presence").length, 1, "too soon");
  walker.step(0.1, { ...NO_INPUT, forward: true }, () => 0);
  now = 160;
  await session.presence(walker.pose());
  assert.equal(calls.filter((c) => c.route === "presence").length, 2);
  // The host's echo of a sent body is known as such; any other place is not.
  const sentBody = (calls.at(-1)!.body as { body: { position: number[] } }).body.position;
  assert.equal(session.sentBody([...sentBody]), true);
  assert.equal(session.sentBody([sentBody[0], sentBody[1], sentBody[2] + 2]), false);
  assert.equal(session.sentBody(null), false);
  now = 1000;
  await session.tick();
  assert.equal(calls.filter((c) => c.route === "tick").length, 0, "a sample went out within the second");
  now = 1200;
  await session.tick();
  assert.equal(calls.filter((c) => c.route === "tick").length, 1);
});

test("a presence sample never leaves while a command is on its way, and goes once it is answered", async () => {
  let answer: () => void = () => {};
  const { api, calls } = fakeApi({
    command: (c: SessionCommand) =>
      c.type === "object.grab_move"
        ? new Promise((resolve) => {
            answer = () => resolve({ ack: { operation_id: c.operation_id }, state: view({ state_revision: 3 }) });
          })
        : Promise.resolve({ ack: { operation_id: c.operation_id, result: { presence_generation: "presence_1" } }, state: view() }),
  });
  let now = 0;
  const session = new PlaySession(api, recorder().events, 1, () => now);
  await session.open();
  const walker = new Walker();
  const moved = session.command("object.grab_move", { object_id: "crate", position: [0, 1, 0] });
  for (const at of [200, 400, 2600]) {
    now = at;
    await session.presence(walker.pose());
  }
  assert.equal(calls.filter((c) => c.route === "presence").length, 0, "behind the move");
  answer();
  await moved;
  await session.presence(walker.pose());
  assert.deepEqual(calls.slice(-2).map((c) => c.route), ["command", "presence"]);
});

test("a command sent while a presence sample is on its way leaves once the sample is answered", async () => {
  let answer: () => void = () => {};
  const { api, calls } = fakeApi({
    presence: () => new Promise((resolve) => (answer = () => resolve({ ok: true }))),
  });
  let now = 0;
  const session = new PlaySession(api, recorder().events, 1, () => now);
  await session.open();
  now = 200;
  const sampled = session.presence(new Walker().pose());
  const moved = session.command("object.grab_move", { object_id: "crate", position: [0, 1, 0] });
  await Promise.resolve();
  assert.deepEqual(calls.slice(-1).map((c) => c.route), ["presence"], "the move waits");
  answer();
  await Promise.all([sampled, moved]);
  assert.deepEqual(calls.slice(-2).map((c) => c.route), ["presence", "command"]);
});

test("an answer to an earlier request never replaces a newer view", async () => {
  let release: (v: unknown) => void = () => {};
  const { api } = fakeApi({
    tick: () => new Promise((resolve) => (release = resolve)),
    command: () => Promise.resolve({ ack: {}, state: view({ state_revision: 9 }) }),
  });
  let now = 0;
  const session = new PlaySession(api, recorder().events, 1, () => now);
  await session.open();
  now = 5000;
  const ticking = session.tick();
  await session.command("chat.send", { text: "hi" });
  release({ changed: true, state: view({ state_revision: 3 }) });
  await ticking;
  assert.equal(session.view!.state_revision, 9);
});

test("a teleport of the author is answered once with its event id", async () => {
  const sent: SessionCommand[] = [];
  const teleporting = view({ participants: { p_author: { presence_generation: "presence_1", pending_teleport: { event_id: "teleport_1", position: [1, 0, 1] } } } });
  const { api } = fakeApi({
    command: (c: SessionCommand) => {
      sent.push(c);
      return Promise.resolve({ ack: {}, state: c.type === "participant.teleport_ready" ? view() : teleporting });
    },
  });
  const session = new PlaySession(api, recorder().events, 1, () => 0, () => "t");
  await session.open();
  await new Promise((resolve) => setTimeout(resolve, 0));
  assert.deepEqual(sent.map((c) => [c.type, c.payload]), [
    ["participant.ready", {}],
    ["participant.teleport_ready", { event_id: "teleport_1" }],
  ]);
});

test("a command is awaited while it is on its way, for a moment at most, and not once answered", async () => {
  let answer: () => void = () => {};
  const { api } = fakeApi({
    command: (c: SessionCommand) =>
      c.type === "interaction.use"
        ? new Promise((resolve) => {
            answer = () => resolve({ ack: { operation_id: c.operation_id }, state: view({ state_revision: 3 }) });
          })
        : Promise.resolve({ ack: { operation_id: c.operation_id, result: { presence_generation: "presence_1" } }, state: view() }),
  });
  let now = 1000;
  const session = new PlaySession(api, recorder().events, 1, () => now);
  await session.open();
  assert.equal(session.commandAwaited(), false, "nothing on its way");
  const used = session.command("interaction.use", { object_id: "crate" });
  const cases: [number, boolean][] = [
    [1000, true],
    [1099, true],
    [1100, false],
    [5000, false],
  ];
  for (const [at, awaited] of cases) {
    now = at;
    assert.equal(session.commandAwaited(), awaited, `at ${at}`);
  }
  now = 1050;
  answer();
  await used;
  assert.equal(session.commandAwaited(), false, "answered");
});
