// Shading with every lamp of a frame. three.js builds each material's
// shader for the number of lights of each kind and works out every one of
// them for every pixel, so 150 street lamps either made programs no GL
// could link or, held to a few slots, left all but four dark. The lamps
// (every point light, and the spot lights that cast no shadow) are instead
// handed to the shaders as data: the cells of the view's frustum in one
// texture, where each cell's part of the other begins and how many lamps
// it holds (lamp-clusters.ts), and in that other each cell's lamps one
// after another, each lamp's texels (lamp-data.ts) written out in full
// for every cell that lists it, so that a pixel reads a lamp it lies out
// of reach of in one look and one it is lit by in two (a look into a
// texture costs a software rasteriser more than the lighting itself
// does). A lit material's fragment shader,
// after three.js's own lights, finds its pixel's cell and shades it with
// that cell's lamps only, through the material's own lighting (RE_Direct),
// so a lamp lights every kind of surface as three.js's own light would.
// The shader is the same whatever the count of lamps: one program per
// material kind, whatever the world holds.
//
// The uniforms are one set for every material (a material keeps the
// uniforms it was built with), which each view's runtime points at its own
// frame's textures just before it draws (LampFrame.apply).

import * as THREE from "three";
import { CELL_COUNT, CLUSTERS, type ClusterView, LAMPS_A_CELL, LAMPS_A_PIXEL, LAMPS_IN_VIEW, LampClusters } from "./lamp-clusters";
import { FLOATS_A_LAMP, type Lamp, packLamps, TEXELS_A_LAMP, viewSpheres } from "./lamp-data";

// Texels a row of the cells' texture, and lamps a row of the lists'.
const CELLS_A_ROW = 256;
const ENTRIES_A_ROW = 1024;

function dataTexture(data: Float32Array, width: number, height: number, format: THREE.PixelFormat): THREE.DataTexture {
  const texture = new THREE.DataTexture(data, width, height, format, THREE.FloatType);
  texture.minFilter = texture.magFilter = THREE.NearestFilter;
  texture.generateMipmaps = false;
  texture.needsUpdate = true;
  return texture;
}

// Stands in until a view draws: no lamp.
const NOTHING = dataTexture(new Float32Array(4), 1, 1, THREE.RGBAFormat);

export const LAMP_UNIFORMS = {
  lampCells: { value: NOTHING as THREE.Texture },
  lampList: { value: NOTHING as THREE.Texture },
  lampProjection: { value: new THREE.Matrix4() },
  // The slicing's near depth and scale, 1 for an orthographic view, and 1
  // while the frame has a lamp at all (0: the loop is skipped).
  lampSlicing: { value: new THREE.Vector4(1, 0, 0, 0) },
};

const DECLARATIONS = `
uniform highp sampler2D lampCells;
uniform highp sampler2D lampList;
uniform mat4 lampProjection;
uniform vec4 lampSlicing;
`;

