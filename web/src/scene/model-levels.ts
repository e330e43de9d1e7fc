// The placed models of a scene that have farther levels. Every level's copy
// hangs under the object's node from the start, each frame shows exactly
// one of them (the near model until told otherwise), and the choice is
// made from the near model's box, whatever level is shown, so a far model
// of another size cannot push the choice back and forth.

import * as THREE from "three";
import type { Box } from "./camera-fit";
import { chooseLevel, coveredFraction } from "./lod-choice";

// Marks the group holding an object's farther levels: what lies below it is
// not the object's own shape (boxes and material lists leave it out).
export const FARTHER_LEVELS = "fartherLevels";

export class LevelledModel {
  // The near model's copy and each level's, once loaded (a failed one stays
  // null and is never shown).
  near: THREE.Object3D | null = null;
  readonly levels: Array<THREE.Object3D | null>;
  // The near model's box in the node's own coordinates.
  private box: Box | null = null;
  // 0 the near model, i + 1 `levels[i]`.
  shown = 0;

  constructor(
    readonly node: THREE.Object3D,
    readonly farther: THREE.Object3D,
    private readonly thresholds: readonly number[],
  ) {
    this.levels = thresholds.map(() => null);
  }

  // The near model's copy, not yet under the node.
  setNear(copy: THREE.Object3D): void {
    this.near = copy;
    copy.updateMatrixWorld(true);
    const box = new THREE.Box3();
    const part = new THREE.Box3();
    copy.traverse((o) => {
      const mesh = o as THREE.Mesh;
      if (!mesh.isMesh) return;
      if (!mesh.geometry.boundingBox) mesh.geometry.computeBoundingBox();
      box.union(part.copy(mesh.geometry.boundingBox!).applyMatrix4(mesh.matrixWorld));
    });
    this.box = box.isEmpty() ? null : { min: box.min.toArray(), max: box.max.toArray() };
    this.apply();
  }

  setLevel(index: number, copy: THREE.Object3D): void {
    this.levels[index] = copy;
    copy.visible = false;
    this.farther.add(copy);
    this.apply();
  }

  // Chooses for `viewProjection` (the camera's projection × its inverse
  // world matrix); whether the level shown changed.
  choose(viewProjection: THREE.Matrix4, scratch: THREE.Matrix4): boolean {
    if (this.box === null) return false;
    this.node.updateWorldMatrix(true, false);
    scratch.multiplyMatrices(viewProjection, this.node.matrixWorld);
    let level = chooseLevel(this.thresholds, coveredFraction(this.box, scratch.elements));
    // A level that is not (yet) there leaves the nearer one shown.
    while (level > 0 && this.levels[level - 1] === null) level--;
    if (level === this.shown) return false;
    this.shown = level;
    this.apply();
    return true;
  }

  // The near model's copy and each level's that is there.
  get copies(): THREE.Object3D[] {
    return [this.near, ...this.levels].filter((c): c is THREE.Object3D => c !== null);
  }

  private apply(): void {
    if (this.near) this.near.visible = this.shown === 0;
    this.levels.forEach((copy, i) => {
      if (copy) copy.visible = this.shown === i + 1;
    });
  }
}

// Shows, for `camera`, each model's level; `changed` hears of each model
// whose level shown changed.
export function chooseModelLevels(
  models: Iterable<LevelledModel>,
  camera: THREE.Camera,
  changed?: (model: LevelledModel) => void,
): void {
  camera.updateMatrixWorld();
  const viewProjection = new THREE.Matrix4().multiplyMatrices(camera.projectionMatrix, camera.matrixWorldInverse);
  const scratch = new THREE.Matrix4();
  for (const model of models) if (model.choose(viewProjection, scratch)) changed?.(model);
}
