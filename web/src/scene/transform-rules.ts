// What the draft accepts as an object's transform, and the local transform
// a world placement takes under a parent, both worked out exactly as the
// native side does: the page refuses with the draft's own text before it
// sends an edit the draft would refuse, and a re-parent computed here gives
// the transform the native conversion would give.

import type { Quat, Transform, Vec3 } from "./document";

// A 4×4 matrix in column-major order: element k lies in column k div 4 and
// row k mod 4; elements 12 to 14 hold the translation.
export type Matrix = readonly number[];

export const TRANSFORM_TEXTS = {
  missing: (field: keyof Transform) => `transform.${field}が必要です`,
  invalid: (field: keyof Transform) => `不正なtransform.${field}`,
  notUnit: "rotationは正規化したクォータニオンにしてください",
  matrixNotFinite: "座標行列に有限数を指定してください",
  parentNotInvertible: "親の座標を変換できません",
  resultNotFinite: "座標の変換結果が不正です",
  scaleNotPositive: "拡縮には正の数を指定してください",
} as const;

// The code the draft gives with a refusal of its transform rules.
export const TRANSFORM_REFUSAL_CODE = "invalid_transform";

// How far the squared length of a stored rotation may drift from 1 before
// the draft refuses it as no rotation.
export const QUATERNION_TOLERANCE = 0.002;

// A parent whose determinant is smaller than this in magnitude cannot be
// inverted reliably; exactly this value still passes.
const MIN_PARENT_DETERMINANT = 1e-12;

// A quaternion shorter than this (squared) has no direction to keep.
const MIN_QUATERNION_LENGTH_SQUARED = 1e-24;

const FIELDS: ReadonlyArray<[keyof Transform, number, "finite" | "positive"]> = [
  ["position", 3, "finite"],
  ["rotation", 4, "finite"],
  ["scale", 3, "positive"],
];

// The draft's text for a transform it would refuse, or null when it takes it.
export function transformRefusal(transform: unknown): string | null {
  const record = transform !== null && typeof transform === "object" ? (transform as Record<string, unknown>) : {};
  for (const [field, count, rule] of FIELDS) {
    const list = record[field];
    if (!Array.isArray(list)) return TRANSFORM_TEXTS.missing(field);
    const ok =
      list.length === count &&
      list.every((v) => typeof v === "number" && Number.isFinite(v) && (rule === "finite" || v > 0));
    if (!ok) return TRANSFORM_TEXTS.invalid(field);
  }
  let sum = 0;
  for (const v of record.rotation as number[]) sum += v * v;
  // An overflowing sum is infinite and fails here as well.
  return Math.abs(sum - 1) <= QUATERNION_TOLERANCE ? null : TRANSFORM_TEXTS.notUnit;
}

// A transform, or the text the draft refuses it with.
export type TransformOrRefusal = { transform: Transform } | { refusal: string };

function normalizedQuaternion(q: Quat): Quat {
  const sq = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
  // An overflowing length would scale every component to zero, which is no
  // rotation; it takes the identity like a zero quaternion does.
  if (!(sq > MIN_QUATERNION_LENGTH_SQUARED) || !Number.isFinite(sq)) return [0, 0, 0, 1];
  const k = 1 / Math.sqrt(sq);
  return [q[0] * k, q[1] * k, q[2] * k, q[3] * k];
}

// The cofactor matrix (the classic column-major expansion) of `m`; divided
// by the determinant it is the inverse.
function cofactors(m: Matrix): number[] {
  return [
    m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] + m[13] * m[6] * m[11] - m[13] * m[7] * m[10],
    -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] - m[13] * m[2] * m[11] + m[13] * m[3] * m[10],
    m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] + m[13] * m[2] * m[7] - m[13] * m[3] * m[6],
    -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] - m[9] * m[2] * m[7] + m[9] * m[3] * m[6],
    -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] - m[12] * m[6] * m[11] + m[12] * m[7] * m[10],
    m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] + m[12] * m[2] * m[11] - m[12] * m[3] * m[10],
    -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] - m[12] * m[2] * m[7] + m[12] * m[3] * m[6],
    m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] + m[8] * m[2] * m[7] - m[8] * m[3] * m[6],
    m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] + m[12] * m[5] * m[11] - m[12] * m[7] * m[9],
    -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] - m[12] * m[1] * m[11] + m[12] * m[3] * m[9],
    m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] + m[12] * m[1] * m[7] - m[12] * m[3] * m[5],
    -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] - m[8] * m[1] * m[7] + m[8] * m[3] * m[5],
    -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] - m[12] * m[5] * m[10] + m[12] * m[6] * m[9],
    m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] + m[12] * m[1] * m[10] - m[12] * m[2] * m[9],
    -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] - m[12] * m[1] * m[6] + m[12] * m[2] * m[5],
    m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] + m[8] * m[1] * m[6] - m[8] * m[2] * m[5],
  ];
}

