// The inspector's nine transform fields and the transform they stand for.
// Rotation is shown as XYZ Euler angles in degrees. A field shows its number
// rounded, so the text it shows is never what the edit sends in its place:
// a field the author left as shown keeps the stored number exactly (the
// quaternion too, unless an angle was edited), so moving an object never
// rounds its other numbers.

import { Euler, Quaternion } from "three";
import type { Quat, Transform, Vec3 } from "../scene/document";
import { TRANSFORM_REFUSAL_CODE, transformRefusal } from "../scene/transform-rules";
import type { Refusal } from "./refusal";

export interface TransformFields {
  position: [string, string, string];
  rotation: [string, string, string];
  scale: [string, string, string];
}

export const NOT_A_NUMBER_MESSAGE = "位置・回転・拡大率には数値を入力してください。";

// Beyond this magnitude a double has no digits after the fourth decimal
// place to round away (and scaling by 10000 may overflow), so the number
// shows as its shortest text, which reads back as the same number.
const ROUNDED_BELOW = 1e15;

export function formatNumber(value: number): string {
  if (!(Math.abs(value) < ROUNDED_BELOW)) return String(value).replace("e+", "e");
  const rounded = Math.round(value * 10000) / 10000;
  return String(Object.is(rounded, -0) ? 0 : rounded);
}

function triple(v: readonly number[]): [string, string, string] {
  return [formatNumber(v[0]), formatNumber(v[1]), formatNumber(v[2])];
}

// An angle in degrees brought into -180..180.
function wrapDegrees(angle: number): number {
  const wrapped = angle - 360 * Math.round(angle / 360);
  return Object.is(wrapped, -0) ? 0 : wrapped;
}

const magnitude = (v: Vec3) => Math.abs(v[0]) + Math.abs(v[1]) + Math.abs(v[2]);

// Every rotation has two sets of XYZ angles: (x, y, z) and (x + 180,
// 180 - y, z + 180). The decomposition always picks y within ±90, so a turn
// of 120 degrees about y alone would show as (180, 60, 180), and an author
// who then types 130 into y would get a turn of 50. The set with the smaller
// angles is shown instead, so a turn about one axis reads as that one angle.
export function eulerDegrees(rotation: Quat): Vec3 {
  const e = new Euler().setFromQuaternion(new Quaternion(...rotation).normalize(), "XYZ");
  const first: Vec3 = [(e.x * 180) / Math.PI, (e.y * 180) / Math.PI, (e.z * 180) / Math.PI];
  const other: Vec3 = [wrapDegrees(first[0] + 180), wrapDegrees(180 - first[1]), wrapDegrees(first[2] + 180)];
  return magnitude(other) < magnitude(first) - 1e-9 ? other : first;
}

export function fieldsOf(t: Transform): TransformFields {
  return { position: triple(t.position), rotation: triple(eulerDegrees(t.rotation)), scale: triple(t.scale) };
}

// The numbers the fields stand for: a field still showing `shown` keeps
// `stored`, an edited one gives the number typed; null when an edited field
// holds no finite number.
function numbersOf(edited: readonly string[], shown: readonly string[], stored: readonly number[]): Vec3 | null {
  const values = edited.map((f, i) => {
    const text = f.trim();
    if (text === shown[i]) return stored[i];
    return text === "" ? NaN : Number(text);
  });
  return values.every(Number.isFinite) ? [values[0], values[1], values[2]] : null;
}

// The transform the edited fields give, or null when an edited field is no
// number. `original` is the transform the fields were last set from.
export function transformFromFields(original: Transform, edited: TransformFields): Transform | null {
  const shown = fieldsOf(original);
  const position = numbersOf(edited.position, shown.position, original.position);
  const scale = numbersOf(edited.scale, shown.scale, original.scale);
  const angles = numbersOf(edited.rotation, shown.rotation, eulerDegrees(original.rotation));
  if (!position || !scale || !angles) return null;
  let rotation: Quat = [...original.rotation];
  if (edited.rotation.some((f, i) => f.trim() !== shown.rotation[i])) {
    const q = new Quaternion().setFromEuler(
      new Euler((angles[0] * Math.PI) / 180, (angles[1] * Math.PI) / 180, (angles[2] * Math.PI) / 180, "XYZ"),
    );
    rotation = [q.x, q.y, q.z, q.w];
  }
  return { position, rotation, scale };
}

// The move the edited fields ask for, or why it is refused: the page's own
// text (no code) when a field is no number, the draft's code and text when
// the draft would refuse the transform (a scale of 0, say), so nothing is
// sent that the draft refuses.
export function editedTransform(original: Transform, edited: TransformFields): { transform: Transform } | { refusal: Refusal } {
  const transform = transformFromFields(original, edited);
  if (!transform) return { refusal: { code: "", message: NOT_A_NUMBER_MESSAGE } };
  const message = transformRefusal(transform);
  return message === null ? { transform } : { refusal: { code: TRANSFORM_REFUSAL_CODE, message } };
}
