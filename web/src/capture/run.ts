// The capture page's one job: fetch the request, check it, render one
// clean frame of the requested scene with the shared runtime, encode it as
// PNG and hand it back with its metadata, or hand back the failure. A
// 60-second timer races the rendering; whatever happens, the renderer and
// its drawing context are released.

import * as THREE from "three";
import { type SetTransformOperation, applyToNodes, planArrangement } from "../scene/arrange-scene";
import { EMPTY_BOX, unionBoxes, type Box, isEmptyBox } from "../scene/camera-fit";
import { component, objectsOf } from "../scene/document";
import { activeSceneId, sceneObjectIds } from "../scene/membership";
import { ModelLoader } from "../scene/model-loader";
import { createSceneRenderer, releaseRenderer } from "../scene/renderer";
import { drawEnvironment } from "../scene/environment";
import { MISSING_ASSETS_MESSAGE, RENDERER_ID, SceneRuntime } from "../scene/runtime";
import { planCamera, type CameraPlan } from "./camera-plan";
import { collectMaterialChoices } from "./material-choices";
import { CaptureFailure, type CaptureRequest, checkCaptureRequest, completionError } from "./request-check";

export type Invoke = (command: string, args: Record<string, unknown>) => Promise<unknown>;

export const RUN_TEXTS = {
  timedOut: "画像の作成が時間内に完了しませんでした。",
  alreadyEnded: "画像の作成は終了しています。",
  missingAsset: "撮影データに素材がありません。",
  assetEffect: "素材エフェクトの静止画には対応していません。エフェクトを非表示にしてお試しください。",
  badImage: "画像を作成できませんでした。画像サイズを小さくしてお試しください。",
  selectionMissing: (id: string) => `撮影する物体「${id}」が見つからないか、現在のシーンで表示されていません。`,
  emptySelection: "選択した物体に表示できる形状がありません。",
} as const;

const TIME_LIMIT_MS = 60_000;
const RENDER_TIME_MS = 1000;
const MAX_PNG_BYTES = 16_777_216;
// Behind a scene whose environment gives no background of its own.
const CAPTURE_BACKGROUND = "#1d2330";

