"""Formatter: a session of the records library, made once from the tool's
options, and the reading of record files, plain or compressed."""
from __future__ import annotations

import bz2
import ctypes
import enum
import io
import json
import locale
import lzma
import os
import threading
import warnings
import zlib
from typing import IO, Iterable, Iterator, List, Optional, Sequence, Tuple, Union

from . import _library as native

Record = Union[dict, str, bytes]
PathLike = Union[str, "os.PathLike[str]"]

#: The bytes of a block handed to the library at a time when a file is read.
BLOCK_SIZE = 4 << 20

_BYTE_ORDER_MARK = b"\xef\xbb\xbf"


class ReportStatus(enum.IntEnum):
    """Why a record was reported, as the library says it."""

    PARSE = 30    #: the line is no record (or is too long): not shown
    RENDER = 31   #: the formatting library refused the record, or its line lacks what it needs
    GREP = 32     #: the search of grep gave up on the record: not shown
    WARNING = 33  #: a warning of the session, told for the first record that gives cause


class OrvologWarning(UserWarning):
    """A warning of the formatting: of the making of a Formatter (the
    framework's bundle cannot be opened, a configured folder does not exist)
    or, as RecordWarning, of a record."""


class _Reported:
    """What a report of a record carries."""

    file: Optional[str]
    line: int
    status: ReportStatus
    library_status: int
    message: str

    def _keep(self, file: Optional[str], line: int, status: int, library_status: int, message: str) -> None:
        self.file = file
        self.line = line
        self.status = ReportStatus(status)
        self.library_status = library_status
        self.message = message

    def __str__(self) -> str:
        return "%s:%d: %s" % (self.file if self.file is not None else "<records>", self.line, self.message)


class RecordWarning(_Reported, OrvologWarning):
    """A record that failed (not shown, or shown in part) or that a warning of
    the session is told for. Attributes: file (the input's name, None for
    records given to format()), line (from 1), status (a ReportStatus),
    library_status (the formatting library's status of a RENDER report, else
    0) and message (the tool's text after "FILE:LINE: ")."""

    def __init__(self, file: Optional[str], line: int, status: int, library_status: int, message: str) -> None:
        super().__init__(file, line, status, library_status, message)
        self._keep(file, line, status, library_status, message)


class RecordError(_Reported, ValueError):
    """A record that failed, raised in place of its RecordWarning when the
    Formatter was made with errors="raise"; the same attributes."""

    def __init__(self, file: Optional[str], line: int, status: int, library_status: int, message: str) -> None:
        super().__init__(file, line, status, library_status, message)
        self._keep(file, line, status, library_status, message)


class OptionError(ValueError):
    """An option's name or value cannot be used: the tool's message, which
    names the option as its command line does ("--since: ...")."""


class SetupError(OSError):
    """The configuration file, a folder or the time zone cannot be used."""


def _option_text(value: object) -> str:
    if isinstance(value, (list, tuple)):
        return ",".join(_option_text(item) for item in value)
    if isinstance(value, os.PathLike):
        return os.fspath(value)
    return str(value)


# The keyword arguments of the text options and the library's names, in the
# order the tool hands them over.
_TEXT_OPTIONS = (
    ("fields", "fields"), ("max_record_size", "max-record-size"), ("locale", "locale"), ("tz", "tz"),
    ("config", "config"), ("l10n_dir", "l10n-dir"), ("since", "since"), ("until", "until"),
    ("severity", "severity"), ("type", "type"), ("grep", "grep"), ("output", "output-format"),
    ("time_format", "time-format"),
)
_FLAG_OPTIONS = (
    ("no_handle", "no-handle"), ("no_config", "no-config"), ("ignore_case", "ignore-case"),
    ("invert_grep", "invert-grep"), ("raw", "raw"), ("color", "color"),
)
_ERROR_MODES = ("warn", "raise", "ignore")


def session_options(options: dict) -> List[Tuple[str, str]]:
    """The library's (name, value) pairs of a Formatter's keyword arguments;
    TypeError for a name the tool does not have."""
    known = {name for name, _ in _TEXT_OPTIONS} | {name for name, _ in _FLAG_OPTIONS} | {"product"}
    unknown = sorted(set(options) - known)
    if unknown:
        raise TypeError("unknown option(s): " + ", ".join(unknown))
    pairs = []
    for keyword, name in _TEXT_OPTIONS:
        if options.get(keyword) is not None:
            pairs.append((name, _option_text(options[keyword])))
    products = options.get("product")
    if products is not None:
        for product in [products] if isinstance(products, (str, int)) else products:
            pairs.append(("product", _option_text(product)))
    for keyword, name in _FLAG_OPTIONS:
        if options.get(keyword):
            pairs.append((name, "1"))
    return pairs


