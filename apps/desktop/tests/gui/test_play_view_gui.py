"""What the trial play's view and log show of a gimmick, in the real window
under Xvfb.

    python3 test_play_view_gui.py <path to corvalen-desktop> [PlayViewCase.test_name ...]

A lever stands in front of the author. Its gimmick, made in the gimmicks
section from lists, shows a cut-in chosen by its title and moves a door over
time: in the play the cut-in is drawn with its title, text, subtitle and
image at its scale, its sound is played with it, and neither it nor the
running move shows any id. A second world's
lever runs a Lua script that reads a variable with no value: the play lists
the failed run in the gimmick log in Japanese, with the gimmick, the line
and the reason, and says that none of its actions ran, nor those of the
lever's other gimmick, which the failure kept from running. A third world's
scene arrives at a gate chosen from its spawn points, a scene switch is
told whom to move and to which spawn point from lists: in the play it takes
the walker to that spawn point, and without 開始地点へ移す leaves it where it
stands. A walker who walks off the floor falls and comes back at the gate,
and the game master's scene change moves the players to the new scene's
spawn point only when told to.

Skipped (exit 77) when Xvfb or WebKitWebDriver is missing.
"""

import json
import os
import sys
import time
import unittest
from urllib.parse import quote

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gui_harness import DesktopSession, run_gui_tests  # noqa: E402
from test_editor_gui import make_png, upload  # noqa: E402
from test_authoring_gui import make_wav  # noqa: E402
from test_documents_gui import Documents  # noqa: E402
from test_gimmicks_gui import Gimmicks  # noqa: E402
import test_play_gui as play_gui  # noqa: E402
from test_play_gui import box  # noqa: E402

BINARY = None
DISPLAY = None

PROMPT = "#play-object-prompt"
# Words of the session's own handles, which the view must never show.
HANDLE_WORDS = ("presentation", "cutin_", "event_", "animation_", "effect.", "timeline")


