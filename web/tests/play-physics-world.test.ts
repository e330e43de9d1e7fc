import { test } from "node:test";
import assert from "node:assert/strict";
import { initPhysics, PhysicsWorld } from "../src/play/physics-world";

test("a dropped box falls onto a fixed box and comes to rest there", async () => {
  await initPhysics();
  const world = new PhysicsWorld();
  world.addFixed({ center: [0, 0.5, 0], halfExtents: [2, 0.5, 2] });
  // The node's origin is at the bottom of its 0.5 m box.
  world.addDynamic("crate", { origin: [0, 3, 0], rotation: [0, 0, 0, 1], colliderOffset: [0, 0.25, 0], halfExtents: [0.25, 0.25, 0.25] });
  for (let i = 0; i < 60 * 6; i++) world.step(1 / 60);
  const crate = world.states().get("crate")!;
  assert.ok(Math.abs(crate.position[1] - 1) < 0.02, `rests on the table: ${crate.position}`);
  assert.ok(Math.hypot(...crate.velocity) < 0.05);
  assert.ok(Math.abs(world.groundAt(0, 0, 5)! - 1.5) < 0.01, "the walker stands on the crate");
  // The ground plane holds up bodies, not the walker: beside the table it
  // has nothing under it and falls (the play brings it back, fall-limit.ts).
  assert.equal(world.groundAt(5, 5, 5), null, "nothing under the walker beside the table");
  // The table stops a walker at knee height; open ground does not.
  assert.equal(world.blockedBetween([0, 0, 2.4], [0, 0, 2.2]), true);
  assert.equal(world.blockedBetween([0, 0, 2.4], [0, 0, 2.6]), false);
  world.place("crate", [3, 4, 0], [0, 0, 0, 1]);
  assert.deepEqual(world.states().get("crate")!.position.map((c) => Math.round(c * 100) / 100), [3, 4, 0]);
  world.dispose();
});

test("an object's fixed box is added, moved and removed on its own, the rest of the world kept", async () => {
  await initPhysics();
  const world = new PhysicsWorld();
  // Queries see a change from the next step on, as in a frame.
  const settle = () => world.step(1 / 60);
  world.addFixed({ center: [0, 1, -10], halfExtents: [1, 1, 0.1] });
  settle();
  const toWall: [[number, number, number], [number, number, number]] = [[0, 0, -3.5], [0, 0, -3.7]];
  assert.equal(world.blockedBetween(...toWall), false);
  world.addFixed({ center: [0, 1, -4], halfExtents: [1, 1, 0.1] }, "wall");
  settle();
  assert.equal(world.blockedBetween(...toWall), true, "the shown wall blocks");
  // Moved: the box of the same id is replaced, not doubled.
  world.addFixed({ center: [5, 1, -4], halfExtents: [1, 1, 0.1] }, "wall");
  settle();
  assert.equal(world.fixedCount, 1);
  assert.equal(world.blockedBetween(...toWall), false);
  assert.equal(world.blockedBetween([5, 0, -3.5], [5, 0, -3.7]), true);
  world.removeFixed("wall");
  world.removeFixed("wall");
  settle();
  assert.equal(world.hasFixed("wall"), false);
  assert.equal(world.blockedBetween([5, 0, -3.5], [5, 0, -3.7]), false, "the hidden wall no longer blocks");
  assert.equal(world.blockedBetween([0, 0, -9.5], [0, 0, -9.7]), true, "the box without an id stays");
  // Steps with nothing to move or changed leave the queries as they were.
  for (let i = 0; i < 5; i++) settle();
  assert.equal(world.blockedBetween([0, 0, -9.5], [0, 0, -9.7]), true, "the box without an id stays after idle steps");
  assert.equal(world.groundAt(0, -10, 5), 2, "the walker still stands on the box after idle steps");
  world.dispose();
});

