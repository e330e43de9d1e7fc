"""Worlds built as an author builds them, for the benchmarks and the window
tests: groups, several materials and sizes, lamps, bodies that fall, areas
with gimmicks, a timeline that keeps running, a gimmick the game master runs
by hand. A grid of one box under one light hides every cost that content
brings (many lights, bodies in every answer, gimmicks that copy the
session); these worlds show them, and the grid stays only as the baseline
that tells what the content costs.

Each world is a function that fills a new world's template document (the
document of a new project's active draft, read through the local API) in
place. Everything is fixed: a seeded generator places what is scattered, so
the same template always gives the same document, and the total number of
objects, the template's own included, is checked at the end (ValueError when
the template holds another number of objects than the four it has now).

  harbour_town(document, lights=150)
      9,347 + `lights` objects (9,497 with the default 150): 1,800 houses
      (a group of four boxes each: walls, roof, door and chimney, in a few
      colours and two widths) in 40 rows along streets ahead of where the
      author starts, 300 crates on the quay behind, `lights` point lamps
      (0 to 300) along the streets nearest the author, 40 grabbable crates
      on the square that are dynamic bodies too (resting on the floor from
      the start, falling again once put down), a bell just ahead of the
      author that can be used (its
      gimmick adds 1 to the session variable "鐘", a line in the gimmick log)
      and two trigger areas (the quay's gate behind, the market ahead) whose
      enter gimmicks count likewise. Without lights it is the same town:
      the pair of a lit frame against a dark one.
  lit_small(document)
      316 objects: the same 300 lamps over the template's floor, two houses,
      the bell and a grabbable crate that is a body as the town's are, so
      that the cost of many lights shows without a large world.
  small_town(document)
      324 objects of the harbour town's form on a small scale: 60 houses
      (groups of four boxes), 6 crates on the quay, 10 lamps along the first
      street, one grabbable crate that is a body, the bell and the two
      areas: the baseline of an edit of the town, which must cost what it
      changes, not the town.
  one_ship(document), fleet(document)
      651 and 4,525 objects: a harbour (60 houses, 40 crates, 6 lamps, the
      bell and the two areas) with one ship moored at its quay, or fourteen.
      A ship (SHIP, then "object.ship01" and on) is a group of 298 objects:
      its hull, deck and rigging, each a group of its own, with planks,
      boards, masts, sails, ropes, rails, barrels, crates, cannons and two
      lanterns. The pair of a copy of one ship on the fleet against the same
      on the harbour with one.
  mixed_world(document, models)
      9,554 objects of mixed kinds, played without lamps: five quarters of
      twenty blocks each (groups, so that a box's parents are three deep:
      block, quarter, root); in each block 60 boxes of 20 materials and 5
      sizes, 10 spheres, 10 cylinders and 8 instances of three models that
      have a farther level of detail (`model_lod_sets`); 100 trigger areas
      with enter gimmicks (one in each block's street but the last, and one
      around the author's start point); 500 dynamic bodies that start
      between 3 and 8 m up and fall and settle, ten of them onto the area
      11 m from the start point; 40 grabbable crates; a crate just ahead of
      the author that can be used and grabbed (CRATE, with the gimmick
      COUNT_GIMMICK that adds 1 to the session variable "回数", as the
      window benchmarks of the play expect); a gate of two wings that a
      timeline opens and closes every 8 s for as long as the play runs
      (started when the author steps into the area at the start point: two
      timelines of the same steps, each of which starts the other by a
      custom event at its end, since a timeline cannot start itself); and
      a banner that the game master raises by hand (MANUAL_GIMMICK) and
      lowers again (MANUAL_LOWER_GIMMICK).
  lamp_floor(document, lamps=True)
      153 objects (4 without lamps): the template's floor made 80 by 120 m
      at night (its sun taken away) under 150 point lamps 8 m apart (10 by
      15, `lamp_floor_places()`), 2.6 m up, each reaching 4 m: 150 pools of
      light some 3 m round with dark floor between them; without lamps the
      same dark floor, the baseline of a render of the lamps.
  small_mixed_world(document, models)
      16 objects: one of each kind of the mixed world (the two groups, a
      box, a sphere, a cylinder, a model with its farther level, the area
      at the start point with the looping gate timeline, one wing, a body,
      CRATE with COUNT_GIMMICK, one grabbable crate, the banner with
      MANUAL_GIMMICK and MANUAL_LOWER_GIMMICK): the baseline of the mixed
      world's pairs.

`models` maps each of MODELS to the asset ids of its near and far model,
(near, far): `upload_models(request, upload)` makes them in a project
through the local API's asset routes, and answers that map. The models are
small GLB files made here (336 or 384 triangles near, 64 far), the same
bytes every time (`model_files()`).

Window benchmarks and tests reach a world through `window_with_draft` of
bench/window_bench.py (`fill` for the worlds without models,
`prepare=prepare_mixed_world` or `prepare=prepare_small_mixed_world` for the
others), or with `window_uploads(app)` for a session of their own.

The benchmarks built in C++ run this file as a program, handing it the
template and a folder:

    python3 authored_worlds.py <world> <template.json> <folder> [--lights N]

which writes <folder>/document.json (the filled document, compact) and, for
the worlds with models, each model's GLB file and <folder>/models.json:
{"models": {placeholder: file name}}. The document names each model by its
placeholder text (`placeholder_models()`), which the caller replaces with
the id of the asset it made of that file.
"""

import json
import math
import os
import random
import struct
import sys