class PlayViewCase(play_gui.PlaySteps, unittest.TestCase):
    def lever_and_door(self, document):
        """The lever right ahead of where the author starts, and a door."""
        document["objects"]["object.lever"] = dict(box("object.lever", (0, 1, 0.8), "#888888", size=(0.4, 0.4, 0.4),
                                                       components={"interaction": {"usable": True}}), name="レバー")
        document["objects"]["object.door"] = dict(box("object.door", (2, 1, -4), "#8b5a2b", size=(1, 2, 0.2)), name="扉")

    def new_lever_gimmick(self, ui, title, lever="レバー"):
        ui.click("#gimmick-new")
        ui.pick("#gimmick-new-event", "物体を使ったとき")
        ui.pick("#gimmick-new-target", lever)
        ui.type_into("#gimmick-new-title", title)
        ui.click("#gimmick-new-create")
        ui.wait("return !!document.querySelector('#gimmick-editor')")

    def use_lever(self, play, lever="object.lever"):
        play.wait(f"return document.querySelector('{PROMPT}')?.dataset.target === '{lever}'")
        play.hold("KeyE", 0.05)

    def test_a_cutin_chosen_from_a_list_shows_its_lines_and_image_and_no_id(self):
        with DesktopSession(DISPLAY, BINARY, dialogs=[self.worlds], home=self.home) as app:
            play, world, draft_id = self.open_project(app, "古い館")
            self.skip_without_routes(play, world, draft_id)
            base = f"/api/worlds/{world}/drafts/{draft_id}"
            upload(app, make_png(32, 16, (40, 160, 220)), "gear.png")
            gear = Documents(app).ready_asset("gear")
            upload(app, make_wav(frames=16000), "歯車.wav")
            sound = Documents(app).ready_asset("歯車")

            def world_of(document):
                self.lever_and_door(document)
                document.setdefault("cutins", {})["cutin_lever"] = {
                    "id": "cutin_lever", "title": "レバーが動いた！⚙️", "text": "どこかで歯車が回る音がする",
                    "subtitle": "地下室の扉", "image_asset_id": gear, "fade_in_ms": 200, "order": 0,
                    "audio_asset_id": sound, "volume": 0.5, "loop": True, "scale": 1.5}

            self.save(play, world, draft_id, world_of)
            ui = Gimmicks(app)
            self.new_lever_gimmick(ui, "レバーを引く")
            cutin = ui.add_action("カットインを表示する")
            # The cut-in by its title; the show's id is not the author's to give.
            ui.pick(cutin + " select[data-key=cutin_id]", "レバーが動いた！⚙️")
            self.assertFalse(app.execute("return !!document.querySelector(arguments[0])", cutin + " [data-key=id]"))
            labels = app.execute("return [...document.querySelectorAll(arguments[0])].map(l => l.textContent)",
                                 cutin + " label")
            self.assertFalse(any("表示の名前" in label for label in labels), labels)
            ui.type_into(cutin + " input[data-key=duration_ms]", "30000")
            move = ui.add_action("物体を動かす（時間をかけて）")
            ui.pick(move + " select[data-key=target_object_id]", "扉")
            ui.type_into(move + " input[data-key=duration_ms]", "30000")
            [gimmick] = play.request("GET", base)["document"]["automations"].values()
            shown = gimmick["actions"][0]
            self.assertEqual(shown["type"], "presentation.show")
            self.assertEqual(shown["cutin_id"], "cutin_lever")
            self.assertEqual(shown["duration_ms"], 30000)
            self.assertIsInstance(shown.get("id"), str)

            self.start_play(play)
            self.use_lever(play)
            play.wait("return !!document.querySelector('#play-stage .play-presentation:not([hidden]) img')")
            card = app.execute("""
                const c = document.querySelector('#play-stage .play-presentation');
                const img = c.querySelector('img');
                return {title: c.querySelector('.play-presentation-title')?.textContent,
                        text: c.querySelector('.play-presentation-text')?.textContent,
                        subtitle: c.querySelector('.play-presentation-subtitle')?.textContent,
                        src: img.getAttribute('src'), stage: document.getElementById('play-stage').textContent};""")
            self.assertEqual((card["title"], card["text"], card["subtitle"]),
                             ("レバーが動いた！⚙️", "どこかで歯車が回る音がする", "地下室の扉"))
            # Through the asset scheme, by the asset's id.
            component = "-_.!~*'()"
            self.assertEqual(card["src"], "corvalen-asset://localhost/" + quote("id:" + quote(gear, safe=component), safe=component))
            # The image is drawn, and it fades in to full strength.
            play.wait("const img = document.querySelector('#play-stage .play-presentation img');"
                      "return img.complete && img.naturalWidth === 32")
            play.wait("return document.querySelector('#play-stage .play-presentation').style.opacity === '1'")
            # Drawn at its scale, and its sound is what the page plays with it.
            self.assertEqual(app.execute("return document.querySelector('#play-stage .play-presentation').style.transform"),
                             "scale(1.5)")
            self.assertEqual(app.execute("return document.getElementById('play-stage').dataset.presentationAudio"), sound)
            # The door moves under a session id: the view names neither it nor the cut-in by one.
            state = play.request("GET", base + "/preview/state")
            self.assertTrue(any(a.get("target_object_id") == "object.door" for a in state.get("animations", {}).values()),
                            state.get("animations"))
            self.assertEqual(len(state.get("presentations", {})), 1, state.get("presentations"))
            stage = app.execute("return document.getElementById('play-stage').textContent")
            for word in HANDLE_WORDS:
                self.assertNotIn(word, stage)
            self.assertEqual(app.execute("return document.getElementById('play-effects').textContent"), "")
            app.execute("document.getElementById('play-stop').click()")
            play.wait("return !document.getElementById('play')")

    def test_a_failing_script_is_listed_in_the_gimmick_log_in_japanese(self):
        with DesktopSession(DISPLAY, BINARY, dialogs=[self.worlds], home=self.home) as app:
            play, world, draft_id = self.open_project(app, "数える館")
            self.skip_without_routes(play, world, draft_id)

            def world_of(document):
                self.lever_and_door(document)
                document.setdefault("lua_scripts", {})["script_count"] = {
                    "id": "script_count", "name": "回数を数える", "order": 0,
                    "source": "-- 回数を読む\nlocal n = state.get(\"session\", \"lever_count\") or 0\nemit.log(tostring(n))\n"}
                declared = document.setdefault("feature_declarations", [])
                if "lua.execute" not in declared:
                    declared.append("lua.execute")

            self.save(play, world, draft_id, world_of)
            ui = Gimmicks(app)
            self.new_lever_gimmick(ui, "レバーの回数")
            ui.pick("#gimmick-script", "回数を数える")
            hide = ui.add_action("物体の表示を切り替える")
            ui.pick(hide + " select[data-key=target_object_id]", "扉")
            # A second gimmick of the same lever, with no script: the failure
            # keeps it from running too, and says so.
            self.new_lever_gimmick(ui, "レバーを鳴らす")
            ui.add_action("物体の表示を切り替える")

            self.start_play(play)
            self.assertEqual(app.execute("return document.querySelector('#play-automation-log li').textContent"),
                             "記録はまだありません。")
            self.use_lever(play)
            play.wait("return document.querySelectorAll('#play-automation-log li[data-failed]').length === 2")
            lines = app.execute("return [...document.querySelectorAll('#play-automation-log li[data-failed]')]"
                                ".map(li => li.textContent)")
            self.assertEqual(lines, ["レバーの回数: スクリプトの2行目で止まりました: まだ値のない変数を state.get で読みました"
                                     "（先に値を設定してください）。このギミックの動作は実行されていません。"
                                     "この失敗のため、「レバーを鳴らす」の動作も実行されていません。",
                                     "レバーを鳴らす: 「レバーの回数」の失敗のため実行されていません。"])
            self.assertEqual(app.execute("return document.getElementById('play-message').textContent"), lines[0])
            # Nothing of the run was carried out: the door is still shown.
            state = play.request("GET", f"/api/worlds/{world}/drafts/{draft_id}/preview/state")
            self.assertIs(play_gui.effective(state, "object.door")["components"].get("visibility", {})
                          .get("render_enabled", True), True)
            app.execute("document.getElementById('play-stop').click()")
            play.wait("return !document.getElementById('play')")

            # The scripts section says how to guard such a read and what the sandbox leaves out.
            ui.click("#lua-scripts ul.entries > li[data-id=script_count] [data-action=open]")
            ui.wait("return !!document.querySelector('#lua-scripts details.script-actions')")
            app.execute("document.querySelector('#lua-scripts details.script-actions').open = true")
            notes = app.execute("return document.querySelector('#lua-scripts [data-field=script-notes]').textContent")
            for word in ("State variable is undefined", "pcall", "xpcall", "state.increment", "状態を設定する"):
                self.assertIn(word, notes)


