// How the events that start gimmicks and the actions gimmicks run read to
// an author in the trial play. The stored type stays as it is (the log shows
// it in a tooltip); a type this build does not know is shown as stored.

import { EVENTS } from "../editor/gimmick-skeletons";
import { labelOf } from "../editor/texts";

// The events in the words the editor names the triggers with (its one
// list of them), and the step of a timeline, which no gimmick starts.
export const EVENT_TYPE_LABELS: Record<string, string> = {
  ...Object.fromEntries(EVENTS.map((e) => [e.type, e.label])),
  "timeline.step": "タイムラインの手順",
};

export const ACTION_TYPE_LABELS: Record<string, string> = {
  "object.set_transform": "物体の位置を変える",
  "object.animate_transform": "物体を動かす",
  "object.set_visible": "物体の表示を切り替える",
  "object.set_collision": "当たり判定を切り替える",
  "object.set_physics": "物理の設定を変える",
  "object.set_material": "材質を変える",
  "object.spawn": "物体を出す",
  "object.despawn": "物体を消す",
  "object.attach": "物体を取り付ける",
  "object.detach": "物体を取り外す",
  "item.reclaim": "アイテムを回収する",
  "player.teleport": "プレイヤーを移動する",
  "state.set": "状態を設定する",
  "state.increment": "状態を増やす",
  "audio.play": "音を鳴らす",
  "audio.stop": "音を止める",
  "audio.set_volume": "音量を変える",
  "scene.activate": "シーンを切り替える",
  "effect.play": "エフェクトを再生する",
  "effect.stop": "エフェクトを止める",
  "animation.play": "アニメーションを再生する",
  "animation.stop": "アニメーションを止める",
  "presentation.show": "演出を表示する",
  "presentation.hide": "演出を隠す",
  "dice.request": "ダイスを要求する",
  "event.emit": "イベントを送る",
  "timeline.start": "タイムラインを開始する",
  "timeline.stop": "タイムラインを止める",
};

// An author's own event ("custom.扉") by the name they gave it.
const CUSTOM = "custom.";

export function eventTypeLabel(type: string): string {
  if (type.startsWith(CUSTOM) && !Object.hasOwn(EVENT_TYPE_LABELS, type)) {
    return type.length > CUSTOM.length ? `独自イベント「${type.slice(CUSTOM.length)}」` : "独自イベント";
  }
  return labelOf(EVENT_TYPE_LABELS, type);
}

export function actionTypeLabel(type: string): string {
  return labelOf(ACTION_TYPE_LABELS, type);
}
