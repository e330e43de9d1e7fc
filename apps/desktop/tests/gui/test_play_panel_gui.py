"""The trial play's side panel, in the real window under Xvfb.

    python3 test_play_panel_gui.py <path to corvalen-desktop>

A draft with a second scene 「ロビー」 after the start scene and a handout
written in Markdown (heading, bold, list, an asset image). The editor shows
「ロビー」 when the play starts: the play enters it. The handout is drawn as
the editor's preview draws it, not as raw Markdown, and opens whole; the
game master's scene chooser takes the play back to the start scene. A
roll typed in the chat box is rolled, a far too long one refused before it
is sent, and a long line of chat folds.

A festival street: the game master runs its manual gimmicks from the
panel 「手動ギミック（GM）」, in the session itself. The author's console only
tries one (and says so): the goldfish tank's condition still reads no
value. Run by hand, 祭りの準備 sets it, and the tank's use then counts; the
fireworks ask first, are refused with the session's text while nothing
is set, run without acting while the count is 0, and run once it is 1;
a gimmick switched off keeps its row, disabled, with the reason. Two
gimmicks pressed in quick succession both run, in the order pressed, the
second waiting in its row for the first's answer, and the buttons do not
move as the log takes their lines.

Skipped (exit 77) when Xvfb or WebKitWebDriver is missing; the test case is
skipped when the local API of this build answers the preview routes with
not_found.
"""

import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gui_harness import DesktopSession, run_gui_tests  # noqa: E402
import test_play_gui  # noqa: E402

BINARY = None
DISPLAY = None

HANDOUT_BODY = "# 遺跡の地図\n\n**赤い印**が入口です。\n\n- 入口は北側\n- 出口は南側\n\n![見取り図](asset://map-01)\n"


