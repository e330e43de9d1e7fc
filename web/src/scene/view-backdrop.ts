// What the views the author works in (the editor's viewport and the trial
// play) draw around a world: a background far lighter than a new world's
// dark floor ("#27334a"), so the floor, its edges and what stands on it read
// at a glance instead of melting into the void, and in the editor a grid of
// light lines just above y = 0, which shows on the floor and beyond it. The
// capture page draws its own background and no grid.

import * as THREE from "three";

export const VIEW_BACKGROUND = "#5a6780";
export const GRID_CENTRE_LINES = "#8e9ab0";
export const GRID_LINES = "#5f6c85";
// Above the template floor's top (y = 0), so the lines never fight it.
const GRID_LIFT = 0.002;

export function addViewBackdrop(scene: THREE.Scene, options: { grid: boolean }): void {
  scene.background = new THREE.Color(VIEW_BACKGROUND);
  if (!options.grid) return;
  const grid = new THREE.GridHelper(40, 40, GRID_CENTRE_LINES, GRID_LINES);
  grid.position.y = GRID_LIFT;
  scene.add(grid);
}
