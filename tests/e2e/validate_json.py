#!/usr/bin/env python3
"""Validates a JSON file against a JSON Schema (draft 2020-12).

Usage: validate_json.py SCHEMA INSTANCE
Prints each error with its place in the instance; exit 0 when valid.
"""
import json
import sys

import jsonschema


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    with open(sys.argv[2], encoding="utf-8") as f:
        instance = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    errors = sorted(validator.iter_errors(instance), key=lambda e: list(e.absolute_path))
    for error in errors:
        place = "/".join(str(p) for p in error.absolute_path) or "(top)"
        print(f"{place}: {error.message}")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