# The crate just ahead of where the author starts, usable and grabbable, and
# the gimmick its use runs: the names the play's window benchmarks look for.
CRATE = "object.benchcrate"
COUNT_GIMMICK = "gimmick.count"
# A grabbable crate beside the author, where the in-process benchmarks grab
# and carry: (1, 0.3, 0), 0.6 m.
CARRIED_CRATE = "object.carry00"
# The gimmicks the game master runs by hand ("automation.run"): the banner
# raised, and lowered again.
MANUAL_GIMMICK = "gimmick.banner"
MANUAL_LOWER_GIMMICK = "gimmick.banner_down"
# The area around the start point, whose gimmick starts the gate's timeline.
START_AREA = "object.area_start"
BELL = "object.bell"

# The template's own objects: root, floor, start point and sun.
TEMPLATE_OBJECTS = 4
MAX_TOWN_LIGHTS = 300
LIT_SMALL_OBJECTS = 316
SMALL_TOWN_OBJECTS = 324
# The first ship, and how many objects a ship is (its group included).
SHIP = "object.ship00"
SHIP_OBJECTS = 298
FLEET_SHIPS = 14
MIXED_WORLD_OBJECTS = 9554
SMALL_MIXED_WORLD_OBJECTS = 16

MODELS = ("lantern", "barrel", "tree")
_MODEL_NAMES = {"lantern": "石灯籠", "barrel": "樽", "tree": "木"}
# Below this fraction of the view's height a model is drawn at its far level.
_FAR_BELOW = 0.08

_IDENTITY = [0, 0, 0, 1]
_HALF_TURN = [0, 1, 0, 0]

# The features a world's components and gimmicks' actions need declared:
# the document rules refuse a world that lacks one.
_COMPONENT_FEATURES = {"visibility": "object.visibility", "collision": "object.collision",
                       "physics": "object.physics", "material": "material.preset"}
_ACTION_FEATURES = {"state.increment": "state.session", "object.set_visible": "object.visibility",
                    "object.animate_transform": "object.transform", "timeline.start": "animation.playback",
                    "timeline.stop": "animation.playback", "event.emit": None}


def harbour_town_objects(lights=150):
    return 9347 + lights


def harbour_objects(ships):
    """The harbour of one_ship and fleet with `ships` ships."""
    return 353 + SHIP_OBJECTS * ships


# --- building blocks ---------------------------------------------------------

def _r(value):
    """Three decimals: a document as an editor would write it."""
    return round(value, 3)


def _vector(values):
    return [_r(v) for v in values]


class _Builder:
    """Adds objects to a document under its root, in its first scene."""

    def __init__(self, document):
        self.document = document
        self.objects = document["objects"]
        self.root = document["root_object_id"]
        self.scene = document["initial_scene_id"]
        if len(self.objects) != TEMPLATE_OBJECTS:
            raise ValueError(f"the template holds {len(self.objects)} objects, not {TEMPLATE_OBJECTS}")

    def add(self, object_id, name, kind, position, components=None, parent=None, rotation=_IDENTITY,
            scale=(1, 1, 1)):
        if object_id in self.objects:
            raise ValueError(f"{object_id} is there already")
        self.objects[object_id] = {
            "id": object_id, "name": name, "kind": kind, "parent_id": parent or self.root, "scene_id": self.scene,
            "transform": {"position": _vector(position), "rotation": list(rotation), "scale": _vector(scale)},
            **({"components": components} if components is not None else {}),
        }
        return object_id

    def shape(self, object_id, name, primitive, position, size, colour, parent=None, rotation=_IDENTITY,
              roughness=None, metalness=None, **components):
        parameters = {"base_color": colour}
        if roughness is not None:
            parameters["roughness"] = roughness
        if metalness is not None:
            parameters["metalness"] = metalness
        return self.add(object_id, name, "mesh", position, {
            "geometry": {"primitive": primitive, "size": _vector(size)},
            "material": {"preset": "pbr", "parameters": parameters},
            **components}, parent=parent, rotation=rotation)

    def group(self, object_id, name, position, parent=None, rotation=_IDENTITY):
        return self.add(object_id, name, "group", position, parent=parent, rotation=rotation)

    def light(self, object_id, name, position, parent=None, intensity=3, reach=12):
        return self.add(object_id, name, "light", position,
                        {"light": {"type": "point", "color": "#ffd9a0", "intensity": intensity, "distance": reach}},
                        parent=parent)

    def area(self, object_id, name, position, size):
        return self.add(object_id, name, "trigger", position,
                        {"collision": {"enabled": True, "is_trigger": True, "shape": "box", "size": _vector(size)}})

    def gimmick(self, gimmick_id, title, trigger, actions, objects=(), **extra):
        self.document.setdefault("automations", {})[gimmick_id] = {
            "id": gimmick_id, "title": title, "enabled": True, "trigger": trigger, "actions": actions,
            "capabilities": {"actions": sorted({a["type"] for a in _expanded(actions)}), "objects": sorted(objects)},
            **extra,
        }

    def counting_gimmick(self, gimmick_id, title, trigger, key):
        """A gimmick whose run adds 1 to a session variable: a line in the log."""
        self.gimmick(gimmick_id, title, trigger,
                     [{"type": "state.increment", "scope": "session", "key": key, "value": 1}])

    def floor(self, width, depth, centre):
        """The template's floor made large enough for the world."""
        floor = self.objects["object.floor"]
        floor["components"]["geometry"]["size"] = [width, 0.2, depth]
        floor["transform"]["position"] = [centre[0], -0.1, centre[1]]

    def finish(self, expected):
        self.document["feature_declarations"] = sorted(
            set(self.document.get("feature_declarations", [])) | _features(self.document))
        if len(self.objects) != expected:
            raise ValueError(f"the world holds {len(self.objects)} objects, not {expected}")


def _expanded(actions):
    """Each action, and the actions of a timeline's steps after it."""
    for action in actions:
        yield action
        if action["type"] == "timeline.start":
            for step in action["steps"]:
                yield step["action"]