async function encodePng(canvas: HTMLCanvasElement): Promise<string> {
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/png"));
  if (!blob || blob.type !== "image/png" || blob.size === 0 || blob.size > MAX_PNG_BYTES) {
    throw new CaptureFailure(RUN_TEXTS.badImage);
  }
  const bytes = new Uint8Array(await blob.arrayBuffer());
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

function cameraOf(plan: CameraPlan): THREE.PerspectiveCamera | THREE.OrthographicCamera {
  const camera =
    plan.projection === "orthographic"
      ? new THREE.OrthographicCamera(plan.left, plan.right, plan.top, plan.bottom, plan.near, plan.far)
      : new THREE.PerspectiveCamera(plan.fov, plan.aspect, plan.near, plan.far);
  camera.up.fromArray(plan.up);
  camera.position.fromArray(plan.position);
  camera.lookAt(new THREE.Vector3(...plan.target));
  camera.updateProjectionMatrix();
  camera.updateMatrixWorld(true);
  return camera;
}

// The box the camera frames: the listed objects, or every node shown.
function framingBox(runtime: SceneRuntime, request: CaptureRequest): Box {
  const ids = request.camera?.fit === "selection" ? (request.camera.objectIds ?? []) : null;
  if (ids === null) return runtime.sceneBox();
  for (const id of ids) if (!runtime.nodes.has(id)) throw new CaptureFailure(RUN_TEXTS.selectionMissing(id));
  const box = unionBoxes(ids.map((id) => runtime.worldBox(id)));
  if (isEmptyBox(box)) throw new CaptureFailure(RUN_TEXTS.emptySelection);
  return box;
}

function checkEffects(request: CaptureRequest, sceneId: string | null): void {
  const objects = objectsOf(request.document);
  for (const id of sceneObjectIds(request.document, sceneId)) {
    const effect = component(objects[id], "effect");
    if (effect && typeof effect.asset_id === "string") throw new CaptureFailure(RUN_TEXTS.assetEffect);
  }
}

interface Rendered {
  pngBase64: string;
  metadata: Record<string, unknown>;
}

class Job {
  ended = false;
  private renderer: THREE.WebGLRenderer | null = null;
  private runtime: SceneRuntime | null = null;
  private readonly models: ModelLoader;
  private readonly canvas = document.createElement("canvas");

  constructor(
    private readonly root: HTMLElement,
    private readonly request: CaptureRequest,
  ) {
    this.models = new ModelLoader(async (address) => {
      const response = await fetch(address);
      if (!response.ok) throw new CaptureFailure(MISSING_ASSETS_MESSAGE);
      return response.arrayBuffer();
    });
  }

  async render(): Promise<Rendered> {
    const { request } = this;
    const sceneId = activeSceneId(request.document, request.sceneId);
    checkEffects(request, sceneId);
    const runtime = new SceneRuntime({
      models: this.models,
      assets: request.assets,
      missingAssetMessage: RUN_TEXTS.missingAsset,
      now: () => RENDER_TIME_MS,
    });
    this.runtime = runtime;
    runtime.load(request.document, sceneId);

    this.canvas.width = request.width;
    this.canvas.height = request.height;
    this.renderer = createSceneRenderer(this.canvas, {
      width: request.width,
      height: request.height,
      pixelRatio: 1,
      preserveDrawingBuffer: true,
    });
    this.root.replaceChildren(this.canvas);

    await document.fonts.load('25px "Noto Sans JP"');
    if (this.ended) throw new CaptureFailure(RUN_TEXTS.alreadyEnded);
    await runtime.whenLoaded();
    if (!runtime.isReady()) throw new CaptureFailure(runtime.errors[0] ?? MISSING_ASSETS_MESSAGE);
    runtime.tick();

    let operations: SetTransformOperation[] | null = null;
    if (request.arrangement) {
      operations = planArrangement(runtime, request.document, request.arrangement);
      applyToNodes(runtime, operations);
    }

    const box = framingBox(runtime, request);
    const plan = planCamera(request.camera, request.width, request.height, isEmptyBox(box) ? EMPTY_BOX : box);
    const camera = cameraOf(plan);
    runtime.setEditorDisplay(false);
    const scene = new THREE.Scene();
    drawEnvironment(scene, runtime.environment, runtime.panorama, CAPTURE_BACKGROUND);
    scene.add(runtime.root);
    runtime.beforeFrame(camera);
    runtime.render(this.renderer, scene, camera);
    const pngBase64 = await encodePng(this.canvas);

    const cameraMetadata: Record<string, unknown> = {
      projection: plan.projection,
      view: plan.view,
      position: plan.position,
      target: plan.target,
    };
    if (camera instanceof THREE.PerspectiveCamera) cameraMetadata.fov = camera.getEffectiveFOV();
    else cameraMetadata.orthographic_size = (camera.top - camera.bottom) / camera.zoom;
    const choiceIds = request.camera?.objectIds ?? [...runtime.nodes.keys()];
    const { choices, truncated } = collectMaterialChoices(choiceIds, (id) => runtime.materialChoices(id));
    const metadata: Record<string, unknown> = {
      scene_id: sceneId,
      width: request.width,
      height: request.height,
      draft_revision: request.draftRevision,
      camera: cameraMetadata,
    };
    if (operations) metadata.arrangement_operations = operations;
    metadata.render_time_ms = RENDER_TIME_MS;
    metadata.object_count = runtime.nodes.size;
    metadata.renderer = RENDERER_ID;
    metadata.material_choices = choices;
    if (truncated) metadata.material_choices_truncated = true;
    return { pngBase64, metadata };
  }

  release(): void {
    this.runtime?.dispose();
    this.models.dispose();
    if (this.renderer) releaseRenderer(this.renderer);
    this.canvas.remove();
  }
}

export async function runCapture(root: HTMLElement, pageJobId: string, invoke: Invoke): Promise<void> {
  let completion: Record<string, unknown>;
  let job: Job | null = null;
  let timer: ReturnType<typeof setTimeout> | undefined;
  try {
    const request = checkCaptureRequest(await invoke("desktop_capture_request", { jobId: pageJobId }), pageJobId);
    job = new Job(root, request);
    const current = job;
    const timeout = new Promise<never>((_, reject) => {
      timer = setTimeout(() => {
        current.ended = true;
        reject(new CaptureFailure(RUN_TEXTS.timedOut));
      }, TIME_LIMIT_MS);
    });
    const rendered = await Promise.race([job.render(), timeout]);
    completion = { jobId: pageJobId, pngBase64: rendered.pngBase64, metadata: rendered.metadata };
  } catch (error) {
    completion = { jobId: pageJobId, error: completionError(error) };
  } finally {
    clearTimeout(timer);
    if (job) {
      job.ended = true;
      job.release();
    }
  }
  try {
    await invoke("desktop_capture_complete", completion);
  } catch {
    // The process that waits for this job ends it by its own time limit.
  }
}
