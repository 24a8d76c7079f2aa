"""python3 -m orvolog [OPTIONS] [FILE ...]: the tool's main use, files in and
lines out, with the tool's options of formatting and choosing records. The
lines on standard output are orvolog-format's; a record that failed is told
on standard error as "FILE:LINE: message". Exit status: 0 every record gave a
line, 1 some record was reported, 2 an option or a file could not be used."""
from __future__ import annotations

import argparse
import os
import sys
from typing import BinaryIO, List, Optional

from ._formatter import (Formatter, OptionError, ReadError, ReportStatus, SetupError, open_records, read_blocks,
                         use_user_locale)

PROGRAM = "orvolog"
_STDIN = "-"


def parser() -> argparse.ArgumentParser:
    """The command line: the tool's options with the tool's names."""
    made = argparse.ArgumentParser(
        prog="python3 -m orvolog",
        description="Formats stored log records (JSON Lines) into display lines, as orvolog-format does.")
    add = made.add_argument
    add("-f", "--fields", help="the fields of each line: comma-separated names, or a number")
    add("-l", "--locale", help="ICU locale of the labels and texts")
    add("-z", "--tz", help="time zone: UTC, GMT-8, UTC+05:30 or an IANA name")
    add("-c", "--config", help="the core's configuration file")
    add("--no-config", action="store_true", help="read no configuration")
    add("--l10n-dir", help="localization folder over the configured ones")
    add("--no-handle", action="store_true", help="format without a handle")
    add("-S", "--since", help="only records at TIME or later")
    add("-U", "--until", help="only records before TIME")
    add("-p", "--severity", help="only records of this severity and worse, or of a range")
    add("-t", "--type", help="only records of these message types, comma-separated")
    add("-g", "--grep", help="only records whose rendered text matches the ICU regular expression")
    add("--product", action="append", help="only records of this product[:originator]; repeatable")
    add("-i", dest="ignore_case", action="store_true", help="--grep ignores case")
    add("--invert-grep", action="store_true", help="only records whose text does not match --grep")
    add("-O", "--output-format", dest="output", help="line (default), json, json-seq or csv")
    add("--time-format", help="legacy (default), iso, iso-utc or epoch")
    add("--color", "--colour", choices=("auto", "always", "never"), default="auto",
        help="each line in its record's colour: auto (on a terminal, without NO_COLOR), always or never")
    add("--raw", action="store_true", help="print the library's lines and CSV cells unchanged")
    add("--max-record-size", help="a record longer than SIZE bytes is reported and skipped (default 64M)")
    add("-o", "--output", dest="output_file", help="write the lines to FILE instead of standard output")
    add("files", nargs="*", metavar="FILE", help="record files (plain, gzip, zstd, xz or bzip2); none or - "
        "reads standard input")
    return made


def _colored(when: str, out: BinaryIO) -> bool:
    if when != "auto":
        return when == "always"
    return out.isatty() and "NO_COLOR" not in os.environ and os.environ.get("TERM") != "dumb"


def _say(text: str) -> None:
    sys.stderr.write(text + "\n")


def _format_stream(formatter: Formatter, stream: BinaryIO, label: str, out: BinaryIO, warned: set) -> int:
    """Writes the output of a stream's records, its reports on standard
    error; 1 when a record was reported, else 0."""
    status = 0
    first = 1
    for data in read_blocks(stream):
        outcome = formatter.block(data)
        for line, _, reports in outcome.pieces() if outcome.reports else ():
            for _, kind, _, message in reports:
                if kind != ReportStatus.WARNING:
                    _say("%s:%d: %s" % (label, first + line - 1, message))
                    status = 1
                elif message not in warned:
                    warned.add(message)
                    _say("%s: warning: %s" % (PROGRAM, message))
        out.write(outcome.output)
        first += outcome.lines
    return status


def run(argv: Optional[List[str]] = None) -> int:
    """Runs the command line argv (sys.argv[1:] when None); the exit status."""
    arguments = parser().parse_args(argv)
    use_user_locale()
    options = vars(arguments)
    files = options.pop("files") or [_STDIN]
    output_file = options.pop("output_file")
    out: BinaryIO = open(output_file, "wb") if output_file else sys.stdout.buffer
    options["color"] = _colored(options.pop("color"), out)
    try:
        formatter = Formatter(errors="ignore", **options)
    except OptionError as fault:
        _say("%s: %s" % (PROGRAM, fault))
        return 2
    except SetupError as fault:
        _say("%s: %s" % (PROGRAM, fault))
        return 2
    status = 0
    warned = set()
    try:
        out.write(formatter.header.encode() if formatter.header else b"")
        for name in files:
            label = "<stdin>" if name == _STDIN else name
            try:
                stream = sys.stdin.buffer if name == _STDIN else open_records(name)
            except OSError as fault:
                _say("%s: cannot open %s: %s" % (PROGRAM, name, fault.strerror or fault))
                status = 2
                continue
            with stream:
                try:
                    status = max(status, _format_stream(formatter, stream, label, out, warned))
                except ReadError as fault:
                    _say("%s: %s: %s" % (PROGRAM, label, fault))
                    status = 2
        out.flush()
    except BrokenPipeError:
        # The reader has gone: what it did not take is nobody's.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
    finally:
        formatter.close()
        if output_file:
            out.close()
    return status


if __name__ == "__main__":
    sys.exit(run())
