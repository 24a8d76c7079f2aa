#!/usr/bin/env python3
"""Reads JSON Lines with Python's json module, as a user's script would, and
prints the objects as one JSON array. An object that gives a name twice ends
the script with status 1: readers differ in which occurrence they take, so
the output must leave them no choice."""
import json
import sys


def unique(pairs):
    names = [name for name, _ in pairs]
    if len(names) != len(set(names)):
        sys.exit("a name given twice in one object: " + ", ".join(names))
    return dict(pairs)


with open(sys.argv[1], encoding="utf-8", errors="strict") as source:
    objects = [json.loads(line, object_pairs_hook=unique) for line in source]
json.dump(objects, sys.stdout, ensure_ascii=True)
