"""Acts of the author on many objects at once, in the real window under
Xvfb: a copy among hundreds of siblings of one order, a group of 200 moved
and deleted, a saved scene of more than one edit batch inserted and taken
back whole, and an insert the draft refuses part way. The large worlds
are saved through the local API; the acts are the window's own controls
(the refusal is made through the test hooks of the page: a batch changed
so that the draft's rules refuse it).

    python3 test_large_acts_gui.py <path to corvalen-desktop>

HOME and the XDG folders are temporary. Exits 77 (skipped) when Xvfb or
WebKitWebDriver is missing.
"""

import json
import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gui_harness import DesktopSession, run_gui_tests  # noqa: E402
from test_editor_gui import Editor  # noqa: E402

BINARY = None
DISPLAY = None

IDENTITY = {"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]}


def group(object_id, name, parent, **extra):
    return {"id": object_id, "name": name, "kind": "group", "parent_id": parent, "transform": IDENTITY, **extra}


def box(object_id, name, parent, x, z, **extra):
    return {
        "id": object_id, "name": name, "kind": "mesh", "parent_id": parent, "order": 0,
        "transform": {"position": [x, 0.2, z], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]},
        "components": {"geometry": {"primitive": "box", "size": [0.3, 0.3, 0.3]},
                       "material": {"preset": "pbr", "parameters": {"base_color": "#d9823b"}}},
        **extra,
    }


