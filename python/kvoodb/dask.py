"""Reading and extracting KVOODB archives on a Dask cluster.

    import kvoodb.dask
    from distributed import Client

    client = Client(...)                  # any size; or none: Dask's local scheduler
    frame = kvoodb.dask.read_archive("archive/2025*_20SEC.DAT", types=["Loop20S"])
    frame.loc["2025-03-04"].groupby("Element").Volume.sum().compute()
    problems = frame.warnings.compute()   # kvoodb.Error of elements not read

    kvoodb.dask.extract(files, ["L101", "ML1"], "Output.csv", client=client)

The files must be reachable under the same paths by every worker (shared
storage), and extract's output folder too: each worker writes the part of
the output made from its files beside the output, and the client joins the
parts. The client only lists the first and the last file (the names a
selection is resolved against, as the dialog does) and reads the files'
headers for their dates; the workers open and read every file themselves,
one task per file.
"""

import collections
import errno as _errno
import os
import uuid
from concurrent.futures import ThreadPoolExecutor

import dask
import dask.dataframe as dd
import numpy as np
import pandas as pd

import kvoodb
from kvoodb import _kvoodb

__all__ = ["read_archive", "extract"]

_DAY = np.timedelta64(86400 * 10**9, "ns")
# The engine's code for a name a file does not list.
_NAME_NOT_FOUND = 1168


def _file_failure(rows, problems):
    """The problem that kept a whole file from being read, or None: the file
    could not be opened or dated, or it gave no row because its reads failed
    (a damaged file). Elements a file does not list and days of another slot
    length are the problems of a partial read, not of the file."""
    for problem in problems:
        if problem.prefix in ("Error opening KVOODB file: ",
                              "Error retrieving data start time of KVOODB file: "):
            return problem
    if rows == 0:
        for problem in problems:
            if problem.code not in (0, _NAME_NOT_FOUND):
                return problem
    return None


def _read_partition(files, selection, schema, index, start, end, errors):
    """The frame of file `index`, indexed by Time in time order, and its
    problems; runs on a worker. A file that cannot be read raises its
    kvoodb.Error unless errors is "skip"."""
    rows, columns, problems = kvoodb._read_file(files, selection, schema, index, start, end)
    if errors == "raise":
        failure = _file_failure(rows, problems)
        if failure is not None:
            raise failure
    file_codes = np.full(rows, index, kvoodb._code_dtype(len(files)))
    frame = kvoodb._frame(files, selection, schema, file_codes, columns)
    return _by_time(frame), problems


def _by_time(frame):
    """`frame` indexed by Time: rows in time order, the selection's order
    within a time (a stable sort)."""
    order = np.argsort(frame["Time"].to_numpy(), kind="stable")
    if len(order) and (order[1:] < order[:-1]).any():
        frame = frame.take(order)
    return frame.set_index("Time")


def _problems(listed, parts):
    found = list(listed)
    for part in parts:
        kvoodb._merge(found, part)
    return found


def _divisions(files):
    """The partitions' bounds when the files are days in order, one file a
    day: each file's data start date, and the end of the last day. None when
    a date cannot be read or the days are not increasing."""
    days = []
    for path in files:
        try:
            with kvoodb.Database(path) as db:
                start = db.data_start_time
        except (kvoodb.Error, ValueError):
            return None
        day = np.datetime64(start.date(), "ns")
        if days and day <= days[-1]:
            return None
        days.append(day)
    if not days:
        return None
    return [pd.Timestamp(d) for d in days] + [pd.Timestamp(days[-1] + _DAY - np.timedelta64(1, "ns"))]