def _record_line(record: Record) -> bytes:
    """One record as one JSON line, without its line end."""
    if isinstance(record, dict):
        line = json.dumps(record, ensure_ascii=False, separators=(",", ":")).encode("utf-8")
    elif isinstance(record, str):
        line = record.encode("utf-8", "surrogateescape")
    elif isinstance(record, (bytes, bytearray, memoryview)):
        line = bytes(record)
    else:
        raise TypeError("a record is a dict, a str or bytes, not %s" % type(record).__name__)
    if line.endswith(b"\n"):
        line = line[:-1]
    if b"\n" in line:
        raise ValueError("a record is one line: it holds a line feed")
    return line


class ReadError(OSError):
    """A compressed file that cannot be read on: truncated or damaged, with
    the tool's words for it; what was decoded before is given first."""


class _Decoded(io.RawIOBase):
    """The decoded bytes of a compressed file, handed out as they are
    decoded, so a truncated or damaged file gives all it holds before its
    fault. Members, streams or frames one after the other are read in turn."""

    def __init__(self, raw: IO[bytes], name: str, unit: str, decoder) -> None:
        self._raw, self._name, self._unit, self._new = raw, name, unit, decoder
        self._decoder = decoder()
        self._pending = b""
        self._inside = False

    def readable(self) -> bool:
        return True

    def close(self) -> None:
        self._raw.close()
        super().close()

    def read(self, size: int = -1) -> bytes:
        while True:
            if self._pending:
                got, self._pending = (self._pending, b"") if size < 0 else (self._pending[:size],
                                                                            self._pending[size:])
                return got
            data = getattr(self._decoder, "unused_data", b"") if self._decoder.eof else b""
            if self._decoder.eof:
                self._decoder = self._new()
            data = data or self._raw.read(1 << 16)
            if not data:
                if self._inside:
                    raise ReadError("truncated %s data: the input ends inside a compressed %s"
                                    % (self._name, self._unit))
                return b""
            self._inside = True
            try:
                self._pending = self._decoder.decompress(data)
            except (zlib.error, lzma.LZMAError, OSError, ValueError) as fault:
                raise ReadError("damaged %s data: %s" % (self._name, fault)) from None
            if self._decoder.eof:
                self._inside = False


def _zstd_decoder():
    try:
        import zstandard
    except ImportError:
        raise ReadError("zstd-compressed, which needs the module zstandard (python3-zstandard)") from None
    return zstandard.ZstdDecompressor().decompressobj()


class _ZstdFrames:
    """zstandard's decoder of one frame with the eof and unused_data that the
    decoders of the standard library have."""

    def __init__(self) -> None:
        self._decoder = _zstd_decoder()

    @property
    def eof(self) -> bool:
        return self._decoder.eof

    @property
    def unused_data(self) -> bytes:
        return self._decoder.unused_data

    def decompress(self, data: bytes) -> bytes:
        return self._decoder.decompress(data)


def open_records(path: PathLike) -> IO[bytes]:
    """The decoded bytes of a record file, recognised as the tool does by its
    first bytes (never by its name): gzip, zstd (with python3-zstandard), xz,
    bzip2, else plain. A truncated or damaged file gives what it holds, then
    ReadError."""
    raw = open(path, "rb")
    head = raw.peek(6)[:6]
    if head.startswith(b"\x1f\x8b"):
        decoded = _Decoded(raw, "gzip", "member", lambda: zlib.decompressobj(16 + zlib.MAX_WBITS))
    elif head.startswith(b"\xfd7zXZ\x00"):
        decoded = _Decoded(raw, "xz", "stream", lambda: lzma.LZMADecompressor(lzma.FORMAT_XZ))
    elif head.startswith(b"BZh") and len(head) > 3 and 0x30 <= head[3] <= 0x39:
        decoded = _Decoded(raw, "bzip2", "stream", bz2.BZ2Decompressor)
    elif head.startswith(b"\x28\xb5\x2f\xfd") or (len(head) >= 4 and head[1:4] == b"\x2a\x4d\x18"
                                                 and head[0] & 0xF0 == 0x50):
        try:
            _zstd_decoder()
        except ReadError:
            raw.close()
            raise
        decoded = _Decoded(raw, "zstd", "frame", _ZstdFrames)
    else:
        return raw  # type: ignore[return-value]
    return decoded  # type: ignore[return-value]


