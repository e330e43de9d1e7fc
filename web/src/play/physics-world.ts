// The rigid-body simulation of the bodies the host lets this browser
// simulate, in Rapier (WebAssembly, initialised once on first use). The
// other shaped objects of the scene are fixed colliders, axis-aligned boxes
// of their drawn shapes, with the ground plane y = 0 under every body. The
// world advances one fixed step at a time (the play's clock decides how many
// a frame runs), so a body falls alike whatever the frame rate.

import RAPIER from "@dimforge/rapier3d-compat";
import type { Quat, Vec3 } from "../scene/document";
import type { BodyState } from "./physics-reports";

let ready: Promise<void> | null = null;

export function initPhysics(): Promise<void> {
  ready ??= RAPIER.init();
  return ready;
}

export interface BoxShape {
  center: Vec3;
  halfExtents: Vec3;
}

// A body's node origin and rotation in the world, and its box: where its
// centre sits in the node's own frame, and its half extents.
export interface DynamicBodySpec {
  origin: Vec3;
  rotation: Quat;
  colliderOffset: Vec3;
  halfExtents: Vec3;
  velocity?: Vec3;
  angularVelocity?: Vec3;
}

export class PhysicsWorld {
  private readonly world = new RAPIER.World({ x: 0, y: -9.81, z: 0 });
  private readonly bodies = new Map<string, RAPIER.RigidBody>();
  // The bodies `moved` handed out awake last time, and the ones made or
  // placed since: a body that fell asleep is handed out once more, at rest,
  // and then no more until something wakes it.
  private awake = new Set<string>();
  private readonly stirred = new Set<string>();
  // The fixed colliders that stand for objects, by object id, so that one
  // object shown, hidden or moved changes one collider.
  private readonly fixed = new Map<string, RAPIER.Collider>();
  // Every fixed collider hangs on this one body at the origin: each fixed
  // body of its own is visited by every step, and a town of ten thousand
  // boxes made each step cost some 3 ms against 0.03 ms for a few.
  private readonly still: RAPIER.RigidBody;
  // Whether fixed colliders came or went since the last step: a step puts
  // them where the walker's rays meet them.
  private stillChanged = true;
  private stepsTaken = 0;
  // Whether a body was made or placed since the last step: it is awake,
  // though the simulation counts it among the active ones only once it
  // steps.
  private woken = false;
  // The still world's body takes the boxes made before the first step
  // alone: a collider that comes, goes or moves on it wakes every body
  // resting on any of its colliders (a door that slides, or a banner a
  // gimmick shows, woke the whole settled world, and the host heard every
  // body again, and some of them settled again across a trigger area's
  // edge). A box made later, or one whose box changed since it was first
  // made, stands on a fixed body of its own; one taken off the still
  // world's body is switched off there, never removed.
  private readonly own = new Map<string, RAPIER.RigidBody>();
  private readonly made = new Set<string>();
  private sealed = false;
  // Bodies simulated no more (a crate the author holds), switched off and
  // kept for when they are simulated again: taking a body out of the world
  // costs what the world holds (milliseconds on a town of 9,000 boxes, at
  // every G of the author), switching it off does not.
  private readonly parked = new Map<string, RAPIER.RigidBody>();
  // The ground plane, which holds up the simulated bodies but not the
  // walking avatar: a walker off the world's own floors falls (and the play
  // brings it back at the scene's fall limit). A body of its own, so that
  // the walker's rays can pass it by.
  private readonly ground: RAPIER.RigidBody;
  constructor() {
    this.still = this.world.createRigidBody(RAPIER.RigidBodyDesc.fixed());
    this.ground = this.world.createRigidBody(RAPIER.RigidBodyDesc.fixed().setTranslation(0, -0.5, 0));
    this.world.createCollider(RAPIER.ColliderDesc.cuboid(10_000, 0.5, 10_000), this.ground);
  }

  // A fixed box; with an id it replaces the object's box, if it had one.
  addFixed(box: BoxShape, id?: string): void {
    let parent = this.still;
    if (id !== undefined) {
      this.removeFixed(id);
      if (this.sealed || this.made.has(id)) parent = this.ownBody(id);
      this.made.add(id);
    } else if (this.sealed) {
      parent = this.world.createRigidBody(RAPIER.RigidBodyDesc.fixed());
    }
    const collider = this.world.createCollider(
      RAPIER.ColliderDesc.cuboid(...positive(box.halfExtents)).setTranslation(box.center[0], box.center[1], box.center[2]),
      parent,
    );
    if (id !== undefined) this.fixed.set(id, collider);
    this.stillChanged = true;
  }

