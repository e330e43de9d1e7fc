// What the views the author works in (the editor's viewport and the trial
// play) draw around a world: the scene's own environment where it gives a
// background, else a background far lighter than a new world's dark floor
// ("#27334a"), so the floor, its edges and what stands on it read at a
// glance instead of melting into the void, and in the editor a grid of
// light lines just above y = 0, which shows on the floor and beyond it. The
// grid is a working aid: a scene with a background of its own is shown as
// it is. The capture page draws the environment on its own background and
// no grid.

import * as THREE from "three";
import { drawEnvironment, environmentLook } from "./environment";
import type { SceneRuntime } from "./runtime";

export const VIEW_BACKGROUND = "#5a6780";
export const GRID_CENTRE_LINES = "#8e9ab0";
export const GRID_LINES = "#5f6c85";
// Above the template floor's top (y = 0), so the lines never fight it.
const GRID_LIFT = 0.002;

export class ViewBackdrop {
  private readonly grid: THREE.GridHelper | null = null;

  constructor(
    private readonly scene: THREE.Scene,
    options: { grid: boolean },
  ) {
    if (options.grid) {
      this.grid = new THREE.GridHelper(40, 40, GRID_CENTRE_LINES, GRID_LINES);
      this.grid.position.y = GRID_LIFT;
      scene.add(this.grid);
    }
    this.show(null);
  }

  // The environment of the runtime's scene (none: the working backdrop).
  show(runtime: Pick<SceneRuntime, "environment" | "panorama"> | null): void {
    const look = runtime?.environment ?? environmentLook(null);
    drawEnvironment(this.scene, look, runtime?.panorama ?? null, VIEW_BACKGROUND);
    if (this.grid) this.grid.visible = !look.ownBackdrop;
  }
}
