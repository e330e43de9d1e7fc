import { test } from "node:test";
import assert from "node:assert/strict";
import { type BodyState, physicsViewOf, PhysicsReports } from "../src/play/physics-reports";

const view = (over: Record<string, unknown> = {}) =>
  physicsViewOf({
    physics: {
      scene_id: "s1",
      revision: "rev1",
      generation: "physics_g1",
      authority_participant_id: "p_author",
      object_ids: ["b", "a"],
      ...over,
    },
  });

const resting: BodyState = { position: [0, 1, 0], rotation: [0, 0, 0, 1], velocity: [0, 0, 0], angularVelocity: [0, 0, 0], sleeping: true };
const unit = () => [1, 1, 1] as [number, number, number];

test("the view's physics member is read defensively", () => {
  assert.equal(physicsViewOf({}), null);
  assert.equal(physicsViewOf({ physics: { revision: 3 } }), null);
  assert.deepEqual(physicsViewOf({ physics: { revision: "r", object_ids: ["x", 2], scene_id: 5 } }), {
    scene_id: null,
    revision: "r",
    generation: null,
    authority_participant_id: null,
    object_ids: ["x"],
  });
});

test("ready reports go out for a new scene, revision or epoch, and again before the host forgets them", () => {
  const reports = new PhysicsReports(() => "p_author");
  reports.observe(view({ object_ids: [] }), 1);
  assert.equal(reports.readyDue(0), null, "no bodies, nothing to announce");
  reports.observe(view(), 1);
  const first = reports.readyDue(0);
  assert.deepEqual(first, { ready: true, scene_id: "s1", state_epoch: 1, revision: "rev1" });
  reports.readySent(first!, 0);
  assert.equal(reports.readyDue(3999), null);
  assert.notEqual(reports.readyDue(4000), null);
  reports.observe(view({ revision: "rev2" }), 1);
  assert.equal(reports.readyDue(100)?.revision, "rev2");
  reports.readySent(reports.readyDue(100)!, 100);
  reports.observe(view({ revision: "rev2" }), 2);
  assert.equal(reports.readyDue(200)?.state_epoch, 2);
  reports.readyFailed();
  reports.observe(view({ revision: "rev2" }), 2);
  assert.notEqual(reports.readyDue(200), null, "a lost report is sent again");
});

test("updates only from the authority, in rising sequence under one generation, restarting with a new one", () => {
  const reports = new PhysicsReports(() => "p_author");
  const bodies = new Map([["a", resting], ["b", resting], ["z", resting]]);
  reports.observe(view({ authority_participant_id: "p_other" }), 1);
  assert.deepEqual(reports.updates(bodies, unit), []);
  reports.observe(view(), 1);
  const [u1] = reports.updates(bodies, unit);
  assert.deepEqual(Object.keys(u1.objects), ["a", "b"], "only the view's bodies");
  assert.deepEqual({ ...u1, objects: undefined }, {
    objects: undefined, sequence: 1, scene_id: "s1", state_epoch: 1, revision: "rev1", generation: "physics_g1",
  });
  reports.updateSent(u1, view());
  assert.deepEqual(reports.updates(bodies, unit), [], "nothing moved since");
  bodies.set("a", { ...resting, position: [0, 0.5, 0], sleeping: false });
  const [u2] = reports.updates(bodies, unit);
  assert.equal(u2.sequence, 2);
  assert.deepEqual(Object.keys(u2.objects), ["a"]);
  // Answered under a new generation: the host passed it over.
  reports.updateSent(u2, view({ generation: "physics_g2" }));
  reports.observe(view({ generation: "physics_g2" }), 1);
  const [u3] = reports.updates(bodies, unit);
  assert.equal(u3.sequence, 1);
  assert.equal(u3.generation, "physics_g2");
  assert.deepEqual(Object.keys(u3.objects), ["a"], "a new generation hears the bodies the host has not taken");
  reports.updateSent(u3, view({ generation: "physics_g2" }));
  assert.deepEqual(reports.updates(bodies, unit), []);
  // Another epoch or scene hears every body again.
  for (const [over, epoch] of [[{ generation: "physics_g2" }, 2], [{ generation: "physics_g2", scene_id: "s2" }, 2]] as const) {
    reports.observe(view(over), epoch);
    const [again] = reports.updates(bodies, unit);
    assert.deepEqual(Object.keys(again.objects), ["a", "b"], JSON.stringify([over, epoch]));
    reports.updateSent(again, null);
  }
});

