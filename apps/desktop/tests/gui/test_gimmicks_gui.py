"""The gimmicks section in the real window under Xvfb.

    python3 test_gimmicks_gui.py <path to corvalen-desktop> [GimmicksCase.test_name ...]

A new author makes the gimmick "walking into the gate plays a screen veil
and hides the box" from lists alone (the event, the gate, the effect asset
and the box chosen by their names, no id typed), starts the trial play,
walks into the gate and sees the veil and the box gone; the list's own
controls disable, rename, duplicate and delete, a refusal of the draft
is shown at the gimmick it concerns, and a timeline step and a condition
take their objects from lists, the grant following.

Skipped (exit 77) when Xvfb or WebKitWebDriver is missing.
"""

import json
import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gui_harness import ENTER, DesktopSession, run_gui_tests  # noqa: E402
from test_editor_gui import Editor  # noqa: E402
import test_play_gui as play_gui  # noqa: E402
from test_play_gui import IDENTITY, box, effective, is_yellow, solid_png  # noqa: E402

BINARY = None
DISPLAY = None


class Gimmicks(Editor):
    def pick(self, selector, label):
        """Chooses the option of the list `selector` whose text is `label`,
        as the author does: by what it shows, not by its value."""
        self.wait(f"return [...(document.querySelector({json.dumps(selector)})?.options ?? [])]"
                  f".some(o => o.textContent === {json.dumps(label)})")
        self.app.execute("""
            const s = document.querySelector(arguments[0]);
            s.value = [...s.options].find(o => o.textContent === arguments[1]).value;
            s.dispatchEvent(new Event('change', {bubbles: true}));""", selector, label)
        self.settle()

    def rows(self):
        return self.app.execute("""return [...document.querySelectorAll('#gimmick-list li')].map(li => [
            li.querySelector('.title').textContent, li.querySelector('.event').textContent,
            li.querySelector('.count').textContent, li.querySelector('input.enabled').checked])""")

    def add_action(self, label, first_step=None):
        """Adds the action `label`; a timeline with `first_step` as the
        action of its first step, chosen beside it."""
        count = self.app.execute("return document.querySelectorAll('#gimmick-actions > li').length")
        self.pick("#gimmick-action-type", label)
        if first_step is not None:
            self.pick("#gimmick-first-step", first_step)
        self.click("#gimmick-add-action")
        self.wait(f"return document.querySelectorAll('#gimmick-actions > li').length === {count + 1}")
        return f"#gimmick-actions > li:nth-child({count + 1})"


