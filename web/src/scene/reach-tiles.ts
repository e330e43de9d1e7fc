// Which part of a large shape the frame's point lights reach. A floor of a
// town is one shape that every lamp's reach meets, so it was shaded with
// every point light slot over all of it, though each lamp lights a pool a
// few metres wide: the floor filled most of the editor's view and cost the
// most of its frame with the lamps. A large flat shape is built of tiles
// (TILE_SPAN), and before each frame its triangles are ordered so that
// those a point light reaches come first: the runtime draws those with the
// shape's material and the rest with its copy without point lights
// (point-reach.ts), two draws of one index.

import * as THREE from "three";
import { meets, type Volume } from "./instance-culling";

// A box or a plane wider or deeper than this (metres) is built of tiles at
// most this wide, and of at most MAX_TILES a side.
export const TILE_SPAN = 16;
export const MAX_TILES = 32;

// The tiles a side of `length` metres is built of (1: not tiled).
export function tilesAlong(length: number): number {
  return length > TILE_SPAN ? Math.min(MAX_TILES, Math.ceil(length / TILE_SPAN)) : 1;
}

const _centre = new THREE.Vector3();

export class ReachTiles {
  // Each triangle's sphere holding its corners (local), four numbers a
  // triangle.
  private readonly spheres: Float32Array;
  // The index as built, and whether each triangle was reached last time.
  private readonly built: ArrayLike<number>;
  private readonly reached: Uint8Array;
  private count = 0;
  readonly triangles: number;

  constructor(private readonly geometry: THREE.BufferGeometry) {
    if (!geometry.index) geometry.setIndex([...Array(geometry.getAttribute("position").count).keys()]);
    const index = geometry.index!;
    this.built = Array.from(index.array as ArrayLike<number>);
    this.triangles = Math.floor(index.count / 3);
    this.spheres = new Float32Array(this.triangles * 4);
    this.reached = new Uint8Array(this.triangles);
    const position = geometry.getAttribute("position");
    const corner = [new THREE.Vector3(), new THREE.Vector3(), new THREE.Vector3()];
    for (let t = 0; t < this.triangles; t++) {
      for (let k = 0; k < 3; k++) corner[k].fromBufferAttribute(position, this.built[t * 3 + k]);
      // Around the middle of its longest side: the least sphere of a tile's
      // right triangle, so a lamp over one tile reaches none beside it.
      const side = [0, 1, 2].reduce((best, k) =>
        corner[k].distanceTo(corner[(k + 1) % 3]) > corner[best].distanceTo(corner[(best + 1) % 3]) ? k : best);
      _centre.copy(corner[side]).add(corner[(side + 1) % 3]).multiplyScalar(0.5);
      const radius = Math.max(...corner.map((c) => c.distanceTo(_centre)));
      this.spheres.set([_centre.x, _centre.y, _centre.z, radius], t * 4);
    }
  }

  // Orders the index so that the triangles meeting one of `reaches` (where
  // the frame's point lights reach, in the world) come first, the shape
  // standing at `matrixWorld`; answers how many do. The index is written
  // again only when that set changed.
  split(matrixWorld: THREE.Matrix4, reaches: readonly Volume[]): number {
    const scale = matrixWorld.getMaxScaleOnAxis();
    let changed = false;
    let count = 0;
    for (let t = 0; t < this.triangles; t++) {
      const at = t * 4;
      _centre.set(this.spheres[at], this.spheres[at + 1], this.spheres[at + 2]).applyMatrix4(matrixWorld);
      const r = this.spheres[at + 3] * scale;
      const hit = reaches.some((v) => meets(v, _centre.x, _centre.y, _centre.z, r)) ? 1 : 0;
      if (hit !== this.reached[t]) {
        this.reached[t] = hit;
        changed = true;
      }
      count += hit;
    }
    if (changed) {
      const index = this.geometry.index!;
      const out = index.array as Uint16Array | Uint32Array;
      let first = 0;
      let rest = count * 3;
      for (let t = 0; t < this.triangles; t++) {
        const to = this.reached[t] ? (first += 3) - 3 : (rest += 3) - 3;
        for (let k = 0; k < 3; k++) out[to + k] = this.built[t * 3 + k];
      }
      index.needsUpdate = true;
    }
    this.count = count;
    return count;
  }

  // The two parts of the index as the last split left it: the reached
  // triangles drawn with material 0, the rest with material 1.
  group(): void {
    const reached = this.count * 3;
    this.geometry.clearGroups();
    this.geometry.addGroup(0, reached, 0);
    this.geometry.addGroup(reached, this.triangles * 3 - reached, 1);
  }
}