  // The bodies resting on the box wake (a floor that goes lets them fall);
  // no other does.
  removeFixed(id: string): void {
    const collider = this.fixed.get(id);
    if (!collider) return;
    this.world.contactPairsWith(collider, (other) => {
      const body = other.parent();
      if (body && body.isDynamic()) {
        body.wakeUp();
        this.woken = true;
      }
    });
    if (collider.parent()?.handle === this.still.handle) collider.setEnabled(false);
    else this.world.removeCollider(collider, false);
    this.fixed.delete(id);
    this.stillChanged = true;
  }

  private ownBody(id: string): RAPIER.RigidBody {
    let body = this.own.get(id);
    if (!body) {
      body = this.world.createRigidBody(RAPIER.RigidBodyDesc.fixed());
      this.own.set(id, body);
    }
    return body;
  }

  hasFixed(id: string): boolean {
    return this.fixed.has(id);
  }

  get fixedCount(): number {
    return this.fixed.size;
  }

  // The body moves with its node's origin, so its state is the node's
  // world pose.
  addDynamic(id: string, spec: DynamicBodySpec): void {
    this.removeDynamic(id);
    const [x, y, z] = spec.origin;
    const [qx, qy, qz, qw] = spec.rotation;
    const [vx, vy, vz] = spec.velocity ?? [0, 0, 0];
    const [wx, wy, wz] = spec.angularVelocity ?? [0, 0, 0];
    const [ox, oy, oz] = spec.colliderOffset;
    const [hx, hy, hz] = positive(spec.halfExtents);
    let body = this.parked.get(id);
    if (body) {
      // Its box as the object has it now, and the pose and motion given.
      this.parked.delete(id);
      const collider = body.collider(0);
      collider.setShape(new RAPIER.Cuboid(hx, hy, hz));
      collider.setTranslationWrtParent({ x: ox, y: oy, z: oz });
      body.setTranslation({ x, y, z }, false);
      body.setRotation({ x: qx, y: qy, z: qz, w: qw }, false);
      body.setLinvel({ x: vx, y: vy, z: vz }, false);
      body.setAngvel({ x: wx, y: wy, z: wz }, false);
      body.setEnabled(true);
      body.wakeUp();
    } else {
      const desc = RAPIER.RigidBodyDesc.dynamic()
        .setTranslation(x, y, z)
        .setRotation({ x: qx, y: qy, z: qz, w: qw })
        .setLinvel(vx, vy, vz)
        .setAngvel({ x: wx, y: wy, z: wz });
      body = this.world.createRigidBody(desc);
      this.world.createCollider(RAPIER.ColliderDesc.cuboid(hx, hy, hz).setTranslation(ox, oy, oz).setDensity(1), body);
    }
    body.userData = id;
    this.bodies.set(id, body);
    this.stirred.add(id);
    this.woken = true;
  }

  has(id: string): boolean {
    return this.bodies.has(id);
  }

  // The body is simulated no more (a crate the author grabbed); the bodies
  // resting on it wake, no other does.
  removeDynamic(id: string): void {
    const body = this.bodies.get(id);
    if (!body) return;
    for (let i = 0; i < body.numColliders(); i++) {
      this.world.contactPairsWith(body.collider(i), (other) => {
        const below = other.parent();
        if (below && below.isDynamic() && below.handle !== body.handle) {
          below.wakeUp();
          this.woken = true;
        }
      });
    }
    body.setEnabled(false);
    this.parked.set(id, body);
    this.bodies.delete(id);
    this.awake.delete(id);
    this.stirred.delete(id);
  }

  // Moves a body to where the session says it is (another browser's
  // report, or an automation's move).
  place(id: string, origin: Vec3, rotation: Quat): void {
    const body = this.bodies.get(id);
    if (!body) return;
    body.setTranslation({ x: origin[0], y: origin[1], z: origin[2] }, true);
    body.setRotation({ x: rotation[0], y: rotation[1], z: rotation[2], w: rotation[3] }, true);
    this.stirred.add(id);
    this.woken = true;
  }

