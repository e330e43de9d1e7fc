// Editor-only looks: what the editor's view draws for an object that draws
// nothing of its own (a light, a start point, a trigger area…), so that the
// author can see it, click it and move it with the handles. The editor's
// viewport hands the scene runtime a rule that says which look an object
// gets; the trial play and the capture page give none, so they never draw
// one.

import * as THREE from "three";
import type { DocumentObject, Vec3 } from "./document";

export type AreaShape = "box" | "sphere" | "capsule";

export type EditorLook =
  // A small solid sign standing at the object's origin.
  | { form: "marker"; icon: "octahedron" | "box" | "sphere" | "tetrahedron"; color: string }
  // The wireframe of the space the object takes (a trigger's area, a volume).
  | { form: "area"; shape: AreaShape; size: Vec3; color: string }
  // An arrow along the object's facing (−z, the way a camera looks).
  | { form: "arrow"; color: string };

export type EditorLookRule = (object: DocumentObject) => EditorLook | null;

// Metres: markers are drawn at a size that is easy to click at a working
// distance, whatever the object's scale.
const MARKER_SIZE = 0.25;
const ARROW_LENGTH = 0.8;

function markerGeometry(icon: Extract<EditorLook, { form: "marker" }>["icon"]): THREE.BufferGeometry {
  switch (icon) {
    case "octahedron":
      return new THREE.OctahedronGeometry(MARKER_SIZE);
    case "sphere":
      return new THREE.SphereGeometry(MARKER_SIZE, 12, 8);
    case "tetrahedron":
      return new THREE.TetrahedronGeometry(MARKER_SIZE);
    default:
      return new THREE.BoxGeometry(MARKER_SIZE * 1.6, MARKER_SIZE * 1.6, MARKER_SIZE * 1.6);
  }
}

// The shape as the trial play's areas read it: a sphere's radius is half
// the first size, a capsule stands along y.
function areaGeometry(shape: AreaShape, [x, y, z]: Vec3): THREE.BufferGeometry {
  switch (shape) {
    case "sphere":
      return new THREE.SphereGeometry(x / 2, 16, 12);
    case "capsule": {
      const radius = x / 2;
      return new THREE.CapsuleGeometry(radius, Math.max(y - 2 * radius, 0.01), 6, 12);
    }
    default:
      return new THREE.BoxGeometry(x, y, z);
  }
}

// A group of meshes whose geometries and materials belong to it alone; the
// caller disposes them with `disposeLook`.
export function buildEditorLook(look: EditorLook): THREE.Object3D {
  const group = new THREE.Group();
  // Drawn in their own colours, untouched by the view's tone mapping, so
  // that each kind reads the same in any light.
  const solid = () => new THREE.MeshBasicMaterial({ color: look.color, toneMapped: false });
  switch (look.form) {
    case "marker":
      group.add(new THREE.Mesh(markerGeometry(look.icon), solid()));
      break;
    case "area": {
      const wire = new THREE.MeshBasicMaterial({ color: look.color, wireframe: true, toneMapped: false });
      group.add(new THREE.Mesh(areaGeometry(look.shape, look.size), wire));
      break;
    }
    case "arrow": {
      const material = solid();
      const shaft = new THREE.Mesh(new THREE.CylinderGeometry(0.03, 0.03, ARROW_LENGTH, 8).rotateX(Math.PI / 2), material);
      shaft.position.set(0, 0.05, -ARROW_LENGTH / 2);
      const head = new THREE.Mesh(new THREE.ConeGeometry(0.12, 0.3, 12).rotateX(-Math.PI / 2), material);
      head.position.set(0, 0.05, -ARROW_LENGTH);
      // A ring on the ground marks where the avatar stands.
      const ring = new THREE.Mesh(new THREE.TorusGeometry(0.35, 0.02, 6, 24).rotateX(Math.PI / 2), material);
      group.add(shaft, head, ring);
      break;
    }
  }
  return group;
}

export function disposeLook(look: THREE.Object3D): void {
  look.traverse((o) => {
    const mesh = o as THREE.Mesh;
    if (!mesh.isMesh) return;
    mesh.geometry.dispose();
    (mesh.material as THREE.Material).dispose();
  });
}