def read_archive(paths_or_glob, elements=None, types=None, *, start=None, end=None, columns=None,
                 errors="raise"):
    """A dask DataFrame over the day files, one partition per file, read by
    the workers.

    The arguments are those of kvoodb.read_frame: a glob pattern or a list
    of files; `elements` None takes every element of the first and the last
    file (in the dialog's order); `types` (a code or name, or a list) keeps
    elements of those types; `start`/`end` (times of day) read only the
    slots in [start, end) of every day; `columns` names the value columns.

    The frame is indexed by Time; within a file the rows are in time order
    (elements in the selection's order within a time). The columns are
    those of read_frame: File, Element and Type (categoricals with the same
    categories in every partition) and the fields of the selected types.
    When the files are days in order, one file a day, the divisions are the
    days: `.loc["2025-03-04"]` and time slices read only the days concerned.

    errors: "raise" (the default): a file that cannot be read (missing,
    not a database, damaged) makes the compute raise its kvoodb.Error (a
    missing file's is also a FileNotFoundError). "skip": such a file gives
    no rows, and its error is among `warnings`.

    The result's attribute `warnings` is a dask Delayed giving the
    kvoodb.Error of every file or element not read; computing it together
    with the frame (dask.compute(frame, frame.warnings)) reads each file once.
    """
    if errors not in ("raise", "skip"):
        raise ValueError(f'errors must be "raise" or "skip", not {errors!r}')
    start = kvoodb._time_of_day(start, "start")
    end = kvoodb._time_of_day(end, "end")
    files, selection, listed, _any = kvoodb._select(kvoodb._paths(paths_or_glob), elements, types)
    if not selection and listed and errors == "raise":
        raise listed[0]  # the first file could not be listed: nothing can be read
    schema = kvoodb._schema(selection, columns)
    meta = _by_time(
        kvoodb._frame(
            files,
            selection,
            schema,
            np.empty(0, kvoodb._code_dtype(len(files))),
            kvoodb._empty_columns(schema, len(selection)),
        )
    )
    # One key each for what every task shares, instead of a copy per task.
    files_key = dask.delayed(files, pure=True)
    selection_key = dask.delayed(selection, pure=True)
    schema_key = dask.delayed(schema, pure=True)
    read = dask.delayed(_read_partition, pure=True, nout=2)
    parts = [
        read(files_key, selection_key, schema_key, i, start, end, errors) for i in range(len(files))
    ]
    frame = dd.from_delayed(
        [p[0] for p in parts], meta=meta, divisions=_divisions(files), prefix="kvoodb-read",
        verify_meta=False,
    )
    frame.warnings = dask.delayed(_problems, pure=True)(listed, [p[1] for p in parts])
    return frame


Block = collections.namedtuple("Block", "lines failures warnings error")


def _extract_part(path, selection, part):
    """Writes the CSV block of one file to the part file `part` with the
    extraction run; runs on a worker. A retried task writes the part anew."""
    run = _kvoodb.run_extraction([path], selection, part)
    if not run["completed"]:
        error = kvoodb._output_error(run, part)
        return Block(0, 0, [], (error.code, error.text, error.prefix))
    return Block(run["lines"], run["failures"], run["warnings"], None)


def _copy_into(target, part, offset):
    """Copies the file `part` into the open descriptor `target` from
    `offset` on, in the kernel (copy_file_range: no bytes through this
    process), and removes it."""
    with open(part, "rb") as source:
        size = os.fstat(source.fileno()).st_size
        done = 0
        while done < size:
            try:
                count = os.copy_file_range(source.fileno(), target, size - done, done,
                                           offset + done)
            except OSError as error:
                if error.errno not in (_errno.EXDEV, _errno.ENOSYS, _errno.EINVAL,
                                       _errno.EOPNOTSUPP):
                    raise
                count = os.pwrite(target, os.pread(source.fileno(), min(size - done, 1 << 24),
                                                   done), offset + done)
            if count == 0:
                raise OSError(_errno.EIO, "the part file ended early", part)
            done += count
    os.unlink(part)


def _client_of(client):
    if client is None:
        try:
            from distributed import default_client

            client = default_client()
        except (ImportError, ValueError):
            client = None
    return client


def _same(value):
    return value


