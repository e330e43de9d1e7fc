// Which lamps light which part of a frame. The view's frustum is cut into
// cells: CLUSTERS.across × CLUSTERS.up tiles of the image, each cut again
// into CLUSTERS.deep slices of depth (each slice a fixed factor deeper than
// the one before, so near cells are small and far ones large; evenly for
// an orthographic view). Each lamp (a point or spot light as a sphere of
// its reach, in the camera's space) is listed in every cell its sphere's
// box can meet, and a pixel is shaded only with the lamps of its own cell:
// what a pixel costs depends on the lamps that reach it, not on how many
// the world holds. No three.js here; the shader side is lamp-shading.ts,
// and it finds a pixel's cell by the same arithmetic (tileOf, sliceOf).

export const CLUSTERS = { across: 24, up: 16, deep: 32 } as const;
export const CELL_COUNT = CLUSTERS.across * CLUSTERS.up * CLUSTERS.deep;

// Lamps one cell lists at most, the nearest first: the bound of the
// shader's loop over a pixel's lamps.
export const LAMPS_A_CELL = 64;

// Lamps that light one pixel at most, the nearest of its cell's first.
export const LAMPS_A_PIXEL = 16;

// Lamps a frame shades with at most, the nearest first.
export const LAMPS_IN_VIEW = 1024;

export interface ClusterView {
  // The camera's projection matrix, 16 numbers in column order.
  projection: ArrayLike<number>;
  orthographic: boolean;
  // The camera's clip distances, as depths ahead of it.
  near: number;
  far: number;
}

// How a depth ahead of the camera falls into slices: slice
// floor(ln(depth / near) · scale), or floor((depth − near) · scale) for an
// orthographic view, a depth before `near` in the first slice; the slices
// span the nearest lamp's reach (or FIRST_SLICE_DEPTH past the view's near
// plane, when that is farther) to the farthest's (nothing past it is lit).
// Begun at the view's near plane, a camera 0.05 m near spent a third of its
// slices on the first metre, and one looking down from 60 m three quarters
// of them on depths holding no lamp: cells that deep listed every lamp of
// a street to each pixel.
export interface Slicing {
  near: number;
  scale: number;
  orthographic: boolean;
  // The view's near plane, where the first slice begins.
  front: number;
}

// The least depth the second slice begins at, past the view's near plane
// (metres): what lies nearer the camera is in the first slice.
export const FIRST_SLICE_DEPTH = 1;

export function sliceOf(depth: number, slicing: Slicing): number {
  const s = slicing.orthographic ? (depth - slicing.near) * slicing.scale : Math.log(depth / slicing.near) * slicing.scale;
  return Math.max(0, Math.floor(s));
}

// The tile column (or row) of a point of the image at `ndc` (−1 to 1)
// across `tiles`, kept within the image.
export function tileOf(ndc: number, tiles: number): number {
  return Math.min(tiles - 1, Math.max(0, Math.floor((ndc * 0.5 + 0.5) * tiles)));
}

// The index of a cell.
export function cellOf(column: number, row: number, slice: number): number {
  return (slice * CLUSTERS.up + row) * CLUSTERS.across + column;
}

// The tiles of a box's image: first and last column and row.
interface Tiles {
  x0: number;
  x1: number;
  y0: number;
  y1: number;
}

const WHOLE: Tiles = { x0: 0, x1: CLUSTERS.across - 1, y0: 0, y1: CLUSTERS.up - 1 };

// The tiles the box (x ± h, y ± h) between depths d0 and d1 ahead of the
// camera (both at or past its near plane) can show: the image rectangle
// of its corners (a ratio of linear terms is greatest and least at a
// corner of a box); null when it is all outside the image.
function tilesOf(x: number, y: number, h: number, d0: number, d1: number, p: ArrayLike<number>): Tiles | null {
  let minX = Infinity;
  let maxX = -Infinity;
  let minY = Infinity;
  let maxY = -Infinity;
  for (let k = 0; k < 8; k++) {
    const cx = k & 1 ? x + h : x - h;
    const cy = k & 2 ? y + h : y - h;
    const cz = k & 4 ? -d1 : -d0;
    const w = p[3] * cx + p[7] * cy + p[11] * cz + p[15];
    if (!(w > 0)) return WHOLE;
    const nx = (p[0] * cx + p[4] * cy + p[8] * cz + p[12]) / w;
    const ny = (p[1] * cx + p[5] * cy + p[9] * cz + p[13]) / w;
    if (nx < minX) minX = nx;
    if (nx > maxX) maxX = nx;
    if (ny < minY) minY = ny;
    if (ny > maxY) maxY = ny;
  }
  if (maxX < -1 || minX > 1 || maxY < -1 || minY > 1) return null;
  return { x0: tileOf(minX, CLUSTERS.across), x1: tileOf(maxX, CLUSTERS.across), y0: tileOf(minY, CLUSTERS.up), y1: tileOf(maxY, CLUSTERS.up) };
}

