// Where a sun's shadow map lies. A fixed map 30 m wide around the line
// down to the world's origin shadowed only the middle of a large world: a
// top view of a 50 m maze showed a jagged patch at the origin and nothing
// elsewhere. The map instead covers what the view shows of the world's
// contents: the view's frustum from the nearest content on, `depth` deep,
// seen along the light, cut to the contents' bounds, and deep enough along
// the light for everything in those bounds to cast into it. Its middle
// moves in steps of one texel, so a moving view does not make the shadows'
// edges crawl. Three.js's maths only: no renderer here.

import * as THREE from "three";
import type { Box } from "./camera-fit";
import { isEmptyBox } from "./camera-fit";

export interface ShadowFit {
  // Where the light stands and looks at (along its direction).
  position: THREE.Vector3;
  target: THREE.Vector3;
  // The shadow camera's square half width and its depth range.
  half: number;
  near: number;
  far: number;
}

// Room kept before the nearest caster and behind the farthest (metres).
const MARGIN = 1;

const CORNERS: ReadonlyArray<[number, number]> = [[-1, -1], [1, -1], [1, 1], [-1, 1]];

function corners(box: Box): THREE.Vector3[] {
  const out: THREE.Vector3[] = [];
  for (let i = 0; i < 8; i++) {
    out.push(new THREE.Vector3(i & 1 ? box.max[0] : box.min[0], i & 2 ? box.max[1] : box.min[1], i & 4 ? box.max[2] : box.min[2]));
  }
  return out;
}

// The points of `camera`'s view between the depths `from` and `to` (along
// its look, in its own space) at the four edges of its frustum, in the
// world: for a perspective camera as for an orthographic one.
function viewSlice(camera: THREE.Camera, from: number, to: number): THREE.Vector3[] {
  const out: THREE.Vector3[] = [];
  for (const [x, y] of CORNERS) {
    const near = new THREE.Vector3(x, y, -1).applyMatrix4(camera.projectionMatrixInverse);
    const far = new THREE.Vector3(x, y, 1).applyMatrix4(camera.projectionMatrixInverse);
    for (const depth of [from, to]) {
      const t = far.z === near.z ? 0 : (-depth - near.z) / (far.z - near.z);
      out.push(near.clone().lerp(far, t).applyMatrix4(camera.matrixWorld));
    }
  }
  return out;
}

// The sun's map for `camera` (its matrices up to date), the light shining
// along `direction`, over contents within `bounds`, `mapSize` texels wide;
// null when the view shows none of the contents.
export function fitSunShadow(
  camera: THREE.Camera,
  direction: THREE.Vector3,
  bounds: Box,
  depth: number,
  mapSize: number,
): ShadowFit | null {
  if (isEmptyBox(bounds)) return null;
  const boxCorners = corners(bounds);
  // The contents' depths in the view, cut to its near and far planes.
  const toView = camera.matrixWorldInverse;
  let nearest = Infinity;
  let farthest = -Infinity;
  for (const c of boxCorners) {
    const d = -c.clone().applyMatrix4(toView).z;
    nearest = Math.min(nearest, d);
    farthest = Math.max(farthest, d);
  }
  const projected = camera as THREE.PerspectiveCamera | THREE.OrthographicCamera;
  const from = Math.max(nearest, projected.near);
  const to = Math.min(farthest, projected.far, from + depth);
  if (!(to > from)) return null;

  // The light's own axes, as its shadow camera will have them (looking
  // along `direction` with the world's up).
  const look = new THREE.Vector3().copy(direction).normalize();
  if (look.lengthSq() === 0) look.set(0, -1, 0);
  const basis = new THREE.Matrix4().lookAt(new THREE.Vector3(), look, new THREE.Vector3(0, 1, 0));
  const right = new THREE.Vector3().setFromMatrixColumn(basis, 0);
  const up = new THREE.Vector3().setFromMatrixColumn(basis, 1);
  const extent = (points: THREE.Vector3[]) => {
    const low = [Infinity, Infinity, Infinity];
    const high = [-Infinity, -Infinity, -Infinity];
    for (const p of points) {
      const at = [p.dot(right), p.dot(up), p.dot(look)];
      for (let a = 0; a < 3; a++) {
        low[a] = Math.min(low[a], at[a]);
        high[a] = Math.max(high[a], at[a]);
      }
    }
    return { low, high };
  };
  const seen = extent(viewSlice(camera, from, to));
  const held = extent(boxCorners);
  const low = [Math.max(seen.low[0], held.low[0]), Math.max(seen.low[1], held.low[1])];
  const high = [Math.min(seen.high[0], held.high[0]), Math.min(seen.high[1], held.high[1])];
  if (!(high[0] >= low[0] && high[1] >= low[1])) return null;

  const half = Math.max(high[0] - low[0], high[1] - low[1], 1) / 2 + MARGIN;
  const texel = (2 * half) / Math.max(1, mapSize);
  const snap = (v: number) => Math.round(v / texel) * texel;
  const middle = [snap((low[0] + high[0]) / 2), snap((low[1] + high[1]) / 2)];
  const start = held.low[2] - MARGIN;
  const position = new THREE.Vector3()
    .addScaledVector(right, middle[0])
    .addScaledVector(up, middle[1])
    .addScaledVector(look, start);
  return {
    position,
    target: position.clone().add(look),
    half,
    near: 0,
    far: held.high[2] - start + MARGIN,
  };
}
