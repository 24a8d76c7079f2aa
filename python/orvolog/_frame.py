"""Records as a pandas DataFrame, one row a record shown."""
from __future__ import annotations

import json
from typing import TYPE_CHECKING, Iterable, List, Union

from ._formatter import Formatter, PathLike

if TYPE_CHECKING:
    import pandas

#: The message types in the library's order; a type without a name
#: ("unlabelled", type 5) comes last.
TYPES = ("debug", "diagnostic", "application", "context", "audit", "unlabelled")
#: The severities from the least to the worst.
SEVERITIES = ("info", "warning", "error", "critical", "emergency")
#: The columns of a frame, in order.
COLUMNS = ("time", "type", "severity", "product", "originator", "who", "umi", "body", "status", "line")


def frame_options(options: dict) -> dict:
    """A Formatter's options for the rows of a frame: the JSON output form."""
    if "output" in options:
        raise TypeError("a frame is made from the JSON output form: output cannot be given")
    return dict(options, output="json")


def rows_of(formatter: Formatter, paths: Iterable[PathLike]) -> List[dict]:
    """The JSON objects of the records the formatter shows from the files."""
    return [json.loads(line) for path in paths for line in formatter.format_file(path)]


def rows_of_block(formatter: Formatter, data: bytes, file: Union[str, None], first_line: int) -> List[dict]:
    """The JSON objects of the records a block of JSON Lines shows."""
    output = formatter.format_bytes(data, file=file, first_line=first_line)
    return [json.loads(line) for line in output.splitlines()]


def frame_of(rows: List[dict]) -> "pandas.DataFrame":
    """The DataFrame of the JSON objects of the tool's JSON output form:
    time (UTC, time-zone aware), type and severity (ordered categoricals),
    product and originator (nullable integers), who, umi, body (the
    localized text), status (the formatting library's status of the line,
    0 when it formatted) and line (the display line)."""
    import pandas

    def column(name: str) -> list:
        return [row.get(name) for row in rows]

    types = [row.get("type") for row in rows]
    types = [TYPES[5] if isinstance(kind, int) or kind is None else kind for kind in types]
    severities = [SEVERITIES[value] if isinstance(value, int) and 0 <= value < len(SEVERITIES) else None
                  for value in column("severity")]
    return pandas.DataFrame({
        "time": pandas.to_datetime(pandas.array(column("time"), dtype="Int64"), unit="ms", utc=True),
        "type": pandas.Categorical(types, categories=TYPES, ordered=True),
        "severity": pandas.Categorical(severities, categories=SEVERITIES, ordered=True),
        "product": pandas.array(column("product"), dtype="Int64"),
        "originator": pandas.array(column("originator"), dtype="Int64"),
        "who": pandas.array(column("who"), dtype="object"),
        "umi": pandas.array(column("umi"), dtype="object"),
        "body": pandas.array(column("body"), dtype="object"),
        "status": pandas.array(column("status"), dtype="Int64"),
        "line": pandas.array(column("line"), dtype="object"),
    }, columns=list(COLUMNS))


def read_frame(paths: Union[PathLike, Iterable[PathLike]], **options: object) -> "pandas.DataFrame":
    """A DataFrame of the records of the files (plain or compressed), one row
    a record that the filters pass (since, until, severity, type, product,
    grep...: applied before the rows are made), in file and line order. The
    options are the Formatter's, but for output; locale, fields, tz and
    time_format shape the body and the line. See frame_of for the columns."""
    if isinstance(paths, (str, bytes)) or hasattr(paths, "__fspath__"):
        paths = [paths]  # type: ignore[list-item]
    with Formatter(**frame_options(options)) as formatter:  # type: ignore[arg-type]
        return frame_of(rows_of(formatter, paths))  # type: ignore[arg-type]