class Acts(Editor):
    def request(self, method, path, body=None, timeout=30.0):
        args = {"method": method, "path": path}
        if body is not None:
            args["body"] = body
        return self.app.invoke("desktop_request", args, timeout=timeout)

    def save(self, edit):
        """The open draft's document changed by `edit` and saved whole, then
        read again by the window."""
        world, draft = self.draft()
        document = draft["document"]
        edit(document)
        self.request("POST", f"/api/worlds/{world}/drafts/{draft['id']}/save", {
            "mode": "update", "operation_id": f"save-{time.time_ns()}",
            "expected_draft_revision": draft["draft_revision"], "document": document,
        })
        self.click("#reload")
        return document

    def in_page(self, body, *args):
        """Runs `body` (async, with `ipc(method, path, body)` and `draft()`
        at hand) in the page and gives what it returns: a large draft is
        slow to pass through the driver, so the page sums it up itself."""
        return self.app.execute_async("""
            const done = arguments[arguments.length - 1];
            const args = [...arguments].slice(0, -1);
            const ipc = (method, path, body) =>
              window.__CORVALEN_IPC__.invoke('desktop_request', body === undefined ? {method, path} : {method, path, body});
            const draft = async () => {
              const world = (await window.__CORVALEN_IPC__.invoke('desktop_status', {})).project.id;
              const id = (await ipc('GET', `/api/worlds/${world}`)).active_draft_id;
              return {base: `/api/worlds/${world}/drafts/${id}`, view: await ipc('GET', `/api/worlds/${world}/drafts/${id}`)};
            };
            (async () => { """ + body + """ })().then(done, (e) => done({failed: String(e)}));
        """, *args, timeout=240)

    def digest(self):
        """The draft's revision, and its collections an insert adds to,
        counted and hashed in the page."""
        return self.in_page("""
            const {view} = await draft();
            const doc = view.document;
            const text = JSON.stringify(""" + json.dumps(INSERTED) + """.map((c) => doc[c] ?? {}));
            let [h1, h2] = [0xdeadbeef, 0x41c6ce57];
            for (let i = 0; i < text.length; i++) {
              const c = text.charCodeAt(i);
              h1 = Math.imul(h1 ^ c, 2654435761);
              h2 = Math.imul(h2 ^ c, 1597334677);
            }
            return {revision: view.draft_revision, objects: Object.keys(doc.objects).length,
                    scenes: Object.keys(doc.scene_presets).length, hash: [h1 >>> 0, h2 >>> 0]};""")

    def select_row(self, object_id):
        self.app.execute("document.querySelector(`#tree li[data-id='${arguments[0]}']`).click()", object_id)
        self.wait(f"return document.querySelector('#tree li.selected')?.dataset.id === {json.dumps(object_id)}")

    def rows(self, count):
        self.wait(f"return document.querySelectorAll('#tree li').length === {count}", timeout=60)
        return self.tree_ids()

    def selected(self):
        return self.app.execute("return document.querySelector('#tree li.selected')?.dataset.id ?? null")

    def revision(self):
        return self.draft()[1]["draft_revision"]

    def watch(self):
        """Notes, from now, the rows of the tree added, removed and changed
        (their text or marks), and how often the view builds its scene."""
        self.app.execute("""
            const seen = window.__treeChanges = {added: new Set(), removed: new Set(), changed: new Set(),
                                                 builds: document.querySelector('.viewport').dataset.builds};
            // The rows a node added or taken away holds (a block of rows, or a row).
            const rowsOf = (n) => n.nodeType !== 1 ? [] : n.matches('li[data-id]') ? [n.dataset.id]
              : [...n.querySelectorAll('li[data-id]')].map((li) => li.dataset.id);
            window.__treeWatch?.disconnect();
            window.__treeWatch = new MutationObserver((records) => {
              for (const r of records) {
                // A row moved from one block of rows to another is taken
                // out and put in again: neither added nor removed.
                for (const n of r.addedNodes) for (const id of rowsOf(n)) if (!seen.removed.delete(id)) seen.added.add(id);
                for (const n of r.removedNodes) for (const id of rowsOf(n)) if (!seen.added.delete(id)) seen.removed.add(id);
                const row = (r.target.nodeType === 1 ? r.target : r.target.parentElement)?.closest('li[data-id]');
                if (row && r.type !== 'childList') seen.changed.add(row.dataset.id);
                else if (row && r.target !== row.parentElement) seen.changed.add(row.dataset.id);
              }
            });
            window.__treeWatch.observe(document.getElementById('tree'), {childList: true, subtree: true,
                                                                       characterData: true, attributes: true});""")

    def changes(self):
        """What watch() noted since, each list sorted, and whether the view
        built its scene afresh meanwhile."""
        return self.app.execute("""
            const seen = window.__treeChanges;
            window.__treeWatch.takeRecords();
            window.__treeWatch.disconnect();
            return {added: [...seen.added].sort(), removed: [...seen.removed].sort(),
                    changed: [...seen.changed].filter((id) => !seen.added.has(id) && !seen.removed.has(id)).sort(),
                    built: document.querySelector('.viewport').dataset.builds !== seen.builds};""")

    def shown_as_stored(self):
        """Whether the draft as the page holds it (worked out from the
        answers since it was read) is the draft read afresh: its document,
        revisions and history's undo state."""
        return self.in_page("""
            const {view} = await draft();
            const shown = window.__CORVALEN_TEST_HOOKS__.shownDraft();
            const sorted = (v) => Array.isArray(v) ? v.map(sorted) : v && typeof v === 'object'
              ? Object.fromEntries(Object.keys(v).sort().map((k) => [k, sorted(v[k])])) : v;
            const same = (a, b) => JSON.stringify(sorted(a)) === JSON.stringify(sorted(b));
            // The entries undo and redo can reach: not undone, or on the redo list.
            const undone = (d) => (d.history ?? []).filter((e) => e.actor === 'local-author' &&
                (!e.undone || (d.redo?.['local-author'] ?? []).includes(e.id))).map((e) => [e.id, e.undone]);
            const held = new Set(undone(shown).map(([id]) => id));
            return {document: same(shown.document, view.document), revision: shown.draft_revision === view.draft_revision,
                    revisions: same(shown.entity_revisions, view.entity_revisions),
                    history: same(undone(view).filter(([id]) => held.has(id)), undone(shown)),
                    redo: same(shown.redo ?? {}, view.redo ?? {})};""")


# Enough objects for an insert of three batches: an act cut short after two
# of them leaves more than one batch in the draft.
FESTIVAL_OBJECTS = 250


