// Which meshes of a placed model's copy may be drawn together with the
// same mesh of the other copies (shape-batches.ts). Every copy of a model
// shares its parsed geometry and materials (model-loader.ts), so the
// geometry and the material are the keys: copies of one model and one
// level fall into the same groups, and a farther level's meshes into groups
// of their own, between which a copy moves as its level shown changes. A
// copy whose meshes change shape or look by themselves is drawn as it is:
// one with clips (a timeline or a gimmick may play them), a skinned or
// morphing mesh, a see-through material (drawn in order of distance), a
// mesh of several materials.

import type * as THREE from "three";

export interface ModelMember {
  mesh: THREE.Mesh;
  // The keys of the geometry and of the material.
  shape: string;
  surface: string;
}

function drawnAsIs(mesh: THREE.Mesh): boolean {
  const material = mesh.material;
  if (Array.isArray(material) || material.transparent) return true;
  if ((mesh as { isSkinnedMesh?: boolean }).isSkinnedMesh || (mesh as { isInstancedMesh?: boolean }).isInstancedMesh) return true;
  return Object.keys(mesh.geometry.morphAttributes).length > 0;
}

// The meshes of `copy` that may be drawn together, with their keys; none
// when the copy plays clips.
export function modelMembers(copy: THREE.Object3D): ModelMember[] {
  let clips = false;
  const members: ModelMember[] = [];
  copy.traverse((o) => {
    if (o.animations.length > 0) clips = true;
    const mesh = o as THREE.Mesh;
    if (!mesh.isMesh || drawnAsIs(mesh)) return;
    members.push({ mesh, shape: `model:${mesh.geometry.uuid}`, surface: `model:${(mesh.material as THREE.Material).uuid}` });
  });
  return clips ? [] : members;
}