test("a fixed box that moves, comes or goes again wakes no body resting away from it", async () => {
  await initPhysics();
  const world = new PhysicsWorld();
  world.addFixed({ center: [0, -0.1, 0], halfExtents: [50, 0.1, 50] }, "floor");
  world.addFixed({ center: [40, 1, 40], halfExtents: [1, 1, 1] }, "door");
  world.addFixed({ center: [-40, 1, 40], halfExtents: [1, 1, 1] }, "post");
  world.addFixed({ center: [8, 0.5, 8], halfExtents: [0.5, 0.5, 0.5] }, "shelf");
  for (let i = 0; i < 12; i++) {
    world.addDynamic(`b${i}`, { origin: [(i % 4) * 2 - 4, 1, Math.floor(i / 4) * 2 - 4], rotation: [0, 0, 0, 1], colliderOffset: [0, 0.2, 0], halfExtents: [0.2, 0.2, 0.2] });
  }
  world.addDynamic("on-shelf", { origin: [8, 1.2, 8], rotation: [0, 0, 0, 1], colliderOffset: [0, 0.2, 0], halfExtents: [0.2, 0.2, 0.2] });
  const settle = () => {
    for (let i = 0; i < 60 * 6; i++) world.step(1 / 60);
  };
  const asleep = () => [...world.states().values()].filter((s) => s.sleeping).length;
  settle();
  assert.equal(asleep(), 13, "settled");
  // The boxes of the world's first build share one fixed body, and a box
  // that came, went or moved on it woke every body resting on the floor:
  // a gimmick that showed a banner set the whole settled world falling
  // again, some of it across a trigger area's edge.
  const changes: [string, () => void][] = [
    ["a box shown after the world settled", () => world.addFixed({ center: [-40, 3, -40], halfExtents: [1, 0.5, 0.1] }, "banner")],
    ["a box of the first build hidden", () => world.removeFixed("post")],
    ["the door's first move", () => world.addFixed({ center: [40.5, 1, 40], halfExtents: [1, 1, 1] }, "door")],
    ["the door slides on", () => world.addFixed({ center: [41, 1, 40], halfExtents: [1, 1, 1] }, "door")],
    ["the door goes", () => world.removeFixed("door")],
    ["the door comes back", () => world.addFixed({ center: [40, 1, 40], halfExtents: [1, 1, 1] }, "door")],
    ["the post shown again", () => world.addFixed({ center: [-40, 1, 40], halfExtents: [1, 1, 1] }, "post")],
  ];
  for (const [name, change] of changes) {
    change();
    world.step(1 / 60);
    assert.equal(asleep(), 13, name);
  }
  // The shelf taken from under a body: that body falls, the rest sleep on.
  world.removeFixed("shelf");
  world.step(1 / 60);
  assert.equal(world.states().get("on-shelf")!.sleeping, false, "the body on the shelf wakes");
  assert.equal(asleep(), 12, "the others sleep on");
  settle();
  assert.ok(Math.abs(world.states().get("on-shelf")!.position[1]) < 0.05, "it fell to the floor");
  // A body that a moving box reaches still hears of it.
  world.addFixed({ center: [-4, 2.5, -4], halfExtents: [0.3, 0.3, 0.3] }, "lid");
  world.addFixed({ center: [-4, 1.5, -4], halfExtents: [0.3, 0.3, 0.3] }, "lid");
  settle();
  assert.equal(asleep(), 13);
  world.addFixed({ center: [-4, 0.65, -4], halfExtents: [0.3, 0.3, 0.3] }, "lid");
  world.step(1 / 60);
  assert.equal(world.states().get("b0")!.sleeping, false, "the body under the lid wakes");
  assert.equal(world.states().get("b11")!.sleeping, true, "one away from it sleeps on");
  world.dispose();
});

test("a settled world hands out no body as moved until one is woken, placed or touched", async () => {
  await initPhysics();
  const world = new PhysicsWorld();
  world.addFixed({ center: [0, -0.1, 0], halfExtents: [50, 0.1, 50] }, "floor");
  for (let i = 0; i < 6; i++) {
    world.addDynamic(`b${i}`, { origin: [i * 2, 1, 0], rotation: [0, 0, 0, 1], colliderOffset: [0, 0.2, 0], halfExtents: [0.2, 0.2, 0.2] });
  }
  const ids = () => [...world.moved().keys()].sort();
  assert.deepEqual(ids(), ["b0", "b1", "b2", "b3", "b4", "b5"], "new bodies are handed out");
  // Falling: every frame hands out each body until it sleeps, and then
  // once more at rest.
  let last = new Map<string, { sleeping: boolean; position: number[] }>();
  for (let i = 0; i < 60 * 8; i++) {
    world.step(1 / 60);
    for (const [id, state] of world.moved()) last.set(id, state);
  }
  assert.deepEqual(ids(), [], "a settled world hands out nothing");
  assert.deepEqual([...last.values()].map((s) => s.sleeping), [true, true, true, true, true, true], "each was last handed out asleep");
  for (const [id, state] of last) assert.deepEqual(state.position, world.states().get(id)!.position, `${id} where it rests`);
  const cases: [string, () => void, string[]][] = [
    ["placed", () => world.place("b2", [4, 3, 0], [0, 0, 0, 1]), ["b2"]],
    ["touched", () => world.touch("b4"), ["b4"]],
    ["an unknown body touched", () => world.touch("nobody"), []],
  ];
  for (const [name, change, expected] of cases) {
    change();
    assert.deepEqual(ids(), expected, name);
    for (let i = 0; i < 60 * 8; i++) {
      world.step(1 / 60);
      world.moved();
    }
    assert.deepEqual(ids(), [], `${name}: settled again`);
  }
  world.dispose();
});