def festival(document, spawn_template):
    """The festival street as a scene of its own: 250 objects (a street, its
    gate and spawn point, 20 stalls of six parts, lanterns), a start point,
    a lantern hidden in the scene, a script, a handout, a cut-in and five
    gimmicks."""
    scene = "scene.festival"
    document["scene_presets"][scene] = {
        "id": scene, "title": "祭りの通り", "order": 5, "audience": {"scope": "all"},
        "spawn_object_id": "object.fes_spawn",
        "object_overrides": {"object.fes_lantern00": {"visible": False}},
    }
    objects = document["objects"]

    def add(obj):
        objects[obj["id"]] = dict(obj, scene_id=scene)

    add(group("object.fes_street", "通り", "object.root"))
    add(dict(spawn_template, id="object.fes_spawn", name="鳥居の前", parent_id="object.fes_street"))
    add({"id": "object.fes_gate", "name": "門", "kind": "trigger", "parent_id": "object.fes_street",
         "transform": {"position": [0, 1, -4], "rotation": [0, 0, 0, 1], "scale": [2, 2, 2]},
         "components": {"collision": {"shape": "box", "size": [1, 1, 1], "is_trigger": True}}})
    for s in range(20):
        stall = f"object.fes_stall{s:02d}"
        add(group(stall, f"屋台{s + 1}", "object.fes_street"))
        for p, part in enumerate(("屋根", "柱", "台", "看板", "提灯")):
            add(box(f"{stall}_{p}", part, stall, s * 1.5 - 15, p * 0.4 - 8))
    for n in range(FESTIVAL_OBJECTS - 3 - 20 * 6):
        add(box(f"object.fes_lantern{n:02d}", "提灯", "object.fes_street", n - 6, -12))
    document.setdefault("lua_scripts", {})["lua.fes"] = {"id": "lua.fes", "name": "花火", "source": "", "order": 0}
    document.setdefault("handouts", {})["handout.fes"] = {
        "id": "handout.fes", "title": "祭りの地図", "body": "", "asset_ids": [], "audience": {"scope": "all"}, "order": 0}
    document.setdefault("cutins", {})["cutin.fes"] = {"id": "cutin.fes", "title": "開幕", "order": 0}
    gimmicks = document.setdefault("automations", {})
    gimmicks["auto.fes_gate"] = {
        "id": "auto.fes_gate", "title": "門をくぐる", "scene_id": scene,
        "trigger": {"type": "area.entered", "object_id": "object.fes_gate"},
        "actions": [{"type": "state.set", "key": "catch", "scope": "session", "value": 0}],
        "capabilities": {"actions": ["state.set"], "objects": []}}
    gimmicks["auto.fes_fireworks"] = {
        "id": "auto.fes_fireworks", "title": "花火を上げる", "scene_id": scene,
        "trigger": {"type": "manual.triggered"}, "script_id": "lua.fes",
        "actions": [], "capabilities": {"actions": [], "objects": []}}
    for g in range(3):
        gimmicks[f"auto.fes_count{g}"] = {
            "id": f"auto.fes_count{g}", "title": f"数える{g + 1}", "scene_id": scene,
            "trigger": {"type": "scene.activated"},
            "actions": [{"type": "state.increment", "key": f"count{g}", "scope": "scene", "value": 1}],
            "capabilities": {"actions": ["state.increment"], "objects": []}}
    declared = document.setdefault("feature_declarations", [])
    for feature in ("lua.execute", "state.session", "state.scene"):
        if feature not in declared:
            declared.append(feature)
    return scene


# What an insert adds to.
INSERTED = ("objects", "scene_presets", "automations", "lua_scripts", "handouts", "cutins", "character_templates",
            "model_lod_sets")


def entries(document):
    return {c: document.get(c) or {} for c in INSERTED}


class LargeActsGuiTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="corvalen-acts-test-")
        self.home = os.path.join(self.tmp, "home")
        self.worlds = os.path.join(self.tmp, "worlds")
        os.makedirs(self.home)
        os.makedirs(self.worlds)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def start_project(self, app, name):
        ui = Acts(app)
        ui.wait("return !!document.getElementById('new-project')")
        ui.type_into("#new-project-name", name)
        ui.click("#new-project")
        ui.wait("return document.querySelectorAll('#tree li').length > 0")
        return ui

    def test_copies_and_groups_among_hundreds_of_siblings_of_one_order(self):
        with DesktopSession(DISPLAY, BINARY, dialogs=[self.worlds], home=self.home) as app:
            ui = self.start_project(app, "棚の村")
            template = len(ui.tree_ids())

            def shelf(document):
                document["objects"]["object.shelf"] = group("object.shelf", "棚", "object.root")
                for i in range(200):
                    document["objects"][f"object.box{i:03d}"] = box(f"object.box{i:03d}", "箱", "object.shelf",
                                                                    (i % 20) * 0.5, (i // 20) * 0.5)
            ui.save(shelf)
            rows = ui.rows(template + 201)
            stored = ui.draft()[1]["document"]

            # A copy of the middle box goes right beside it, in one batch,
            # and one undo takes it back with every order it changed. The
            # page follows both from their answers: the tree adds and takes
            # away the copy's row alone, the view its node, and the draft
            # it holds is the one stored.
            ui.select_row("object.box100")
            revision = ui.revision()
            ui.watch()
            ui.click("#duplicate")
            after = ui.rows(len(rows) + 1)
            [copy] = [i for i in after if i not in rows]
            ui.settle()
            self.assertEqual(ui.changes(), {"added": [copy], "removed": [], "changed": ["object.box100"],
                                            "built": False})
            self.assertEqual(after.index(copy), after.index("object.box100") + 1)
            self.assertEqual(ui.message(), "物体を複製しました。")
            self.assertEqual(ui.selected(), copy)
            self.assertEqual(ui.revision(), revision + 1, "one edit batch")
            self.assertEqual(ui.shown_as_stored(), dict.fromkeys(("document", "revision", "revisions", "history", "redo"), True))
            # A rename of the copy changes its row alone.
            ui.watch()
            ui.type_keys("#inspector-name", "写し")
            ui.wait(f"return document.querySelector('#tree li[data-id={json.dumps(copy)}] .name').textContent === '写し'")
            ui.settle()
            self.assertEqual(ui.changes(), {"added": [], "removed": [], "changed": [copy], "built": False})
            ui.click("#undo")
            ui.wait(f"return document.querySelector('#tree li[data-id={json.dumps(copy)}] .name').textContent === '箱'")
            ui.watch()
            ui.click("#undo")
            self.assertEqual(ui.rows(len(rows)), rows)
            ui.settle()
            self.assertEqual(ui.changes(), {"added": [], "removed": [copy], "changed": [], "built": False})
            self.assertEqual(ui.message(), "『箱』の追加を元に戻しました。")
            self.assertEqual(ui.draft()[1]["document"]["objects"], stored["objects"])
            self.assertEqual(ui.shown_as_stored(), dict.fromkeys(("document", "revision", "revisions", "history", "redo"), True))

            # The shelf with its 200 boxes moved and deleted, each in one
            # batch; one undo brings all of them back.
            ui.select_row("object.shelf")
            ui.type_keys("#position-x", "3")
            ui.wait("return document.getElementById('position-x').value === '3'")
            self.assertEqual(ui.revision(), revision + 5)
            ui.watch()
            ui.click("#delete")
            self.assertEqual(ui.message(), "物体を削除しました。")
            self.assertEqual(len(ui.rows(len(rows) - 201)), template)
            ui.settle()
            shelved = sorted(["object.shelf", *(f"object.box{i:03d}" for i in range(200))])
            self.assertEqual(ui.changes(), {"added": [], "removed": shelved, "changed": [], "built": False})
            self.assertEqual(ui.revision(), revision + 6)
            ui.watch()
            ui.click("#undo")
            self.assertEqual(ui.rows(len(rows)), rows)
            ui.settle()
            self.assertEqual(ui.changes(), {"added": shelved, "removed": [], "changed": [], "built": False})
            self.assertEqual(ui.shown_as_stored(), dict.fromkeys(("document", "revision", "revisions", "history", "redo"), True))
            self.assertEqual(ui.message(), "『棚』ほか200件の削除を元に戻しました。")
            objects = ui.draft()[1]["document"]["objects"]
            self.assertEqual(objects["object.shelf"]["transform"]["position"], [3, 0, 0])
            self.assertEqual({k: v for k, v in objects.items() if k != "object.shelf"},
                             {k: v for k, v in stored["objects"].items() if k != "object.shelf"})

            # A town of 1,800 houses under the root, all of order 0: the copy
            # of one in the middle goes after the last of them, in one batch.
            def town(document):
                document["objects"] = {k: v for k, v in document["objects"].items() if not k.startswith("object.box")
                                       and k != "object.shelf"}
                for i in range(1800):
                    document["objects"][f"object.house{i:04d}"] = group(f"object.house{i:04d}", "家", "object.root",
                                                                       order=0)
            saved = ui.save(town)
            rows = ui.rows(template + 1800)
            ui.select_row("object.house0900")
            revision = ui.revision()
            ui.click("#duplicate")
            after = ui.rows(len(rows) + 1)
            [copy] = [i for i in after if i not in rows]
            self.assertEqual(ui.message(), "物体を複製しました。並び順が同じ物体が多いため、複製はその並びの後ろに置きました。")
            self.assertEqual(ui.selected(), copy)
            self.assertEqual(ui.revision(), revision + 1, "one edit batch")
            # After every house, and no house numbered again.
            self.assertGreater(after.index(copy), after.index("object.house1799"))
            self.assertEqual([i for i in after if i != copy], rows)
            objects = ui.draft()[1]["document"]["objects"]
            self.assertEqual({k: v for k, v in objects.items() if k != copy}, saved["objects"])
            ui.click("#undo")
            self.assertEqual(ui.rows(len(rows)), rows)
            self.assertEqual(ui.draft()[1]["document"]["objects"], saved["objects"])

    def test_a_saved_scene_of_several_batches_goes_in_whole_and_out_with_one_undo(self):
        with DesktopSession(DISPLAY, BINARY, dialogs=[self.worlds], home=self.home) as app:
            ui = self.start_project(app, "祭りの町")
            _, draft = ui.draft()
            [spawn] = [o for o in draft["document"]["objects"].values() if o.get("kind") == "spawn"]
            ui.save(lambda document: festival(document, spawn))
            ui.wait("return [...document.querySelectorAll('#scene option')].some(o => o.value === 'scene.festival')")
            app.execute("const s = document.getElementById('scene'); s.value = 'scene.festival';"
                        "s.dispatchEvent(new Event('change', {bubbles: true}));")
            ui.settle()
            ui.type_into("#library-name", "祭りの通り")
            ui.click("#library-save")
            self.assertEqual(ui.message(), "シーンをライブラリに保存しました。")

            _, before = ui.draft()
            ui.click("#library-entries li .library-open")
            ui.wait("return !!document.getElementById('library-entry')")
            ui.click("#library-insert")
            self.assertEqual(ui.message(), "シーンを下書きに挿入しました。")
            _, inserted = ui.draft()
            added = {c: set(v) - set(entries(before["document"])[c]) for c, v in entries(inserted["document"]).items()}
            self.assertGreaterEqual(len(added["objects"]), FESTIVAL_OBJECTS)
            self.assertEqual(len(added["scene_presets"]), 1)
            self.assertEqual(len(added["automations"]), 5)
            self.assertGreater(inserted["draft_revision"], before["draft_revision"] + 1, "several batches")
            [copied] = added["scene_presets"]
            self.assertIsInstance(inserted["document"]["scene_presets"][copied].get("spawn_object_id"), str)

            # One undo takes the whole insert back, one redo brings it back;
            # the bar names it by the root of what went in and counts it all.
            ui.click("#undo")
            added_count = sum(len(ids) for ids in added.values())
            self.assertRegex(ui.message(), f"^『[^』]+』ほか{added_count - 1}件の追加を元に戻しました。$")
            self.assertEqual(entries(ui.draft()[1]["document"]), entries(before["document"]))
            ui.click("#redo")
            self.assertRegex(ui.message(), f"^『[^』]+』ほか{added_count - 1}件の追加をやり直しました。$")
            self.assertEqual(entries(ui.draft()[1]["document"]), entries(inserted["document"]))

            # The draft refuses the second batch (the test hangs one of its
            # objects under an object that is not there): the first is taken
            # back, nothing of the scene stays, and it cannot be redone.
            ui.click("#undo")
            full = ui.digest()
            app.execute("""
                const hooks = window.__CORVALEN_TEST_HOOKS__;
                let batches = 0;
                hooks.draftCommand = (command) => {
                  if (command.type !== 'edit.batch' || ++batches !== 2) return command;
                  const operations = command.payload.operations.map((o) => {
                    if (o.type !== 'object.create' || window.__orphan) return o;
                    window.__orphan = o.object.id;
                    return {...o, object: {...o.object, parent_id: 'object.nowhere'}};
                  });
                  return {...command, payload: {...command.payload, operations}};
                };""")
            ui.click("#library-insert")
            changed = app.execute("return window.__orphan ?? null")
            self.assertIsNotNone(changed, "the second batch held no object")
            # The draft names the orphan when it checks the orphan first, and
            # gives the bare text when it meets the missing parent walking up
            # from one of the orphan's children (the copies' ids are new each
            # run, so either may come first).
            after = "（途中で断られたため、それまでに反映した分も取り消しました。下書きは操作の前のままです）"
            self.assertIn(ui.message(), [f"親が存在しません: {changed}{after}", f"親が存在しません{after}"])
            self.assertEqual(app.execute("return document.getElementById('message').dataset.kind"), "error")
            refused = ui.digest()
            self.assertEqual({**refused, "revision": None}, {**full, "revision": None}, "no half-inserted scene")
            self.assertEqual(refused["revision"], full["revision"] + 2, "a batch went in and was taken back")
            self.assertTrue(app.execute("return document.getElementById('redo').disabled"))
            self.assertTrue(app.execute("return document.getElementById('undo').disabled"))

            # The application ends between the batches of an insert: two
            # went in, the page never sends the third. Opened again, the
            # window takes back both with one undo.
            folder = app.invoke("desktop_status", {})["project"]["path"]
            project_file = os.path.join(folder, ".corvalen", "project.json")
            draft_id = ui.draft()[1]["id"]

            def stored_revision():
                with open(project_file, encoding="utf-8") as f:
                    return json.load(f)["drafts"][draft_id]["draft_revision"]

            revision = stored_revision()
            ui.wait("return !!document.getElementById('library-insert')")
            app.execute("""
                const hooks = window.__CORVALEN_TEST_HOOKS__;
                let batches = 0;
                hooks.draftCommand = (command) => {
                  if (command.type === 'edit.batch' && ++batches === 3) for (;;) {}
                  return command;
                };
                setTimeout(() => document.getElementById('library-insert').click(), 0);""")
            deadline = time.monotonic() + 60
            while stored_revision() < revision + 2:
                self.assertLess(time.monotonic(), deadline, "the first two batches never went in")
                time.sleep(0.1)
        self.assertEqual(stored_revision(), revision + 2, "two batches of three went in")
        with DesktopSession(DISPLAY, BINARY, args=["--project", folder], home=self.home) as app:
            ui = Acts(app)
            ui.wait(f"return window.__CORVALEN_TEST_HOOKS__.shownDraft()?.draft_revision === {revision + 2}", timeout=60)
            self.assertNotEqual(entries(ui.draft()[1]["document"]), entries(before["document"]))
            ui.wait("return !document.getElementById('undo').disabled")
            ui.click("#undo")
            ui.wait("return document.getElementById('message').textContent.endsWith('の追加を元に戻しました。')")
            _, reopened = ui.draft()
            self.assertEqual(entries(reopened["document"]), entries(before["document"]), "nothing of the insert stays")
            self.assertEqual(reopened["draft_revision"], revision + 3, "one undo")


def configure(binary, display):
    global BINARY, DISPLAY
    BINARY, DISPLAY = binary, display


if __name__ == "__main__":
    sys.exit(run_gui_tests(configure))