// After three.js's own direct lights: its multiple-scattering term is set
// only when it has a light of its own, so it is set here when it has none.
const LAMP_LOOP = `
#if defined( RE_Direct )
if ( lampSlicing.w > 0.5 ) {
	#if defined( STANDARD ) && !( NUM_SUN_LIGHTS > 0 || NUM_DIR_LIGHTS > 0 || NUM_POINT_LIGHTS > 0 || NUM_SPOT_LIGHTS > 0 )
	material.multiScatteringCompensation = 1.0 + material.specularColorBlended * ( 1.0 / ( material.dfg.x + material.dfg.y ) - 1.0 );
	#endif
	vec4 lampClip = lampProjection * vec4( geometryPosition, 1.0 );
	vec2 lampNdc = lampClip.xy / lampClip.w;
	float lampDepth = - geometryPosition.z;
	float lampSliceAt = lampSlicing.z > 0.5 ? ( lampDepth - lampSlicing.x ) * lampSlicing.y : log( max( lampDepth, 1e-6 ) / lampSlicing.x ) * lampSlicing.y;
	int lampSlice = max( int( floor( lampSliceAt ) ), 0 );
	if ( lampSlice < ${CLUSTERS.deep} ) {
		int lampColumn = clamp( int( floor( ( lampNdc.x * 0.5 + 0.5 ) * ${CLUSTERS.across}.0 ) ), 0, ${CLUSTERS.across - 1} );
		int lampRow = clamp( int( floor( ( lampNdc.y * 0.5 + 0.5 ) * ${CLUSTERS.up}.0 ) ), 0, ${CLUSTERS.up - 1} );
		int lampCell = ( lampSlice * ${CLUSTERS.up} + lampRow ) * ${CLUSTERS.across} + lampColumn;
		vec2 lampSpan = texelFetch( lampCells, ivec2( lampCell % ${CELLS_A_ROW}, lampCell / ${CELLS_A_ROW} ), 0 ).xy;
		int lampFirst = int( lampSpan.x );
		int lampCount = int( lampSpan.y );
		// First the cell's lamps that reach this pixel, then the lighting of
		// those alone: a software rasteriser works out both sides of a branch
		// for a group of pixels, so lighting within the first loop cost the
		// lighting of every lamp the cell lists. Both loops run as many times
		// as there are lamps, a bound the compiler cannot write out: the
		// program stays as small whatever a cell may list.
		int lampsNear[ ${LAMPS_A_PIXEL} ];
		int lampNearCount = 0;
		lampCount = min( lampCount, ${LAMPS_A_CELL} );
		for ( int lampIndex = 0; lampIndex < lampCount && lampNearCount < ${LAMPS_A_PIXEL}; lampIndex ++ ) {
			int lampEntry = lampFirst + lampIndex;
			vec4 lampPlace = texelFetch( lampList, ivec2( ( lampEntry % ${ENTRIES_A_ROW} ) * ${TEXELS_A_LAMP}, lampEntry / ${ENTRIES_A_ROW} ), 0 );
			if ( lampPlace.w <= 0.0 || distance( lampPlace.xyz, geometryPosition ) < lampPlace.w ) {
				lampsNear[ lampNearCount ] = lampEntry;
				lampNearCount ++;
			}
		}
		for ( int lampIndex = 0; lampIndex < lampNearCount; lampIndex ++ ) {
			int lampEntry = lampsNear[ lampIndex ];
			ivec2 lampAt = ivec2( ( lampEntry % ${ENTRIES_A_ROW} ) * ${TEXELS_A_LAMP}, lampEntry / ${ENTRIES_A_ROW} );
			vec4 lampPlace = texelFetch( lampList, lampAt, 0 );
			vec4 lampColour = texelFetch( lampList, lampAt + ivec2( 1, 0 ), 0 );
			vec3 lampVector = lampPlace.xyz - geometryPosition;
			float lampDistance = length( lampVector );
			directLight.direction = lampVector / max( lampDistance, 1e-6 );
			directLight.color = lampColour.rgb * getDistanceAttenuation( lampDistance, lampPlace.w, 2.0 );
			if ( lampColour.w > - 1.5 ) {
				vec4 lampCone = texelFetch( lampList, lampAt + ivec2( 2, 0 ), 0 );
				float lampCos = dot( directLight.direction, lampCone.xyz );
				directLight.color *= lampCone.w > lampColour.w ? smoothstep( lampColour.w, lampCone.w, lampCos ) : step( lampColour.w, lampCos );
			}
			directLight.visible = true;
			RE_Direct( directLight, geometryPosition, geometryNormal, geometryViewDir, geometryClearcoatNormal, material, reflectedLight );
		}
	}
}
#endif
`;

// Where the lamps' loop goes in three.js's lighting chunk, and where their
// uniforms are declared in a lit material's fragment shader.
const LOOP_AFTER = "IncidentLight directLight;";
const PARS = "#include <lights_pars_begin>";
const BEGIN = "#include <lights_fragment_begin>";

// The lighting chunk with the lamps' loop; unchanged when the chunk has
// no place for it (a three.js that lights otherwise).
export function chunkWithLamps(chunk: string): string {
  return chunk.includes(LOOP_AFTER) ? chunk.replace(LOOP_AFTER, () => LOOP_AFTER + LAMP_LOOP) : chunk;
}

