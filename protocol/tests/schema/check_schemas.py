#!/usr/bin/env python3
"""Checks published schema documents with the jsonschema package.

Usage: check_schemas.py FOLDER

FOLDER holds one "<name>.json" per document and "cases.json", a list of
{"document", "definition", "instance", "valid"} objects. Every document must
be a valid draft 2020-12 schema whose references all resolve inside it, and
every example a schema carries must pass that schema. Every case's instance
is checked against the document (or against the named entry of its "$defs")
and must pass or fail as "valid" says.
"""

import json
import pathlib
import sys

import jsonschema
from jsonschema import Draft202012Validator


def refs_of(node):
    if isinstance(node, dict):
        for key, value in node.items():
            if key == "$ref" and isinstance(value, str):
                yield value
            else:
                yield from refs_of(value)
    elif isinstance(node, list):
        for value in node:
            yield from refs_of(value)


def schemas_with_examples(node, path=""):
    """Yields (path, schema) for every schema that carries a list of examples."""
    if isinstance(node, dict):
        if isinstance(node.get("examples"), list):
            yield path, node
        for key, value in node.items():
            if key != "examples":
                yield from schemas_with_examples(value, path + "/" + key)
    elif isinstance(node, list):
        for index, value in enumerate(node):
            yield from schemas_with_examples(value, path + "/" + str(index))


def resolves(document, ref):
    if ref == "#":
        return True
    if not ref.startswith("#/"):
        return False
    node = document
    for part in ref[2:].split("/"):
        if not isinstance(node, dict) or part not in node:
            return False
        node = node[part]
    return True


def main():
    folder = pathlib.Path(sys.argv[1])
    failures = []
    documents = {}
    for path in sorted(folder.glob("*.json")):
        if path.name == "cases.json":
            continue
        name = path.stem
        document = json.loads(path.read_text(encoding="utf-8"))
        documents[name] = document
        if document.get("$schema") != Draft202012Validator.META_SCHEMA["$id"]:
            failures.append(f"{name}: $schema is not the draft 2020-12 meta-schema")
        try:
            Draft202012Validator.check_schema(document)
        except jsonschema.exceptions.SchemaError as error:
            failures.append(f"{name}: not a valid 2020-12 schema: {error.message} at {list(error.path)}")
        for ref in refs_of(document):
            if not resolves(document, ref):
                failures.append(f"{name}: unresolved reference {ref}")
        # A schema's own examples must pass it.
        for path, schema in schemas_with_examples(document):
            wrapper = dict(schema)
            wrapper["$defs"] = document.get("$defs", {})
            for example in schema["examples"]:
                errors = list(Draft202012Validator(wrapper).iter_errors(example))
                if errors:
                    failures.append(f"{name}: example at {path or '/'} fails: {errors[0].message}")

    cases = json.loads((folder / "cases.json").read_text(encoding="utf-8"))
    for number, case in enumerate(cases):
        document = documents.get(case["document"])
        if document is None:
            failures.append(f"case {number}: no document {case['document']}")
            continue
        schema = document
        if case["definition"]:
            schema = {"$ref": "#/$defs/" + case["definition"], "$defs": document.get("$defs", {})}
        errors = list(Draft202012Validator(schema).iter_errors(case["instance"]))
        if bool(case["valid"]) != (not errors):
            where = case["document"] + (" " + case["definition"] if case["definition"] else "")
            detail = errors[0].message if errors else "accepted"
            failures.append(
                f"case {number} ({where}): expected {'valid' if case['valid'] else 'invalid'}, got {detail}: "
                + json.dumps(case["instance"], ensure_ascii=False)
            )

    for failure in failures:
        print(failure)
    print(f"{len(documents)} documents, {len(cases)} cases, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