const length = (a: number, b: number, c: number) => Math.sqrt(a * a + b * b + c * c);

// +1 for a positive value and +0, -1 for a negative value and -0, NaN for NaN.
function determinantSign(d: number): number {
  if (Number.isNaN(d)) return d;
  return d < 0 || Object.is(d, -0) ? -1 : 1;
}

// The quaternion of the rotation whose columns are m0, m1, m2 (mij is
// component j of column i). The axes are not checked for being orthogonal
// or of one length: a sheared matrix still gives a quaternion, normalised
// afterwards. Each test is "<= 0", so an exact zero takes the first branch;
// NaN takes the second at the outer test and fails the finiteness check.
function quaternionOfColumns(m0: Vec3, m1: Vec3, m2: Vec3): Quat {
  const [m00, m01, m02] = m0;
  const [m10, m11, m12] = m1;
  const [m20, m21, m22] = m2;
  if (m22 <= 0) {
    const dif = m11 - m00;
    const omm = 1 - m22;
    if (dif <= 0) {
      const f = omm - dif;
      const k = 0.5 / Math.sqrt(f);
      return [f * k, (m01 + m10) * k, (m02 + m20) * k, (m12 - m21) * k];
    }
    const f = omm + dif;
    const k = 0.5 / Math.sqrt(f);
    return [(m01 + m10) * k, f * k, (m12 + m21) * k, (m20 - m02) * k];
  }
  const sum = m11 + m00;
  const opm = 1 + m22;
  if (sum <= 0) {
    const f = opm - sum;
    const k = 0.5 / Math.sqrt(f);
    return [(m02 + m20) * k, (m12 + m21) * k, f * k, (m01 - m10) * k];
  }
  const f = opm + sum;
  const k = 0.5 / Math.sqrt(f);
  return [(m12 - m21) * k, (m20 - m02) * k, (m01 - m10) * k, f * k];
}

// The local transform under `parent` (its world matrix; null for the scene
// root) that places an object at `world`. The position is kept exactly; a
// parent with uneven scale and a rotation shears what hangs below it, which
// no transform can undo, so the axes are kept as far as a rotation and a
// scale per axis allow. A placement that mirrors the object is refused.
export function localTransformFromWorld(parent: Matrix | null, world: Matrix): TransformOrRefusal {
  if (!world.every(Number.isFinite)) return { refusal: TRANSFORM_TEXTS.matrixNotFinite };
  let local: Matrix = world;
  if (parent !== null) {
    if (!parent.every(Number.isFinite)) return { refusal: TRANSFORM_TEXTS.matrixNotFinite };
    const cof = cofactors(parent);
    const det = parent[0] * cof[0] + parent[1] * cof[4] + parent[2] * cof[8] + parent[3] * cof[12];
    if (!(Math.abs(det) >= MIN_PARENT_DETERMINANT)) return { refusal: TRANSFORM_TEXTS.parentNotInvertible };
    const inverse = cof.map((v) => v / det);
    const product: number[] = new Array(16);
    for (let c = 0; c < 4; c++) {
      for (let r = 0; r < 4; r++) {
        let sum = 0;
        for (let k = 0; k < 4; k++) sum += inverse[k * 4 + r] * world[c * 4 + k];
        product[c * 4 + r] = sum;
      }
    }
    local = product;
  }
  const x: Vec3 = [local[0], local[1], local[2]];
  const y: Vec3 = [local[4], local[5], local[6]];
  const z: Vec3 = [local[8], local[9], local[10]];
  const position: Vec3 = [local[12], local[13], local[14]];
  const d = x[0] * (y[1] * z[2] - y[2] * z[1]) + x[1] * (y[2] * z[0] - y[0] * z[2]) + x[2] * (y[0] * z[1] - y[1] * z[0]);
  // The sign of the determinant rides on the x scale alone.
  const scale: Vec3 = [length(...x) * determinantSign(d), length(...y), length(...z)];
  const column = (v: Vec3, s: number): Vec3 => [v[0] / s, v[1] / s, v[2] / s];
  const q = quaternionOfColumns(column(x, scale[0]), column(y, scale[1]), column(z, scale[2]));
  if (![...scale, ...q, ...position].every(Number.isFinite)) return { refusal: TRANSFORM_TEXTS.resultNotFinite };
  if (scale.some((s) => s <= 0)) return { refusal: TRANSFORM_TEXTS.scaleNotPositive };
  return { transform: { position, rotation: normalizedQuaternion(q), scale } };
}
