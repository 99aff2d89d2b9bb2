"""Reading and extracting KVOODB archives on a Dask cluster.

    import kvoodb.dask
    from distributed import Client

    client = Client(...)                  # any size; or none: Dask's local scheduler
    frame = kvoodb.dask.read_archive("archive/2025*_20SEC.DAT", types=["Loop20S"])
    frame.groupby("Element").Volume.sum().compute()
    problems = frame.warnings.compute()   # kvoodb.Error of files and elements not read

    kvoodb.dask.extract(files, ["L101", "ML1"], "Output.csv", client=client)

The files must be reachable under the same paths by every worker (shared
storage). The client only lists the first and the last file (the names a
selection is resolved against, as the dialog does); the workers open and read
every file themselves, one task per file.
"""

import collections
import glob as _glob
import os
import tempfile

import dask
import dask.dataframe as dd

import kvoodb
from kvoodb import _kvoodb

__all__ = ["read_archive", "extract"]


def _paths(paths_or_glob):
    if isinstance(paths_or_glob, (str, bytes, os.PathLike)):
        pattern = os.fsdecode(paths_or_glob)
        if _glob.has_magic(pattern):
            found = sorted(_glob.glob(pattern))
            if not found:
                raise ValueError(f"no file matches {pattern}")
            return found
        return [pattern]
    return list(paths_or_glob)


def _read_partition(files, selection, schema, index):
    """The frame of file `index` and its problems; runs on a worker."""
    return kvoodb._read_part(files, selection, schema, index)


def _problems(listed, parts):
    found = list(listed)
    for part in parts:
        kvoodb._merge(found, part)
    return found


def read_archive(paths_or_glob, elements=None, types=None):
    """A dask DataFrame over the day files, one partition per file, read by
    the workers.

    Columns and rows are those of kvoodb.read_frame for the same arguments:
    File and Element (categoricals with the same categories in every
    partition), Time and the fields of the selected elements' types.
    `elements` None takes every element of the first and the last file (in
    the dialog's order); `types` (codes or names) keeps elements of those
    types.

    The result's attribute `warnings` is a dask Delayed giving the
    kvoodb.Error of every file or element not read; computing it together
    with the frame (dask.compute(frame, frame.warnings)) reads each file once.
    """
    files, selection, listed, _any = kvoodb._select(_paths(paths_or_glob), elements, types)
    schema = kvoodb._schema(selection)
    meta = kvoodb._frame(
        files,
        selection,
        schema,
        _empty_codes(len(files)),
        kvoodb._empty_columns(schema, len(selection)),
    )
    # One key each for what every task shares, instead of a copy per task.
    files_key = dask.delayed(files, pure=True)
    selection_key = dask.delayed(selection, pure=True)
    schema_key = dask.delayed(schema, pure=True)
    read = dask.delayed(_read_partition, pure=True, nout=2)
    parts = [read(files_key, selection_key, schema_key, i) for i in range(len(files))]
    frame = dd.from_delayed([p[0] for p in parts], meta=meta, prefix="kvoodb-read")
    frame.warnings = dask.delayed(_problems, pure=True)(listed, [p[1] for p in parts])
    return frame


def _empty_codes(file_count):
    import numpy as np

    return np.empty(0, kvoodb._code_dtype(file_count))


Block = collections.namedtuple("Block", "data lines failures warnings error")


def _extract_block(path, selection):
    """The CSV block of one file, made by the extraction run; runs on a
    worker."""
    handle, scratch = tempfile.mkstemp(prefix="kvoodb-", suffix=".csv")
    os.close(handle)
    try:
        run = _kvoodb.run_extraction([path], selection, scratch)
        if not run["completed"]:
            return Block(b"", 0, 0, [], (run["output_error"], kvoodb._error_text(run), scratch))
        with open(scratch, "rb") as block:
            data = block.read()
        return Block(data, run["lines"], run["failures"], run["warnings"], None)
    finally:
        try:
            os.unlink(scratch)
        except OSError:
            pass


def _blocks_in_order(files, selection, client, window):
    """The blocks of `files` in order; at most `window` files are formatted
    ahead of the one being written."""
    if client is None:
        try:
            from distributed import default_client

            client = default_client()
        except (ImportError, ValueError):
            client = None
    if client is not None:
        pending = collections.deque()
        selection_future = client.scatter(selection, broadcast=True, hash=True)
        for path in files:
            pending.append(client.submit(_extract_block, path, selection_future, pure=False))
            if len(pending) >= window:
                future = pending.popleft()
                yield future.result()
                future.release()
        while pending:
            future = pending.popleft()
            yield future.result()
            future.release()
    else:
        for start in range(0, len(files), window):
            batch = files[start : start + window]
            tasks = [dask.delayed(_extract_block)(path, selection) for path in batch]
            yield from dask.compute(*tasks)


def extract(paths, elements, output, client=None, window=None):
    """Writes the CSV of `kvoodb extract` for the same files and elements to
    `output`, byte for byte: each file's block is made by the extraction run
    on a worker, and the blocks are written in the dialog's file order here.

    `client`: a distributed.Client (None: the default client if there is
    one, else Dask's local scheduler). `window`: files formatted ahead of
    the writer (default: twice the cluster's threads, at least 4), which
    bounds the memory the blocks take. Returns a kvoodb.ExtractResult;
    raises as kvoodb.extract does (an output that cannot be created gives
    the system's errno as the code), and the previous output stays then.
    """
    files, selection, problems, listed = kvoodb._select(_paths(paths), elements)
    output = os.fsdecode(output)
    kvoodb._check_output(files, output)
    if not selection and listed:
        kvoodb._emit(problems)
        return kvoodb.ExtractResult(output, 0, 0, problems, 1)
    if not selection:
        files = []  # nothing listed: the output is made, empty
    if window is None:
        threads = 0
        if client is not None:
            threads = sum(client.nthreads().values())
        window = max(4, 2 * threads)
    lines = failures = 0
    replacement = kvoodb._Replacement(output)
    try:
        try:
            out = open(replacement.path, "wb")
        except OSError as error:
            raise kvoodb.Error(error.errno, error.strerror, output, kvoodb._OUTPUT_PREFIX) from None
        with out:
            for block in _blocks_in_order(files, selection, client, window):
                if block.error is not None:
                    code, text, path = block.error
                    raise kvoodb.Error(code, text, path, kvoodb._OUTPUT_PREFIX)
                out.write(block.data)
                lines += block.lines
                failures += block.failures
                kvoodb._merge(problems, block.warnings)
        replacement.commit()
    finally:
        replacement.discard()
    kvoodb._emit(problems)
    return kvoodb.ExtractResult(output, lines, failures, problems, 1 if problems else 0)
