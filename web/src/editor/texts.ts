// The editor page's own texts, in one table.

export const TEXT = {
  title: "コルバレン — ワールド制作",
  projects: "プロジェクト",
  recent: "最近のプロジェクト",
  noRecent: "まだプロジェクトはありません。",
  unavailable: "（見つかりません）",
  newName: "新しいワールドの名前",
  create: "新規作成",
  openFolder: "フォルダを開く…",
  open: "開く",
  forget: "一覧から外す",
  importZip: "ZIPを取り込む…",
  exportZip: "ZIPを書き出す…",
  world: "ワールド",
  drafts: "下書き",
  versions: "バージョン",
  createVersion: "この下書きをバージョンにする",
  versionCreated: "バージョンを作成しました。",
  draftFromVersion: "下書きにする",
  noDrafts: "下書きがありません。",
  draftName: "新しい下書きの名前",
  createDraft: "下書きを作成",
  defaultDraftName: "下書き",
  objects: "物体",
  scene: "シーン",
  noScene: "（シーンなし）",
  addBox: "箱を追加",
  undo: "元に戻す",
  redo: "やり直す",
  frameAll: "全体を表示",
  ground: "床に合わせる",
  translate: "移動",
  rotate: "回転",
  scaleMode: "拡大縮小",
  inspector: "詳細",
  nothingSelected: "物体を選んでください。",
  name: "名前",
  position: "位置",
  rotation: "回転（度）",
  scale: "拡大率",
  parent: "親",
  noParent: "（なし）",
  objectScene: "シーン",
  allScenes: "すべてのシーン",
  textures: "画像",
  noTexture: "なし",
  components: "コンポーネント（JSON）",
  applyComponents: "コンポーネントを適用",
  duplicate: "複製",
  saveJson: "部品を書き出す…",
  saved: "書き出しました: ",
  remove: "削除",
  assets: "素材",
  uploadFile: "ファイルから素材を追加",
  chooseFile: "ファイルを選ぶ…",
  noAssets: "素材はありません。",
  place: "配置",
  reload: "読み直す",
  noProject: "プロジェクトを作成するか開いてください。",
  startHint: "左の「新規作成」で新しいワールドを作るか、「フォルダを開く…」で作りかけのワールドを開いてください。",
  objectsNeedDraft: "下書きを開くと物体が表示されます。",
  assetsNeedProject: "プロジェクトを開くと素材を追加できます。",
  badJson: "コンポーネントはJSONのオブジェクトで入力してください。",
  conflict: "ほかの操作で下書きが更新されたため、読み直しました。もう一度操作してください。",
  created: "プロジェクトを作成しました。",
  opened: "プロジェクトを開きました。",
  uploaded: "素材を追加しました。",
  // The shell's own text for an upload body over its limit.
  tooLarge: "素材が大きすぎるか、内容を読み込めません。",
  imported: "ワールドZIPを取り込みました。",
  exported: "ワールドZIPを書き出しました: ",
  newBox: "箱",
  newModel: "モデル",
  duplicatedApart: "物体を複製しました。並び順が同じ物体が多いため、複製はその並びの後ろに置きました。",
  // An act the draft took as several batches, one of which it refused.
  actTakenBack: (reason: string) =>
    `${reason}（途中で断られたため、それまでに反映した分も取り消しました。下書きは操作の前のままです）`,
  actLeft: (reason: string, left: number, why: string) =>
    `${reason}（途中で断られました。反映した分を取り消せなかったため（${why}）、${left}回分の編集が下書きに残っています。「元に戻す」で取り消してください）`,
  // One "元に戻す" or "やり直す" that could step only part of such an act.
  undoPart: (left: number, why: string) => `元に戻しましたが、同じ操作の残り${left}回分の編集は戻せませんでした（${why}）。`,
  redoPart: (left: number, why: string) => `やり直しましたが、同じ操作の残り${left}回分の編集はやり直せませんでした（${why}）。`,
  otherEditBetween: "間にほかの編集があります",
  redoCancelled: "途中で断られて取り消した操作は、やり直せません。",
} as const;

// How the object kinds, asset kinds and asset states read to an author.
// The stored value stays as it is; a value this build does not know is
// shown as stored.
export const OBJECT_KIND_LABELS: Record<string, string> = {
  group: "グループ",
  mesh: "メッシュ",
  light: "ライト",
  audio: "音声",
  effect: "エフェクト",
  collider: "当たり判定",
  volume: "ボリューム",
  spawn: "出現地点",
  socket: "ソケット",
  trigger: "トリガー",
  panel: "パネル",
  character_entity: "キャラクター",
  note: "メモ",
};

export const ASSET_KIND_LABELS: Record<string, string> = {
  model: "モデル",
  avatar_model: "アバター",
  avatar_motion: "モーション",
  character_image: "キャラクター画像",
  image: "画像",
  audio: "音声",
  effect: "エフェクト",
  texture: "テクスチャ",
  gltf_dependency: "glTFの付属ファイル",
};

export const ASSET_STATUS_LABELS: Record<string, string> = {
  uploading: "アップロード中",
  validating: "検査中",
  ready: "使用可能",
  failed: "失敗",
  rejected: "使用不可",
  deleted: "削除済み",
  unavailable: "利用できません",
};

export function labelOf(labels: Record<string, string>, value: unknown): string {
  if (typeof value !== "string") return "";
  return Object.prototype.hasOwnProperty.call(labels, value) ? labels[value] : value;
}