// The depth where slice `s` begins.
function sliceStart(s: number, slicing: Slicing): number {
  if (s <= 0) return slicing.front;
  return slicing.orthographic ? slicing.near + s / slicing.scale : slicing.near * Math.exp(s / slicing.scale);
}

// A lamp the view can show: its sphere in the camera's space, and its
// nearest and farthest depth ahead of the camera (the part before the near
// plane left out).
interface Seen {
  lamp: number;
  x: number;
  y: number;
  z: number;
  r: number;
  d0: number;
  d1: number;
}

function seenLamp(lamp: number, x: number, y: number, z: number, r: number, view: ClusterView): Seen | null {
  const d1 = -z + r;
  const d0 = Math.max(-z - r, view.near);
  if (d1 < view.near || d0 > view.far || !(r > 0)) return null;
  if (!tilesOf(x, y, r, d0, d1, view.projection)) return null;
  return { lamp, x, y, z, r, d0, d1 };
}

// The camera-space extent of each tile column (and row) at each slice, for
// the box of each cell: a perspective camera's or an orthographic one's
// (three.js's are one of the two); null for any other projection, whose
// lamps are then listed by their tiles alone.
interface CellBounds {
  columns: Float64Array; // two numbers a (slice, column): least and greatest x
  rows: Float64Array; // the same for (slice, row) and y
}

function cellBounds(p: ArrayLike<number>, slicing: Slicing): CellBounds | null {
  const perspective = p[3] === 0 && p[7] === 0 && p[11] === -1 && p[15] === 0;
  const orthographic = p[3] === 0 && p[7] === 0 && p[11] === 0 && p[15] === 1;
  if ((!perspective && !orthographic) || p[4] !== 0 || p[1] !== 0 || !(p[0] !== 0) || !(p[5] !== 0)) return null;
  // Where the image's ndc n lies across at depth d.
  const across = (n: number, d: number, scale: number, skew: number, shift: number) =>
    perspective ? (d * (n + skew)) / scale : (n - shift) / scale;
  const extent = (tiles: number, scale: number, skew: number, shift: number) => {
    const out = new Float64Array(CLUSTERS.deep * tiles * 2);
    for (let slice = 0; slice < CLUSTERS.deep; slice++) {
      const a = sliceStart(slice, slicing);
      const b = sliceStart(slice + 1, slicing);
      for (let t = 0; t < tiles; t++) {
        const n0 = -1 + (2 * t) / tiles;
        const n1 = -1 + (2 * (t + 1)) / tiles;
        const v = [across(n0, a, scale, skew, shift), across(n1, a, scale, skew, shift), across(n0, b, scale, skew, shift), across(n1, b, scale, skew, shift)];
        out[(slice * tiles + t) * 2] = Math.min(...v);
        out[(slice * tiles + t) * 2 + 1] = Math.max(...v);
      }
    }
    return out;
  };
  return { columns: extent(CLUSTERS.across, p[0], p[8], p[12]), rows: extent(CLUSTERS.up, p[5], p[9], p[13]) };
}

// How far a number lies outside [low, high].
function outside(v: number, low: number, high: number): number {
  return v < low ? low - v : v > high ? v - high : 0;
}

export class LampClusters {
  // Two numbers a cell: where its lamps start in `list`, and how many.
  readonly cells = new Float32Array(CELL_COUNT * 2);
  // The lamps of every cell, one after another, as indices into `kept`.
  list = new Float32Array(16 * 1024);
  // How many entries of `list` the last frame used.
  entries = 0;
  // The lamps the last frame shades with, nearest first, as indices of
  // the spheres it was given.
  kept: number[] = [];
  slicing: Slicing = { near: 1, scale: 0, orthographic: false, front: 1 };
  private readonly counts = new Uint16Array(CELL_COUNT);
  private readonly fill = new Uint32Array(CELL_COUNT);
  // Each kept lamp's cells, one lamp after another, and where each's begin.
  private met = new Uint32Array(16 * 1024);
  private readonly starts = new Uint32Array(LAMPS_IN_VIEW + 1);

