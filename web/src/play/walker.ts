// How the author's avatar moves in a trial play: keys and mouse turn into
// a heading, a pitch of the head and a velocity; the stance sets the eye
// height and the speed; gravity pulls the avatar down to the ground the
// page reports. The camera follows from behind and above. No page or
// three.js here: the play view feeds in the input and reads out the poses.

import type { Quat, Vec3 } from "../scene/document";
import type { AvatarPose, Pose, Stance } from "./pose";

export interface StanceShape {
  eyeHeight: number;
  speed: number;
}

export const STANCE_SHAPES: Record<Stance, StanceShape> = {
  standing: { eyeHeight: 1.6, speed: 3.0 },
  crouching: { eyeHeight: 1.0, speed: 1.5 },
  prone: { eyeHeight: 0.35, speed: 0.7 },
};

export const SPRINT_FACTOR = 1.8;
export const FLY_SPEED = 6;
export const GRAVITY = 9.81;
export const JUMP_SPEED = 4.2;
// The head looks at most this far up or down (radians).
export const MAX_PITCH = 1.4;
// Radians per pixel of mouse movement.
export const LOOK_SENSITIVITY = 0.0025;
export const CAMERA_DISTANCE = 3.2;
export const CAMERA_LIFT = 0.6;

export interface WalkInput {
  forward: boolean;
  back: boolean;
  left: boolean;
  right: boolean;
  up: boolean; // jump, or rise while flying
  down: boolean; // sink while flying
  sprint: boolean;
}

export const NO_INPUT: WalkInput = { forward: false, back: false, left: false, right: false, up: false, down: false, sprint: false };

// Which key does what (KeyboardEvent.code, so the layout does not matter).
export const KEY_BINDINGS: Record<string, keyof WalkInput> = {
  KeyW: "forward",
  ArrowUp: "forward",
  KeyS: "back",
  ArrowDown: "back",
  KeyA: "left",
  ArrowLeft: "left",
  KeyD: "right",
  ArrowRight: "right",
  Space: "up",
  KeyQ: "down",
  ShiftLeft: "sprint",
  ShiftRight: "sprint",
};

// The next stance when the author presses the crouch (C) or prone (Z) key:
// pressing the key of the stance one has stands up again.
export function nextStance(current: Stance, pressed: "crouching" | "prone"): Stance {
  return current === pressed ? "standing" : pressed;
}

export function yawRotation(yaw: number): Quat {
  return [0, Math.sin(yaw / 2), 0, Math.cos(yaw / 2)];
}

// Yaw about y, then pitch about the local x axis.
export function headRotation(yaw: number, pitch: number): Quat {
  const [sy, cy] = [Math.sin(yaw / 2), Math.cos(yaw / 2)];
  const [sp, cp] = [Math.sin(pitch / 2), Math.cos(pitch / 2)];
  return [cy * sp, sy * cp, -sy * sp, cy * cp];
}

export class Walker {
  position: Vec3;
  yaw: number;
  pitch = 0;
  stance: Stance = "standing";
  fly = false;
  velocity: Vec3 = [0, 0, 0];
  grounded = true;
  sprinting = false;

  constructor(position: Vec3 = [0, 0, 0], yaw = 0) {
    this.position = [...position];
    this.yaw = yaw;
  }

  look(dx: number, dy: number): void {
    this.yaw -= dx * LOOK_SENSITIVITY;
    this.pitch = Math.min(MAX_PITCH, Math.max(-MAX_PITCH, this.pitch - dy * LOOK_SENSITIVITY));
  }

  // The session moved the avatar (a teleport or a spawn).
  placeAt(position: Vec3, yaw?: number): void {
    this.position = [...position];
    this.velocity = [0, 0, 0];
    if (yaw !== undefined) this.yaw = yaw;
  }

