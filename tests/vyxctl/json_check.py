#!/usr/bin/env python3
"""Checks vyxctl's --json output: one JSON object, strict UTF-8, nothing else
on standard output, valid against the given schema (draft 2020-12).

    json_check.py SCHEMA FILE [PATH=VALUE ...]   (FILE - : standard input)

Each PATH=VALUE is a fact the document must hold: PATH names members and
array items with dots (lastStop.outcome, problems.0.severity; problems.length
is the number of items), VALUE is JSON
("graceful" may be written without its quotes).

Exit 0 when valid and every fact holds; otherwise the reasons on standard
error and exit 1."""
import json
import sys

import jsonschema


def main() -> int:
    schema_path, data_path = sys.argv[1], sys.argv[2]
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    raw = sys.stdin.buffer.read() if data_path == "-" else open(data_path, "rb").read()
    try:
        text = raw.decode("utf-8", errors="strict")
    except UnicodeDecodeError as e:
        print(f"not UTF-8: {e}", file=sys.stderr)
        return 1
    try:
        # Strict: a raw control character inside a string is refused.
        document = json.loads(text)
    except json.JSONDecodeError as e:
        print(f"not one JSON document: {e}\n{text}", file=sys.stderr)
        return 1
    validator = jsonschema.Draft202012Validator(schema, format_checker=jsonschema.FormatChecker())
    errors = sorted(validator.iter_errors(document), key=lambda e: list(e.absolute_path))
    for e in errors:
        print(f"{'/'.join(map(str, e.absolute_path))}: {e.message}", file=sys.stderr)
    failed = bool(errors)
    for fact in sys.argv[3:]:
        path, _, wanted = fact.partition("=")
        try:
            value = json.loads(wanted)
        except json.JSONDecodeError:
            value = wanted
        found = document
        for part in path.split("."):
            if isinstance(found, list) and part == "length":
                found = len(found)
            elif isinstance(found, list) and part.isdigit() and int(part) < len(found):
                found = found[int(part)]
            elif isinstance(found, dict) and part in found:
                found = found[part]
            else:
                found = KeyError(path)
                break
        if found != value or type(found) is not type(value):
            print(f"{path}: {found!r}, not {value!r}", file=sys.stderr)
            failed = True
    if failed:
        print(text, file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
