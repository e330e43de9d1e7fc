import { test } from "node:test";
import assert from "node:assert/strict";
import { MAX_UPLOAD_BYTES, UNKNOWN_FILE_TYPE_MESSAGE, uploadIntentOf } from "../src/editor/upload-kinds";
import { withModelHint } from "../src/editor/asset-states";
import { TEXT } from "../src/editor/texts";

test("an upload declares its name, kind, type and size, or is refused before a byte is read", () => {
  const table: Array<[string, number, ReturnType<typeof uploadIntentOf>]> = [
    ["木.glb", 10, { intent: { name: "木", kind: "model", mime_type: "model/gltf-binary", size: 10 }, isModel: true }],
    ["空.PNG", 0, { intent: { name: "空", kind: "image", mime_type: "image/png", size: 0 }, isModel: false }],
    ["歩く.vrma", 5, { intent: { name: "歩く", kind: "avatar_motion", mime_type: "application/vrma", size: 5 }, isModel: false }],
    ["メモ.txt", 5, { refusal: UNKNOWN_FILE_TYPE_MESSAGE }],
    // A glTF's outside buffer: the refusal says which forms a model may take.
    ["木.bin", 5, { refusal: withModelHint(UNKNOWN_FILE_TYPE_MESSAGE) }],
    ["大.glb", MAX_UPLOAD_BYTES, { intent: { name: "大", kind: "model", mime_type: "model/gltf-binary", size: MAX_UPLOAD_BYTES }, isModel: true }],
    ["大.glb", MAX_UPLOAD_BYTES + 1, { refusal: TEXT.tooLarge }],
  ];
  for (const [name, size, expected] of table) assert.deepEqual(uploadIntentOf(name, size), expected, `${name} ${size}`);
  // The body keeps the order the upload intent has always been sent in.
  const declared = uploadIntentOf("木.gltf", 1);
  if (!("intent" in declared)) throw new Error("refused");
  assert.deepEqual(Object.keys(declared.intent), ["name", "kind", "mime_type", "size"]);
});