class PlayPanelGuiTest(test_play_gui.PlaySteps, unittest.TestCase):
    def test_handouts_render_and_the_game_master_changes_scenes(self):
        with DesktopSession(DISPLAY, BINARY, dialogs=[self.worlds], home=self.home) as app:
            ui, world, draft_id = self.open_project(app, "遺跡とロビー")
            self.skip_without_routes(ui, world, draft_id)
            base = f"/api/worlds/{world}/drafts/{draft_id}"
            start = None

            def draft(document):
                nonlocal start
                presets = document["scene_presets"]
                start = next(iter(presets))
                presets["scene.lobby"] = {"id": "scene.lobby", "title": "ロビー", "audience": {"scope": "all"},
                                          "object_overrides": {}, "order": 5}
                document.setdefault("handouts", {})["handout.map"] = {
                    "id": "handout.map", "title": "遺跡の地図", "body": HANDOUT_BODY, "asset_ids": [],
                    "audience": {"scope": "all"}, "order": 1}

            self.save(ui, world, draft_id, draft)
            # The editor shows the lobby; the play starts there.
            app.execute("const s = document.getElementById('scene'); s.value = 'scene.lobby';"
                        "s.dispatchEvent(new Event('change', {bubbles: true}));")
            ui.wait("return document.getElementById('scene').value === 'scene.lobby'")
            self.start_play(ui)
            ui.wait("return document.getElementById('play-scene-panel')?.dataset.active === 'scene.lobby'")
            self.assertEqual(ui.request("GET", base + "/preview/state")["active_scene_id"], "scene.lobby")
            self.assertFalse(app.execute("return document.getElementById('play-scene-panel').hidden"))

            # The handout, drawn as the editor's preview draws it, opened whole.
            ui.wait("return !!document.querySelector('#play-handouts li[data-id=\"handout.map\"] .handout-preview h1')")
            app.execute("document.querySelector('#play-handouts li[data-id=\"handout.map\"] summary').click()")
            shown = app.execute("""
                const li = document.querySelector('#play-handouts li[data-id="handout.map"]');
                const body = li.querySelector('.handout-preview');
                const img = body.querySelector('img');
                return {open: li.querySelector('details').open, title: li.querySelector('summary .name').textContent,
                        audience: li.querySelector('summary [data-field=audience]').textContent,
                        h1: body.querySelector('h1')?.textContent, strong: body.querySelector('strong')?.textContent,
                        items: [...body.querySelectorAll('ul > li')].map(i => i.textContent),
                        img: img && [img.getAttribute('src'), img.alt],
                        raw: body.textContent.includes('#') || body.textContent.includes('**'),
                        height: body.getBoundingClientRect().height, scroll: body.scrollHeight};""")
            self.assertEqual(shown["title"], "遺跡の地図")
            self.assertTrue(shown["open"])
            self.assertEqual((shown["h1"], shown["strong"], shown["items"]), ("遺跡の地図", "赤い印", ["入口は北側", "出口は南側"]))
            # The image comes through the asset scheme, by its id.
            self.assertEqual(shown["img"], ["corvalen-asset://localhost/id%3Amap-01", "見取り図"])
            self.assertFalse(shown["raw"])
            # Whole: nothing of the body is cut off.
            self.assertGreaterEqual(shown["height"] + 1, shown["scroll"])

            # A session starts with every handout for the GMs alone, and the
            # row says so; the game master publishes it from the row.
            self.assertEqual(shown["audience"], "公開先: GMのみ")
            row = '#play-handouts li[data-id="handout.map"]'
            audience = f"return document.querySelector('{row} [data-field=audience]').textContent"
            scopes = app.execute(f"return [...document.querySelectorAll('{row} select[data-field=publish-scope] option')]"
                                 ".map(o => o.textContent)")
            self.assertEqual(scopes, ["全員", "選んだ参加者", "選んだ参加者以外の全員", "GMのみ"])

            def publish(scope, ticked=()):
                app.execute(f"""const s = document.querySelector('{row} select[data-field=publish-scope]');
                    s.value = arguments[0]; s.dispatchEvent(new Event('change', {{bubbles: true}}));
                    for (const b of document.querySelectorAll('{row} [data-field=publish-participants] input'))
                      b.checked = arguments[1].includes(b.parentElement.textContent);
                    document.querySelector('{row} [data-action=publish]').click();""", scope, list(ticked))

            publish("all")
            ui.wait(f"{audience} === '公開先: 全員'")
            self.assertEqual(ui.request("GET", base + "/preview/state")["handouts"]["handout.map"]["audience"]["scope"], "all")
            # The participants are offered by name; the author's own is "GM".
            names = app.execute(f"return [...document.querySelectorAll('{row} [data-field=publish-participants] label')]"
                                ".map(l => l.textContent)")
            self.assertEqual(names, ["GM"])
            self.assertTrue(app.execute(f"return document.querySelector('{row} [data-field=publish-participants]').hidden"))
            publish("participants", ["GM"])
            ui.wait(f"{audience} === '公開先: GM'")
            stored = ui.request("GET", base + "/preview/state")["handouts"]["handout.map"]["audience"]
            self.assertEqual((stored["scope"], len(stored["participant_ids"])), ("participants", 1))
            # Everyone but the only participant: the GMs alone again.
            publish("everyone_except", ["GM"])
            ui.wait(f"{audience} === '公開先: GMのみ'")
            self.assertTrue(app.execute(f"return document.querySelector('{row} [data-field=publish-refusal]').hidden"))
            # One who is not in the session (a participant gone since the
            # list was drawn): the host refuses, and the form says so in its words.
            app.execute(f"document.querySelector('{row} [data-field=publish-participants] input').value = 'participant_gone'")
            publish("participants", ["GM"])
            refusal = f"document.querySelector('{row} [data-field=publish-refusal]')"
            ui.wait(f"return !{refusal}.hidden")
            self.assertEqual(app.execute(f"return {refusal}.textContent"), "公開先に参加していない人が含まれています")
            self.assertEqual(app.execute(audience), "公開先: GMのみ")

            # A roll typed in the chat box is rolled, not posted as text.
            app.execute("const i = document.getElementById('play-chat-input'); i.value = '2d6';"
                        "document.getElementById('play-chat-send').click()")
            ui.wait("return [...document.querySelectorAll('#play-chat-log li.kind-dice .text')]"
                    ".some(t => /^2D6 → [1-6],[1-6] → \\d+$/.test(t.textContent))")
            self.assertEqual(app.execute("return document.querySelectorAll('#play-chat-log li.kind-text').length"), 0)

            # A far too long roll is refused before it is sent, with the
            # roller's text; a long line of chat folds into a short box.
            count = "return document.querySelectorAll('#play-chat-log li').length"
            before = app.execute(count)
            app.execute("const i = document.getElementById('play-chat-input'); i.value = '1d6+' + '1'.repeat(2996);"
                        "document.getElementById('play-chat-dice').click()")
            self.assertEqual(app.execute("return document.getElementById('play-message').textContent"),
                             "ダイスの式は64文字までです。")
            self.assertEqual(app.execute(count), before)
            app.execute("const i = document.getElementById('play-chat-input'); i.value = 'あ'.repeat(2000);"
                        "document.getElementById('play-chat-send').click()")
            ui.wait("return !!document.querySelector('#play-chat-log li.kind-text')")
            folded = app.execute("const t = document.querySelector('#play-chat-log li.kind-text .text');"
                                 "return [t.getBoundingClientRect().height, t.scrollHeight,"
                                 " parseFloat(getComputedStyle(t).fontSize)]")
            # A few lines high, the rest of the line scrolled within.
            self.assertLessEqual(folded[0], 8 * folded[2], folded)
            self.assertGreater(folded[1], 4 * folded[0], folded)

            # The chooser takes the play to the start scene.
            app.execute("const s = document.getElementById('play-scene'); s.value = arguments[0];"
                        "s.dispatchEvent(new Event('change', {bubbles: true}));"
                        "document.getElementById('play-scene-enter').click()", start)
            ui.wait(f"return document.getElementById('play-scene-panel').dataset.active === {json.dumps(start)}")
            self.assertEqual(ui.request("GET", base + "/preview/state")["active_scene_id"], start)
            app.execute("document.getElementById('play-stop').click()")
            ui.wait("return !document.getElementById('play')")