  // The body is handed out by the next `moved` whether or not it moved (its
  // node's parent moved, so its pose in the parent's space changed).
  touch(id: string): void {
    if (this.bodies.has(id)) this.stirred.add(id);
  }

  // One step of `seconds` (the play's clock gives the same length each time).
  // With no body awake and no collider changed there is nothing to step: a
  // step visits every collider even when every body sleeps (5 ms a step on
  // a town of 9,000 boxes whose 500 bodies had settled, several steps a
  // frame), and a sleeping body moves only once something wakes it: a body
  // made or placed is awake, and a collider that comes, goes or moves is a
  // change.
  step(seconds: number): void {
    if (!this.stillChanged && !this.woken && !this.anyAwake()) return;
    if (this.world.timestep !== seconds) this.world.timestep = seconds;
    this.world.step();
    this.sealed = true;
    this.stillChanged = false;
    this.woken = false;
    this.stepsTaken++;
  }

  // The steps the simulation ran: those `step` left out because nothing
  // could move are not counted.
  get steps(): number {
    return this.stepsTaken;
  }

  private anyAwake(): boolean {
    let awake = false;
    this.world.forEachActiveRigidBody(() => {
      awake = true;
    });
    return awake;
  }

  // Each body's world state.
  states(): Map<string, BodyState> {
    const out = new Map<string, BodyState>();
    for (const [id, body] of this.bodies) out.set(id, stateOf(body));
    return out;
  }

  // The world states of the bodies that may have moved since the last call:
  // those awake, those that fell asleep since (once, at rest) and those made,
  // placed or touched since. A settled world hands out nothing, so that its
  // resting bodies cost a frame nothing.
  moved(): Map<string, BodyState> {
    const out = new Map<string, BodyState>();
    const awake = new Set<string>();
    this.world.forEachActiveRigidBody((body) => {
      const id = body.userData;
      if (typeof id !== "string" || this.bodies.get(id) !== body) return;
      awake.add(id);
      out.set(id, stateOf(body));
    });
    for (const id of [...this.awake, ...this.stirred]) {
      const body = this.bodies.get(id);
      if (body && !out.has(id)) out.set(id, stateOf(body));
    }
    this.awake = awake;
    this.stirred.clear();
    return out;
  }

  // The height of the first surface of the world's objects below (x, fromY,
  // z), for the walking avatar; null when there is none.
  groundAt(x: number, z: number, fromY: number): number | null {
    const ray = new RAPIER.Ray({ x, y: fromY, z }, { x: 0, y: -1, z: 0 });
    const hit = this.world.castRay(ray, 1000, true, undefined, undefined, undefined, this.ground);
    return hit ? fromY - hit.timeOfImpact : null;
  }

  // Whether a wall stands between two positions of the walking avatar's
  // feet: a ray at knee and at chest height, reaching `radius` beyond.
  blockedBetween(from: Vec3, to: Vec3, radius = 0.3): boolean {
    const dx = to[0] - from[0], dz = to[2] - from[2];
    const length = Math.hypot(dx, dz);
    if (length === 0) return false;
    for (const height of [0.45, 1.1]) {
      const ray = new RAPIER.Ray({ x: from[0], y: from[1] + height, z: from[2] }, { x: dx / length, y: 0, z: dz / length });
      if (this.world.castRay(ray, length + radius, true)) return true;
    }
    return false;
  }

  get bodyCount(): number {
    return this.bodies.size;
  }

  dispose(): void {
    this.world.free();
    this.bodies.clear();
    this.awake.clear();
    this.stirred.clear();
    this.fixed.clear();
    this.own.clear();
    this.made.clear();
    this.parked.clear();
  }
}

function stateOf(body: RAPIER.RigidBody): BodyState {
  const t = body.translation();
  const r = body.rotation();
  const v = body.linvel();
  const w = body.angvel();
  return {
    position: [t.x, t.y, t.z],
    rotation: [r.x, r.y, r.z, r.w],
    velocity: [v.x, v.y, v.z],
    angularVelocity: [w.x, w.y, w.z],
    sleeping: body.isSleeping(),
  };
}

// Rapier refuses a box without volume; a flat object still collides.
function positive(h: Vec3): [number, number, number] {
  return [Math.max(h[0], 0.01), Math.max(h[1], 0.01), Math.max(h[2], 0.01)];
}