def spawn(id, name, scene, position):
    return {"id": id, "name": name, "kind": "spawn", "parent_id": "object.root", "scene_id": scene,
            "transform": {"position": list(position), "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]}}


class ArrivalCase(play_gui.PlaySteps, unittest.TestCase):
    def test_players_arrive_at_a_spawn_point_chosen_from_lists_and_come_back_after_a_fall(self):
        with DesktopSession(DISPLAY, BINARY, dialogs=[self.worlds], home=self.home) as app:
            play, world, draft_id = self.open_project(app, "落ちる館")
            self.skip_without_routes(play, world, draft_id)
            base = f"/api/worlds/{world}/drafts/{draft_id}"

            def world_of(document):
                PlayViewCase.lever_and_door(self, document)
                objects = document["objects"]
                # Near the floor's far edge (the floor spans -10 to 10), each
                # with a lever beside it, out of the way ahead.
                objects["object.gate"] = spawn("object.gate", "門", "scene.start", (5, 0, -8))
                objects["object.well"] = spawn("object.well", "井戸", "scene.start", (-5, 0, -8))
                objects["object.lever"]["transform"]["position"] = [6.2, 1, -8]
                objects["object.bucket"] = dict(box("object.bucket", (-3.8, 1, -8), "#664422", size=(0.4, 0.4, 0.4),
                                                    components={"interaction": {"usable": True}}), name="釣瓶")
                # A second scene, with a floor of its own and its spawn point.
                objects["object.cellar_floor"] = dict(json.loads(json.dumps(objects["object.floor"])),
                                                      id="object.cellar_floor", name="地下の床", scene_id="scene.cellar")
                objects["object.stairs"] = spawn("object.stairs", "階段", "scene.cellar", (0, 0, 5))
                document["scene_presets"]["scene.cellar"] = dict(
                    json.loads(json.dumps(document["scene_presets"]["scene.start"])),
                    id="scene.cellar", title="地下", spawn_object_id="object.stairs", order=1)

            self.save(play, world, draft_id, world_of)
            ui = Gimmicks(app)
            ui.pick("#scene-spawn", "門")
            ui.wait("return !document.getElementById('root').dataset.busy")
            self.assertEqual(play.request("GET", base)["document"]["scene_presets"]["scene.start"]["spawn_object_id"],
                             "object.gate")

            PlayViewCase.new_lever_gimmick(self, ui, "井戸へ集まる")
            switch = ui.add_action("シーンを切り替える")
            ui.pick(switch + " select[data-key=spawn_object_id]", "井戸")
            ui.click(switch + " input[data-key=move_participants]")
            ui.wait("return !document.getElementById('root').dataset.busy")
            # No participant chosen and no play to choose from: 全員 stands
            # ticked, and the list says that everyone moves.
            participants = switch + " [data-key=participant_ids]"
            self.assertEqual(app.execute("return [...document.querySelectorAll(arguments[0])].map(h => h.textContent)",
                                         participants + " .hint"),
                             ["いま選べる参加者はいません（試遊中はその参加者が並びます。IDを入力しても選べます）。",
                              "どの参加者も選ばないと全員が移り、シーンも切り替わります。"
                              "選ぶと、選んだ参加者だけが移り、シーンは切り替わりません。"])
            self.assertEqual(app.execute("const l = document.querySelector(arguments[0]);"
                                         "return [l.textContent, l.querySelector('input').checked]",
                                         participants + " [data-part=everyone]"), ["全員", True])
            [gimmick] = play.request("GET", base)["document"]["automations"].values()
            action = gimmick["actions"][0]
            self.assertEqual((action["type"], action["spawn_object_id"], action["move_participants"]),
                             ("scene.activate", "object.well", True))
            self.assertNotIn("participant_ids", action)
            # The same switch without 開始地点へ移す: nobody is moved.
            PlayViewCase.new_lever_gimmick(self, ui, "釣瓶で切り替える", lever="釣瓶")
            switch = ui.add_action("シーンを切り替える")
            ui.pick(switch + " select[data-key=spawn_object_id]", "門")
            ui.wait("return !document.getElementById('root').dataset.busy")

            self.start_play(play)

            def me():
                state = play.request("GET", base + "/preview/state")
                return state["participants"][state["participant_id"]]

            def body():
                return me()["body_position"]

            def arrives(at):
                deadline = time.time() + 10
                now = body()
                while time.time() < deadline and not (abs(now[0] - at[0]) < 0.01 and abs(now[2] - at[2]) < 0.01
                                                      and now[1] > at[1] - 0.01):
                    time.sleep(0.05)
                    now = body()
                self.assertEqual([round(c, 2) for c in now], list(at))

            def stays(moved):
                """`moved` has made the session move the author into a
                scene; the body is where it was all the same."""
                before, generation = body(), me()["presence_generation"]
                moved()
                deadline = time.time() + 10
                while time.time() < deadline and me()["presence_generation"] == generation:
                    time.sleep(0.05)
                self.assertNotEqual(me()["presence_generation"], generation)
                # Time for a teleport the page might wrongly make to be sent.
                time.sleep(0.3)
                self.assertEqual([round(c, 2) for c in body()], [round(c, 2) for c in before])

            start = body()
            self.assertEqual((round(start[0], 3), round(start[2], 3)), (5.0, -8.0), start)
            # The lever's switch takes everyone to the well ...
            PlayViewCase.use_lever(self, play)
            arrives((-5.0, 0.0, -8.0))
            # ... the bucket's, not told to move anyone, leaves them there.
            stays(lambda: PlayViewCase.use_lever(self, play, "object.bucket"))

            # Off the floor's edge, into nothing: the walker falls ...
            play.hold("KeyW", 1.2)
            deadline = time.time() + 10
            lowest = start[1]
            while time.time() < deadline and lowest > -5:
                lowest = min(lowest, body()[1])
                time.sleep(0.05)
            self.assertLess(lowest, -5, "the walker did not fall off the floor")
            # ... and, below the fall limit 20 m under the gate, is back
            # there: the scene's spawn point, not the last one arrived at.
            arrives((5.0, 0.0, -8.0))

            # The game master's own scene change, told to move the players,
            # takes them to the new scene's spawn point ...
            def change_scene(scene, move):
                """Ticks or clears the box as `move` says, as the author clicks it."""
                app.execute("const m = document.getElementById('play-scene-move'); if (m.checked !== arguments[1]) m.click();"
                            "const s = document.getElementById('play-scene'); s.value = arguments[0];"
                            "s.dispatchEvent(new Event('change', {bubbles: true}));"
                            "document.getElementById('play-scene-enter').click()", scene, move)
                play.wait(f"return document.getElementById('play-scene-panel').dataset.active === {json.dumps(scene)}")

            self.assertEqual(app.execute("return document.querySelector('label.play-scene-move').textContent"),
                             "参加者を移動先のシーンの開始地点へ移す")
            # Off until the game master ticks it.
            self.assertIs(app.execute("return document.getElementById('play-scene-move').checked"), False)
            change_scene("scene.cellar", True)
            arrives((0.0, 0.0, 5.0))
            # ... and, the box cleared again, leaves them where they stand.
            stays(lambda: change_scene("scene.start", False))
            app.execute("document.getElementById('play-stop').click()")
            play.wait("return !document.getElementById('play')")


def configure(binary, display):
    global BINARY, DISPLAY
    BINARY, DISPLAY = binary, display


if __name__ == "__main__":
    sys.exit(run_gui_tests(configure))