def _features(document):
    features = {"object.transform"}
    for obj in document["objects"].values():
        for component in obj.get("components", {}):
            if component in _COMPONENT_FEATURES:
                features.add(_COMPONENT_FEATURES[component])
    for gimmick in document.get("automations", {}).values():
        for action in _expanded(gimmick["actions"]):
            feature = _ACTION_FEATURES[action["type"]]  # an action new here needs its row
            if feature:
                features.add(feature)
    return features


def _bell(world, position=(0, 0.4, 1)):
    """The usable bell just ahead of the author, and its gimmick."""
    world.shape(BELL, "鐘", "cylinder", position, (0.6, 0.8, 0.6), "#d4a017", metalness=0.8, roughness=0.3,
                interaction={"usable": True, "grabbable": False})
    world.counting_gimmick("gimmick.bell", "鐘を鳴らす", {"type": "interaction.used", "object_id": BELL}, "鐘")


def _grabbable_crate(world, object_id, position, colour="#a07030"):
    world.shape(object_id, "運べる木箱", "box", position, (0.6, 0.6, 0.6), colour,
                interaction={"usable": False, "grabbable": True})


def _crate_body(world, object_id, position):
    """A grabbable crate that the play simulates: it rests on the floor,
    is held still while carried and falls again once put down."""
    world.shape(object_id, "運べる木箱", "box", position, (0.6, 0.6, 0.6), "#a07030",
                interaction={"usable": False, "grabbable": True},
                physics={"body_type": "dynamic"}, collision={"enabled": True, "shape": "box"})


# --- the harbour town ----------------------------------------------------------

_TOWN_COLUMNS, _TOWN_ROWS = 45, 40
_HOUSE_SPACING, _ROW_SPACING = 7, 9
_WALLS = ("#e8dcc4", "#c9b28f", "#f2efe6", "#b8c4c9")
_ROOFS = ("#8c3b2e", "#3f4f6b", "#5b5b5b")
# The streets nearest the author, and the lamp places along them.
_LIT_STREETS, _LAMPS_A_STREET = 15, 20


def _house_row_z(row):
    return -8 - row * _ROW_SPACING