test("a settled world takes no step until a body is placed or made or a collider goes, and then falls as before", async () => {
  await initPhysics();
  const world = new PhysicsWorld();
  world.addFixed({ center: [0, -0.1, 0], halfExtents: [50, 0.1, 50] }, "floor");
  world.addFixed({ center: [6, 0.5, 0], halfExtents: [0.5, 0.5, 0.5] }, "plinth");
  for (let i = 0; i < 4; i++) {
    world.addDynamic(`b${i}`, { origin: [i * 2, 1, 0], rotation: [0, 0, 0, 1], colliderOffset: [0, 0.2, 0], halfExtents: [0.2, 0.2, 0.2] });
  }
  const run = (steps: number) => {
    const before = world.steps;
    for (let i = 0; i < steps; i++) world.step(1 / 60);
    return world.steps - before;
  };
  const height = (id: string) => world.states().get(id)!.position[1];
  run(60 * 8);
  assert.equal([...world.states().values()].every((s) => s.sleeping), true, "settled");
  assert.equal(run(120), 0, "a settled world takes no step");
  const cases: [string, () => void, () => void][] = [
    ["a body placed in the air", () => world.place("b1", [2, 3, 0], [0, 0, 0, 1]), () => assert.ok(Math.abs(height("b1") - 0.0) < 0.05, "it fell to the floor")],
    ["a body made", () => world.addDynamic("b4", { origin: [10, 2, 0], rotation: [0, 0, 0, 1], colliderOffset: [0, 0.2, 0], halfExtents: [0.2, 0.2, 0.2] }), () => assert.ok(Math.abs(height("b4")) < 0.05, "it fell to the floor")],
    ["the plinth under a body taken away", () => {
      world.place("b3", [6, 1.5, 0], [0, 0, 0, 1]);
      run(60 * 8);
      world.removeFixed("plinth");
    }, () => assert.ok(Math.abs(height("b3")) < 0.05, "it fell to the floor")],
  ];
  for (const [name, change, check] of cases) {
    change();
    assert.ok(run(60 * 8) > 0, `${name}: the world steps`);
    check();
    assert.equal(run(120), 0, `${name}: settled again, no step`);
  }
  world.dispose();
});

test("a body simulated no more blocks nothing, and simulated again falls from where it is given with the box given", async () => {
  await initPhysics();
  const world = new PhysicsWorld();
  const run = (steps: number) => {
    for (let i = 0; i < steps; i++) world.step(1 / 60);
  };
  const height = (id: string) => world.states().get(id)!.position[1];
  world.addFixed({ center: [0, -0.1, 0], halfExtents: [50, 0.1, 50] }, "floor");
  world.addDynamic("crate", { origin: [0, 0, 0], rotation: [0, 0, 0, 1], colliderOffset: [0, 0.3, 0], halfExtents: [0.3, 0.3, 0.3] });
  world.addDynamic("on-top", { origin: [0, 0.6, 0], rotation: [0, 0, 0, 1], colliderOffset: [0, 0.2, 0], halfExtents: [0.2, 0.2, 0.2] });
  run(60 * 8);
  assert.ok(Math.abs(height("on-top") - 0.6) < 0.05, `the small box rests on the crate: ${height("on-top")}`);
  assert.ok(Math.abs(world.groundAt(0, 0, 5)! - 1.0) < 0.05, "the walker stands on the small box");
  world.moved();
  // The author takes the crate: it is simulated no more, and the box that
  // stood on it falls to the floor.
  world.removeDynamic("crate");
  assert.equal(world.has("crate"), false);
  assert.equal(world.bodyCount, 1);
  assert.deepEqual([...world.states().keys()], ["on-top"]);
  run(60 * 8);
  assert.ok(Math.abs(height("on-top")) < 0.05, `the small box fell to the floor: ${height("on-top")}`);
  assert.ok(Math.abs(world.groundAt(0, 0, 5)! - 0.4) < 0.05, "the walker stands on the small box, not on the crate");
  assert.equal(world.moved().has("crate"), false, "the crate taken is not handed out");
  // Put down again elsewhere, its box grown meanwhile (the object scaled):
  // it falls from there, at rest at the height of its new box.
  const cases: [string, number][] = [["put down", 0.3], ["put down again, larger", 0.5]];
  for (const [name, half] of cases) {
    world.removeDynamic("crate");
    world.addDynamic("crate", { origin: [5, 2, 0], rotation: [0, 0, 0, 1], colliderOffset: [0, half, 0], halfExtents: [half, half, half], velocity: [0, 0, 0] });
    assert.equal(world.bodyCount, 2, name);
    assert.equal(world.moved().has("crate"), true, `${name}: handed out once made again`);
    run(60 * 8);
    assert.ok(Math.abs(height("crate")) < 0.05, `${name}: on the floor: ${height("crate")}`);
    assert.ok(Math.abs(world.groundAt(5, 0, 5)! - 2 * half) < 0.05, `${name}: the walker stands on its box of ${2 * half} m`);
  }
  world.dispose();
});
