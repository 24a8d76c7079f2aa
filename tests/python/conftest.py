"""The Python module's tests: the built tool (ORVOLOG_TEST_TOOL) is the
reference every output is compared with, byte for byte."""
import gzip
import json
import os
import subprocess
from pathlib import Path

import pytest

import orvolog

TOOL = os.environ.get("ORVOLOG_TEST_TOOL", "orvolog-format")
SOURCE = Path(__file__).resolve().parents[2]
EXAMPLES = SOURCE / "examples" / "records.jsonl"
CONFIG = Path(os.environ.get("ORVOLOG_TEST_EXAMPLES_DIR", SOURCE / "examples")) / "orvolog.toml"

# The process's locale as the tool takes it, so that labels and dates agree.
orvolog.use_user_locale()


def tool(*arguments, stdin=None):
    """The tool's run: (stdout bytes, stderr text, exit status)."""
    done = subprocess.run([TOOL, "--no-pager", "-j", "1", *map(str, arguments)], input=stdin,
                          capture_output=True)
    return done.stdout, done.stderr.decode("utf-8", "replace"), done.returncode


def faulty_lines():
    """Records that go well and badly, in one file's lines: good ones, no
    JSON, a missing member, an unknown text of a product without
    localization, a severity above the known ones, blank and CRLF lines, a
    line too long for max_record_size 400, and no line end at the end."""
    good = {"type": "application", "time": 1797892800000, "product": 42, "originator": 7, "context": 5002,
            "severity": 1, "who": "scand", "text": "Stock low: bay B-14"}
    lines = [json.dumps(good), "{not json", json.dumps({"time": 5, "text": "no type"}), "",
             json.dumps(dict(good, severity=7, text="very bad")),
             json.dumps(dict(good, product=1, lis={"id": 1001, "args": []}, text=None)),
             json.dumps(dict(good, type="audit", who="tkowalski", text="Access denied")) + "\r",
             json.dumps(dict(good, text="x" * 500)),
             json.dumps(dict(good, type="debug", level=3, text="tab\there \u202e reordered")),
             json.dumps(dict(good, time=1797900000000, severity=3, text="late"))]
    return "\n".join(lines).encode("utf-8")


@pytest.fixture(scope="session")
def archives(tmp_path_factory):
    """Files of good and faulty records: plain, gzip, with a byte order mark."""
    folder = tmp_path_factory.mktemp("archives")
    made = {}
    made["examples"] = EXAMPLES
    made["faulty"] = folder / "faulty.jsonl"
    made["faulty"].write_bytes(faulty_lines())
    made["gzip"] = folder / "examples.jsonl.gz"
    made["gzip"].write_bytes(gzip.compress(EXAMPLES.read_bytes() + faulty_lines()))
    made["bom"] = folder / "bom.jsonl"
    made["bom"].write_bytes(b"\xef\xbb\xbf" + EXAMPLES.read_bytes())
    return made
