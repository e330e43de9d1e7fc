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

// Every look of a kind is drawn from the same few parts: the geometries of
// markers and arrows and the materials of each colour are made once for the
// page and shared by all objects (a thousand lights cost one geometry and
// one material), and the wireframe of a box or sphere area is a shared unit
// shape scaled to the object's size. Only a capsule, whose ends keep their
// roundness, has a geometry of its own, which `disposeLook` frees.
const sharedParts = new Map<string, THREE.BufferGeometry | THREE.Material>();
const OWNED = "editorLookOwned";

function shared<T extends THREE.BufferGeometry | THREE.Material>(key: string, make: () => T): T {
  let part = sharedParts.get(key);
  if (!part) {
    part = make();
    sharedParts.set(key, part);
  }
  return part as T;
}

function markerGeometry(icon: Extract<EditorLook, { form: "marker" }>["icon"]): THREE.BufferGeometry {
  return shared(`marker:${icon}`, () => {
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
  });
}

// Drawn in their own colours, untouched by the view's tone mapping, so that
// each kind reads the same in any light.
function lookMaterial(color: string, wireframe: boolean): THREE.Material {
  return shared(`material:${color}:${wireframe}`, () => new THREE.MeshBasicMaterial({ color, wireframe, toneMapped: false }));
}

// The shape as the trial play's areas read it: a sphere's radius is half
// the first size, a capsule stands along y.
function areaMesh(shape: AreaShape, [x, y, z]: Vec3, material: THREE.Material): THREE.Mesh {
  switch (shape) {
    case "sphere": {
      const mesh = new THREE.Mesh(shared("area:sphere", () => new THREE.SphereGeometry(0.5, 16, 12)), material);
      mesh.scale.setScalar(x);
      return mesh;
    }
    case "capsule": {
      const radius = x / 2;
      const mesh = new THREE.Mesh(new THREE.CapsuleGeometry(radius, Math.max(y - 2 * radius, 0.01), 6, 12), material);
      mesh.userData[OWNED] = true;
      return mesh;
    }
    default: {
      const mesh = new THREE.Mesh(shared("area:box", () => new THREE.BoxGeometry(1, 1, 1)), material);
      mesh.scale.set(x, y, z);
      return mesh;
    }
  }
}

export function buildEditorLook(look: EditorLook): THREE.Object3D {
  const group = new THREE.Group();
  switch (look.form) {
    case "marker":
      group.add(new THREE.Mesh(markerGeometry(look.icon), lookMaterial(look.color, false)));
      break;
    case "area":
      group.add(areaMesh(look.shape, look.size, lookMaterial(look.color, true)));
      break;
    case "arrow": {
      const material = lookMaterial(look.color, false);
      const shaft = new THREE.Mesh(
        shared("arrow:shaft", () => new THREE.CylinderGeometry(0.03, 0.03, ARROW_LENGTH, 8).rotateX(Math.PI / 2)),
        material,
      );
      shaft.position.set(0, 0.05, -ARROW_LENGTH / 2);
      const head = new THREE.Mesh(
        shared("arrow:head", () => new THREE.ConeGeometry(0.12, 0.3, 12).rotateX(-Math.PI / 2)),
        material,
      );
      head.position.set(0, 0.05, -ARROW_LENGTH);
      // A ring on the ground marks where the avatar stands.
      const ring = new THREE.Mesh(
        shared("arrow:ring", () => new THREE.TorusGeometry(0.35, 0.02, 6, 24).rotateX(Math.PI / 2)),
        material,
      );
      group.add(shaft, head, ring);
      break;
    }
  }
  return group;
}

// Frees what the look alone holds; the shared parts stay for the next one.
export function disposeLook(look: THREE.Object3D): void {
  look.traverse((o) => {
    const mesh = o as THREE.Mesh;
    if (mesh.isMesh && mesh.userData[OWNED]) mesh.geometry.dispose();
  });
}
