// Which shapes a frame shades with its point lights. A shader works out
// every point light slot for every pixel it draws, lit by the lamp or not:
// on software GL the four slots of a town's street lamps made the editor's
// frame of the lit town up to three times the dark town's, though each
// lamp reaches only a few metres around it. A point light lights nothing
// past its range (its falloff there is exactly zero), so a shape whose
// bounds meet no point light's reach is drawn alike without them: it is
// drawn with a copy of its material whose shader leaves the point lights
// out. Each material has at most one such copy, made on first use and
// built once per page like any other program; the copy follows its
// material (copied again after the material changed, a texture loaded).
// Only the materials the runtime makes from the document take part (a
// model's own keep every light).

import * as THREE from "three";

// The point lights' part of the fragment shader's direct lighting (three.js's
// lights_fragment_begin chunk), which the copies leave out.
const POINT_LIGHTS_PART = "#if ( NUM_POINT_LIGHTS > 0 ) && defined( RE_Direct )";
const WITHOUT_POINT_LIGHTS = "#if 0 // point lights left out: none reaches this shape";

// The lighting chunk without its point lights; unchanged when the chunk
// has no such part (a three.js that shades point lights elsewhere).
export function withoutPointLights(chunk: string): string {
  return chunk.replace(POINT_LIGHTS_PART, WITHOUT_POINT_LIGHTS);
}

// A fragment shader as three.js hands it to onBeforeCompile (its chunks
// still included by name), with the lighting chunk spelled out without
// point lights.
export function fragmentWithoutPointLights(fragment: string): string {
  return fragment.replace("#include <lights_fragment_begin>", () => withoutPointLights(THREE.ShaderChunk.lights_fragment_begin));
}

interface Copy {
  material: THREE.Material;
  version: number;
}

export class PointReach {
  private readonly copies = new Map<THREE.Material, Copy>();

  // Whether `material` can be drawn without point lights.
  static takesPart(material: THREE.Material): boolean {
    return (material as THREE.MeshStandardMaterial).isMeshStandardMaterial === true;
  }

  // What a shape of `material` is drawn with: the material itself when a
  // point light reaches the shape (`reached`), else its copy without them.
  material(material: THREE.Material, reached: boolean): THREE.Material {
    if (reached || !PointReach.takesPart(material)) return material;
    let copy = this.copies.get(material);
    if (!copy) {
      copy = { material: unlitCopy(material), version: material.version };
      this.copies.set(material, copy);
    } else if (copy.version !== material.version) {
      copy.material.copy(material);
      copy.material.needsUpdate = true;
      copy.version = material.version;
    }
    return copy.material;
  }

  dispose(): void {
    for (const copy of this.copies.values()) copy.material.dispose();
    this.copies.clear();
  }
}

function unlitCopy(material: THREE.Material): THREE.Material {
  const copy = material.clone();
  copy.onBeforeCompile = (shader) => {
    shader.fragmentShader = fragmentWithoutPointLights(shader.fragmentShader);
  };
  copy.customProgramCacheKey = () => "without point lights";
  return copy;
}
