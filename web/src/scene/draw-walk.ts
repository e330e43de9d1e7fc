// The renderer walks every node of its scene for the view and again for
// each shadow map, each frame, though on a large world most nodes draw
// nothing themselves: an object whose shape is drawn together with others
// is a group holding a mesh no camera draws. On 9,900 such objects the
// two walks over 20,000 nodes cost more than drawing a third of the world.
// While the renderer draws, each parent below the top lists only the
// children whose subtrees draw something; everything else (picking, boxes,
// the matrix pass) sees the tree as it is. Which children those are is
// found once, and again after a child is added to or removed from any node
// of a subtree left out, or of a parent whose list was shortened.

import type { Object3D } from "three";

// Objects that draw nothing and hold nothing a renderer looks at: plain
// groups and nodes. A mesh, a light, a camera, a line, a sprite (anything
// of another type) draws or lights, and so does what holds it.
const PLAIN_TYPES: ReadonlySet<string> = new Set(["Group", "Object3D"]);

export class DrawWalk {
  // Each parent whose walk is shortened, with the children it shows the
  // renderer.
  private shortened: Array<{ parent: Object3D; drawn: Object3D[] }> = [];
  // The nodes whose children are watched, and the one listener on each.
  private watched: Object3D[] = [];
  private stale = true;
  private readonly onChange = (): void => {
    this.stale = true;
  };

  // `silent`: an object that draws nothing although its type would (a mesh
  // drawn together with others, on a layer no camera draws).
  constructor(
    private readonly top: Object3D,
    private readonly silent: (o: Object3D) => boolean,
  ) {}

  // Runs `draw` (the renderer's draw of a scene holding `top`) with the
  // silent subtrees left out of every parent's children.
  draw(draw: () => void): void {
    if (this.stale) this.find();
    const all = this.shortened.map(({ parent, drawn }) => {
      const children = parent.children;
      parent.children = drawn;
      return children;
    });
    try {
      draw();
    } finally {
      this.shortened.forEach(({ parent }, i) => (parent.children = all[i]));
    }
  }

  // Finds the children again at the next draw: what `silent` says changed
  // (meshes given to instanced ones after the scene was built).
  invalidate(): void {
    this.stale = true;
  }

  private find(): void {
    this.unwatch();
    this.stale = false;
    this.shortened = [];
    this.draws(this.top);
  }

  // Whether `o`'s subtree draws something, each drawing parent that holds
  // a silent subtree noted; every node of a silent subtree is watched, since
  // a child added there may draw, and so is each parent shortened.
  private draws(o: Object3D): boolean {
    if (this.silent(o)) {
      this.watch(o);
      return false;
    }
    const drawn = o.children.filter((c) => this.draws(c));
    const any = drawn.length > 0 || !PLAIN_TYPES.has(o.type);
    // A silent subtree is left out by the parent above it.
    if (any && drawn.length < o.children.length) this.shortened.push({ parent: o, drawn });
    if (!any || drawn.length < o.children.length) this.watch(o);
    return any;
  }

  private watch(o: Object3D): void {
    o.addEventListener("childadded", this.onChange);
    o.addEventListener("childremoved", this.onChange);
    this.watched.push(o);
  }

  private unwatch(): void {
    for (const o of this.watched) {
      o.removeEventListener("childadded", this.onChange);
      o.removeEventListener("childremoved", this.onChange);
    }
    this.watched = [];
  }

  dispose(): void {
    this.unwatch();
    this.shortened = [];
  }
}
