"""A scene's sound and the gimmicks' choosers in the real window under Xvfb.

    python3 test_scene_gimmicks_gui.py <path to corvalen-desktop> [SceneGimmicksCase.test_name ...]

An author building an escape room gives the study its background music
from the uploaded sounds and hears it start with the trial play; makes a
scene-start gimmick for the cellar and a socket gimmick that asks which
object went in, both from lists of names; compares a state with choosers
in Japanese; builds a timeline whose last step cannot be removed (the
window says why) and whose move step starts where the door stands; and
finds only the lever, not the lamp or the world, offered for 「物体を使ったとき」;
changes a scene-start gimmick to a socket's and is told that its scene
condition can never be met, removes it, and starts a timeline whose first
step is the move chosen for it, following the object it is given.

On a festival street of stalls, each with a sign and a roof, the lists
keep up: a renamed spawn point is offered under its new name at once, in
the scene's 開始地点 and in a scene switch to its scene, which offers that
scene's spawn points; the object put into the goldfish tank is chosen
from the objects in the tree's order, each with its stall, narrowed by
typing; a scene without a spawn point keeps its list readable beside
the hint.

Skipped (exit 77) when Xvfb or WebKitWebDriver is missing.
"""

import json
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gui_harness import DesktopSession, run_gui_tests  # noqa: E402
from test_editor_gui import upload  # noqa: E402
from test_authoring_gui import make_wav  # noqa: E402
from test_gimmicks_gui import Gimmicks  # noqa: E402
import test_play_gui as play_gui  # noqa: E402
from test_play_gui import IDENTITY, box  # noqa: E402

BINARY = None
DISPLAY = None

DOOR = {"position": [1.5, 1, -5], "rotation": IDENTITY, "scale": [0.5, 2, 0.1]}


def escape_room(document):
    """The study and the cellar, a door, a key, a usable lever, a lamp and a
    pedestal's socket in the study, made through the local API: adding
    objects is another section's work."""
    presets = document["scene_presets"]
    [first] = presets
    presets[first]["title"] = "書斎"
    presets["scene.cellar"] = {"id": "scene.cellar", "title": "地下室", "audience": {"scope": "all"},
                               "object_overrides": {}, "order": 10}
    objects = document["objects"]
    objects["object.door"] = dict(box("object.door", (0, 0, 0), "#884422"), name="扉🚪", transform=DOOR)
    objects["object.key"] = dict(box("object.key", (0, 0.2, -2), "#ffe000"), name="鍵")
    objects["object.lever"] = dict(box("object.lever", (1, 1, -2), "#aaaaaa",
                                       components={"interaction": {"usable": True}}), name="レバー")
    objects["object.lamp"] = {"id": "object.lamp", "name": "灯り", "kind": "light", "parent_id": "object.root",
                              "transform": {"position": [0, 3, 0], "rotation": IDENTITY, "scale": [1, 1, 1]},
                              "components": {"light": {"type": "point", "color": "#ffffff", "intensity": 2, "distance": 10}}}
    objects["object.socket"] = {"id": "object.socket", "name": "台座", "kind": "socket", "parent_id": "object.root",
                                "transform": {"position": [0, 1, -3], "rotation": IDENTITY, "scale": [1, 1, 1]},
                                "components": {}}
    # All of them stand in the study, as objects the window adds stand in the scene shown.
    for made in ("object.door", "object.key", "object.lever", "object.lamp", "object.socket"):
        objects[made]["scene_id"] = first