// A lit material's fragment shader as three.js hands it to
// onBeforeCompile (its chunks still named), shading with the lamps too.
export function fragmentWithLamps(fragment: string): string {
  if (!fragment.includes(PARS) || !fragment.includes(BEGIN)) return fragment;
  return fragment
    .replace(PARS, () => PARS + DECLARATIONS)
    .replace(BEGIN, () => chunkWithLamps(THREE.ShaderChunk.lights_fragment_begin));
}

// The materials made to shade with the lamps (a clone copies no
// onBeforeCompile, so a mark in its userData would lie).
const litByLamps = new WeakSet<THREE.Material>();

type LitMaterial = THREE.Material & { isMeshStandardMaterial?: boolean; isMeshLambertMaterial?: boolean; isMeshPhongMaterial?: boolean; isMeshToonMaterial?: boolean };

// Whether the material is a kind three.js lights that the lamps light too.
export function takesLamps(material: THREE.Material): boolean {
  const m = material as LitMaterial;
  return m.isMeshStandardMaterial === true || m.isMeshLambertMaterial === true || m.isMeshPhongMaterial === true || m.isMeshToonMaterial === true;
}

// Makes `material` shade with the lamps (once; a material that builds its
// shader its own way is left as it is).
export function shadeWithLamps(material: THREE.Material): void {
  if (!takesLamps(material) || litByLamps.has(material)) return;
  if (material.onBeforeCompile !== THREE.Material.prototype.onBeforeCompile) return;
  litByLamps.add(material);
  material.onBeforeCompile = (shader) => {
    Object.assign(shader.uniforms, LAMP_UNIFORMS);
    shader.fragmentShader = fragmentWithLamps(shader.fragmentShader);
  };
  material.customProgramCacheKey = () => "lamps";
  material.needsUpdate = true;
}

// Every material of the meshes under `object` (a loaded model).
export function shadeTreeWithLamps(object: THREE.Object3D): void {
  object.traverse((o) => {
    const mesh = o as THREE.Mesh;
    if (!mesh.isMesh) return;
    for (const m of Array.isArray(mesh.material) ? mesh.material : [mesh.material]) shadeWithLamps(m);
  });
}

const _view = new THREE.Matrix4();

// One view's lamps for its frames: the textures the shaders read, filled
// before each frame from the lamps it shows.
export class LampFrame {
  private readonly clusters = new LampClusters();
  private spheres = new Float32Array(0);
  // The kept lamps laid out, lamp k at k · FLOATS_A_LAMP.
  private readonly lightData = new Float32Array(LAMPS_IN_VIEW * FLOATS_A_LAMP);
  private readonly cells = dataTexture(this.clusters.cells, CELLS_A_ROW, CELL_COUNT / CELLS_A_ROW, THREE.RGFormat);
  private listData = new Float32Array(ENTRIES_A_ROW * FLOATS_A_LAMP * 4);
  private list = dataTexture(this.listData, ENTRIES_A_ROW * TEXELS_A_LAMP, 4, THREE.RGBAFormat);
  private readonly projection = new THREE.Matrix4();
  private readonly slicing = new THREE.Vector4(1, 0, 0, 0);
  // What the last fill was made of: the camera's matrices and each lamp's
  // numbers (a frame that shows the same lamps from the same place keeps
  // its cells and textures as they are).
  private made = new Float64Array(0);
  private madeLength = -1;

  // The lamps the last frame shades with, nearest first, as indices of
  // the lamps it was given.
  get kept(): readonly number[] {
    return this.clusters.kept;
  }

