#!/usr/bin/env python3
"""Reads a CSV file with Python's csv module, as a user's script would, and
prints its rows as one JSON array of arrays of strings. The file must be
strict UTF-8; a malformed file ends the script with status 1."""
import csv
import json
import sys

with open(sys.argv[1], newline="", encoding="utf-8", errors="strict") as source:
    rows = list(csv.reader(source, strict=True))
json.dump(rows, sys.stdout, ensure_ascii=True)