class SceneGimmicksCase(play_gui.PlaySteps, unittest.TestCase):
    def document(self, ui, base):
        return ui.request("GET", base)["document"]

    def options(self, app, selector):
        return app.execute("return [...(document.querySelector(arguments[0])?.options ?? [])].map(o => o.textContent)", selector)

    def selected(self, app, selector):
        return app.execute("const s = document.querySelector(arguments[0]); return s ? s.options[s.selectedIndex]?.textContent : null",
                           selector)

    def new_gimmick(self, ui, event, target=None):
        ui.click("#gimmick-new")
        ui.pick("#gimmick-new-event", event)
        if target is not None:
            ui.pick("#gimmick-new-target", target)
        ui.click("#gimmick-new-create")
        ui.wait("return !!document.querySelector('#gimmick-editor')")

    def only_gimmick(self, play, base):
        [(gimmick_id, gimmick)] = self.document(play, base).get("automations", {}).items()
        return gimmick_id, gimmick

    def add_action(self, ui, label, first_step=None):
        try:
            return ui.add_action(label, first_step)
        except Exception as failure:
            raise AssertionError(f"{label}: {ui.message()}") from failure

    def add_condition(self, ui, label):
        count = ui.app.execute("return document.querySelectorAll('.gimmick-conditions > li').length")
        ui.pick("#gimmick-condition-type", label)
        ui.click("#gimmick-add-condition")
        ui.wait(f"return document.querySelectorAll('.gimmick-conditions > li').length === {count + 1}")
        return f".gimmick-conditions > li:nth-child({count + 1})"

    def test_a_scene_sound_is_chosen_from_the_uploads_and_starts_with_the_play(self):
        with DesktopSession(DISPLAY, BINARY, dialogs=[self.worlds], home=self.home) as app:
            play, world, draft_id = self.open_project(app, "古い館")
            self.skip_without_routes(play, world, draft_id)
            base = f"/api/worlds/{world}/drafts/{draft_id}"
            ui = Gimmicks(app)
            ui.wait("return !!document.getElementById('scene-audio-bgm1')")
            # No sound uploaded yet: the section says where they come from.
            self.assertEqual(app.execute("return document.querySelector('#scene-audio .hint')?.textContent"),
                             "音声素材がありません。素材パネルから音声を取り込むと選べます。")
            self.assertEqual(app.execute("return [...document.querySelectorAll('#scene-audio .scene-audio-channel .label')]"
                                         ".filter((l, i) => i % 3 === 0).map(l => l.textContent)"),
                             ["環境音", "BGM 1", "BGM 2", "効果音"])
            upload(app, make_wav(frames=16000), "雨音.wav")
            ui.settle()
            ui.wait("return [...document.querySelectorAll('#asset-list li .name')].some(n => n.textContent === '雨音')")
            rain = app.execute("return [...document.querySelectorAll('#asset-list li')]"
                               ".find(li => li.querySelector('.name').textContent === '雨音').dataset.id")
            [scene] = self.document(play, base)["scene_presets"]

            ui.pick("#scene-audio-bgm1", "雨音")
            ui.wait(f"return document.querySelector('#scene-audio-bgm1')?.value === {json.dumps(rain)}")
            self.assertEqual(self.document(play, base)["scene_presets"][scene]["audio"],
                             {"bgm1": {"asset_id": rain, "loop": True, "volume": 1}})
            self.assertEqual(ui.message(), "シーンの音を変更しました。")
            # Applying the environment says what it did, never what the
            # sound's change said before it; a field typed just before the
            # press is kept, not taken back by the JSON drawn before it.
            app.execute("document.getElementById('scene-environment-fields').open = true")
            ui.click("#apply-environment")
            self.assertEqual(ui.message(), "環境設定（JSON）に変更はありません。")
            app.execute("const i = document.getElementById('scene-env-fog_density'); i.focus(); i.select()")
            app.press_keys(list("0.05"))
            app.real_click("#apply-environment")
            ui.settle()
            self.assertEqual(self.document(play, base)["scene_presets"][scene].get("environment"), {"fog_density": 0.05})
            self.assertEqual(ui.message(), "シーンの環境を変更しました。")
            ui.type_into("#scene-audio-bgm1-volume", "0.4")
            ui.wait("return document.querySelector('#scene-audio-bgm1-volume')?.value === '0.4'")
            # A volume out of range is refused in the window's words and changes nothing.
            ui.type_into("#scene-audio-bgm1-volume", "2")
            ui.wait("return document.getElementById('scenes-error')?.textContent === '音量は0から1の数で入力してください。'")
            self.assertEqual(self.document(play, base)["scene_presets"][scene]["audio"],
                             {"bgm1": {"asset_id": rain, "loop": True, "volume": 0.4}})
            # The sound effect channel does not repeat unless told.
            self.assertFalse(app.execute("return document.querySelector('#scene-audio [data-channel=se][data-part=loop]').checked"))

            # Entering the scene starts its sound.
            self.start_play(play)
            deadline = time.monotonic() + 30
            while "bgm1" not in (play.request("GET", base + "/preview/state").get("audio") or {}):
                self.assertLess(time.monotonic(), deadline, play.request("GET", base + "/preview/state").get("audio"))
                time.sleep(0.2)
            live = play.request("GET", base + "/preview/state")["audio"]["bgm1"]
            ui.wait(f"return (document.getElementById('play-stage')?.dataset.audio ?? '').split(' ').includes('bgm1')")
            self.assertEqual([live["asset_id"], live["loop"], live["volume"]], [rain, True, 0.4])
            self.assertIsInstance(live["started_at"], int)
            app.execute("document.getElementById('play-stop').click()")
            ui.wait("return !document.getElementById('play')")

    def test_scene_and_event_members_are_chosen_by_name(self):
        with DesktopSession(DISPLAY, BINARY, dialogs=[self.worlds], home=self.home) as app:
            play, world, draft_id = self.open_project(app, "古い館")
            self.skip_without_routes(play, world, draft_id)
            base = f"/api/worlds/{world}/drafts/{draft_id}"
            self.save(play, world, draft_id, escape_room)
            ui = Gimmicks(app)
            ui.wait("return !!document.querySelector('#gimmick-new')")

            # A scene-start gimmick names its scene from the list.
            self.new_gimmick(ui, "シーンが始まったとき", "地下室")
            gimmick_id, gimmick = self.only_gimmick(play, base)
            self.assertEqual(gimmick["trigger"], {"type": "scene.activated"})
            self.assertEqual(gimmick["condition"],
                             {"type": "event.match", "path": "payload.scene_id", "op": "eq", "value": "scene.cellar"})
            self.assertEqual(self.options(app, "#gimmick-event-target"), ["どのシーンでも", "書斎", "地下室"])
            self.assertEqual(self.selected(app, "#gimmick-event-target"), "地下室")
            # Its condition reads by names too: no path, no id typed.
            condition = ".gimmick-conditions > li:nth-child(1)"
            self.assertEqual(self.selected(app, condition + " select[data-key=path]"), "始まったシーン")
            self.assertEqual(self.selected(app, condition + " select[data-key=value]"), "地下室")
            self.assertEqual(app.execute("return document.querySelectorAll('#gimmick-editor input[data-key=path]').length"), 0)
            ui.pick("#gimmick-event-target", "どのシーンでも")
            ui.wait("return document.querySelectorAll('.gimmick-conditions > li').length === 0")
            self.assertNotIn("condition", self.only_gimmick(play, base)[1])

            # A socket's gimmick asks which object went in, by its name.
            ui.pick("#gimmick-event", "差し込み口に入れたとき")
            ui.wait("return !!document.querySelector('#gimmick-event-target')")
            self.assertEqual(self.selected(app, "#gimmick-event-target"), "台座")
            match = self.add_condition(ui, "イベントの内容")
            self.assertEqual(self.options(app, match + " select[data-key=path]"), ["差し込み口", "入れた物体"])
            ui.pick(match + " select[data-key=path]", "入れた物体")
            ui.wait(f"return !!document.querySelector({json.dumps(match + ' select[data-key=value]')})")
            ui.pick(match + " select[data-key=value]", "鍵")
            ui.wait(f"return document.querySelector({json.dumps(match + ' select[data-key=value]')})?.value === 'object.key'")
            stored = self.only_gimmick(play, base)[1]
            self.assertEqual(stored["trigger"], {"type": "socket.inserted", "object_id": "object.socket"})
            self.assertEqual(stored["condition"], {"type": "event.match", "path": "payload.object_id", "op": "eq", "value": "object.key"})
            self.assertEqual(self.selected(app, match + " select[data-key=op]"), "等しい")

    def test_state_comparisons_channels_and_timeline_names_read_in_japanese(self):
        with DesktopSession(DISPLAY, BINARY, dialogs=[self.worlds], home=self.home) as app:
            play, world, draft_id = self.open_project(app, "古い館")
            self.skip_without_routes(play, world, draft_id)
            base = f"/api/worlds/{world}/drafts/{draft_id}"
            ui = Gimmicks(app)
            ui.wait("return !!document.querySelector('#gimmick-new')")
            self.new_gimmick(ui, "手動で実行したとき")
            state = self.add_condition(ui, "状態の値")
            self.assertEqual(self.options(app, state + " select[data-key=scope]"), ["セッション全体", "このシーン", "きっかけのイベント"])
            self.assertEqual(self.options(app, state + " select[data-key=op]"),
                             ["等しい", "等しくない", "より大きい", "以上", "より小さい", "以下"])
            ui.pick(state + " select[data-key=op]", "以上")
            ui.wait(f"return document.querySelector({json.dumps(state + ' select[data-key=op]')})?.value === 'gte'")
            ui.pick(state + " select[data-key=scope]", "このシーン")
            ui.wait(f"return document.querySelector({json.dumps(state + ' select[data-key=scope]')})?.value === 'scene'")
            condition = self.only_gimmick(play, base)[1]["condition"]
            self.assertEqual([condition["scope"], condition["op"]], ["scene", "gte"])
            # No label asks for a code word.
            labels = app.execute("return [...document.querySelectorAll('#gimmick-editor label.field')].map(l => l.firstChild.textContent)")
            self.assertFalse([t for t in labels if any(w in t for w in ("session", "eq,", "gte"))], labels)

            sound = self.add_action(ui, "音を止める")
            self.assertEqual(self.selected(app, sound + " select[data-key=channel]"), "効果音")
            ui.pick(sound + " select[data-key=channel]", "BGM 2")
            ui.wait(f"return document.querySelector({json.dumps(sound + ' select[data-key=channel]')})?.value === 'bgm2'")
            timeline = self.add_action(ui, "タイムラインを開始する", "物体の表示を切り替える")
            name = timeline + " input[data-key=name]"
            self.assertEqual(app.execute("const i = document.querySelector(arguments[0]); return [i.value, i.placeholder]", name),
                             ["", "名前（なくてもかまいません）"])
            actions = self.only_gimmick(play, base)[1]["actions"]
            self.assertEqual(actions[0]["channel"], "bgm2")
            self.assertNotIn("name", actions[1])

    def test_a_timeline_keeps_its_last_step_and_moves_from_where_the_door_stands(self):
        with DesktopSession(DISPLAY, BINARY, dialogs=[self.worlds], home=self.home) as app:
            play, world, draft_id = self.open_project(app, "古い館")
            self.skip_without_routes(play, world, draft_id)
            base = f"/api/worlds/{world}/drafts/{draft_id}"
            self.save(play, world, draft_id, escape_room)
            ui = Gimmicks(app)
            ui.wait("return !!document.querySelector('#gimmick-new')")
            self.new_gimmick(ui, "手動で実行したとき")
            timeline = self.add_action(ui, "タイムラインを開始する", "物体の表示を切り替える")
            steps = timeline + " .gimmick-steps > li"
            # The only step cannot go, and the window says why in its own words.
            delete = steps + ":nth-child(1) button.delete"
            self.assertTrue(app.execute("return document.querySelector(arguments[0]).disabled", delete))
            reason = "タイムラインには段階が1つ以上必要です。別の段階を追加してから削除してください。"
            self.assertEqual(app.execute("return document.querySelector(arguments[0]).title", delete), reason)
            self.assertEqual(app.execute("return document.querySelector(arguments[0])?.textContent", timeline + " .step-note"), reason)
            # The new step's action is chosen from a list wide enough to read.
            width, needed = app.execute("""
                const s = document.querySelector(arguments[0]);
                const c = document.createElement('canvas').getContext('2d');
                c.font = getComputedStyle(s).font;
                return [s.getBoundingClientRect().width, c.measureText(s.options[s.selectedIndex].text).width];""",
                                        timeline + " select.step-type")
            self.assertGreaterEqual(width, needed)

            count = app.execute("return document.querySelectorAll(arguments[0]).length", steps)
            ui.pick(timeline + " select.step-type", "物体を動かす（時間をかけて）")
            ui.click(timeline + " button.add-step")
            ui.wait(f"return document.querySelectorAll({json.dumps(steps)}).length === {count + 1}")
            step = self.only_gimmick(play, base)[1]["actions"][0]["steps"][1]["action"]
            self.assertEqual([step["type"], step["target_object_id"], step["transform"]],
                             ["object.animate_transform", "object.door", DOOR])
            self.assertEqual(app.execute("""return [...document.querySelectorAll(arguments[0] + ' [data-part=scale] input')]
                                            .map(i => i.value)""", steps + ":nth-child(2)"), ["0.5", "2", "0.1"])
            # With a second step the first may go.
            self.assertFalse(app.execute("return document.querySelector(arguments[0]).disabled", delete))
            self.assertIsNone(app.execute("return document.querySelector(arguments[0])", timeline + " .step-note"))
            ui.click(delete)
            ui.wait(f"return document.querySelectorAll({json.dumps(steps)}).length === {count}")
            self.assertEqual([s["action"]["type"] for s in self.only_gimmick(play, base)[1]["actions"][0]["steps"]],
                             ["object.animate_transform"])

    def test_a_changed_trigger_and_a_new_timeline_say_what_the_gimmick_will_do(self):
        """Regression: a trigger changed from a scene's start to a socket's
        kept the scene's condition, never met and shown as a bare path; a
        new timeline began with a step hiding an object; a move given
        another object kept the first object's place; and the scene-start
        trigger did not say that a play's first scene raises nothing."""
        scene_note = ("プレイが最初のシーンで始まるときには、このきっかけは起こりません。起こるのは、GMやギミックがシーンを切り替えたときです。"
                      "変数の最初の値には「状態を増やす」（0から数えます）を使うか、その変数を最初に使うギミックで値を設定してください。")
        with DesktopSession(DISPLAY, BINARY, dialogs=[self.worlds], home=self.home) as app:
            play, world, draft_id = self.open_project(app, "古い館")
            self.skip_without_routes(play, world, draft_id)
            base = f"/api/worlds/{world}/drafts/{draft_id}"
            self.save(play, world, draft_id, escape_room)
            ui = Gimmicks(app)
            ui.wait("return !!document.querySelector('#gimmick-new')")
            ui.click("#gimmick-new")
            ui.pick("#gimmick-new-event", "シーンが始まったとき")
            ui.wait("return !!document.getElementById('gimmick-new-event-note')")
            self.assertEqual(ui.text("#gimmick-new-event-note"), scene_note)
            ui.pick("#gimmick-new-target", "地下室")
            ui.click("#gimmick-new-create")
            ui.wait("return !!document.querySelector('#gimmick-editor')")
            self.assertEqual(ui.text("#gimmick-event-note"), scene_note)

            # The socket's event carries no scene: the condition says so and goes.
            ui.pick("#gimmick-event", "差し込み口に入れたとき")
            condition = ".gimmick-conditions > li:nth-child(1)"
            ui.wait(f"return !!document.querySelector({json.dumps(condition + ' .never-met')})")
            self.assertIsNone(app.execute("return document.getElementById('gimmick-event-note')"))
            self.assertEqual(self.selected(app, condition + " select[data-key=path]"), "（一覧にない項目: payload.scene_id）")
            self.assertEqual(ui.text(condition + " .never-met > span"),
                             "このきっかけのイベントにはこの項目がないため、この条件が満たされることはありません。")
            ui.click(condition + " button.remove-never-met")
            ui.wait("return document.querySelectorAll('.gimmick-conditions > li').length === 0")
            gimmick = self.only_gimmick(play, base)[1]
            self.assertEqual([gimmick["trigger"], gimmick.get("condition")], [{"type": "socket.inserted", "object_id": "object.socket"}, None])
            # A condition the event does carry says nothing of the kind.
            self.add_condition(ui, "イベントの内容")
            self.assertIsNone(app.execute("return document.querySelector('.never-met')"))

            # A timeline is added with the first step the author chooses, and none without.
            ui.pick("#gimmick-action-type", "タイムラインを開始する")
            self.assertEqual(self.selected(app, "#gimmick-first-step"), "（段階を選んでください）")
            ui.click("#gimmick-add-action")
            ui.wait("return document.querySelector('#gimmick-editor .refusal')?.textContent === "
                    "'タイムラインの最初の段階で何をするかを選んでください。'")
            self.assertEqual(self.only_gimmick(play, base)[1]["actions"], [])
            timeline = self.add_action(ui, "タイムラインを開始する", "物体を動かす（時間をかけて）")
            [step] = self.only_gimmick(play, base)[1]["actions"][0]["steps"]
            self.assertEqual(step, {"at_ms": 0, "action": {"type": "object.animate_transform", "target_object_id": "object.door",
                                                           "transform": DOOR, "duration_ms": 1000}})
            # Another object: the move starts from where that one stands.
            first = timeline + " .gimmick-steps > li:nth-child(1)"
            ui.pick(first + " select[data-key=target_object_id]", "鍵")
            ui.wait(f"return document.querySelector({json.dumps(first + ' select[data-key=target_object_id]')})?.value === 'object.key'")
            [step] = self.only_gimmick(play, base)[1]["actions"][0]["steps"]
            self.assertEqual(step["action"]["transform"], {"position": [0, 0.2, -2], "rotation": IDENTITY, "scale": [1, 1, 1]})
            self.assertEqual(app.execute("return [...document.querySelectorAll(arguments[0] + ' [data-part=position] input')].map(i => i.value)",
                                         first), ["0", "0.2", "-2"])

    def test_lists_follow_renames_and_the_target_scene_and_narrow_by_typing(self):
        with DesktopSession(DISPLAY, BINARY, dialogs=[self.worlds], home=self.home) as app:
            play, world, draft_id = self.open_project(app, "縁日")
            self.skip_without_routes(play, world, draft_id)
            base = f"/api/worlds/{world}/drafts/{draft_id}"
            self.save(play, world, draft_id, festival_street)
            ui = Gimmicks(app)
            ui.wait("return !!document.querySelector('#gimmick-new')")

            def show_scene(scene_id):
                app.execute("const s = document.getElementById('scene'); s.value = arguments[0];"
                            "s.dispatchEvent(new Event('change', {bubbles: true}));", scene_id)
                ui.wait(f"return document.getElementById('scene').value === {json.dumps(scene_id)} && !!document.getElementById('scene-spawn')")

            def heading():
                return app.execute("const h = document.querySelector('#inspector .object-id'); return [h.textContent, h.title]")

            # A group is named in the inspector's heading, as in the tree.
            ui.click("#tree li[data-id='object.c2']")
            ui.wait("return document.querySelector('#inspector .object-id')?.textContent === 'グループ · 屋台2'")
            self.assertEqual(heading(), ["グループ · 屋台2", "object.c2"])

            # The shrine's spawn point renamed: its list says so at once.
            show_scene("scene.shrine")
            spawn_choices = ["指定なし（シーンの最初の出現地点）", "出現地点"]
            self.assertEqual(self.options(app, "#scene-spawn"), spawn_choices)
            ui.click("#tree li[data-id='object.shrine_spawn']")
            ui.wait("return document.querySelector('#inspector .object-id')?.textContent === '出現地点 · 出現地点'")
            ui.type_into("#inspector-name", "鳥居の前")
            ui.wait("return [...document.querySelectorAll('#scene-spawn option')].some(o => o.textContent === '鳥居の前')")
            self.assertEqual(self.options(app, "#scene-spawn"), ["指定なし（シーンの最初の出現地点）", "鳥居の前"])
            self.assertEqual(heading(), ["出現地点 · 鳥居の前", "object.shrine_spawn"])

            # A scene without a spawn point: the list keeps its width, the hint below it.
            show_scene("scene.lot")
            laid = app.execute("""const s = document.getElementById('scene-spawn').getBoundingClientRect();
                const h = document.getElementById('scene-spawn').parentElement.querySelector('.hint').getBoundingClientRect();
                return [s.width, s.bottom, h.top, h.width]""")
            self.assertGreater(laid[0], 120, laid)
            self.assertGreaterEqual(laid[2], laid[1] - 1, laid)

            # A scene switch offers the spawn points of the scene it goes to.
            self.new_gimmick(ui, "手動で実行したとき")
            switch = self.add_action(ui, "シーンを切り替える")
            spawn = switch + " select[data-key=spawn_object_id]"
            self.assertEqual(self.options(app, spawn), ["移動先のシーンの開始地点", "開始地点"])
            ui.pick(switch + " select[data-key=scene_id]", "神社")
            ui.wait(f"return [...document.querySelector({json.dumps(spawn)}).options].some(o => o.textContent === '鳥居の前')")
            self.assertEqual(self.options(app, spawn), ["移動先のシーンの開始地点", "鳥居の前"])
            ui.pick(spawn, "鳥居の前")
            [action] = self.only_gimmick(play, base)[1]["actions"]
            self.assertEqual((action["scene_id"], action.get("spawn_object_id")), ("scene.shrine", "object.shrine_spawn"))
            # Renamed again while the gimmick is open: its list follows too.
            show_scene("scene.shrine")
            ui.click("#tree li[data-id='object.shrine_spawn']")
            ui.type_into("#inspector-name", "大鳥居")
            ui.wait(f"return [...document.querySelector({json.dumps(spawn)}).options].some(o => o.textContent === '大鳥居')")
            self.assertEqual(self.options(app, spawn), ["移動先のシーンの開始地点", "大鳥居"])
            self.assertEqual(self.selected(app, spawn), "大鳥居")
            ui.click("#gimmick-list li button.delete")
            ui.wait("return document.querySelectorAll('#gimmick-list li').length === 0")

            # The object put into the tank: in the tree's order, each sign by its stall.
            self.new_gimmick(ui, "差し込み口に入れたとき", "金魚の水槽（屋台2）")
            match = self.add_condition(ui, "イベントの内容")
            ui.pick(match + " select[data-key=path]", "入れた物体")
            value = match + " select[data-key=value]"
            ui.wait(f"return !!document.querySelector({json.dumps(value)})")
            listed = self.options(app, value)
            self.assertEqual([o for o in listed if o.startswith("看板")], ["看板（屋台1）", "看板（屋台2）", "看板（屋台3）"])
            # Each stall with its own under it (siblings by their order, then id).
            at = listed.index("屋台1")
            self.assertEqual(listed[at:at + 10], ["屋台1", "屋根（屋台1）", "看板（屋台1）", "屋台2", "屋根（屋台2）", "看板（屋台2）",
                                                  "金魚の水槽（屋台2）", "屋台3", "看板（屋台3）", "屋根（屋台3）"])
            # Typing narrows the list; the object chosen so far stays in it.
            chosen = self.selected(app, value)
            app.execute("const i = document.querySelector(arguments[0]); i.value = '屋台2　かんばん 看板';"
                        "i.dispatchEvent(new Event('input', {bubbles: true}))", match + " input[data-part=narrow]")
            self.assertEqual(self.options(app, value), [chosen])
            app.execute("const i = document.querySelector(arguments[0]); i.value = '屋台2 看板';"
                        "i.dispatchEvent(new Event('input', {bubbles: true}))", match + " input[data-part=narrow]")
            self.assertEqual(sorted(self.options(app, value)), sorted({chosen, "看板（屋台2）"}))
            ui.pick(value, "看板（屋台2）")
            ui.wait(f"return document.querySelector({json.dumps(value)})?.value === 'object.m9'")
            self.assertEqual(self.only_gimmick(play, base)[1]["condition"],
                             {"type": "event.match", "path": "payload.object_id", "op": "eq", "value": "object.m9"})

    def test_only_usable_objects_are_offered_for_use(self):
        with DesktopSession(DISPLAY, BINARY, dialogs=[self.worlds], home=self.home) as app:
            play, world, draft_id = self.open_project(app, "古い館")
            self.skip_without_routes(play, world, draft_id)
            ui = Gimmicks(app)
            ui.wait("return !!document.querySelector('#gimmick-new')")
            ui.click("#gimmick-new")
            ui.pick("#gimmick-new-event", "物体を使ったとき")
            ui.wait("return !!document.getElementById('gimmick-target-hint')")
            self.assertEqual(self.options(app, "#gimmick-new-target"), ["どの物体でも"])
            self.assertEqual(ui.text("#gimmick-target-hint"), "使える物体がありません。物体の「使える」をオンにすると、ここで選べます。")

            self.save(play, world, draft_id, escape_room)
            ui.wait("return [...(document.querySelector('#gimmick-new-target')?.options ?? [])].length === 2")
            self.assertEqual(self.options(app, "#gimmick-new-target"), ["どの物体でも", "レバー"])
            self.assertIsNone(app.execute("return document.getElementById('gimmick-target-hint')"))
            ui.pick("#gimmick-new-target", "レバー")
            ui.click("#gimmick-new-create")
            ui.wait("return !!document.querySelector('#gimmick-editor')")
            self.assertEqual(self.options(app, "#gimmick-event-target"), ["どの物体でも", "レバー"])