  // Lists the lamps of `spheres` (four numbers each: the centre in the
  // camera's space and the reach; `count` of them) in the cells of `view`
  // they can light: each cell whose box the lamp's sphere meets. Lamps of
  // no reach, and those the view cannot show, are left out.
  assign(spheres: ArrayLike<number>, count: number, view: ClusterView): void {
    const seen: Seen[] = [];
    for (let i = 0; i < count; i++) {
      const at = seenLamp(i, spheres[i * 4], spheres[i * 4 + 1], spheres[i * 4 + 2], spheres[i * 4 + 3], view);
      if (at) seen.push(at);
    }
    seen.sort((a, b) => a.d0 - b.d0 || a.lamp - b.lamp);
    if (seen.length > LAMPS_IN_VIEW) seen.length = LAMPS_IN_VIEW;
    this.kept = seen.map((s) => s.lamp);
    this.cells.fill(0);
    this.entries = 0;
    if (seen.length === 0) return;

    let farthest = 0;
    for (const s of seen) farthest = Math.max(farthest, s.d1);
    // The nearest lamp's depth is seen[0]'s (sorted by it).
    this.slicing = slicingOf(view, seen[0].d0, Math.min(view.far, farthest));
    const bounds = cellBounds(view.projection, this.slicing);
    // Each lamp's cells: in each slice it meets, the tiles of the part of
    // its sphere within that slice's depths (a disc no wider than the
    // sphere's cut at the slice's face nearer its centre), then of those
    // the cells whose boxes the sphere meets.
    let used = 0;
    seen.forEach((s, k) => {
      this.starts[k] = used;
      const first = sliceOf(s.d0, this.slicing);
      const last = Math.min(CLUSTERS.deep - 1, sliceOf(s.d1, this.slicing));
      const centre = -s.z;
      const r2 = s.r * s.r;
      for (let slice = first; slice <= last; slice++) {
        const start = sliceStart(slice, this.slicing);
        const end = sliceStart(slice + 1, this.slicing);
        const a = Math.max(s.d0, start);
        const b = Math.min(s.d1, end);
        if (b < a) continue;
        const off = outside(centre, a, b);
        const tiles = tilesOf(s.x, s.y, Math.sqrt(Math.max(0, r2 - off * off)), a, b, view.projection);
        if (!tiles) continue;
        const dz = outside(centre, start, end);
        for (let row = tiles.y0; row <= tiles.y1; row++) {
          const dy = bounds ? outside(s.y, bounds.rows[(slice * CLUSTERS.up + row) * 2], bounds.rows[(slice * CLUSTERS.up + row) * 2 + 1]) : 0;
          if (dy * dy + dz * dz > r2) continue;
          for (let column = tiles.x0; column <= tiles.x1; column++) {
            const at = (slice * CLUSTERS.across + column) * 2;
            const dx = bounds ? outside(s.x, bounds.columns[at], bounds.columns[at + 1]) : 0;
            if (dx * dx + dy * dy + dz * dz > r2) continue;
            if (used === this.met.length) {
              const grown = new Uint32Array(this.met.length * 2);
              grown.set(this.met);
              this.met = grown;
            }
            this.met[used++] = cellOf(column, row, slice);
          }
        }
      }
    });
    this.starts[seen.length] = used;
    // Counted first, each cell's count held to LAMPS_A_CELL; then each
    // cell's part of the list laid out and filled in the same order, so
    // the nearest lamps are those a full cell keeps.
    const counts = this.counts;
    counts.fill(0);
    for (let e = 0; e < used; e++) {
      const cell = this.met[e];
      if (counts[cell] < LAMPS_A_CELL) counts[cell]++;
    }
    let total = 0;
    for (let cell = 0; cell < CELL_COUNT; cell++) {
      this.fill[cell] = total;
      this.cells[cell * 2] = total;
      this.cells[cell * 2 + 1] = counts[cell];
      total += counts[cell];
    }
    if (this.list.length < total) this.list = new Float32Array(Math.max(total, this.list.length * 2));
    for (let k = 0; k < seen.length; k++) {
      for (let e = this.starts[k]; e < this.starts[k + 1]; e++) {
        const cell = this.met[e];
        if (this.fill[cell] < this.cells[cell * 2] + this.cells[cell * 2 + 1]) this.list[this.fill[cell]++] = k;
      }
    }
    this.entries = total;
  }

  // The lamps listed in the cell (indices into `kept`).
  lampsOf(cell: number): number[] {
    const first = this.cells[cell * 2];
    return Array.from(this.list.subarray(first, first + this.cells[cell * 2 + 1]));
  }
}

// The slicing of the depths from `nearest` to `far` (the seen lamps'
// reach): the first slice ends where the nearest lamp's reach begins, or
// FIRST_SLICE_DEPTH past the near plane if that is farther, and the other
// slices share the rest.
function slicingOf(view: ClusterView, nearest: number, far: number): Slicing {
  const front = view.near;
  const second = Math.min(Math.max(nearest, front + FIRST_SLICE_DEPTH), far);
  const rest = CLUSTERS.deep - 1;
  if (view.orthographic) {
    const span = Math.max(far - second, 1e-6);
    const scale = rest / span;
    return { near: second - 1 / scale, scale, orthographic: true, front };
  }
  const ratio = Math.max(far / second, 1 + 1e-6);
  const scale = rest / Math.log(ratio);
  return { near: second / Math.exp(1 / scale), scale, orthographic: false, front };
}