  // Advances `dt` seconds; `groundAt` is the height of the ground below a
  // point, or null over nothing, where the avatar falls (the play brings
  // it back at the scene's fall limit, fall-limit.ts).
  // `blocked` says whether a wall stands between the body's position and
  // the next one; a blocked step keeps the avatar where it is across the
  // ground (it still falls or rises).
  step(
    dt: number,
    input: WalkInput,
    groundAt: (x: number, z: number, fromY: number) => number | null,
    blocked: (from: Vec3, to: Vec3) => boolean = () => false,
  ): void {
    const seconds = Math.min(Math.max(dt, 0), 0.1);
    const shape = STANCE_SHAPES[this.stance];
    this.sprinting = input.sprint && this.stance === "standing" && !this.fly;
    const speed = this.fly ? FLY_SPEED : shape.speed * (this.sprinting ? SPRINT_FACTOR : 1);
    const ahead = (input.forward ? 1 : 0) - (input.back ? 1 : 0);
    const side = (input.right ? 1 : 0) - (input.left ? 1 : 0);
    const length = Math.hypot(ahead, side) || 1;
    // Forward is -z at yaw 0, as three.js cameras look.
    const fx = -Math.sin(this.yaw), fz = -Math.cos(this.yaw);
    const rx = Math.cos(this.yaw), rz = -Math.sin(this.yaw);
    const vx = ((fx * ahead + rx * side) / length) * speed;
    const vz = ((fz * ahead + rz * side) / length) * speed;
    let vy = this.velocity[1];
    if (this.fly) vy = ((input.up ? 1 : 0) - (input.down ? 1 : 0)) * speed;
    else if (this.grounded && input.up && this.stance === "standing") vy = JUMP_SPEED;
    else vy -= GRAVITY * seconds;
    let x = this.position[0] + vx * seconds;
    let z = this.position[2] + vz * seconds;
    if ((x !== this.position[0] || z !== this.position[2]) && !this.fly && blocked(this.position, [x, this.position[1], z])) {
      [x, z] = [this.position[0], this.position[2]];
    }
    let y = this.position[1] + vy * seconds;
    const ground = groundAt(x, z, this.position[1] + 0.5);
    this.grounded = false;
    if (ground === null) {
      // Nothing below: the avatar keeps falling (or flying).
    } else if (!this.fly && y <= ground) {
      y = ground;
      vy = 0;
      this.grounded = true;
    } else if (this.fly && y < ground) {
      y = ground;
      vy = 0;
    }
    this.position = [x, y, z];
    this.velocity = [vx, vy, vz];
  }

  // The poses the host is sent: the body stands on the ground, the head at
  // the stance's eye height, the hands beside the body.
  pose(): AvatarPose {
    const [x, y, z] = this.position;
    const eye = STANCE_SHAPES[this.stance].eyeHeight;
    const body: Pose = { position: [x, y, z], rotation: yawRotation(this.yaw) };
    const hand = (sideways: number): Pose => ({
      position: [
        x + Math.cos(this.yaw) * sideways,
        y + eye * 0.55,
        z - Math.sin(this.yaw) * sideways,
      ],
      rotation: yawRotation(this.yaw),
    });
    return {
      body,
      head: { position: [x, y + eye, z], rotation: headRotation(this.yaw, this.pitch) },
      leftHand: hand(-0.25),
      rightHand: hand(0.25),
      stance: this.stance,
      fly: this.fly,
      sprinting: this.sprinting,
      grounded: this.grounded,
      verticalVelocity: this.velocity[1],
    };
  }

  // The follow camera: behind the head along the heading, a little above,
  // looking at the head.
  camera(): { position: Vec3; target: Vec3 } {
    const eye = STANCE_SHAPES[this.stance].eyeHeight;
    const [x, y, z] = this.position;
    const target: Vec3 = [x, y + eye, z];
    const back = CAMERA_DISTANCE * Math.cos(this.pitch);
    return {
      target,
      position: [
        x + Math.sin(this.yaw) * back,
        y + eye + CAMERA_LIFT - CAMERA_DISTANCE * Math.sin(this.pitch),
        z + Math.cos(this.yaw) * back,
      ],
    };
  }
}