class GimmicksCase(play_gui.PlaySteps, unittest.TestCase):
    # An effect package's upload, besides the play's own steps.
    upload_effect = play_gui.PlayGuiTest.upload_effect

    def gate_and_box(self, document):
        """The trigger area and the box, made through the local API: adding
        objects is another section's work."""
        document["objects"]["object.gate"] = {
            "id": "object.gate", "name": "門", "kind": "trigger", "parent_id": "object.root",
            "transform": {"position": [0, 1, -4], "rotation": IDENTITY, "scale": [2, 2, 2]},
            "components": {"collision": {"shape": "box", "size": [1, 1, 1], "is_trigger": True}},
        }
        document["objects"]["object.box"] = dict(box("object.box", (0, 1, -9), "#ffe000", size=(2, 2, 2)), name="箱")

    def stored(self, ui, base):
        return ui.request("GET", base)["document"].get("automations", {})

    def new_manual_gimmick(self, ui, play, base):
        """Creates a gimmick run by hand, opened in its editor; its id."""
        ui.click("#gimmick-new")
        ui.pick("#gimmick-new-event", "手動で実行したとき")
        ui.click("#gimmick-new-create")
        ui.wait("return !!document.querySelector('#gimmick-editor')")
        [gimmick_id] = self.stored(play, base)
        return gimmick_id

    def test_author_makes_the_gate_gimmick_from_lists_and_plays_it(self):
        with DesktopSession(DISPLAY, BINARY, dialogs=[self.worlds], home=self.home) as app:
            play, world, draft_id = self.open_project(app, "門の村")
            self.skip_without_routes(play, world, draft_id)
            base = f"/api/worlds/{world}/drafts/{draft_id}"
            veil = self.upload_effect(play, "赤紫の幕", {
                "manifest.json": {"format": "corvalen-effect", "version": 1, "target": "screen",
                                  "renderer": "image", "image": "veil.png"},
                "veil.png": solid_png(16, 16, (255, 0, 255)),
            })
            self.save(play, world, draft_id, self.gate_and_box)
            ui = Gimmicks(app)
            ui.wait("return !!document.querySelector('#gimmick-new')")
            self.assertEqual(app.execute("return document.querySelector('#gimmicks .hint:not([hidden])').textContent"),
                             "ギミックはまだありません。")

            # Event first, then its target, chosen by name.
            ui.click("#gimmick-new")
            ui.pick("#gimmick-new-event", "範囲に入ったとき")
            ui.pick("#gimmick-new-target", "門")
            ui.type_into("#gimmick-new-title", "門をくぐると幕が下りる")
            ui.click("#gimmick-new-create")
            ui.wait("return !!document.querySelector('#gimmick-editor')")
            self.assertEqual(ui.message(), "ギミックを作成しました。")
            self.assertEqual(ui.rows(), [["門をくぐると幕が下りる", "範囲に入ったとき", "動作 0件", True]])

            # The veil: the effect asset by its name, played for 8 seconds. A
            # new effect plays once: it does not repeat unless ticked.
            effect = ui.add_action("エフェクトを再生する")
            ui.pick(effect + " select[data-key=asset_id]", "赤紫の幕")
            self.assertFalse(app.execute("return document.querySelector(arguments[0]).checked", effect + " input[data-key=loop]"))
            ui.type_into(effect + " input[data-key=duration_ms]", "8000")
            # The box, hidden.
            shown = ui.add_action("物体の表示を切り替える")
            ui.pick(shown + " select[data-key=target_object_id]", "箱")
            self.assertFalse(app.execute("return document.querySelector(arguments[0]).checked",
                                         shown + " input[data-key=visible]"))
            self.assertEqual(ui.rows(), [["門をくぐると幕が下りる", "範囲に入ったとき", "動作 2件", True]])

            automations = self.stored(play, base)
            self.assertEqual(len(automations), 1)
            [(gimmick_id, gimmick)] = automations.items()
            self.assertEqual(gimmick["trigger"], {"type": "area.entered", "object_id": "object.gate"})
            self.assertEqual(gimmick["actions"], [
                {"type": "effect.play", "id": "effect.1", "asset_id": veil, "loop": False, "duration_ms": 8000},
                {"type": "object.set_visible", "target_object_id": "object.box", "visible": False}])
            self.assertEqual(gimmick["capabilities"], {"actions": ["effect.play", "object.set_visible"],
                                                       "assets": [veil], "objects": ["object.box"]})
            # The JSON, in its fold's editor once the fold is open, shows the
            # stored gimmick (by its first lines: the editor draws the lines
            # near the view).
            app.execute("document.querySelector('#gimmick-editor details').open = true")
            ui.wait("return !!document.querySelector('#gimmick-json .cm-content')")
            shown = [line.strip() for line in app.code_text("#gimmick-json").splitlines()]
            for line in ['"title": "門をくぐると幕が下りる",', '"type": "area.entered",', '"object_id": "object.gate"',
                         '"type": "effect.play",', f'"asset_id": {json.dumps(veil)},', '"duration_ms": 8000']:
                self.assertIn(line, shown)

            # Play: walk forward (-z) into the gate.
            self.start_play(play)
            magenta = lambda px: px[0] > 235 and px[1] < 20 and px[2] > 235  # noqa: E731
            before = play.view_pixels()
            yellow = sum(1 for px in before if is_yellow(px))
            self.assertGreater(yellow, 200, "the box is not drawn before the gimmick")
            self.assertLess(sum(1 for px in before if magenta(px)), len(before) // 100)
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline:
                play.hold("KeyW", 0.4)
                state = play.request("GET", base + "/preview/state")
                if "effect.1" in state.get("effects", {}):
                    break
            self.assertIn("effect.1", state.get("effects", {}))
            visibility = effective(state, "object.box")["components"].get("visibility", {})
            self.assertIs(visibility.get("render_enabled"), False)
            # The veil covers the view while it plays...
            deadline = time.monotonic() + 8
            covered = 0
            while time.monotonic() < deadline and covered <= len(before) * 0.85:
                pixels = play.view_pixels()
                covered = sum(1 for px in pixels if magenta(px))
            self.assertGreater(covered, len(before) * 0.85, play.describe_view(pixels))
            # ...and once it has ended, the box is gone from the view.
            app.wait_for("return JSON.parse(document.querySelector('.play-viewport').dataset.effectPackages || '[]')"
                         ".length === 0", 40)
            after = play.view_pixels()
            self.assertLess(sum(1 for px in after if magenta(px)), len(after) // 100)
            self.assertLess(sum(1 for px in after if is_yellow(px)), yellow // 10, "the box is still drawn")
            app.wait_for("return [...document.querySelectorAll('#play-automation-log li')]"
                         ".some(li => li.textContent.startsWith('門をくぐると幕が下りる'))", 15)
            app.execute("document.getElementById('play-stop').click()")
            play.wait("return !document.getElementById('play')")
            self.assertIn(gimmick_id, self.stored(play, base))

    def test_list_controls_and_a_refusal_at_its_gimmick(self):
        with DesktopSession(DISPLAY, BINARY, dialogs=[self.worlds], home=self.home) as app:
            play, world, draft_id = self.open_project(app, "鐘の村")
            base = f"/api/worlds/{world}/drafts/{draft_id}"
            ui = Gimmicks(app)
            # A manual gimmick needs no target: it runs in the scene shown.
            ui.click("#gimmick-new")
            ui.pick("#gimmick-new-event", "手動で実行したとき")
            self.assertEqual(app.execute("return document.querySelector('.gimmick-new-target').childElementCount"), 0)
            ui.type_into("#gimmick-new-title", "<b>鐘</b>")
            ui.click("#gimmick-new-create")
            ui.wait("return document.querySelectorAll('#gimmick-list li').length === 1")
            [(gimmick_id, gimmick)] = self.stored(play, base).items()
            self.assertEqual(gimmick["scene_id"], "scene.start")
            self.assertEqual(gimmick["trigger"], {"type": "manual.triggered"})
            row = f"#gimmick-list li[data-id='{gimmick_id}']"

            # Whether the game master is asked before it runs: a switch of its
            # own, stored exactly, unticked leaving the member out, undone.
            self.assertFalse(app.execute("return document.getElementById('gimmick-confirm').checked"))
            self.assertEqual(app.execute("return document.getElementById('gimmick-manual-scene').value"), "scene.start")
            ui.click("#gimmick-confirm")
            ui.wait("return document.getElementById('gimmick-confirm')?.checked === true")
            self.assertIs(self.stored(play, base)[gimmick_id]["confirm_before_run"], True)
            ui.click("#gimmick-confirm")
            ui.wait("return document.getElementById('gimmick-confirm')?.checked === false")
            self.assertNotIn("confirm_before_run", self.stored(play, base)[gimmick_id])
            ui.click("#undo")
            ui.wait("return document.getElementById('gimmick-confirm')?.checked === true")
            self.assertIs(self.stored(play, base)[gimmick_id]["confirm_before_run"], True)

            # Disable, rename, duplicate: one edit each.
            ui.click(row + " input.enabled")
            ui.wait("return !document.querySelector(arguments[0] + ' input.enabled').checked".replace(
                "arguments[0]", json.dumps(row)))
            self.assertIs(self.stored(play, base)[gimmick_id]["enabled"], False)
            ui.type_into("#gimmick-title", "夕べの鐘")
            ui.click("#gimmick-rename")
            ui.click(row + " button.duplicate")
            ui.wait("return document.querySelectorAll('#gimmick-list li').length === 2")
            self.assertEqual(sorted(ui.rows()), [["夕べの鐘", "手動で実行したとき", "動作 0件", False],
                                                 ["夕べの鐘のコピー", "手動で実行したとき", "動作 0件", False]])

            opened = app.execute("return document.getElementById('gimmick-editor').dataset.id")
            kept = self.stored(play, base)[opened]
            app.execute("document.querySelector('#gimmick-editor details').open = true")
            refusal = f"#gimmick-list li[data-id='{opened}'] .refusal"

            # Text that is no JSON: its fault is marked at its line, the
            # refusal stands at the gimmick, and the section drawn again
            # keeps the author's text, its mark and the open fold.
            app.type_code("#gimmick-json", '{"title": "x",')
            app.press_keys([ENTER] + list('"enabled": tru}'))
            ui.wait("return [...document.querySelectorAll('#gimmick-json .cm-line')].map(l => l.textContent.trim())"
                    ".join('|') === '{\"title\": \"x\",|\"enabled\": tru}'")
            ui.click("#gimmick-save-json")
            ui.wait(f"return !!document.querySelector({json.dumps(refusal)})")
            self.assertEqual(app.execute(f"return document.querySelector({json.dumps(refusal)}).textContent"),
                             "ギミックのJSONを確認してください。")
            self.assertEqual(app.code_errors("#gimmick-json"), [(2, "JSONの構文エラー（2行目）: ここに値が必要です")])
            self.assertTrue(app.execute("return document.querySelector('#gimmick-editor details').open"))
            self.assertEqual(self.stored(play, base)[opened], kept)
            # A refusal: JSON naming a scene the draft lacks. The draft's own
            # message stands at the gimmick, and the stored one is unchanged.
            broken = dict(kept, scene_id="scene.nowhere")
            app.type_code("#gimmick-json", json.dumps(broken))
            ui.click("#gimmick-save-json")
            ui.wait(f"return document.querySelector({json.dumps(refusal)})?.textContent === '手動実行の対象シーンがありません'")
            self.assertEqual(app.code_errors("#gimmick-json"), [])
            self.assertEqual(ui.message(), "手動実行の対象シーンがありません")
            self.assertEqual(self.stored(play, base)[opened], kept)

            # Delete the copy; undo brings it back.
            ui.click(f"#gimmick-list li[data-id='{opened}'] button.delete")
            ui.wait("return document.querySelectorAll('#gimmick-list li').length === 1")
            self.assertEqual(list(self.stored(play, base)), [gimmick_id])
            ui.click("#undo")
            ui.wait("return document.querySelectorAll('#gimmick-list li').length === 2")

            # A timeline with a step at 1.5 s and a condition on the floor,
            # each reference chosen by name: the grant follows.
            ui.wait("return !!document.querySelector(arguments[0])".replace("arguments[0]", json.dumps(row + " button.open")))
            if not app.execute("return document.getElementById('gimmick-editor')?.dataset.id === arguments[0]", gimmick_id):
                ui.click(row + " button.open")
            timeline = ui.add_action("タイムラインを開始する", "物体の表示を切り替える")
            app.execute("document.querySelector(arguments[0]).value = '1500'", timeline + " .gimmick-timeline .adder input.at")
            ui.pick(timeline + " .gimmick-timeline .adder select", "物体の表示を切り替える")
            ui.click(timeline + " .gimmick-timeline .adder button.add-step")
            ui.wait("return document.querySelectorAll(arguments[0]).length === 2".replace(
                "arguments[0]", json.dumps(timeline + " .gimmick-steps > li")))
            ui.pick(timeline + " .gimmick-steps > li:nth-child(2) select[data-key=target_object_id]", "床")
            ui.pick("#gimmick-condition-type", "物体の状態")
            ui.click("#gimmick-add-condition")
            ui.pick(".gimmick-conditions > li select[data-key=object_id]", "照明")
            stored = self.stored(play, base)[gimmick_id]
            steps = stored["actions"][0]["steps"]
            self.assertEqual([(s["at_ms"], s["action"]["type"]) for s in steps],
                             [(0, "object.set_visible"), (1500, "object.set_visible")])
            self.assertEqual(steps[1]["action"]["target_object_id"], "object.floor")
            self.assertEqual(stored["condition"]["object_id"], "object.light")
            self.assertEqual(stored["capabilities"]["actions"], ["object.set_visible", "timeline.start"])
            self.assertEqual(sorted(stored["capabilities"]["objects"]),
                             sorted({steps[0]["action"]["target_object_id"], "object.floor", "object.light"}))

    def test_gimmick_title_being_typed_survives_a_page_render(self):
        """Regression: the opened gimmick's editors were built afresh on every
        render of the page, so typing was lost when an answer arrived."""
        with DesktopSession(DISPLAY, BINARY, dialogs=[self.worlds], home=self.home) as app:
            play, world, draft_id = self.open_project(app, "打鍵の鐘")
            base = f"/api/worlds/{world}/drafts/{draft_id}"
            ui = Gimmicks(app)
            ui.click("#gimmick-new")
            ui.pick("#gimmick-new-event", "手動で実行したとき")
            ui.click("#gimmick-new-create")
            ui.wait("return !!document.querySelector('#gimmick-title')")
            app.execute("const i = document.getElementById('gimmick-title'); i.focus(); i.select()")
            app.press_keys(list("夜の鐘"))
            ui.wait("return document.getElementById('gimmick-title').value === '夜の鐘'")
            count = app.execute("return document.querySelectorAll('#tree li').length")
            app.execute("document.getElementById('add-box').click()")
            ui.wait(f"return document.querySelectorAll('#tree li').length === {count + 1}")
            ui.settle()
            self.assertEqual(app.execute("return document.getElementById('gimmick-title').value"), "夜の鐘")
            self.assertTrue(app.execute("return document.activeElement?.id === 'gimmick-title'"))
            ui.click("#gimmick-rename")
            [(_, gimmick)] = self.stored(play, base).items()
            self.assertEqual(gimmick["title"], "夜の鐘")

    def test_two_fields_typed_in_a_row_keep_both_values(self):
        """Regression: a rename drew the opened gimmick's whole editor again,
        and its controls held the gimmick they were drawn from, so a field
        left while the rename was answered sent the old title back, and a
        field being typed into was replaced under the author's keys."""
        with DesktopSession(DISPLAY, BINARY, dialogs=[self.worlds], home=self.home) as app:
            play, world, draft_id = self.open_project(app, "二つの欄")
            base = f"/api/worlds/{world}/drafts/{draft_id}"
            ui = Gimmicks(app)
            gimmick_id = self.new_manual_gimmick(ui, play, base)
            formula = ui.add_action("ダイスを振る") + " input[data-key=command]"
            row = f"#gimmick-list li[data-id='{gimmick_id}'] .title"

            # A new title sent, then the formula changed before its answer.
            app.execute("""
                document.getElementById('gimmick-title').value = '一度目の鐘';
                document.getElementById('gimmick-rename').click();
                const field = document.querySelector(arguments[0]);
                field.focus();
                field.value = '3d6';
                field.dispatchEvent(new Event('change', {bubbles: true}));""", formula)
            ui.settle()
            stored = self.stored(play, base)[gimmick_id]
            self.assertEqual((stored["title"], stored["actions"][0]["command"]), ("一度目の鐘", "3d6"))

            # Real keys into the formula while the next rename is answered:
            # the field, its text and its focus stay, and Enter sends it.
            app.execute("""
                document.getElementById('gimmick-title').value = '二度目の鐘';
                document.getElementById('gimmick-rename').click();
                const field = document.querySelector(arguments[0]);
                field.dataset.typedHere = 'yes';
                field.focus();
                field.select();""", formula)
            app.press_keys(list("1d100"))
            ui.wait(f"return document.querySelector({json.dumps(row)}).textContent === '二度目の鐘'")
            ui.settle()
            self.assertEqual(app.execute("""const field = document.querySelector(arguments[0]);
                return [field.value, field.dataset.typedHere ?? null, document.activeElement === field,
                        document.querySelector('#gimmick-editor > h3').textContent]""", formula),
                             ["1d100", "yes", True, "二度目の鐘"])
            app.press_keys([ENTER])
            ui.wait(f"return document.querySelector({json.dumps(formula)}).defaultValue === '1d100'")
            ui.settle()
            stored = self.stored(play, base)[gimmick_id]
            self.assertEqual((stored["title"], stored["actions"][0]["command"]), ("二度目の鐘", "1d100"))

            # The row's switch while the title is typed: the typing stays.
            app.execute("const t = document.getElementById('gimmick-title'); t.focus(); t.select()")
            app.press_keys(list("三度目"))
            ui.click(f"#gimmick-list li[data-id='{gimmick_id}'] input.enabled")
            self.assertIs(self.stored(play, base)[gimmick_id]["enabled"], False)
            self.assertEqual(app.execute("return document.getElementById('gimmick-title').value"), "三度目")

    def test_structured_members_are_fields_not_json(self):
        """A position, a state value, a collision, an emitted event and a
        character are given through fields and lists: nothing typed as JSON
        or as an id."""
        with DesktopSession(DISPLAY, BINARY, dialogs=[self.worlds], home=self.home) as app:
            play, world, draft_id = self.open_project(app, "形の村")
            base = f"/api/worlds/{world}/drafts/{draft_id}"

            def hero(document):
                document["objects"]["object.hero"] = {
                    "id": "object.hero", "name": "勇者", "kind": "character_entity", "parent_id": "object.root",
                    "transform": {"position": [0, 0, 0], "rotation": IDENTITY, "scale": [1, 1, 1]},
                    "components": {"character_entity": {"character_id": "char.hero"}}}
            self.save(play, world, draft_id, hero)
            ui = Gimmicks(app)
            gimmick_id = self.new_manual_gimmick(ui, play, base)

            def actions():
                return self.stored(play, base)[gimmick_id].get("actions", [])

            teleport = ui.add_action("プレイヤーを移す")
            ui.type_into(teleport + " input[data-key=position][data-axis=y]", "2.5")
            self.assertEqual(actions()[0]["position"], [0, 2.5, 0])

            state = ui.add_action("状態を設定する")
            ui.pick(state + " select[data-part=kind]", "数")
            ui.type_into(state + " input[data-part=value]", "7")
            self.assertEqual(actions()[1]["value"], 7)
            # A refusal, typed with real keys: the field, still focused, shows
            # the stored value again.
            ui.type_keys(state + " input[data-part=value]", "七")
            ui.wait("return !!document.querySelector('#gimmick-editor .refusal')")
            self.assertEqual(ui.text("#gimmick-editor .refusal"), "数を入力してください。")
            self.assertEqual(app.execute("return document.querySelector(arguments[0]).value", state + " input[data-part=value]"), "7")
            self.assertEqual(actions()[1]["value"], 7)

            collision = ui.add_action("当たり判定を変える")
            ui.pick(collision + " select[data-part=shape]", "球")
            app.execute("document.querySelector(arguments[0]).click()", collision + " input[data-part=is_trigger]")
            ui.settle()
            ui.wait("return document.querySelector(arguments[0]).checked".replace(
                "arguments[0]", json.dumps(collision + " input[data-part=is_trigger]")))
            self.assertEqual(actions()[2]["collision"], {"enabled": False, "shape": "sphere", "is_trigger": True})

            emitted = ui.add_action("イベントを起こす")
            ui.type_into(emitted + " input[data-part=type]", "door.opened")
            self.assertEqual(actions()[3]["event"], {"type": "custom.door.opened"})

            # The owner condition chooses the character by its body's name.
            ui.pick("#gimmick-condition-type", "キャラクターの持ち主")
            ui.click("#gimmick-add-condition")
            ui.pick(".gimmick-conditions > li select[data-key=character_id]", "勇者")
            self.assertEqual(self.stored(play, base)[gimmick_id]["condition"],
                             {"type": "character.owner", "character_id": "char.hero", "value": True})

    def test_teleport_takes_its_participant_facing_and_fade_from_fields(self):
        """A teleport's participant is chosen from the running trial play by
        name (or typed, for a later session's), its facing is three angles
        and its fade a switch that shows the fade on while left out."""
        with DesktopSession(DISPLAY, BINARY, dialogs=[self.worlds], home=self.home) as app:
            play, world, draft_id = self.open_project(app, "転送の村")
            self.skip_without_routes(play, world, draft_id)
            base = f"/api/worlds/{world}/drafts/{draft_id}"
            self.start_play(play)
            [(author, record)] = play.request("GET", base + "/preview/state")["participants"].items()
            ui = Gimmicks(app)
            gimmick_id = self.new_manual_gimmick(ui, play, base)

            def teleport_action():
                return self.stored(play, base)[gimmick_id]["actions"][0]

            teleport = ui.add_action("プレイヤーを移す")
            fade = teleport + " input[data-key=fade]"
            facing = teleport + " input[data-key=rotation][data-axis=y]"
            who = teleport + " select[data-key=participant_id]"
            self.assertEqual(teleport_action(), {"type": "player.teleport", "position": [0, 0, 0]})
            self.assertTrue(app.execute("return document.querySelector(arguments[0]).checked", fade))
            self.assertEqual(app.execute("return document.querySelector(arguments[0]).value", facing), "")
            self.assertEqual(app.execute("return document.querySelector(arguments[0]).selectedOptions[0].textContent", who),
                             "きっかけの参加者")

            ui.pick(who, f"{record['display_name']}（{author}）")
            self.assertEqual(teleport_action()["participant_id"], author)
            ui.type_into(facing, "90")
            self.assertEqual([round(v, 6) + 0 for v in teleport_action()["rotation"]], [0, 0.707107, 0, 0.707107])
            app.execute("document.querySelector(arguments[0]).click()", fade)
            ui.settle()
            ui.wait(f"return !document.querySelector({json.dumps(fade)}).checked")
            self.assertIs(teleport_action()["fade"], False)
            ui.type_into(teleport + " input[data-part=typed-id]", "p_later")
            self.assertEqual(teleport_action()["participant_id"], "p_later")
            ui.pick(who, "きっかけの参加者")
            self.assertNotIn("participant_id", teleport_action())
            for axis in "xyz":
                ui.type_into(teleport + f" input[data-key=rotation][data-axis={axis}]", "")
            self.assertEqual(teleport_action(), {"type": "player.teleport", "position": [0, 0, 0], "fade": False})
            app.execute("document.getElementById('play-stop').click()")
            play.wait("return !document.getElementById('play')")

    def test_timer_started_in_the_trial_play_fires_its_gimmick(self):
        """The game master's timer panel starts a session timer, shows it
        counting down, and the "timer.elapsed" gimmick hides the box."""
        with DesktopSession(DISPLAY, BINARY, dialogs=[self.worlds], home=self.home) as app:
            play, world, draft_id = self.open_project(app, "時の村")
            self.skip_without_routes(play, world, draft_id)
            base = f"/api/worlds/{world}/drafts/{draft_id}"
            self.save(play, world, draft_id, self.gate_and_box)
            ui = Gimmicks(app)
            ui.click("#gimmick-new")
            ui.pick("#gimmick-new-event", "タイマーが終わったとき")
            ui.type_into("#gimmick-new-title", "時の鐘")
            ui.click("#gimmick-new-create")
            ui.wait("return !!document.querySelector('#gimmick-editor')")
            hide = ui.add_action("物体の表示を切り替える")
            ui.pick(hide + " select[data-key=target_object_id]", "箱")
            [gimmick] = self.stored(play, base).values()
            self.assertEqual(gimmick["trigger"], {"type": "timer.elapsed"})

            self.start_play(play)
            # Out of bounds: refused before anything is sent.
            app.execute("document.getElementById('play-timer-seconds').value = '0'")
            app.execute("document.getElementById('play-timer-start').click()")
            play.wait("return document.getElementById('play-message')?.textContent === "
                      "'秒数は0.001から86400までの数で入力してください。'")
            self.assertEqual(play.request("GET", base + "/preview/state").get("timers") or {}, {})
            app.execute("document.getElementById('play-timer-seconds').value = '3'")
            # The name field is wide enough for what it asks.
            width, needed = app.execute("""
                const i = document.getElementById('play-timer-name');
                const c = document.createElement('canvas').getContext('2d');
                c.font = getComputedStyle(i).font;
                return [i.clientWidth, c.measureText(i.placeholder).width];""")
            self.assertGreaterEqual(width, needed)
            app.execute("document.getElementById('play-timer-name').value = '砂時計'")
            app.execute("document.getElementById('play-timer-start').click()")
            play.wait("return document.querySelector('#play-timers li[data-state=running] .name')?.textContent === '砂時計'")
            shown = app.execute("return document.querySelector('#play-timers li[data-state=running] .time').textContent")
            self.assertIn(shown, ["0:03", "0:02", "0:01"])
            app.wait_for("return [...document.querySelectorAll('#play-automation-log li')]"
                         ".some(li => li.textContent.startsWith('時の鐘'))", 20)
            state = play.request("GET", base + "/preview/state")
            self.assertIs(effective(state, "object.box")["components"].get("visibility", {}).get("render_enabled"), False)
            app.execute("document.getElementById('play-stop').click()")
            play.wait("return !document.getElementById('play')")


def configure(binary, display):
    global BINARY, DISPLAY
    BINARY, DISPLAY = binary, display


if __name__ == "__main__":
    sys.exit(run_gui_tests(configure))
