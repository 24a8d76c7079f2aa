"""Formatter and python3 -m orvolog against the tool, byte for byte."""
import bz2
import gzip
import lzma
import subprocess
import sys
import threading
import warnings

import pytest

import orvolog
from conftest import CONFIG, EXAMPLES, faulty_lines, tool

# Option sets as keyword arguments and as the tool's command line.
OPTION_SETS = [
    ({}, []),
    ({"tz": "Europe/Berlin"}, ["--tz", "Europe/Berlin"]),
    ({"output": "csv", "fields": "all"}, ["-O", "csv", "--fields", "all"]),
    ({"output": "json", "time_format": "iso-utc"}, ["-O", "json", "--time-format", "iso-utc"]),
    ({"output": "json-seq", "severity": "warning..", "raw": True}, ["-O", "json-seq", "-p", "warning..", "--raw"]),
    ({"grep": "STOCK|denied", "ignore_case": True, "product": ["42", "Storeman:7"], "color": True},
     ["-g", "STOCK|denied", "-i", "--product", "42", "--product", "Storeman:7", "--color", "always"]),
    ({"since": "2026-12-22", "type": ["application", "audit"], "max_record_size": 400},
     ["--since", "2026-12-22", "-t", "application,audit", "--max-record-size", "400"]),
]
# The labels' language and the configuration are the process's (the first
# session's and the last loaded): other ones are run in a process of their own.
OWN_PROCESS_SETS = [({"locale": "de"}, ["--locale", "de"]), ({}, ["--no-config"])]
BASE = {"config": CONFIG, "tz": "UTC"}
FILES = ["examples", "faulty", "gzip", "bom"]


def base_arguments(arguments):
    """The base options on the tool's command line, but those it is given."""
    return ([] if "--no-config" in arguments else ["-c", CONFIG]) + ([] if "--tz" in arguments else ["--tz", "UTC"])


@pytest.mark.parametrize("options,arguments", OPTION_SETS)
@pytest.mark.parametrize("name", FILES)
def test_format_file_is_the_tools_output(archives, options, arguments, name):
    keywords = dict(BASE, **options)
    expected, _, _ = tool(*base_arguments(arguments), *arguments, archives[name])
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with orvolog.Formatter(**keywords) as formatter:
            got = "".join(formatter.format_file(archives[name])).encode("utf-8", "surrogateescape")
    assert got == expected


@pytest.mark.parametrize("options,arguments", OPTION_SETS + OWN_PROCESS_SETS)
def test_module_main_is_the_tool(archives, options, arguments):
    files = [archives[name] for name in FILES]
    expected, expected_errors, expected_status = tool(*base_arguments(arguments), *arguments, *files)
    done = subprocess.run([sys.executable, "-m", "orvolog", *map(str, base_arguments(arguments) + arguments + files)],
                          capture_output=True)
    assert done.stdout == expected
    assert done.returncode == expected_status
    # The reports of the records, as the tool tells them.
    record_reports = [line for line in expected_errors.splitlines() if not line.startswith("orvolog-format:")]
    assert [line for line in done.stderr.decode().splitlines() if not line.startswith("orvolog:")] == record_reports


def test_records_of_every_kind_are_the_tools_lines():
    lines = faulty_lines().split(b"\n")
    records = [lines[0], lines[1].decode(), {"type": "debug", "time": 1, "product": 1, "originator": 1,
                                             "text": "ümlaut"}, lines[4]]
    as_tool = b"\n".join([lines[0], lines[1], b'{"type":"debug","time":1,"product":1,"originator":1,'
                          b'"text":"\xc3\xbcmlaut"}', lines[4]]) + b"\n"
    expected, _, _ = tool("-c", CONFIG, "--tz", "UTC", "-O", "csv", stdin=as_tool)
    with warnings.catch_warnings(record=True) as said:
        warnings.simplefilter("always")
        with orvolog.Formatter(config=CONFIG, tz="UTC", output="csv") as formatter:
            got = list(formatter.format(records, batch=2))
    assert "".join(got).encode() == expected
    assert got[0] == formatter.header and got[0].endswith("\r\n")
    assert [(w.message.file, w.message.line, w.message.status) for w in said
            if isinstance(w.message, orvolog.RecordWarning)] == [(None, 2, orvolog.ReportStatus.PARSE)]


def test_reports_carry_the_tools_file_line_and_message(archives):
    _, expected_errors, _ = tool("-c", CONFIG, "--tz", "UTC", "--max-record-size", "400", archives["faulty"])
    with warnings.catch_warnings(record=True) as said:
        warnings.simplefilter("always")
        with orvolog.Formatter(config=CONFIG, tz="UTC", max_record_size=400) as formatter:
            list(formatter.format_file(archives["faulty"]))
    records = [w.message for w in said if isinstance(w.message, orvolog.RecordWarning)]
    told = [str(m) if m.status != orvolog.ReportStatus.WARNING else "orvolog-format: warning: " + m.message
            for m in records]
    assert told == expected_errors.splitlines()
    statuses = {m.line: m.status for m in records if m.status != orvolog.ReportStatus.WARNING}
    assert statuses[2] == orvolog.ReportStatus.PARSE and statuses[8] == orvolog.ReportStatus.PARSE
    assert all(m.file == str(archives["faulty"]) for m in records)


