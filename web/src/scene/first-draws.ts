// The first draw of a material builds its shader program, and a software
// renderer (llvmpipe, on a machine without a graphics card) compiles its
// machine code right there, in the draw: tens of milliseconds a material on
// an idle machine, several hundred on a busy one. A view that shows a world
// with many materials for the first time would draw all of them in one
// frame, one task of the page's thread long enough for WebKit to take the
// page for hung. So a frame draws what it drew before at once, and new
// materials only until the frame has spent its budget on them; the rest
// wait for the next frames, which the view asks for while any wait. A fast
// machine still draws everything in the first frame.

import type { Material, Object3D, WebGLRenderer } from "three";

// The time a frame may spend on draws of materials it never drew before,
// past which the others wait for the next frame. Long enough that a fast
// machine draws a whole world in its first frame, short enough that a
// frame stays far below the seconds after which a page counts as hung.
export const FIRST_DRAW_BUDGET_MS = 50;

// What decides a program besides its material: the same material drawn
// instanced, skinned, batched or with morph targets is another program.
export function drawKind(object: Object3D): number {
  const o = object as Object3D & {
    isInstancedMesh?: boolean;
    isSkinnedMesh?: boolean;
    isBatchedMesh?: boolean;
    morphTargetInfluences?: unknown;
    isPoints?: boolean;
    isLine?: boolean;
  };
  return (
    (o.isInstancedMesh ? 1 : 0) |
    (o.isSkinnedMesh ? 2 : 0) |
    (o.isBatchedMesh ? 4 : 0) |
    (o.morphTargetInfluences ? 8 : 0) |
    (o.isPoints ? 16 : 0) |
    (o.isLine ? 32 : 0)
  );
}

// The decision alone, for any key (a material), kind and version: whether a
// draw goes ahead in the frame begun at `frameStart`. A material whose
// version moved on is new again: three.js builds its programs afresh (a
// change of the renderer's shadow filter marks every material so), and
// those of a whole scene in one frame make one task as long as a first
// showing would on a busy machine.
export class FirstDrawGate<K extends object> {
  private readonly drawn = new WeakMap<K, { version: number; kinds: Set<number> }>();
  private frameStart = 0;
  private newInFrame = 0;
  private waiting = false;

  constructor(private readonly budgetMs = FIRST_DRAW_BUDGET_MS) {}

  beginFrame(now: number): void {
    this.frameStart = now;
    this.newInFrame = 0;
    this.waiting = false;
  }

  // Whether some draw of the frame was put off: the view draws again.
  get pending(): boolean {
    return this.waiting;
  }

  admit(key: K, kind: number, now: number, version = 0): boolean {
    let drawn = this.drawn.get(key);
    if (drawn && drawn.version !== version) drawn = undefined;
    if (drawn?.kinds.has(kind)) return true;
    // The first new draw of a frame always goes ahead, so every frame
    // makes progress whatever the machine.
    if (this.newInFrame > 0 && now - this.frameStart >= this.budgetMs) {
      this.waiting = true;
      return false;
    }
    this.newInFrame++;
    if (!drawn) this.drawn.set(key, (drawn = { version, kinds: new Set() }));
    drawn.kinds.add(kind);
    return true;
  }
}

type DirectDraw = WebGLRenderer["renderBufferDirect"];

// Puts `renderer`'s draws (the view's and its shadow maps') through a gate.
// Each frame of the view calls beginFrame first and, when `pending` after
// it, asks for another frame.
export function spreadFirstDraws(
  renderer: WebGLRenderer,
  budgetMs = FIRST_DRAW_BUDGET_MS,
  clock: () => number = () => performance.now(),
): FirstDrawGate<Material> {
  const gate = new FirstDrawGate<Material>(budgetMs);
  const draw: DirectDraw = renderer.renderBufferDirect.bind(renderer);
  renderer.renderBufferDirect = (camera, scene, geometry, material, object, group) => {
    if (!gate.admit(material, drawKind(object), clock(), material.version)) return;
    draw(camera, scene, geometry, material, object, group);
  };
  return gate;
}

// Whether a view's picture is whole, kept on its element as a property
// (not an attribute, so a frame changes nothing in the document): "queued"
// while a frame waits, "pending" while materials drawn for the first time
// wait for a frame of their own, "done" once a frame drew all it shows.
export type DrawingState = "queued" | "pending" | "done";

export function markDrawing(element: HTMLElement, state: DrawingState): void {
  (element as HTMLElement & { drawing?: DrawingState }).drawing = state;
}

export function drawingOf(element: HTMLElement): DrawingState | undefined {
  return (element as HTMLElement & { drawing?: DrawingState }).drawing;
}

