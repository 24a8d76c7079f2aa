"""orvolog: stored log records (JSON Lines) into their display output, as
orvolog-format shows them, from Python.

The module is pure Python over the records library (liborvoLogRecords)
through ctypes: nothing is compiled for a Python version. Its output is the
tool's byte for byte for the same options and input.

    >>> import orvolog
    >>> with orvolog.Formatter(tz="UTC", locale="en", severity="warning..") as f:
    ...     for line in f.format_file("app.jsonl.gz"):
    ...         print(line, end="")

Formatter
    a session made once from the tool's options (fields=, locale=, tz=,
    output=, config=, since=, severity=, product=, grep=...), checked when it
    is made; format(records) and format_file(path) yield each record's
    output in order. A Formatter is safe to share between threads, and the
    GIL is released while the library formats.
read_frame(paths, **options)
    a pandas DataFrame, one row a record.
RecordWarning, RecordError
    a record that failed: file, line, status, library_status, message.
orvolog.dask
    format_bag and read_dataframe: archives formatted on a Dask cluster.
python3 -m orvolog FILE...
    the tool's main use: files in, lines out.

The library is found beside the package (where the build or the
installation put it), or at the file that ORVOLOG_RECORDS_LIBRARY names.
"""
from ._formatter import (
    BLOCK_SIZE,
    Block,
    Formatter,
    OptionError,
    OrvologWarning,
    ReadError,
    RecordError,
    RecordWarning,
    ReportStatus,
    SetupError,
    open_records,
    read_blocks,
    use_user_locale,
)
from ._frame import COLUMNS, SEVERITIES, TYPES, frame_of, read_frame

__all__ = [
    "BLOCK_SIZE", "Block", "COLUMNS", "Formatter", "OptionError", "OrvologWarning", "ReadError", "RecordError",
    "RecordWarning", "ReportStatus", "SEVERITIES", "SetupError", "TYPES", "frame_of", "open_records",
    "read_blocks", "read_frame", "use_user_locale",
]

# The public names show as the package's own in help() and in tracebacks.
for _name in __all__:
    if hasattr(globals()[_name], "__module__"):
        try:
            globals()[_name].__module__ = __name__
        except (AttributeError, TypeError):
            pass
del _name