def manual(key, title, scene, order, actions, **extra):
    return dict({"id": key, "title": title, "scene_id": scene, "order": order,
                 "trigger": {"type": "manual.triggered"},
                 "capabilities": {"actions": sorted({a["type"] for a in actions})}, "actions": actions}, **extra)


def caught(op, value):
    return {"type": "state.compare", "scope": "session", "key": "catch", "op": op, "value": value}


class ManualGimmicksTest(test_play_gui.PlaySteps, unittest.TestCase):
    def test_the_game_master_runs_manual_gimmicks_in_the_session(self):
        with DesktopSession(DISPLAY, BINARY, dialogs=[self.worlds], home=self.home) as app:
            ui, world, draft_id = self.open_project(app, "縁日")
            self.skip_without_routes(ui, world, draft_id)
            base = f"/api/worlds/{world}/drafts/{draft_id}"

            def festival(document):
                scene = document["initial_scene_id"]
                document["scene_presets"][scene]["title"] = "縁日の通り"
                # Within reach of where the author starts, facing it.
                document["objects"]["object.tank"] = dict(test_play_gui.box(
                    "object.tank", (0, 1, 0.8), "#3080ff", size=(0.4, 0.4, 0.4),
                    components={"interaction": {"usable": True}}), name="金魚の水槽")
                document["automations"] = {
                    "auto.prepare": manual("auto.prepare", "祭りの準備", scene, 1, [
                        {"type": "state.set", "scope": "session", "key": "catch", "value": 0}]),
                    "auto.fireworks": manual("auto.fireworks", "花火を打ち上げる", scene, 2, [
                        {"type": "state.set", "scope": "session", "key": "fireworks", "value": True}],
                        confirm_before_run=True, condition=caught("gte", 1)),
                    "auto.cleanup": manual("auto.cleanup", "片付け", scene, 3, [
                        {"type": "state.set", "scope": "session", "key": "closed", "value": True}], enabled=False),
                    "auto.drum": manual("auto.drum", "太鼓を鳴らす", scene, 4, [
                        {"type": "state.set", "scope": "session", "key": "last", "value": "drum"}]),
                    "auto.bell": manual("auto.bell", "鐘を鳴らす", scene, 5, [
                        {"type": "state.set", "scope": "session", "key": "last", "value": "bell"}]),
                    "auto.scoop": {
                        "id": "auto.scoop", "title": "金魚すくい",
                        "trigger": {"type": "interaction.used", "object_id": "object.tank"},
                        "condition": caught("lt", 100),
                        "capabilities": {"actions": ["state.increment"]},
                        "actions": [{"type": "state.increment", "scope": "session", "key": "catch", "value": 1}]},
                }
                features = document.setdefault("feature_declarations", [])
                if "state.session" not in features:
                    features.append("state.session")

            self.save(ui, world, draft_id, festival)
            self.start_play(ui)
            rows = "#play-manual-controls li"
            ui.wait(f"return document.querySelectorAll('{rows}').length === 5")
            shown = app.execute(f"""return [...document.querySelectorAll('{rows}')].map(li => [
                li.querySelector('.name').textContent, li.querySelector('.scene').textContent,
                [...li.querySelectorAll('.mark')].map(m => m.textContent),
                li.querySelector('[data-action=run-manual]').disabled,
                li.querySelector('[data-field=reason]')?.textContent ?? null])""")
            self.assertEqual(shown, [
                ["祭りの準備", "縁日の通り", [], False, None],
                ["花火を打ち上げる", "縁日の通り", ["確認あり"], False, None],
                ["片付け", "縁日の通り", ["無効"], True, "この仕掛けは無効です"],
                ["太鼓を鳴らす", "縁日の通り", [], False, None],
                ["鐘を鳴らす", "縁日の通り", [], False, None]])

            message = "return document.getElementById('play-message').textContent"

            def log():
                return app.execute("return [...document.querySelectorAll('#play-automation-log li')].map(li => li.textContent)")

            def press(title, action="run-manual"):
                app.execute(f"""const li = [...document.querySelectorAll('{rows}')]
                    .find(li => li.querySelector('.name').textContent === arguments[0]);
                    li.querySelector('[data-action={action}]').click()""", title)

            def says(text):
                ui.wait(f"{message} === {json.dumps(text, ensure_ascii=False)}")

            def use_tank():
                ui.wait("return document.querySelector('#play-object-prompt')?.dataset.target === 'object.tank'")
                ui.hold("KeyE", 0.05)

            # The console only tries: its result says so, and the play keeps
            # nothing of it, so the tank's condition still reads no value.
            self.assertEqual(app.execute("return document.getElementById('play-console-note').textContent"),
                             "ここでの実行は試しです。結果を見るだけで、試遊には何も反映されません"
                             "（手動ギミックを本当に実行するには「手動ギミック（GM）」を使います）。")
            app.execute("const s = document.getElementById('play-console-manual'); s.value = 'auto.prepare';"
                        "document.getElementById('play-console-run-manual').click()")
            ui.wait("return [...document.querySelectorAll('#play-console-result p')].some(p => p.textContent === '・セッション変数: catch = 0')")
            self.assertEqual(app.execute("return document.querySelector('#play-console h3').textContent"),
                             "試しに実行した結果（試遊には反映されていません）")
            use_tank()
            says("金魚すくい: 条件の状態変数が未定義です。このギミックの動作は実行されていません。")

            # A gimmick that asks first: nothing is sent until the author says yes.
            press("花火を打ち上げる")
            question = "return document.querySelector('#play-manual-controls [data-field=confirm] .question')?.textContent ?? null"
            self.assertEqual(app.execute(question), "「花火を打ち上げる」を実行しますか？")
            press("花火を打ち上げる", "cancel-manual")
            says("「花火を打ち上げる」の実行をやめました。")
            self.assertIsNone(app.execute(question))
            # Said yes while nothing is set: the session refuses, in its words.
            press("花火を打ち上げる")
            press("花火を打ち上げる", "confirm-manual")
            says("花火を打ち上げる: 条件の状態変数が未定義です。このギミックの動作は実行されていません。")

            # Run by hand, in the session: its log line is the session's.
            press("祭りの準備")
            says("「祭りの準備」を実行しました。")
            ui.wait("return [...document.querySelectorAll('#play-automation-log li:not([data-source])')]"
                    ".some(li => li.textContent.startsWith('祭りの準備: 手動で実行したとき → 状態を設定する ×1（'))")
            # The count is 0: the fireworks' condition is not met.
            press("花火を打ち上げる")
            press("花火を打ち上げる", "confirm-manual")
            says("「花火を打ち上げる」は条件を満たさないため、動作は実行されませんでした。")
            # The tank's use now reads the value set by hand, and counts.
            use_tank()
            ui.wait("return [...document.querySelectorAll('#play-automation-log li')]"
                    ".some(li => li.textContent.startsWith('金魚すくい: 物体を使ったとき → 状態を増やす ×1（'))")
            press("花火を打ち上げる")
            press("花火を打ち上げる", "confirm-manual")
            says("「花火を打ち上げる」を実行しました。")
            ui.wait("return [...document.querySelectorAll('#play-automation-log li')]"
                    ".some(li => li.textContent.startsWith('花火を打ち上げる: 手動で実行したとき → 状態を設定する ×1（'))")
            self.assertEqual(sum(1 for line in log() if line.startswith("祭りの準備: ")), 1, log())

            # Two presses in quick succession: the second waits in its row
            # for the first's answer, then runs, in the order pressed; the
            # buttons stay where they were as the log takes the lines.
            button_top = ("return document.querySelector(\"#play-manual-controls li[data-id='auto.bell'] "
                          "[data-action=run-manual]\").getBoundingClientRect().top")
            top = app.execute(button_top)
            states = app.execute("""
                const row = (id) => document.querySelector(`#play-manual-controls li[data-id='${id}']`);
                row('auto.drum').querySelector('[data-action=run-manual]').click();
                row('auto.bell').querySelector('[data-action=run-manual]').click();
                return ['auto.drum', 'auto.bell'].map((id) => [row(id).dataset.state,
                  row(id).querySelector('[data-field=run-state]').textContent]);""")
            self.assertEqual(states, [["running", "実行中…"], ["waiting", "順番待ち"]])
            says("「鐘を鳴らす」を実行しました。")
            ui.wait("return ['太鼓を鳴らす: ', '鐘を鳴らす: '].every(name => [...document.querySelectorAll("
                    "'#play-automation-log li')].some(li => li.textContent.startsWith(name)))")
            ran = [entry["automation_ids"] for entry in ui.request("GET", base + "/preview/state")["automation_logs"]
                   if entry.get("event") == "automation.diagnostic" and entry.get("trigger") == "manual.triggered"]
            # The session's log is newest first.
            self.assertEqual(ran[:2], [["auto.bell"], ["auto.drum"]], ran)
            self.assertEqual(app.execute(f"return [...document.querySelectorAll('{rows}')].map(li => li.dataset.state)"),
                             ["idle"] * 5)
            self.assertEqual(app.execute(button_top), top)
            app.execute("document.getElementById('play-stop').click()")
            ui.wait("return !document.getElementById('play')")


def configure(binary, display):
    global BINARY, DISPLAY
    BINARY, DISPLAY = binary, display


if __name__ == "__main__":
    sys.exit(run_gui_tests(configure))
