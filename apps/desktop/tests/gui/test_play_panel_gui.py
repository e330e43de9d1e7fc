"""The trial play's side panel, in the real window under Xvfb.

    python3 test_play_panel_gui.py <path to corvalen-desktop>

A draft with a second scene 「ロビー」 after the start scene and a handout
written in Markdown (heading, bold, list, an asset image). The editor shows
「ロビー」 when the play starts: the play enters it. The handout is drawn as
the editor's preview draws it, not as raw Markdown, and opens whole; the
game master's scene chooser takes the play back to the start scene. A
roll typed in the chat box is rolled, a far too long one refused before it
is sent, and a long line of chat folds.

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


def configure(binary, display):
    global BINARY, DISPLAY
    BINARY, DISPLAY = binary, display


if __name__ == "__main__":
    sys.exit(run_gui_tests(configure))