def _run_parts(files, selection, parts, client):
    """Starts the part of every file; yields each file's Block in file order
    (a generator: closing it waits for the tasks still running, so that no
    part is written after the caller has removed them)."""
    client = _client_of(client)
    if client is None:
        tasks = [dask.delayed(_extract_part)(path, selection, part) for path, part in zip(files, parts)]
        yield from dask.compute(*tasks)
        return
    # The selection travels as one object, made by a task of its own: each
    # worker fetches it once, and it is made again should its workers die
    # (scattered data would be lost with them).
    shared = client.submit(_same, selection, pure=False)
    futures = [
        client.submit(_extract_part, path, shared, part, pure=False)
        for path, part in zip(files, parts)
    ]
    taken = 0
    try:
        for future in futures:
            block = future.result()
            taken += 1
            future.release()
            yield block
    finally:
        if taken < len(futures):
            client.gather(futures[taken:], errors="skip")
        shared.release()


def extract(paths, elements, output, client=None, window=None):
    """Writes the CSV of `kvoodb extract` for the same files and elements to
    `output`, byte for byte.

    Each file's block is written by the extraction run on a worker to a part
    file beside the output (the output's folder must be shared storage, as
    the files are); the client joins the parts in the dialog's file order
    (the first renamed, each other copied to its place with copy_file_range
    within the kernel as soon as the parts before it are written: no bytes
    pass through the client) and puts the result
    in the output's place only when it is complete. Part files are removed
    on success and on failure; a part whose task is retried is written anew.

    `client`: a distributed.Client (None: the default client if there is
    one, else Dask's local scheduler). `window` is accepted for callers of
    earlier versions and has no effect: every file's task is started at
    once, and only their counts come back. Returns a kvoodb.ExtractResult;
    raises as kvoodb.extract does: a kvoodb.Error naming the output with the
    system's code and the tool's message when it cannot be created or
    written, and the previous output stays then.
    """
    del window
    files, selection, problems, listed = kvoodb._select(kvoodb._paths(paths), elements)
    output = os.fsdecode(output)
    kvoodb._check_output(files, output)
    if not selection:
        # The first file could not be opened: nothing is chosen, the output
        # is made empty, as `kvoodb extract` makes it.
        files = []
    lines = failures = 0
    replacement = kvoodb._Replacement(output)
    token = uuid.uuid4().hex[:12]
    parts = [f"{replacement.target}.{token}.{i}.part" for i in range(len(files))]
    try:
        try:
            open(replacement.path, "wb").close()
        except OSError as error:
            raise kvoodb._os_error(error, output, kvoodb._OUTPUT_PREFIX) from None
        blocks = _run_parts(files, selection, parts, client)
        target = None
        copies = []
        # Each part is copied to its place as soon as it and those before it
        # are written; two copies run at once (the kernel does the work, the
        # interpreter lock is released meanwhile).
        pool = ThreadPoolExecutor(2)
        try:
            offset = 0
            for index, (part, block) in enumerate(zip(parts, blocks)):
                if block.error is not None:
                    code, text, prefix = block.error
                    raise kvoodb.Error(code, text, output, prefix)
                try:
                    size = os.path.getsize(part)
                    if index == 0:
                        # The first part becomes the output's start: renamed,
                        # not copied (it lies beside the output).
                        os.replace(part, replacement.path)
                        target = os.open(replacement.path, os.O_WRONLY)
                    else:
                        copies.append(pool.submit(_copy_into, target, part, offset))
                except OSError as error:
                    raise kvoodb._os_error(error, output, kvoodb._OUTPUT_PREFIXES[1]) from None
                offset += size
                lines += block.lines
                failures += block.failures
                kvoodb._merge(problems, block.warnings)
            for copy in copies:
                try:
                    copy.result()
                except OSError as error:
                    raise kvoodb._os_error(error, output, kvoodb._OUTPUT_PREFIXES[1]) from None
        finally:
            pool.shutdown(wait=True)
            if target is not None:
                os.close(target)
            blocks.close()
        replacement.commit()
    finally:
        for part in parts:
            try:
                os.unlink(part)
            except OSError:
                pass
        replacement.discard()
    kvoodb._emit(problems)
    return kvoodb.ExtractResult(output, lines, failures, problems, 1 if problems else 0)