  // The lamps `camera` (its matrices up to date) shows, and the cells each
  // lights. Answers how many lamps the frame shades with.
  update(camera: THREE.Camera, lamps: readonly Lamp[]): number {
    if (this.unchanged(camera, lamps)) return this.clusters.kept.length;
    _view.copy(camera.matrixWorldInverse);
    if (this.spheres.length < lamps.length * 4) this.spheres = new Float32Array(lamps.length * 8);
    viewSpheres(lamps, _view.elements, this.spheres);
    const projection = camera as THREE.PerspectiveCamera | THREE.OrthographicCamera;
    const view: ClusterView = {
      projection: camera.projectionMatrix.elements,
      orthographic: (projection as THREE.OrthographicCamera).isOrthographicCamera === true,
      near: projection.near ?? 0.1,
      far: projection.far ?? 2000,
    };
    this.clusters.assign(this.spheres, lamps.length, view);
    const kept = this.clusters.kept;
    packLamps(lamps, kept, _view.elements, this.lightData);
    this.cells.needsUpdate = true;
    const entries = this.clusters.entries;
    this.fitList(entries);
    const list = this.clusters.list;
    const from = this.lightData;
    const to = this.listData;
    for (let e = 0; e < entries; e++) {
      const at = list[e] * FLOATS_A_LAMP;
      const out = e * FLOATS_A_LAMP;
      for (let f = 0; f < FLOATS_A_LAMP; f++) to[out + f] = from[at + f];
    }
    // Only the list's rows in use are sent (the texture is whole rows,
    // doubling as the entries grow).
    const rowFloats = ENTRIES_A_ROW * FLOATS_A_LAMP;
    this.list.clearUpdateRanges();
    for (let start = 0; start < entries * FLOATS_A_LAMP; start += rowFloats) {
      this.list.addUpdateRange(start, Math.min(rowFloats, entries * FLOATS_A_LAMP - start));
    }
    if (entries > 0) this.list.needsUpdate = true;
    this.projection.copy(camera.projectionMatrix);
    const { near, scale, orthographic } = this.clusters.slicing;
    this.slicing.set(near, scale, orthographic ? 1 : 0, kept.length > 0 ? 1 : 0);
    return kept.length;
  }

  // Whether `camera` and `lamps` are what the last fill was made of; if
  // not, they are kept as what this one is made of.
  private unchanged(camera: THREE.Camera, lamps: readonly Lamp[]): boolean {
    const length = 32 + lamps.length * 14;
    let same = length === this.madeLength;
    if (this.made.length < length) {
      this.made = new Float64Array(length * 2);
      same = false;
    }
    const made = this.made;
    let at = 0;
    const keep = (v: number) => {
      if (made[at] !== v) {
        made[at] = v;
        same = false;
      }
      at++;
    };
    for (const v of camera.matrixWorldInverse.elements) keep(v);
    for (const v of camera.projectionMatrix.elements) keep(v);
    for (const lamp of lamps) {
      for (const v of lamp.position) keep(v);
      for (const v of lamp.color) keep(v);
      keep(lamp.intensity);
      keep(lamp.distance);
      keep(lamp.reach);
      const cone = lamp.cone;
      keep(cone ? cone.aim[0] : 9);
      keep(cone ? cone.aim[1] : 0);
      keep(cone ? cone.aim[2] : 0);
      keep(cone ? cone.edge : 0);
      keep(cone ? cone.soft : 0);
    }
    this.madeLength = length;
    return same;
  }

  // The list's texture holds `entries` lamps, in whole rows, doubling as
  // needed.
  private fitList(entries: number): void {
    let rows = this.listData.length / (ENTRIES_A_ROW * FLOATS_A_LAMP);
    if (entries <= rows * ENTRIES_A_ROW) return;
    while (rows * ENTRIES_A_ROW < entries) rows *= 2;
    this.list.dispose();
    this.listData = new Float32Array(rows * ENTRIES_A_ROW * FLOATS_A_LAMP);
    this.list = dataTexture(this.listData, ENTRIES_A_ROW * TEXELS_A_LAMP, rows, THREE.RGBAFormat);
  }

  // The shaders read this frame's lamps from now on.
  apply(): void {
    LAMP_UNIFORMS.lampCells.value = this.cells;
    LAMP_UNIFORMS.lampList.value = this.list;
    LAMP_UNIFORMS.lampProjection.value.copy(this.projection);
    LAMP_UNIFORMS.lampSlicing.value.copy(this.slicing);
  }

  dispose(): void {
    this.cells.dispose();
    this.list.dispose();
  }
}