test("values are kept plausible, scales are the object's own, and at most 256 bodies go in one update", () => {
  const ids = Array.from({ length: 600 }, (_, i) => `o${String(i).padStart(3, "0")}`);
  const reports = new PhysicsReports(() => "p_author");
  reports.observe(view({ object_ids: ids }), 7);
  const wild: BodyState = {
    position: [1e6, Infinity, -2],
    rotation: [0, 0, 0, 3],
    velocity: [500, -500, NaN],
    angularVelocity: [80, -80, 1],
    sleeping: false,
  };
  const updates = reports.updates(new Map(ids.map((id) => [id, wild])), () => [2, 2, 2]);
  assert.deepEqual(updates.map((u) => Object.keys(u.objects).length), [256, 256, 88]);
  assert.deepEqual(updates.map((u) => u.sequence), [1, 2, 3]);
  assert.deepEqual(updates[0].objects.o000, {
    transform: { position: [100000, 0, -2], rotation: [0, 0, 0, 1], scale: [2, 2, 2] },
    velocity: [100, -100, 0],
    angular_velocity: [50, -50, 1],
    sleeping: false,
  });
});

// While the page is not the authority for a moment (a new revision of the
// bodies), the session's view of a body it simulates is its own report
// coming back, a round trip late: a falling body put back there would fall
// through an area again. Only a pose the page never reported is the
// session moving the body.
test("a body's pose in a view is told apart as this page's own report or the session's move", () => {
  const reports = new PhysicsReports(() => "p_author");
  reports.observe(view(), 1);
  const at = (y: number): BodyState => ({ ...resting, position: [0.25, y, -1.5], sleeping: false });
  // The host's form of a reported pose: the numbers through its JSON, its own scale.
  const echoed = (y: number) => JSON.parse(JSON.stringify({ position: [0.25, y, -1.5], rotation: [0, 0, 0, 1], scale: [2, 2, 2] }));
  const falls = [6, 5.2, 3.9, 2.1, 0.35];
  // Answered under a generation gone by: the host passed them over, and its
  // pose is an earlier report's.
  for (const y of falls) {
    const [update] = reports.updates(new Map([["a", at(y)]]), unit);
    reports.updateSent(update, view({ generation: "physics_gone" }));
  }
  for (const y of falls) assert.equal(reports.reportedPose("a", echoed(y)), true, `reported at ${y}`);
  const cases: [string, string, unknown, boolean][] = [
    ["a pose never reported: the session moved the body", "a", echoed(7), false],
    ["the same pose turned", "a", { position: [0.25, 0.35, -1.5], rotation: [0, 1, 0, 0] }, false],
    ["another body's pose", "b", echoed(0.35), false],
    ["no transform", "a", undefined, false],
  ];
  for (const [name, id, transform, own] of cases) assert.equal(reports.reportedPose(id, transform), own, name);

  // Reported while not the authority counts as well: the host may have
  // taken it in a generation the page had not heard of yet.
  reports.observe(view({ generation: null }), 1);
  assert.equal(reports.reportedPose("a", echoed(0.35)), true);
  // Updates the host passed over (answered under another generation):
  // every pose reported since its last taken one is still this page's own,
  // however many.
  reports.observe(view({ generation: "physics_g2" }), 1);
  for (let i = 0; i < 40; i++) {
    const [update] = reports.updates(new Map([["a", at(10 + i)]]), unit);
    reports.updateSent(update, view({ generation: "physics_g3" }));
  }
  for (const y of [0.35, 10, 30, 49]) assert.equal(reports.reportedPose("a", echoed(y)), true, `passed over at ${y}`);
  // Once the host takes one, the poses before it are gone: it echoes none.
  for (let i = 0; i < 40; i++) {
    const [update] = reports.updates(new Map([["a", at(60 + i)]]), unit);
    reports.updateSent(update, view({ generation: "physics_g2" }));
  }
  assert.equal(reports.reportedPose("a", echoed(99)), true);
  assert.equal(reports.reportedPose("a", echoed(10)), false, "long gone");
  assert.equal(reports.reportedPose("a", echoed(98)), false, "taken before the last one taken");
  // Another epoch or scene simulates the bodies afresh.
  reports.observe(view({ generation: "physics_g2" }), 2);
  assert.equal(reports.reportedPose("a", echoed(49)), false);
});