def read_blocks(stream: IO[bytes], block_size: int = BLOCK_SIZE) -> Iterator[bytes]:
    """The stream's bytes in blocks that end at a line end (but the last),
    the byte order mark at its start dropped, as the tool drops it; a
    ReadError of the stream comes after the bytes before it."""
    pending = b""
    first = True
    while True:
        try:
            piece = stream.read(block_size)
        except ReadError:
            # The whole lines before the fault; the line it cuts is not read.
            cut = pending.rfind(b"\n")
            if cut >= 0:
                yield pending[:cut + 1]
            raise
        if first:
            first = False
            pending = piece[len(_BYTE_ORDER_MARK):] if piece.startswith(_BYTE_ORDER_MARK) else piece
        elif piece:
            pending += piece
        if not piece:
            if pending:
                yield pending
            return
        cut = pending.rfind(b"\n")
        if cut >= 0:
            yield pending[:cut + 1]
            pending = pending[cut + 1:]


def use_user_locale() -> None:
    """Takes the user's locale for the whole process, as orvolog-format does
    at its start: the default locale of labels and texts and the legacy
    date's form come from it (Python itself sets only the character set).
    When every category is C or POSIX, they become C.UTF-8, which differs
    from C only in its character set; when only the character set is, it
    alone does."""
    try:
        locale.setlocale(locale.LC_ALL, "")
    except locale.Error:
        pass  # the environment names a locale the system lacks: C stays
    ctype = locale.setlocale(locale.LC_CTYPE)
    if ctype not in ("C", "POSIX"):
        return
    every = locale.setlocale(locale.LC_ALL)
    try:
        locale.setlocale(locale.LC_ALL if every == ctype else locale.LC_CTYPE, "C.UTF-8")
    except locale.Error:
        pass


class Block:
    """The outcome of one block: its output bytes, the (line, end) of each
    record shown, its reports (line, status, library status, message) and
    the count of its lines."""

    __slots__ = ("output", "shown", "reports", "lines")

    def __init__(self, output: bytes, shown: List[Tuple[int, int]], reports: List[Tuple[int, int, int, str]],
                 lines: int) -> None:
        self.output = output
        self.shown = shown
        self.reports = reports
        self.lines = lines

    def pieces(self) -> Iterator[Tuple[int, Optional[bytes], Sequence[Tuple[int, int, int, str]]]]:
        """(line, output or None, reports of that line) in line order."""
        said = begin = 0
        shown = 0
        while said < len(self.reports) or shown < len(self.shown):
            line = min(self.reports[said][0] if said < len(self.reports) else 1 << 64,
                       self.shown[shown][0] if shown < len(self.shown) else 1 << 64)
            first = said
            while said < len(self.reports) and self.reports[said][0] == line:
                said += 1
            output = None
            if shown < len(self.shown) and self.shown[shown][0] == line:
                end = self.shown[shown][1]
                output = self.output[begin:end]
                begin = end
                shown += 1
            yield line, output, self.reports[first:said]


