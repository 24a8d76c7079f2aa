"""The records library (liborvoLogRecords) through ctypes: where it is found,
the C declarations of its interface, and the conversions of texts between
Python and the process's multibyte character set."""
from __future__ import annotations

import ctypes
import locale
import os
import sys
from pathlib import Path
from typing import Optional

#: The environment variable naming the records library's file, which then
#: is loaded in place of the one found beside the package.
LIBRARY_VARIABLE = "ORVOLOG_RECORDS_LIBRARY"

# Statuses of the calls and of the reports (include/orvoLogRecords.h).
OK = 0
E_INVALID_ARG = 3
E_NO_MEMORY = 4
E_OPTION = 20
E_SETUP = 21


class Option(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("value", ctypes.c_char_p)]


class Report(ctypes.Structure):
    _fields_ = [
        ("line", ctypes.c_uint64),
        ("status", ctypes.c_int32),
        ("libraryStatus", ctypes.c_int32),
        ("message", ctypes.c_char_p),
    ]


class Shown(ctypes.Structure):
    _fields_ = [("line", ctypes.c_uint64), ("end", ctypes.c_uint64)]


class Counts(ctypes.Structure):
    _fields_ = [
        ("lines", ctypes.c_uint64),
        ("read", ctypes.c_uint64),
        ("shown", ctypes.c_uint64),
        ("filteredOut", ctypes.c_uint64),
        ("parseFailed", ctypes.c_uint64),
        ("renderFailed", ctypes.c_uint64),
        ("byType", ctypes.c_uint64 * 6),
        ("bySeverity", ctypes.c_uint64 * 5),
        ("withoutSeverity", ctypes.c_uint64),
        ("otherSeverity", ctypes.c_uint64),
    ]


class Timed(ctypes.Structure):
    _fields_ = [
        ("line", ctypes.c_uint64),
        ("time", ctypes.c_int64),
        ("severity", ctypes.c_int32),
        ("reserved", ctypes.c_int32),
    ]


class Result(ctypes.Structure):
    _fields_ = [
        ("output", ctypes.c_void_p),
        ("outputLength", ctypes.c_uint64),
        ("reports", ctypes.POINTER(Report)),
        ("reportCount", ctypes.c_uint64),
        ("shown", ctypes.POINTER(Shown)),
        ("shownCount", ctypes.c_uint64),
        ("counts", Counts),
        ("timed", ctypes.POINTER(Timed)),
        ("timedCount", ctypes.c_uint64),
    ]


def _candidates() -> list:
    """The library files to try, first the one the environment names, then
    the one the build or the installation placed beside the package."""
    named = os.environ.get(LIBRARY_VARIABLE)
    if named:
        return [named]
    found = []
    try:
        from . import _location  # written by the build and by the installation
    except ImportError:
        _location = None
    if _location is not None:
        folder = Path(_location.LIBRARY_DIR)
        if not folder.is_absolute():
            folder = Path(__file__).resolve().parent / folder
        found.append(str(folder / _location.LIBRARY_FILE))
    found.append("liborvoLogRecords.so.1")  # the loader's own search
    return found


def _load() -> ctypes.CDLL:
    faults = []
    for candidate in _candidates():
        try:
            # CDLL, not PyDLL: every call releases the GIL while it runs.
            return ctypes.CDLL(candidate)
        except OSError as fault:
            faults.append(str(fault))
    raise ImportError("the records library cannot be loaded (set %s to its file): %s"
                      % (LIBRARY_VARIABLE, "; ".join(faults)))


def _resource_folder() -> Optional[str]:
    """The framework's bundle folder of a build tree, which a program outside
    the build's bin folder would not find by itself; None when installed."""
    try:
        from . import _location
    except ImportError:
        return None
    return getattr(_location, "RESOURCE_DIR", None)


lib = _load()
if os.environ.get("ORVOLOG_RES_PATH") is None and _resource_folder():
    os.environ["ORVOLOG_RES_PATH"] = _resource_folder()

lib.orvoLogRecordsOpenSession.argtypes = [
    ctypes.POINTER(Option), ctypes.c_uint32, ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_void_p)]
lib.orvoLogRecordsOpenSession.restype = ctypes.c_int32
lib.orvoLogRecordsCloseSession.argtypes = [ctypes.c_void_p]
lib.orvoLogRecordsCloseSession.restype = None
lib.orvoLogRecordsHeader.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_void_p)]
lib.orvoLogRecordsHeader.restype = ctypes.c_int32
lib.orvoLogRecordsFormat.argtypes = [
    ctypes.c_void_p, ctypes.c_char_p, ctypes.c_uint64, ctypes.c_uint32, ctypes.POINTER(ctypes.POINTER(Result))]
lib.orvoLogRecordsFormat.restype = ctypes.c_int32
lib.orvoLogRecordsFreeResult.argtypes = [ctypes.POINTER(Result)]
lib.orvoLogRecordsFreeResult.restype = None
lib.orvoLogRecordsFree.argtypes = [ctypes.c_void_p]
lib.orvoLogRecordsFree.restype = None


def native_encoding() -> str:
    """The process's multibyte character set, which the library's texts
    (options, messages, lines) are in."""
    if sys.version_info >= (3, 11):
        return locale.getencoding()
    return locale.getpreferredencoding(False)


def to_native(text: str) -> bytes:
    return text.encode(native_encoding(), "surrogateescape")


def from_native(data: bytes) -> str:
    return data.decode(native_encoding(), "surrogateescape")


def take_text(pointer: ctypes.c_void_p) -> Optional[str]:
    """The library's text at pointer, freed; None for NULL."""
    if not pointer.value:
        return None
    try:
        return from_native(ctypes.string_at(pointer.value))
    finally:
        lib.orvoLogRecordsFree(pointer)