def test_errors_raise_stops_at_the_first_failed_record(archives):
    with orvolog.Formatter(config=CONFIG, tz="UTC", errors="raise") as formatter:
        shown = []
        with pytest.raises(orvolog.RecordError) as raised:
            for line in formatter.format_file(archives["faulty"]):
                shown.append(line)
    assert (raised.value.line, raised.value.status) == (2, orvolog.ReportStatus.PARSE)
    assert isinstance(raised.value, ValueError) and len(shown) == 1
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with orvolog.Formatter(config=CONFIG, tz="UTC", errors="ignore") as formatter:
            assert len(list(formatter.format_file(archives["faulty"]))) >= 5


@pytest.mark.parametrize("options,arguments", [
    ({"since": "yesterday-ish"}, ["--since", "yesterday-ish"]),
    ({"severity": "worst"}, ["-p", "worst"]),
    ({"output": "xml"}, ["-O", "xml"]),
    ({"fields": "time,colour"}, ["-f", "time,colour"]),
    ({"tz": "Mars/Olympus"}, ["--tz", "Mars/Olympus"]),
    ({"config": "/nonexistent/orvolog.toml", "no_config": True}, ["-c", "/nonexistent/orvolog.toml",
                                                                  "--no-config"]),
    ({"max_record_size": "0"}, ["--max-record-size", "0"]),
])
def test_a_bad_option_is_the_tools_message(options, arguments):
    _, expected, status = tool(*arguments, stdin=b"")
    assert status == 2
    with pytest.raises(ValueError) as raised:
        orvolog.Formatter(**options)
    assert "orvolog-format: " + str(raised.value) == expected.splitlines()[0]


def test_a_configuration_that_cannot_be_read_is_a_setup_error(tmp_path):
    missing = tmp_path / "none.toml"
    _, expected, _ = tool("-c", missing, stdin=b"")
    with pytest.raises(orvolog.SetupError) as raised:
        orvolog.Formatter(config=missing)
    assert "orvolog-format: " + str(raised.value) == expected.splitlines()[0]
    with pytest.raises(TypeError):
        orvolog.Formatter(colour=True)


def zstd_compress(data):
    return pytest.importorskip("zstandard").ZstdCompressor().compress(data)


@pytest.mark.parametrize("compress", [gzip.compress, lzma.compress, bz2.compress, zstd_compress],
                         ids=["gzip", "xz", "bzip2", "zstd"])
@pytest.mark.parametrize("shape", ["whole", "two parts", "truncated"])
def test_compressed_files_are_read_as_the_tool_reads_them(tmp_path, compress, shape):
    packed = compress(EXAMPLES.read_bytes() + faulty_lines())
    data = {"whole": packed, "two parts": packed + packed, "truncated": packed[:len(packed) * 2 // 3]}[shape]
    path = tmp_path / "records.x"
    path.write_bytes(data)
    expected, expected_errors, expected_status = tool("-c", CONFIG, "--tz", "UTC", path)
    done = subprocess.run([sys.executable, "-m", "orvolog", "-c", str(CONFIG), "--tz", "UTC", str(path)],
                          capture_output=True)
    assert done.stdout == expected
    assert done.returncode == expected_status
    assert done.stderr.decode().replace("orvolog: ", "orvolog-format: ") == expected_errors
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with orvolog.Formatter(config=CONFIG, tz="UTC") as formatter:
            got = []
            try:
                got += formatter.format_file(path)
            except orvolog.ReadError as fault:
                assert "orvolog-format: %s: %s" % (path, fault) in expected_errors
    assert "".join(got).encode() == expected


def test_threads_share_one_formatter(archives):
    data = (EXAMPLES.read_bytes() + b"\n") * 200
    expected, _, _ = tool("-c", CONFIG, "--tz", "UTC", stdin=data)
    outputs = [None] * 6
    with orvolog.Formatter(config=CONFIG, tz="UTC") as formatter:
        def work(k):
            outputs[k] = b"".join(formatter.format_bytes(data) for _ in range(3))
        threads = [threading.Thread(target=work, args=(k,)) for k in range(len(outputs))]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    assert outputs == [expected * 3] * len(outputs)


def test_read_frame_has_a_row_a_record_shown(archives):
    files = [archives["examples"], archives["faulty"]]
    expected, _, _ = tool("-c", CONFIG, "--tz", "UTC", "-O", "json", "-p", "warning..", *files)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        frame = orvolog.read_frame(files, config=CONFIG, tz="UTC", severity="warning..")
    import json
    objects = [json.loads(line) for line in expected.splitlines()]
    assert list(frame.columns) == list(orvolog.COLUMNS)
    assert len(frame) == len(objects)
    assert list(frame["line"]) == [o["line"] for o in objects]
    assert list(frame["body"]) == [o["body"] for o in objects]
    assert str(frame["time"].dt.tz) == "UTC"
    assert frame["time"].iloc[0].value // 10**6 == objects[0]["time"]
    assert frame["severity"].cat.ordered and list(frame["severity"].cat.categories) == list(orvolog.SEVERITIES)
    assert frame["type"].cat.ordered and list(frame["type"].cat.categories) == list(orvolog.TYPES)
    assert (frame["severity"] >= "warning").all()
    assert frame["severity"].isna().sum() == sum(1 for o in objects if o.get("severity", 9) > 4)
    assert list(frame["umi"]) == [o["umi"] for o in objects]
    with pytest.raises(TypeError):
        orvolog.read_frame(files, output="csv")
