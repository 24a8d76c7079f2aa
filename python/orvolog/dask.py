"""Archives formatted on a Dask cluster.

Each partition is formatted in its worker through one Formatter per worker
process, made on the partition's first use there and kept for every later
partition of the same options (sessions are keyed by the options). A
compressed file is one partition; a plain file may be cut into blocks of
blocksize bytes at line ends. Partitions keep the input's order, so the
concatenated output is the tool's for the same files and options.

    >>> from distributed import Client
    >>> client = Client("tcp://scheduler:8786")
    >>> bag = orvolog.dask.format_bag(["/archive/2026-12.jsonl.gz"], tz="UTC")
    >>> bag.to_textfiles("/archive/out/*.txt")   # or "".join(bag.compute())
"""
from __future__ import annotations

import io
import json
import os
import threading
from typing import TYPE_CHECKING, Dict, Iterable, List, Optional, Sequence, Tuple, Union

from ._formatter import Formatter, PathLike, open_records, read_blocks, use_user_locale
from ._frame import COLUMNS, frame_of, frame_options, rows_of_block

if TYPE_CHECKING:
    import dask.bag
    import dask.dataframe

#: The default size of the blocks a plain file is cut into.
BLOCKSIZE = 64 << 20

_sessions: Dict[str, Formatter] = {}
_sessions_lock = threading.Lock()


def worker_formatter(options: dict) -> Formatter:
    """The worker process's Formatter of the options, made once and reused
    (a Formatter is safe to share between the worker's threads). The first
    takes the user's locale for the worker process, as the tool does."""
    key = json.dumps(options, sort_keys=True, default=str)
    with _sessions_lock:
        formatter = _sessions.get(key)
        if formatter is None:
            if not _sessions:
                use_user_locale()
            formatter = _sessions[key] = Formatter(**options)  # type: ignore[arg-type]
        return formatter


def _is_compressed(path: str) -> bool:
    with open_records(path) as stream:
        return not isinstance(stream, io.BufferedReader)


# One partition: a file from byte begin to end (None: to its end), its lines
# numbered on from first_line when known. A block of a plain file begins
# after the first line end at or after begin, as dask.bag.read_text cuts
# them, and runs to the first line end at or after end.
Piece = Tuple[str, int, Optional[int]]


def pieces(paths: Iterable[PathLike], blocksize: Optional[int] = BLOCKSIZE) -> List[Piece]:
    """The partitions of the files: a compressed file whole, a plain file in
    blocks of about blocksize bytes (None: whole)."""
    made: List[Piece] = []
    for path in paths:
        name = os.fspath(path)
        size = os.path.getsize(name)
        if blocksize is None or _is_compressed(name) or size <= blocksize:
            made.append((name, 0, None))
            continue
        for begin in range(0, size, blocksize):
            made.append((name, begin, begin + blocksize if begin + blocksize < size else None))
    return made


def _line_start(stream, at: int) -> int:
    """The offset of the first line that begins at or after at."""
    if at == 0:
        return 0
    stream.seek(at - 1)
    while True:
        chunk = stream.read(1 << 16)
        if not chunk:
            return stream.tell()
        cut = chunk.find(b"\n")
        if cut >= 0:
            return stream.tell() - len(chunk) + cut + 1


def _line_ends(stream, before: int) -> int:
    """The line ends in the stream's first before bytes."""
    stream.seek(0)
    count = 0
    while stream.tell() < before:
        count += stream.read(min(1 << 20, before - stream.tell())).count(b"\n")
    return count


def _piece_bytes(piece: Piece) -> Tuple[bytes, int]:
    """The bytes of a partition, its byte order mark dropped, and the number
    of its first line in its file."""
    name, begin, end = piece
    if begin == 0 and end is None:
        with open_records(name) as stream:
            return b"".join(read_blocks(stream)), 1
    with open(name, "rb") as stream:
        start = _line_start(stream, begin)
        stop = _line_start(stream, end) if end is not None else os.path.getsize(name)
        first = 1 + _line_ends(stream, start)
        stream.seek(start)
        data = stream.read(max(stop - start, 0))
    if start == 0 and data.startswith(b"\xef\xbb\xbf"):
        data = data[3:]
    return data, first


def format_bag(paths_or_bag: Union[Sequence[PathLike], "dask.bag.Bag"], *, blocksize: Optional[int] = BLOCKSIZE,
               **options: object) -> "dask.bag.Bag":
    """A dask Bag of the files' output, one partition a file or a block of a
    plain file, in input order: each item the bytes of one partition's
    records, so b"".join(bag.compute()) is orvolog-format's output for the
    files (the CSV header first). The options are the Formatter's; a record
    that fails is reported in the worker (errors= as for the Formatter).
    paths_or_bag is a list of paths, or a Bag whose items are paths."""
    import dask.bag

    # A bad option is told here, not on the cluster.
    with Formatter(**options) as local:  # type: ignore[arg-type]
        header = local.header.encode()
    if isinstance(paths_or_bag, dask.bag.Bag):
        paths = paths_or_bag.compute()
    else:
        paths = [paths_or_bag] if isinstance(paths_or_bag, (str, os.PathLike)) else list(paths_or_bag)
    parts = pieces(paths, blocksize)
    bag = dask.bag.from_sequence(parts, npartitions=max(len(parts), 1)).map_partitions(
        _format_partition, options)
    if header:
        bag = dask.bag.concat([dask.bag.from_sequence([header], npartitions=1), bag])
    return bag


def _format_partition(parts: List[Piece], options: dict) -> List[bytes]:
    formatter = worker_formatter(options)
    out = []
    for piece in parts:
        data, first = _piece_bytes(piece)
        output = formatter.format_bytes(data, file=piece[0], first_line=first)
        if output:
            out.append(output)
    return out


def _frame_partition(parts: List[Piece], options: dict):
    formatter = worker_formatter(options)
    rows: List[dict] = []
    for piece in parts:
        data, first = _piece_bytes(piece)
        rows += rows_of_block(formatter, data, piece[0], first)
    return frame_of(rows)


def read_dataframe(paths: Union[PathLike, Sequence[PathLike]], *, blocksize: Optional[int] = BLOCKSIZE,
                   **options: object) -> "dask.dataframe.DataFrame":
    """A dask DataFrame of the files' records, one partition a file or a block
    of a plain file, in input order: its computed frame equals
    orvolog.read_frame's for the same files and options (the index is
    each partition's own, as dask's is)."""
    import dask
    import dask.dataframe

    options = frame_options(options)
    Formatter(**options).close()  # type: ignore[arg-type]
    paths = [paths] if isinstance(paths, (str, os.PathLike)) else list(paths)
    parts = pieces(paths, blocksize)
    meta = frame_of([])
    delayed = [dask.delayed(_frame_partition)([piece], options) for piece in parts]
    return dask.dataframe.from_delayed(delayed, meta=meta, verify_meta=False)


__all__ = ["BLOCKSIZE", "COLUMNS", "format_bag", "pieces", "read_dataframe", "worker_formatter"]
