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
// orthographic view; the slices span the view's near plane to the farthest
// lamp's reach (nothing past it is lit).
export interface Slicing {
  near: number;
  scale: number;
  orthographic: boolean;
}

export function sliceOf(depth: number, slicing: Slicing): number {
  const s = slicing.orthographic ? (depth - slicing.near) * slicing.scale : Math.log(depth / slicing.near) * slicing.scale;
  return Math.floor(s);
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

// Where a sphere falls in the view: its tiles (first and last column and
// row) and its nearest and farthest depth ahead of the camera.
interface Footprint {
  x0: number;
  x1: number;
  y0: number;
  y1: number;
  d0: number;
  d1: number;
}

const _corner = [0, 0, 0, 0];

// The footprint of the sphere at view-space (x, y, z) of radius r: the
// image rectangle of its box's corners (a ratio of linear terms is
// greatest and least at a corner of a box), the part before the near plane
// left out; null when no part of it is in the view.
function footprint(x: number, y: number, z: number, r: number, view: ClusterView): Footprint | null {
  const d1 = -z + r;
  const d0 = Math.max(-z - r, view.near);
  if (d1 < view.near || d0 > view.far || !(r > 0)) return null;
  const p = view.projection;
  let minX = Infinity;
  let maxX = -Infinity;
  let minY = Infinity;
  let maxY = -Infinity;
  for (let k = 0; k < 8; k++) {
    const cx = k & 1 ? x + r : x - r;
    const cy = k & 2 ? y + r : y - r;
    const cz = k & 4 ? -d1 : -d0;
    _corner[0] = p[0] * cx + p[4] * cy + p[8] * cz + p[12];
    _corner[1] = p[1] * cx + p[5] * cy + p[9] * cz + p[13];
    _corner[3] = p[3] * cx + p[7] * cy + p[11] * cz + p[15];
    const w = _corner[3];
    if (!(w > 0)) return { x0: 0, x1: CLUSTERS.across - 1, y0: 0, y1: CLUSTERS.up - 1, d0, d1 };
    const nx = _corner[0] / w;
    const ny = _corner[1] / w;
    if (nx < minX) minX = nx;
    if (nx > maxX) maxX = nx;
    if (ny < minY) minY = ny;
    if (ny > maxY) maxY = ny;
  }
  if (maxX < -1 || minX > 1 || maxY < -1 || minY > 1) return null;
  return {
    x0: tileOf(minX, CLUSTERS.across),
    x1: tileOf(maxX, CLUSTERS.across),
    y0: tileOf(minY, CLUSTERS.up),
    y1: tileOf(maxY, CLUSTERS.up),
    d0,
    d1,
  };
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
  slicing: Slicing = { near: 1, scale: 0, orthographic: false };
  private readonly counts = new Uint16Array(CELL_COUNT);
  private readonly fill = new Uint32Array(CELL_COUNT);

  // Lists the lamps of `spheres` (four numbers each: the centre in the
  // camera's space and the reach; `count` of them) in the cells of `view`
  // they can light. Lamps of no reach, and those the view cannot show,
  // are left out.
  assign(spheres: ArrayLike<number>, count: number, view: ClusterView): void {
    const seen: Array<{ lamp: number; at: Footprint }> = [];
    for (let i = 0; i < count; i++) {
      const at = footprint(spheres[i * 4], spheres[i * 4 + 1], spheres[i * 4 + 2], spheres[i * 4 + 3], view);
      if (at) seen.push({ lamp: i, at });
    }
    seen.sort((a, b) => a.at.d0 - b.at.d0 || a.lamp - b.lamp);
    if (seen.length > LAMPS_IN_VIEW) seen.length = LAMPS_IN_VIEW;
    this.kept = seen.map((s) => s.lamp);
    this.cells.fill(0);
    this.entries = 0;
    if (seen.length === 0) return;

    const far = Math.min(view.far, Math.max(...seen.map((s) => s.at.d1)));
    this.slicing = slicingOf(view, far);
    const slices = seen.map(({ at }) => [
      Math.max(0, sliceOf(at.d0, this.slicing)),
      Math.min(CLUSTERS.deep - 1, sliceOf(at.d1, this.slicing)),
    ]);
    // Counted first, each cell's count held to LAMPS_A_CELL; then each
    // cell's part of the list laid out and filled in the same order, so
    // the nearest lamps are those a full cell keeps.
    const counts = this.counts;
    counts.fill(0);
    const visit = (k: number, each: (cell: number) => void) => {
      const { at } = seen[k];
      const [s0, s1] = slices[k];
      for (let s = s0; s <= s1; s++)
        for (let row = at.y0; row <= at.y1; row++)
          for (let column = at.x0; column <= at.x1; column++) each(cellOf(column, row, s));
    };
    for (let k = 0; k < seen.length; k++) visit(k, (cell) => void (counts[cell] < LAMPS_A_CELL && counts[cell]++));
    let total = 0;
    for (let cell = 0; cell < CELL_COUNT; cell++) {
      this.fill[cell] = total;
      this.cells[cell * 2] = total;
      this.cells[cell * 2 + 1] = counts[cell];
      total += counts[cell];
    }
    if (this.list.length < total) this.list = new Float32Array(Math.max(total, this.list.length * 2));
    const ends = this.cells;
    for (let k = 0; k < seen.length; k++) {
      visit(k, (cell) => {
        if (this.fill[cell] < ends[cell * 2] + ends[cell * 2 + 1]) this.list[this.fill[cell]++] = k;
      });
    }
    this.entries = total;
  }

  // The lamps listed in the cell (indices into `kept`).
  lampsOf(cell: number): number[] {
    const first = this.cells[cell * 2];
    return Array.from(this.list.subarray(first, first + this.cells[cell * 2 + 1]));
  }
}

function slicingOf(view: ClusterView, far: number): Slicing {
  if (view.orthographic) {
    const span = Math.max(far - view.near, 1e-6);
    return { near: view.near, scale: CLUSTERS.deep / span, orthographic: true };
  }
  const ratio = Math.max(far / view.near, 1 + 1e-6);
  return { near: view.near, scale: CLUSTERS.deep / Math.log(ratio), orthographic: false };
}
