// Which instances of a group a frame draws. A group's bounds are culled as
// a whole, but a group straddling the edge of the view drew all of its
// members, those behind the camera and those far out to the side too;
// on a large world seen from within, most groups straddle some edge. Each
// member is kept when its bounding sphere meets one of the volumes the
// frame draws into (the view's frustum; a shadow map's, for a group that
// casts shadows), and the group's instances are packed to those. No
// three.js here: volumes are planes and spheres, members spheres.

// A plane: normal (x, y, z) and constant, the inside where
// x*px + y*py + z*pz + constant >= 0 (as three.js's Frustum planes).
export type Plane = readonly [number, number, number, number];

// The planes of a frustum, or a sphere (a point light's reach). A view's
// frustum may leave out what is too small to see from `least.eye`: a
// sphere of radius r at distance d spans r * least.scale / d times the
// least size drawn (a perspective camera's view at the coarsest quality).
export type Volume =
  | { planes: readonly Plane[]; least?: { eye: readonly [number, number, number]; scale: number } }
  | { center: readonly [number, number, number]; radius: number };

// Spheres as (x, y, z, radius) in a flat array, one member after another;
// a negative radius is a member drawn nowhere (hidden).
export type Spheres = ArrayLike<number>;

// Whether the sphere (x, y, z; radius r) meets the volume.
// A frame tests every member of a large world against its volumes, so
// these loops index rather than iterate or destructure: nothing is made
// per member for the collector to sweep up between frames.
export function meets(volume: Volume, x: number, y: number, z: number, r: number): boolean {
  if ("planes" in volume) {
    const planes = volume.planes;
    for (let i = 0; i < planes.length; i++) {
      const p = planes[i];
      if (p[0] * x + p[1] * y + p[2] * z + p[3] < -r) return false;
    }
    const least = volume.least;
    if (!least) return true;
    // From the sphere's nearest point, so that a sphere around a group
    // passes whenever one of its members would.
    const e = least.eye;
    const dx = x - e[0];
    const dy = y - e[1];
    const dz = z - e[2];
    const near = Math.sqrt(dx * dx + dy * dy + dz * dz) - r;
    return r * least.scale >= near;
  }
  const c = volume.center;
  const dx = x - c[0];
  const dy = y - c[1];
  const dz = z - c[2];
  const reach = volume.radius + r;
  return dx * dx + dy * dy + dz * dz <= reach * reach;
}

// Whether the sphere meets one of `volumes`.
function meetsOne(volumes: readonly Volume[], x: number, y: number, z: number, r: number): boolean {
  for (let v = 0; v < volumes.length; v++) if (meets(volumes[v], x, y, z, r)) return true;
  return false;
}

// Whether the sphere lies wholly inside the volume.
function holds(volume: Volume, x: number, y: number, z: number, r: number): boolean {
  if ("planes" in volume) {
    // Members may be too small to see where the group is not.
    if (volume.least) return false;
    for (const [nx, ny, nz, c] of volume.planes) if (nx * x + ny * y + nz * z + c < r) return false;
    return true;
  }
  const [cx, cy, cz] = volume.center;
  const room = volume.radius - r;
  return room >= 0 && (x - cx) ** 2 + (y - cy) ** 2 + (z - cz) ** 2 <= room * room;
}

// The smallest sphere found around the members shown (not the least one
// possible: the box of their spheres' extents, and the farthest reach from
// its middle), or null when none is shown.
export function enclosing(spheres: Spheres): [number, number, number, number] | null {
  const low = [Infinity, Infinity, Infinity];
  const high = [-Infinity, -Infinity, -Infinity];
  for (let i = 0; i < spheres.length; i += 4) {
    const r = spheres[i + 3];
    if (r < 0) continue;
    for (let a = 0; a < 3; a++) {
      low[a] = Math.min(low[a], spheres[i + a] - r);
      high[a] = Math.max(high[a], spheres[i + a] + r);
    }
  }
  if (low[0] > high[0]) return null;
  const center = [0, 1, 2].map((a) => (low[a] + high[a]) / 2);
  let radius = 0;
  for (let i = 0; i < spheres.length; i += 4) {
    const r = spheres[i + 3];
    if (r < 0) continue;
    radius = Math.max(radius, Math.hypot(spheres[i] - center[0], spheres[i + 1] - center[1], spheres[i + 2] - center[2]) + r);
  }
  return [center[0], center[1], center[2], radius];
}

// The members (their indices, in order) whose spheres meet one of
// `volumes`; `whole`, a sphere around all of them, spares testing each
// when it lies wholly inside a volume or meets none.
export function drawnMembers(spheres: Spheres, volumes: readonly Volume[], whole: readonly number[] | null): number[] {
  const count = spheres.length >> 2;
  const shown = (i: number) => spheres[i * 4 + 3] >= 0;
  const all = () => Array.from({ length: count }, (_, i) => i).filter(shown);
  if (whole) {
    const [x, y, z, r] = whole;
    if (!volumes.some((v) => meets(v, x, y, z, r))) return [];
    if (volumes.some((v) => holds(v, x, y, z, r))) return all();
  }
  const out: number[] = [];
  for (let i = 0; i < count; i++) {
    const at = i * 4;
    const r = spheres[at + 3];
    if (r < 0) continue;
    if (meetsOne(volumes, spheres[at], spheres[at + 1], spheres[at + 2], r)) out.push(i);
  }
  return out;
}

// Where a view stands and how it scales what it sees: a sphere of radius r
// at distance d from `eye` spans r * scale / d of the view's height.
export interface Sight {
  eye: readonly [number, number, number];
  scale: number;
}

// The members `slots` (in order) parted into those a view shows spanning at
// least `least` of its height, measured from their centres, and those it
// shows smaller, which a coarser shape draws as well.
export function partBySpan(
  spheres: Spheres,
  slots: readonly number[],
  sight: Sight,
  least: number,
): { near: number[]; far: number[] } {
  const near: number[] = [];
  const far: number[] = [];
  const e = sight.eye;
  for (let s = 0; s < slots.length; s++) {
    const at = slots[s] * 4;
    const dx = spheres[at] - e[0];
    const dy = spheres[at + 1] - e[1];
    const dz = spheres[at + 2] - e[2];
    const span = spheres[at + 3] * sight.scale;
    // Compared squared: span / d >= least, with no square root a member.
    if (span * span >= least * least * (dx * dx + dy * dy + dz * dz)) near.push(slots[s]);
    else far.push(slots[s]);
  }
  return { near, far };
}