def _house(world, i):
    column, row = i % _TOWN_COLUMNS, i // _TOWN_COLUMNS
    group = world.group(f"object.house{i:04d}", f"家{i + 1}",
                        ((column - 22) * _HOUSE_SPACING, 0, _house_row_z(row)),
                        rotation=_HALF_TURN if row % 2 else _IDENTITY)
    width = 4 if i % 3 else 5
    world.shape(f"object.house{i:04d}_walls", "壁", "box", (0, 1.5, 0), (width, 3, 4), _WALLS[i % 4], parent=group)
    world.shape(f"object.house{i:04d}_roof", "屋根", "box", (0, 3.4, 0), (width + 0.6, 0.8, 4.6),
                _ROOFS[(i // 4) % 3], parent=group)
    world.shape(f"object.house{i:04d}_door", "戸", "box", (0, 1, 2.05), (1, 2, 0.1), "#5a3a22", parent=group)
    world.shape(f"object.house{i:04d}_chimney", "煙突", "box", (1.2, 4.2, -1), (0.5, 1.2, 0.5), "#6b6b6b",
                parent=group)


def _lamp_places():
    """Along the streets between the first rows of houses, nearest first."""
    places = []
    for street in range(_LIT_STREETS):
        z = _house_row_z(street) - _ROW_SPACING / 2
        for j in range(_LAMPS_A_STREET):
            places.append(((j - (_LAMPS_A_STREET - 1) / 2) * 15.5, 4, z))
    return places


def _lamps(world, count, streets=_LIT_STREETS):
    places = _lamp_places()[:streets * _LAMPS_A_STREET]
    if not 0 <= count <= len(places):
        raise ValueError(f"a town has 0 to {len(places)} lamps, not {count}")
    # Spread over every street rather than crowded on the first ones.
    for k in range(count):
        world.light(f"object.lamp{k:03d}", f"街灯{k + 1}", places[k * len(places) // count])


def _quay_crates(world, count, rng):
    for k in range(count):
        column, row = k % 30, k // 30
        size = 0.8 if k % 2 else 1.0
        world.shape(f"object.quay_crate{k:03d}", f"荷箱{k + 1}", "box",
                    (-45 + column * 3 + rng.uniform(-0.5, 0.5), size / 2, 14 + row * 2 + rng.uniform(-0.3, 0.3)),
                    (size, size, size), ("#8a6a3c", "#6d7f5a")[k % 2])


def _town_areas(world):
    world.area("object.harbour_gate", "港の入口", (0, 1, 11), (8, 2, 2))
    world.area("object.market", "市場", (0, 1, -4), (10, 2, 2))
    world.counting_gimmick("gimmick.harbour", "港に入った", {"type": "area.entered", "object_id": "object.harbour_gate"},
                           "港")
    world.counting_gimmick("gimmick.market", "市場に入った", {"type": "area.entered", "object_id": "object.market"},
                           "市場")


def harbour_town(document, lights=150):
    world = _Builder(document)
    world.floor(340, 420, (0, -170))
    for i in range(_TOWN_COLUMNS * _TOWN_ROWS):
        _house(world, i)
    _quay_crates(world, 300, random.Random(94))
    _lamps(world, lights)
    for k in range(40):
        _crate_body(world, f"object.carry{k:02d}", (-9 + (k % 10) * 2, 0.3, 5 + (k // 10) * 1.5))
    _bell(world)
    _town_areas(world)
    world.finish(harbour_town_objects(lights))


LAMP_FLOOR_COLUMNS, LAMP_FLOOR_ROWS, LAMP_FLOOR_SPACING = 10, 15, 8
# Each lamp's height over the floor and reach.
LAMP_FLOOR_HEIGHT, LAMP_FLOOR_REACH = 2.6, 4


def lamp_floor_places():
    """(x, z) of each of the lamp floor's lamps, row by row."""
    return [((column - (LAMP_FLOOR_COLUMNS - 1) / 2) * LAMP_FLOOR_SPACING,
             (row - (LAMP_FLOOR_ROWS - 1) / 2) * LAMP_FLOOR_SPACING)
            for row in range(LAMP_FLOOR_ROWS) for column in range(LAMP_FLOOR_COLUMNS)]


def lamp_floor(document, lamps=True):
    world = _Builder(document)
    world.floor(LAMP_FLOOR_COLUMNS * LAMP_FLOOR_SPACING, LAMP_FLOOR_ROWS * LAMP_FLOOR_SPACING, (0, 0))
    world.objects["object.floor"]["components"]["material"]["parameters"]["base_color"] = "#a0a0a0"
    del world.objects["object.light"]
    places = lamp_floor_places() if lamps else []
    for k, (x, z) in enumerate(places):
        world.add(f"object.lamp{k:03d}", f"灯り{k + 1}", "light", (x, LAMP_FLOOR_HEIGHT, z),
                  {"light": {"type": "point", "color": "#ffffff", "intensity": 20, "distance": LAMP_FLOOR_REACH}})
    world.finish(TEMPLATE_OBJECTS - 1 + len(places))


def small_town(document):
    world = _Builder(document)
    world.floor(340, 60, (0, -10))
    for i in range(60):
        _house(world, i)
    _quay_crates(world, 6, random.Random(94))
    _lamps(world, 10, streets=1)
    _crate_body(world, "object.carry00", (-9, 0.3, 5))
    _bell(world)
    _town_areas(world)
    world.finish(SMALL_TOWN_OBJECTS)


def lit_small(document):
    world = _Builder(document)
    for k in range(MAX_TOWN_LIGHTS):
        world.light(f"object.lamp{k:03d}", f"灯り{k + 1}", (-9.5 + k % 20, 5, -8 + k // 20))
    for i, x in enumerate((-4, 4)):
        group = world.group(f"object.house{i:04d}", f"家{i + 1}", (x, 0, -5))
        world.shape(f"object.house{i:04d}_walls", "壁", "box", (0, 1.5, 0), (4, 3, 4), _WALLS[i], parent=group)
        world.shape(f"object.house{i:04d}_roof", "屋根", "box", (0, 3.4, 0), (4.6, 0.8, 4.6), _ROOFS[i], parent=group)
        world.shape(f"object.house{i:04d}_door", "戸", "box", (0, 1, 2.05), (1, 2, 0.1), "#5a3a22", parent=group)
        world.shape(f"object.house{i:04d}_chimney", "煙突", "box", (1.2, 4.2, -1), (0.5, 1.2, 0.5), "#6b6b6b",
                    parent=group)
    _bell(world)
    _crate_body(world, "object.carry00", (2, 0.3, 3))
    world.finish(LIT_SMALL_OBJECTS)


# --- the harbour with ships ------------------------------------------------------

_SHIP_SPACING = 14
_HULL_WOOD, _DECK_WOOD, _SAILCLOTH = ("#6b4423", "#5a3a1e"), ("#a67c52", "#b08858"), "#efe8d8"


def _ship(world, s):
    """A ship of SHIP_OBJECTS objects moored at the quay, its bow to -x."""
    prefix = f"object.ship{s:02d}"
    ship = world.group(prefix, f"帆船{s + 1}", (-90 + s * _SHIP_SPACING, 0, 40))
    hull = world.group(f"{prefix}_hull", "船体", (0, 0, 0), parent=ship)
    deck = world.group(f"{prefix}_deck", "甲板", (0, 2.2, 0), parent=ship)
    rigging = world.group(f"{prefix}_rigging", "帆柱", (0, 2.2, 0), parent=ship)
    for k in range(70):
        side, row, column = k // 35, (k % 35) // 7, k % 7
        world.shape(f"{prefix}_plank{k:02d}", f"外板{k + 1}", "box",
                    (-6 + column * 2, 0.3 + row * 0.4, (side * 2 - 1) * 2.2), (2, 0.4, 0.15),
                    _HULL_WOOD[(row + column) % 2], parent=hull)
    for k in range(80):
        world.shape(f"{prefix}_board{k:02d}", f"甲板材{k + 1}", "box", (-7.6 + k * 0.2, 0, 0), (0.19, 0.1, 4.3),
                    _DECK_WOOD[k % 2], parent=deck)
    for k in range(40):
        world.shape(f"{prefix}_barrel{k:02d}", f"樽{k + 1}", "cylinder",
                    (-6 + (k % 10) * 0.8, 0.45, -1.4 + (k // 10) * 0.5), (0.45, 0.8, 0.45), "#7a5230", parent=deck)
    for k in range(20):
        world.shape(f"{prefix}_crate{k:02d}", f"木箱{k + 1}", "box",
                    (2 + (k % 5) * 0.7, 0.35, -1.5 + (k // 5) * 0.7), (0.6, 0.6, 0.6), "#8a6a3c", parent=deck)
    for k in range(16):
        side = 1 if k % 2 else -1
        world.shape(f"{prefix}_cannon{k:02d}", f"大砲{k + 1}", "cylinder", (-5.5 + (k // 2) * 1.5, 0.4, side * 1.8),
                    (0.3, 1.2, 0.3), "#3a3a3a", parent=deck, rotation=[0.7071068, 0, 0, 0.7071068])
    for k in range(3):
        world.shape(f"{prefix}_mast{k}", f"帆柱{k + 1}", "cylinder", (-4 + k * 4, 5, 0), (0.35, 10, 0.35), "#5a3a1e",
                    parent=rigging)
    for k in range(6):
        world.shape(f"{prefix}_sail{k}", f"帆{k + 1}", "box", (-4 + (k // 2) * 4, 3.5 + (k % 2) * 4, 0.3),
                    (0.05, 3, 3.6), _SAILCLOTH, parent=rigging, rotation=[0, 0.7071068, 0, 0.7071068])
    for k in range(33):
        world.shape(f"{prefix}_rope{k:02d}", f"索{k + 1}", "cylinder", (-5 + (k % 11), 4, (k // 11 - 1) * 2),
                    (0.04, 8, 0.04), "#c8b48a", parent=rigging)
    for k in range(24):
        side = 1 if k % 2 else -1
        world.shape(f"{prefix}_rail{k:02d}", f"手すり{k + 1}", "cylinder", (-7 + (k // 2) * 1.25, 0.5, side * 2.1),
                    (0.08, 1, 0.08), "#5a3a1e", parent=rigging)
    for k in range(2):
        world.light(f"{prefix}_lantern{k}", f"船灯{k + 1}", (-7 + k * 14, 2, 0), parent=rigging, intensity=2, reach=8)


def _harbour(world, ships):
    world.floor(340, 120, (0, 10))
    for i in range(60):
        _house(world, i)
    _quay_crates(world, 40, random.Random(94))
    _lamps(world, 6, streets=1)
    _bell(world)
    _town_areas(world)
    for s in range(ships):
        _ship(world, s)
    world.finish(harbour_objects(ships))


def one_ship(document):
    _harbour(_Builder(document), 1)


def fleet(document):
    _harbour(_Builder(document), FLEET_SHIPS)


# --- the mixed world ----------------------------------------------------------

_BLOCKS_ACROSS, _BLOCK = 10, 22
_BLOCKS_A_QUARTER = 20
# 20 materials: ten colours, each matte and polished or metallic.
_MATERIALS = [(colour, roughness, metalness)
              for colour in ("#d9823b", "#3bd982", "#3b82d9", "#c8c8c8", "#b03a48", "#e0c050", "#6a4c93",
                             "#2e8b8b", "#8b5a2b", "#f0f0e8")
              for roughness, metalness in ((0.9, 0.0), (0.3, 0.6))]
_BOX_SIZES = ((0.5, 0.5, 0.5), (1, 1, 1), (1.4, 0.6, 0.8), (0.6, 1.6, 0.6), (1.5, 0.3, 1.5))
# Each model's bounds, for its collision box.
_MODEL_SIZES = {"lantern": (0.6, 1.5, 0.6), "barrel": (0.8, 1.0, 0.8), "tree": (1.6, 2.4, 1.6)}
_GATE_AT = (0, 0, -10)
_WING_CLOSED, _WING_OPEN = 0.75, 2.25
_GATE_CYCLE_MS = 8000


def _block_centre(bx, bz):
    return (-99 + _BLOCK * bx, -99 + _BLOCK * bz)


def _quarter_z(quarter):
    """The quarters are two rows of blocks each; a quarter's group stands
    between them."""
    return (_block_centre(0, 2 * quarter)[1] + _block_centre(0, 2 * quarter + 1)[1]) / 2


def _material(index):
    colour, roughness, metalness = _MATERIALS[index % len(_MATERIALS)]
    return {"colour": colour, "roughness": roughness, "metalness": metalness}


def _model(world, object_id, name, position, model, models, parent=None, scale=1):
    size = [v * scale for v in _MODEL_SIZES[model]]
    world.add(object_id, name, "mesh", position, {
        "model": {"asset_id": models[model][0]},
        "collision": {"enabled": True, "shape": "box", "size": _vector(size)},
    }, parent=parent, scale=(scale, scale, scale))


def _body(world, object_id, position, k):
    sphere = k % 2 == 0
    size = 0.5 + 0.1 * (k % 3)
    world.shape(object_id, f"転がる{'玉' if sphere else '箱'}{k + 1}", "sphere" if sphere else "box", position,
                (size, size, size), _MATERIALS[k % len(_MATERIALS)][0],
                physics={"body_type": "dynamic"},
                collision={"enabled": True, "shape": "sphere" if sphere else "box"})


def _wing_transform(x):
    return {"position": [x, 1.25, 0], "rotation": list(_IDENTITY), "scale": [1, 1, 1]}


def _gate_timeline(timeline_id, wings, then):
    """The gate opening over 2 s, standing open, closing at 4 s, and at 8 s
    the custom event `then`, whose gimmick starts the other timeline."""
    steps = []
    for at, x in ((0, _WING_OPEN), (4000, _WING_CLOSED)):
        for wing, side in wings:
            steps.append({"at_ms": at, "action": {"type": "object.animate_transform", "target_object_id": wing,
                                                  "transform": _wing_transform(side * x), "duration_ms": 2000}})
    steps.append({"at_ms": _GATE_CYCLE_MS, "action": {"type": "event.emit", "event": {"type": then}}})
    return {"type": "timeline.start", "id": timeline_id, "name": "門の開け閉め", "steps": steps}


def _gate(world, wings):
    """The looping timeline of the gate's wings ((id, side) pairs, side -1
    for the left wing), started from the area at the start point."""
    objects = [wing for wing, _ in wings]
    first = _gate_timeline("timeline.gate_a", wings, "custom.gate_b")
    world.gimmick("gimmick.gate_start", "広場に入ると門が動き出す", {"type": "area.entered", "object_id": START_AREA},
                  [{"type": "timeline.stop", "id": "timeline.gate_a"}, {"type": "timeline.stop", "id": "timeline.gate_b"},
                   first], objects)
    world.gimmick("gimmick.gate_a", "門をもう一度動かす（一）", {"type": "custom.gate_a"}, [first], objects)
    world.gimmick("gimmick.gate_b", "門をもう一度動かす（二）", {"type": "custom.gate_b"},
                  [_gate_timeline("timeline.gate_b", wings, "custom.gate_a")], objects)


def _start_area(world):
    # Around the author at the start point (0, 0, 2), clear of CRATE ahead
    # and of CARRIED_CRATE beside.
    world.area(START_AREA, "広場", (0, 1, 2.5), (2, 2, 1.4))


def _banner(world, parent, position):
    """Hidden until the game master runs MANUAL_GIMMICK, and hidden again
    by MANUAL_LOWER_GIMMICK."""
    banner = world.shape("object.banner", "祭りの旗", "box", position, (3, 1.2, 0.1), "#c0303a", parent=parent,
                         visibility={"render_enabled": False})
    world.gimmick(MANUAL_GIMMICK, "祭りの旗を掲げる", {"type": "manual.triggered"},
                  [{"type": "object.set_visible", "target_object_id": banner, "visible": True},
                   {"type": "state.increment", "scope": "session", "key": "祭り", "value": 1}],
                  [banner], scene_id=world.scene)
    world.gimmick(MANUAL_LOWER_GIMMICK, "祭りの旗を下ろす", {"type": "manual.triggered"},
                  [{"type": "object.set_visible", "target_object_id": banner, "visible": False}],
                  [banner], scene_id=world.scene)


def _bench_crate(world):
    """As the play's window benchmarks place it: just ahead of the author."""
    world.add(CRATE, "木箱", "mesh", (0, 0.3, 1), {
        "geometry": {"primitive": "box", "size": [1, 1, 1]},
        "material": {"preset": "pbr", "parameters": {"base_color": "#a07030"}},
        "interaction": {"usable": True, "grabbable": True}}, scale=(0.6, 0.6, 0.6))
    world.gimmick(COUNT_GIMMICK, "ボタンで数える", {"type": "interaction.used", "object_id": CRATE},
                  [{"type": "state.increment", "scope": "session", "key": "回数", "value": 1}], [CRATE])


def _level_sets(document, models):
    document["model_lod_sets"] = {near: [{"asset_id": far, "switch_below_screen_height": _FAR_BELOW}]
                                  for near, far in (models[m] for m in MODELS)}


def _block(world, rng, b, parent, centre, models):
    """A block's 88 static things: 60 boxes, 10 spheres, 10 cylinders, 8 models."""
    group = world.group(f"object.block{b:03d}", f"街区{b + 1}", centre, parent=parent)
    for i in range(60):
        column, row = i % 10, i // 10
        size = _BOX_SIZES[(i + b) % len(_BOX_SIZES)]
        m = _material(i * 7 + b)
        world.shape(f"object.block{b:03d}_box{i:02d}", f"箱{i + 1}", "box",
                    (-7.2 + column * 1.6 + rng.uniform(-0.2, 0.2), size[1] / 2, -6.2 + row * 2.4), size,
                    m["colour"], parent=group, roughness=m["roughness"], metalness=m["metalness"])
    for k in range(10):
        d = (0.6, 0.9, 1.2)[k % 3]
        m = _material(k + b)
        world.shape(f"object.block{b:03d}_ball{k:02d}", f"玉{k + 1}", "sphere", (-7.2 + k * 1.6, d / 2, 7.4),
                    (d, d, d), m["colour"], parent=group, roughness=m["roughness"], metalness=m["metalness"])
        h = (0.8, 1.5, 2.2)[k % 3]
        m = _material(k + b + 10)
        world.shape(f"object.block{b:03d}_post{k:02d}", f"柱{k + 1}", "cylinder", (-7.2 + k * 1.6, h / 2, -7.6),
                    (0.5, h, 0.5), m["colour"], parent=group, roughness=m["roughness"], metalness=m["metalness"])
    for k in range(8):
        model = MODELS[(b + k) % len(MODELS)]
        _model(world, f"object.block{b:03d}_model{k}", f"{_MODEL_NAMES[model]}{k + 1}", (8.2, 0, -6 + k * 1.7),
               model, models, parent=group, scale=(0.8, 1, 1.2)[k % 3])


def mixed_world(document, models):
    world = _Builder(document)
    world.floor(240, 240, (0, 0))
    rng = random.Random(86)
    blocks = _BLOCKS_ACROSS * _BLOCKS_ACROSS
    for q in range(blocks // _BLOCKS_A_QUARTER):
        world.group(f"object.quarter{q}", f"{'東西南北中'[q]}の町", (0, 0, _quarter_z(q)))
    for b in range(blocks):
        bx, bz = b % _BLOCKS_ACROSS, b // _BLOCKS_ACROSS
        x, z = _block_centre(bx, bz)
        quarter = bz // 2
        _block(world, rng, b, f"object.quarter{quarter}", (x, 0, z - _quarter_z(quarter)), models)
    # An area in each block's street (the street on the side of larger z),
    # but the last block's: the 100th area is the one at the start point.
    for b in range(blocks - 1):
        x, z = _block_centre(b % _BLOCKS_ACROSS, b // _BLOCKS_ACROSS)
        area = world.area(f"object.area{b:03d}", f"街区{b + 1}の通り", (x, 1.25, z + 9.5), (4, 2.5, 2))
        world.counting_gimmick(f"gimmick.area{b:03d}", f"街区{b + 1}の通りに入った",
                               {"type": "area.entered", "object_id": area}, "通りに入った")
    _start_area(world)
    # Ten bodies fall onto the area nearest the start point (block 45's,
    # centred 11 m off), the rest anywhere over the town.
    near_x, near_z = _block_centre(5, 4)
    for k in range(500):
        if k < 10:
            position = (near_x + rng.uniform(-1.5, 1.5), 3 + k * 0.5, near_z + 9.5 + rng.uniform(-0.8, 0.8))
        else:
            position = (rng.uniform(-105, 105), rng.uniform(3, 8), rng.uniform(-105, 105))
        _body(world, f"object.body{k:03d}", position, k)
    _grabbable_crate(world, CARRIED_CRATE, (1, 0.3, 0))
    for k in range(1, 40):
        _grabbable_crate(world, f"object.carry{k:02d}", (-2 + (k % 5), 0.3, 6 + (k // 5) * 1.5))
    _bench_crate(world)
    gate = world.group("object.gate", "門", _GATE_AT)
    wings = [(world.shape("object.gate_left", "左の門", "box", (-_WING_CLOSED, 1.25, 0), (1.5, 2.5, 0.2), "#7a5230",
                          parent=gate), -1),
             (world.shape("object.gate_right", "右の門", "box", (_WING_CLOSED, 1.25, 0), (1.5, 2.5, 0.2), "#7a5230",
                          parent=gate), 1)]
    _gate(world, wings)
    _banner(world, gate, (0, 3.4, 0))
    _level_sets(document, models)
    world.finish(MIXED_WORLD_OBJECTS)


def small_mixed_world(document, models):
    world = _Builder(document)
    world.group("object.quarter0", "町", (0, 0, -11))
    block = world.group("object.block000", "街区1", (6, 0, 0), parent="object.quarter0")
    m = _material(0)
    world.shape("object.block000_box00", "箱1", "box", (0, 0.5, 0), (1, 1, 1), m["colour"], parent=block,
                roughness=m["roughness"], metalness=m["metalness"])
    m = _material(1)
    world.shape("object.block000_ball00", "玉1", "sphere", (1.6, 0.45, 0), (0.9, 0.9, 0.9), m["colour"], parent=block,
                roughness=m["roughness"], metalness=m["metalness"])
    m = _material(2)
    world.shape("object.block000_post00", "柱1", "cylinder", (-1.6, 0.75, 0), (0.5, 1.5, 0.5), m["colour"],
                parent=block, roughness=m["roughness"], metalness=m["metalness"])
    _model(world, "object.block000_model0", _MODEL_NAMES[MODELS[0]], (3.2, 0, 0), MODELS[0], models, parent=block)
    _start_area(world)
    _body(world, "object.body000", (-4, 4, -6), 0)
    _grabbable_crate(world, CARRIED_CRATE, (1, 0.3, 0))
    _bench_crate(world)
    wing = world.shape("object.gate_left", "門", "box", (_GATE_AT[0] - _WING_CLOSED, 1.25, _GATE_AT[2]),
                       (1.5, 2.5, 0.2), "#7a5230")
    _gate(world, [(wing, -1)])
    _banner(world, None, (_GATE_AT[0], 3.4, _GATE_AT[2]))
    _level_sets(document, models)
    world.finish(SMALL_MIXED_WORLD_OBJECTS)


# --- models ---------------------------------------------------------------------

# Each model's outline, (radius, height) from the bottom up, turned about
# its vertical axis; the near level has many more points and sides.
_OUTLINES = {
    "lantern": [(0.3, 0), (0.3, 0.15), (0.12, 0.25), (0.1, 0.8), (0.25, 0.9), (0.28, 1.15), (0.3, 1.25), (0.05, 1.5)],
    "barrel": [(0.32, 0), (0.37, 0.15), (0.4, 0.35), (0.41, 0.5), (0.4, 0.65), (0.37, 0.85), (0.32, 1.0)],
    "tree": [(0.12, 0), (0.12, 0.8), (0.8, 0.8), (0.65, 1.2), (0.55, 1.4), (0.35, 1.8), (0.15, 2.1), (0.01, 2.4)],
}
_MODEL_COLOURS = {"lantern": [0.55, 0.55, 0.5, 1], "barrel": [0.55, 0.35, 0.18, 1], "tree": [0.2, 0.5, 0.2, 1]}
_NEAR_SIDES, _FAR_SIDES = 24, 8


def _turned_mesh(outline, sides):
    """Vertices, normals and triangles of `outline` turned with `sides`
    sides, closed by a cap at the bottom and at the top."""
    positions = []
    for radius, y in outline:
        for s in range(sides):
            a = 2 * math.pi * s / sides
            positions.append((radius * math.cos(a), y, radius * math.sin(a)))
    triangles = []
    for ring in range(len(outline) - 1):
        for s in range(sides):
            a, b = ring * sides + s, ring * sides + (s + 1) % sides
            c, d = a + sides, b + sides
            triangles += [(a, c, b), (b, c, d)]
    for ring, y, outward in ((0, outline[0][1], False), (len(outline) - 1, outline[-1][1], True)):
        centre = len(positions)
        positions.append((0.0, y, 0.0))
        for s in range(sides):
            a, b = ring * sides + s, ring * sides + (s + 1) % sides
            triangles.append((centre, b, a) if outward else (centre, a, b))
    normals = [[0.0, 0.0, 0.0] for _ in positions]
    for t in triangles:
        p0, p1, p2 = (positions[i] for i in t)
        u = [p1[k] - p0[k] for k in range(3)]
        v = [p2[k] - p0[k] for k in range(3)]
        n = (u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0])
        for i in t:
            for k in range(3):
                normals[i][k] += n[k]
    unit = []
    for n in normals:
        length = math.sqrt(sum(c * c for c in n)) or 1.0
        unit.append(tuple(c / length for c in n))
    return positions, unit, triangles


def _outline_at(outline, points):
    """`outline` with `points` points, taken evenly along it."""
    return [outline[round(i * (len(outline) - 1) / (points - 1))] for i in range(points)]


def _glb(positions, normals, triangles, colour, name):
    vertex_bytes = b"".join(struct.pack("<3f", *p) for p in positions)
    normal_bytes = b"".join(struct.pack("<3f", *n) for n in normals)
    index_bytes = b"".join(struct.pack("<3H", *t) for t in triangles)
    index_bytes += b"\0" * (-len(index_bytes) % 4)
    binary = vertex_bytes + normal_bytes + index_bytes
    low = [min(p[k] for p in positions) for k in range(3)]
    high = [max(p[k] for p in positions) for k in range(3)]
    gltf = {
        "asset": {"version": "2.0", "generator": "corvalen authored worlds"},
        "scene": 0, "scenes": [{"nodes": [0]}], "nodes": [{"mesh": 0, "name": name}],
        "meshes": [{"name": name, "primitives": [{"attributes": {"POSITION": 0, "NORMAL": 1}, "indices": 2,
                                                  "material": 0}]}],
        "materials": [{"name": name, "pbrMetallicRoughness": {"baseColorFactor": colour, "metallicFactor": 0.0,
                                                              "roughnessFactor": 0.8}}],
        "buffers": [{"byteLength": len(binary)}],
        "bufferViews": [
            {"buffer": 0, "byteOffset": 0, "byteLength": len(vertex_bytes), "target": 34962},
            {"buffer": 0, "byteOffset": len(vertex_bytes), "byteLength": len(normal_bytes), "target": 34962},
            {"buffer": 0, "byteOffset": len(vertex_bytes) + len(normal_bytes), "byteLength": 6 * len(triangles),
             "target": 34963}],
        "accessors": [
            {"bufferView": 0, "componentType": 5126, "count": len(positions), "type": "VEC3", "min": low, "max": high},
            {"bufferView": 1, "componentType": 5126, "count": len(normals), "type": "VEC3"},
            {"bufferView": 2, "componentType": 5123, "count": 3 * len(triangles), "type": "SCALAR"}],
    }
    text = json.dumps(gltf, separators=(",", ":")).encode()
    text += b" " * (-len(text) % 4)
    body = struct.pack("<I4s", len(text), b"JSON") + text + struct.pack("<I4s", len(binary), b"BIN\0") + binary
    return struct.pack("<4sII", b"glTF", 2, 12 + len(body)) + body


def model_files():
    """{(model, "near" or "far"): the GLB bytes}, for each of MODELS: near,
    its outline turned with 24 sides (336 to 384 triangles); far, four of
    its points with 8 sides (64 triangles)."""
    files = {}
    for model in MODELS:
        outline, colour = _OUTLINES[model], _MODEL_COLOURS[model]
        files[(model, "near")] = _glb(*_turned_mesh(outline, _NEAR_SIDES), colour, model)
        files[(model, "far")] = _glb(*_turned_mesh(_outline_at(outline, 4), _FAR_SIDES), colour, model + "_far")
    return files


def placeholder_models():
    """The texts that name the models in the document the program writes."""
    return {model: (f"authored.model.{model}.near", f"authored.model.{model}.far") for model in MODELS}


def upload_models(request, upload):
    """Makes the models assets of the project through the local API:
    `request(method, path, body)` answers the route's JSON, `upload(path,
    data)` sends the bytes of an asset's upload route. Answers {model:
    (near id, far id)}."""
    ids = {}
    for (model, level), data in model_files().items():
        name = _MODEL_NAMES[model] + ("・遠" if level == "far" else "")
        intent = request("POST", "/api/assets/upload-intents",
                         {"name": name, "kind": "model", "mime_type": "model/gltf-binary", "size": len(data)})
        upload(f"/api/assets/{intent['id']}/upload", data)
        request("POST", f"/api/assets/{intent['id']}/complete", {})
        ids[(model, level)] = intent["id"]
    return {model: (ids[(model, "near")], ids[(model, "far")]) for model in MODELS}


def window_uploads(app, timeout=60):
    """(request, upload) for upload_models, through a window's IPC
    (a gui_harness DesktopSession)."""
    def request(method, path, body=None):
        return app.invoke("desktop_request", {"method": method, "path": path,
                                              **({"body": body} if body is not None else {})}, timeout=timeout)

    def upload(path, data):
        app.invoke("desktop_upload", {}, raw=(data, {"x-corvalen-upload-path": path}), timeout=timeout)
    return request, upload


def prepare_mixed_world(request, upload):
    """For window_with_draft's `prepare`: the models uploaded, the fill."""
    models = upload_models(request, upload)
    return lambda document: mixed_world(document, models)


def prepare_small_mixed_world(request, upload):
    models = upload_models(request, upload)
    return lambda document: small_mixed_world(document, models)


# --- as a program ----------------------------------------------------------------

def _worlds(lights):
    models = placeholder_models()
    return {
        "harbour_town": (lambda d: harbour_town(d, lights), False),
        "lit_small": (lit_small, False),
        "small_town": (small_town, False),
        "one_ship": (one_ship, False),
        "fleet": (fleet, False),
        "mixed_world": (lambda d: mixed_world(d, models), True),
        "small_mixed_world": (lambda d: small_mixed_world(d, models), True),
    }


def main(args):
    lights = 150
    if len(args) == 5 and args[3] == "--lights" and args[4].isdigit():
        lights = int(args[4])
        args = args[:3]
    worlds = _worlds(lights)
    if len(args) != 3 or args[0] not in worlds:
        print(f"usage: authored_worlds.py {{{','.join(worlds)}}} <template.json> <folder> [--lights N]",
              file=sys.stderr)
        return 2
    name, template, folder = args
    with open(template, encoding="utf-8") as f:
        document = json.load(f)
    fill, with_models = worlds[name]
    fill(document)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "document.json"), "w", encoding="utf-8") as f:
        json.dump(document, f, ensure_ascii=False, separators=(",", ":"))
    if with_models:
        files = {}
        placeholders = placeholder_models()
        for (model, level), data in model_files().items():
            file_name = f"{model}_{level}.glb"
            with open(os.path.join(folder, file_name), "wb") as f:
                f.write(data)
            files[placeholders[model][0 if level == "near" else 1]] = file_name
        with open(os.path.join(folder, "models.json"), "w", encoding="utf-8") as f:
            json.dump({"models": files}, f)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