def festival_street(document):
    """Three stalls of the street, each a group with a sign and a roof, a
    goldfish tank (a socket) in the second, the shrine with a spawn point
    of the default name, and an empty lot with none."""
    presets = document["scene_presets"]
    [street] = presets
    presets[street]["title"] = "縁日の通り"
    for scene_id, title, order in (("scene.shrine", "神社", 10), ("scene.lot", "空き地", 20)):
        presets[scene_id] = {"id": scene_id, "title": title, "audience": {"scope": "all"}, "object_overrides": {}, "order": order}
    objects = document["objects"]

    def put(object_id, name, kind, parent, **extra):
        objects[object_id] = dict({"id": object_id, "name": name, "kind": kind, "parent_id": parent,
                                   "transform": {"position": [0, 0, 0], "rotation": IDENTITY, "scale": [1, 1, 1]},
                                   "components": {}}, **extra)

    # Ids in no order of their own: the lists follow the tree, not the ids.
    for n, (stall, sign, roof) in enumerate((("object.q7", "object.x1", "object.b4"), ("object.c2", "object.m9", "object.a3"),
                                             ("object.k5", "object.d8", "object.z6")), start=1):
        put(stall, f"屋台{n}", "group", "object.root", scene_id=street, order=n)
        put(sign, "看板", "mesh", stall)
        put(roof, "屋根", "mesh", stall)
    put("object.tank", "金魚の水槽", "socket", "object.c2")
    put("object.shrine_spawn", "出現地点", "spawn", "object.root", scene_id="scene.shrine")


def configure(binary, display):
    global BINARY, DISPLAY
    BINARY, DISPLAY = binary, display


if __name__ == "__main__":
    sys.exit(run_gui_tests(configure))