class Formatter:
    """A formatting session made once from the options of orvolog-format,
    named as its long options are (with _ for -): fields, locale, tz,
    time_format, output ("line", "json", "json-seq" or "csv", the tool's
    --output-format), config, no_config, no_handle, l10n_dir, raw, color,
    since, until, severity, type (a text or a list), product (a text or a
    list, any passes), grep, ignore_case, invert_grep, max_record_size. A
    value is a text (or a number, a path, a list joined by commas); a flag
    is on when true. An option that cannot be used raises OptionError (a
    ValueError) with the tool's message; a configuration that cannot be used
    SetupError. Warnings of the making are OrvologWarning.

    errors says what a record that fails does: "warn" (the default) issues
    a RecordWarning, "raise" raises RecordError, "ignore" drops it.

    Output is the tool's byte for byte when the process's locale is the
    tool's: the default locale of labels and texts (without locale=) and the
    legacy date's form follow the C library's locale, which Python leaves at
    C but for the character set; use_user_locale() takes the user's, as the
    tool does. A Formatter is safe to share between
    threads: each call into the library is independent and works on state of
    its own, and ctypes releases the GIL while the library works, so threads
    format in parallel. Close it (or use it as a context manager) when no
    thread uses it any more.
    """

    def __init__(self, *, errors: str = "warn", **options: object) -> None:
        if errors not in _ERROR_MODES:
            raise ValueError("errors is one of %s, not %r" % (", ".join(_ERROR_MODES), errors))
        self._session = ctypes.c_void_p()
        self.errors = errors
        self.options = dict(options)
        pairs = session_options(options)
        texts = [(native.to_native(name), native.to_native(value)) for name, value in pairs]
        array = (native.Option * max(len(texts), 1))(*[native.Option(name, value) for name, value in texts])
        made = ctypes.c_void_p()
        message = ctypes.c_void_p()
        status = native.lib.orvoLogRecordsOpenSession(array, len(texts), ctypes.byref(made), ctypes.byref(message))
        said = native.take_text(message)
        if status == native.E_NO_MEMORY:
            raise MemoryError("the records library could not allocate a session")
        if status == native.E_OPTION:
            raise OptionError(said or "status %d" % status)
        if status != native.OK:
            raise SetupError(said or "status %d" % status)
        self._session = made
        self._warned: set = set()
        self._lock = threading.Lock()
        for line in (said or "").splitlines():
            warnings.warn(OrvologWarning(line), stacklevel=2)
        header = ctypes.c_void_p()
        if native.lib.orvoLogRecordsHeader(self._session, ctypes.byref(header)) != native.OK:
            raise MemoryError("the records library could not allocate the header")
        self._header = native.take_text(header) or ""

    @property
    def header(self) -> str:
        """The text before the first record: CSV's header row (with its
        CRLF), empty for the other output forms."""
        return self._header

    def close(self) -> None:
        """Releases the session; not while another thread formats with it."""
        session, self._session = self._session, ctypes.c_void_p()
        if session.value:
            native.lib.orvoLogRecordsCloseSession(session)

    def __enter__(self) -> "Formatter":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        # At the interpreter's end the library's module may be gone before
        # this Formatter: the process's end releases the session then.
        if getattr(self, "_session", None) is not None and native is not None and native.lib is not None:
            self.close()

    def block(self, data: bytes) -> Block:
        """The outcome of a block of JSON Lines, as the library gives it; no
        report is told (see tell)."""
        if not self._session.value:
            raise ValueError("the Formatter is closed")
        result = ctypes.POINTER(native.Result)()
        status = native.lib.orvoLogRecordsFormat(self._session, data, len(data), 0, ctypes.byref(result))
        if status == native.E_NO_MEMORY:
            raise MemoryError("the records library could not allocate a block's result")
        if status != native.OK:
            raise RuntimeError("the records library failed with status %d" % status)
        try:
            got = result.contents
            output = ctypes.string_at(got.output, got.outputLength) if got.outputLength else b""
            shown = [(got.shown[k].line, got.shown[k].end) for k in range(got.shownCount)]
            reports = [(got.reports[k].line, got.reports[k].status, got.reports[k].libraryStatus,
                        native.from_native(got.reports[k].message or b"")) for k in range(got.reportCount)]
            return Block(output, shown, reports, got.counts.lines)
        finally:
            native.lib.orvoLogRecordsFreeResult(result)

    def tell(self, file: Optional[str], line: int, report: Tuple[int, int, int, str]) -> None:
        """Tells one report of a block at a line of its input: a warning of
        the session once a Formatter, a record's failure as errors says."""
        _, status, library_status, message = report
        if status == ReportStatus.WARNING:
            with self._lock:
                if message in self._warned:
                    return
                self._warned.add(message)
        elif self.errors == "raise":
            raise RecordError(file, line, status, library_status, message)
        if self.errors != "ignore" or status == ReportStatus.WARNING:
            warnings.warn(RecordWarning(file, line, status, library_status, message), stacklevel=3)

    def format_bytes(self, data: bytes, *, file: Optional[str] = None, first_line: int = 1) -> bytes:
        """The output of a block of JSON Lines (no header), its reports told
        for the lines from first_line on of the input named file."""
        outcome = self.block(data)
        if outcome.reports:
            for line, _, reports in outcome.pieces():
                for report in reports:
                    self.tell(file, first_line + line - 1, report)
        return outcome.output

    def _lines(self, blocks: Iterable[bytes], file: Optional[str]) -> Iterator[str]:
        if self._header:
            yield self._header
        first = 1
        for data in blocks:
            outcome = self.block(data)
            for line, output, reports in outcome.pieces():
                for report in reports:
                    self.tell(file, first + line - 1, report)
                if output is not None:
                    yield native.from_native(output)
            first += outcome.lines

    def format(self, records: Iterable[Record], *, batch: int = 1000) -> Iterator[str]:
        """The output of each record in order, its line end included (so
        "".join gives the tool's output), the header first for CSV. A record
        is a dict (written as compact JSON), a JSON text or its bytes;
        records are handed to the library batch at a time."""
        def blocks() -> Iterator[bytes]:
            lines: List[bytes] = []
            for record in records:
                lines.append(_record_line(record))
                if len(lines) == batch:
                    yield b"\n".join(lines) + b"\n"
                    lines = []
            if lines:
                yield b"\n".join(lines) + b"\n"
        return self._lines(blocks(), None)

    def format_file(self, path: PathLike) -> Iterator[str]:
        """The output of each record of a file (plain, gzip, xz, bzip2 or
        zstd), as format() gives it; reports name the file as given."""
        def blocks() -> Iterator[bytes]:
            with open_records(path) as stream:
                yield from read_blocks(stream)
        return self._lines(blocks(), os.fspath(path))
