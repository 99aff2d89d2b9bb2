"""KVOODB day files from Python.

    import kvoodb

    with kvoodb.Database("20250303_20SEC.DAT") as db:
        print(db.title, db.format, db.organisation, db.data_start_time)
        for element in db.elements:
            print(element.name, element.type_name, element.record_size)
        day = db.read("L101")          # NumPy structured array, one row per slot

    frame = kvoodb.read_frame(["a.DAT", "b.DAT"], elements=["L101", "ML1"])
    result = kvoodb.extract(["a.DAT", "b.DAT"], ["L101"], "Output.csv")

Records are decoded by the engine's own decoders (the module _kvoodb); the
values are those of the CSV lines of `kvoodb extract`: counts as signed
32-bit integers (int32, or Int32 where a type lacks the column), so that
differences of counts are signed; tenths as floats (Occupancy 30.0 for the
CSV's "30.0%"), travel times as timedeltas, the slot's time as a datetime64
"Time" column.

Several files are taken as the dialog and `kvoodb extract` take them: sorted
by path; the names offered are those of the first and the last file; a
selection is sorted by name without regard to case. A file or element that
cannot be read is reported (a KvoodbWarning carrying the kvoodb.Error) and
the rest goes on; a read that reads nothing raises the kvoodb.Error.
"""

import collections
import numbers as _numbers
import datetime as _datetime
import glob as _glob
import os
import sys as _sys
import warnings as _warnings

try:
    import numpy as _np
    import pandas as _pd
except ImportError as _missing:  # pragma: no cover - depends on the interpreter
    raise ImportError(
        f"kvoodb needs NumPy and pandas, which the interpreter {_sys.executable} "
        f"(Python {_sys.version.split()[0]}) cannot import: {_missing}. Use the "
        "interpreter they are installed for (Debian: /usr/bin/python3 with python3-numpy "
        "and python3-pandas), or a virtual environment made with --system-site-packages."
    ) from _missing

from . import _kvoodb
from ._error import Error, KvoodbWarning

__version__ = _kvoodb.__version__

__all__ = [
    "Database",
    "Element",
    "Error",
    "ExtractResult",
    "KvoodbWarning",
    "TRAFFIC_TYPES",
    "extract",
    "read_frame",
    "write_sample_archive",
    "__version__",
]

# Type code -> type name of the nine traffic types, in the order the
# extraction tests them.
TRAFFIC_TYPES = {code: name for code, name, _slots, _tag in _kvoodb.TRAFFIC_TYPES}
# Type code -> the type's tag in the Type column of the CSV lines ("20SLp", ...).
_TYPE_TAGS = {code: tag for code, _name, _slots, tag in _kvoodb.TRAFFIC_TYPES}

Element = collections.namedtuple(
    "Element", ["name", "type", "type_name", "record_size", "deleted", "data_offset"]
)
Element.__doc__ = """One entry of a database's name list. type_name is None for a
type code that is none of the nine traffic types; deleted entries have type 0xFFFF."""


class Database(_kvoodb.Database):
    """A KVOODB database opened read-only (base.DAT, and base.KVO in EXPAND).

    Opening fails with kvoodb.Error. Use it as a context manager, or close()
    it; a closed database refuses every reader with ValueError.
    """

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __repr__(self):
        state = "closed" if self.closed else "open"
        return f"<kvoodb.Database {self.path!r} ({state})>"

    @property
    def elements(self):
        """The name list in file order, deleted entries included."""
        return [Element(*entry) for entry in self._elements()]

    def read(self, name):
        """The day of element `name` as a NumPy structured array: one row per
        slot, "Time" (datetime64[ns]) and one field per column of the type's
        CSV header line. Raises kvoodb.Error when the element cannot be read,
        its type code is none of the nine, or the file's column count does
        not fit the type."""
        return super().read(name)


def _emit(problems):
    """One KvoodbWarning for each problem, carrying its kvoodb.Error."""
    for problem in problems:
        _warnings.warn(KvoodbWarning(problem), stacklevel=3)


def _as_list(value):
    if value is None:
        return None
    if isinstance(value, (str, bytes, os.PathLike, _numbers.Integral)):
        return [value]
    return list(value)


def _paths(paths):
    """The files of `paths`: a path, a glob pattern (expanded, sorted) or a
    list of paths."""
    if isinstance(paths, (str, bytes, os.PathLike)):
        pattern = os.fsdecode(paths)
        if _glob.has_magic(pattern):
            found = sorted(_glob.glob(pattern))
            if not found:
                raise ValueError(f"no file matches {pattern}")
            return found
        return [pattern]
    return list(paths)


def _type_codes(types):
    """Type codes from codes or type names."""
    by_name = {name.lower(): code for code, name in TRAFFIC_TYPES.items()}
    codes = set()
    for t in _as_list(types):
        if isinstance(t, str):
            if t.lower() not in by_name:
                raise ValueError(f"unknown traffic type {t!r}")
            codes.add(by_name[t.lower()])
        else:
            codes.add(int(t))
    return codes


def _select(paths, elements, types=None):
    """(files in the dialog's order, selection [(name, type, record size)],
    problems of listing the names, whether any file was listed)."""
    elements = _as_list(elements)
    if elements is not None and not elements:
        raise ValueError("the selection is empty: elements=[] names no element")
    files, selection, problems, listed = _kvoodb.resolve(_paths(paths), elements)
    if types is not None:
        codes = _type_codes(types)
        selection = [entry for entry in selection if entry[1] in codes]
        if listed and not selection:
            raise ValueError("the selection is empty: no element is of the types given")
    return files, selection, problems, listed


def _merge(problems, more):
    """Adds the problems of `more` not reported already (the file whose
    listing failed is met again by the run)."""
    for problem in more:
        if problem not in problems:
            problems.append(problem)


def _code_dtype(count):
    """The smallest signed integer type that holds the codes 0 to count-1."""
    return _np.int8 if count <= 128 else _np.int16 if count <= 32768 else _np.int32


def _schema(selection, columns=None):
    schema = _kvoodb.schema(sorted({entry[1] for entry in selection}))
    if columns is None:
        return schema
    wanted = list(columns) if not isinstance(columns, str) else [columns]
    known = {entry[0] for entry in schema[1:]}
    unknown = [c for c in wanted if c not in known]
    if unknown:
        raise ValueError(f"no column {', '.join(map(repr, unknown))} among {sorted(known)}")
    return [schema[0]] + [entry for entry in schema[1:] if entry[0] in wanted]


def _empty_columns(schema, selection_count):
    columns = {"Element": _np.empty(0, _code_dtype(selection_count)), "Time": _np.empty(0, "M8[ns]")}
    kinds = {"count": "i4", "tenths": "f8", "seconds": "m8[ns]"}
    for name, kind, nullable in schema[1:]:
        values = _np.empty(0, kinds[kind])
        columns[name] = (values, _np.empty(0, bool)) if kind == "count" and nullable else values
    return columns


def _frame(files, selection, schema, file_codes, columns):
    """The DataFrame of decoded columns; the arrays are taken, not copied."""
    file_type = _pd.CategoricalDtype(files)
    element_type = _pd.CategoricalDtype([entry[0] for entry in selection])
    # The Type column of the CSV lines: each element's type tag.
    tags = [_TYPE_TAGS.get(entry[1], str(entry[1])) for entry in selection]
    names = sorted(set(tags))
    of_element = _np.array(
        [names.index(tag) for tag in tags] or [0],
        _code_dtype(max(len(names), 1)),
    )
    element_codes = columns["Element"]
    data = {
        "File": _pd.Categorical.from_codes(file_codes, dtype=file_type),
        "Element": _pd.Categorical.from_codes(element_codes, dtype=element_type),
        "Type": _pd.Categorical.from_codes(
            of_element[element_codes], dtype=_pd.CategoricalDtype(names)
        ),
        "Time": columns["Time"],
    }
    for name, _kind, _nullable in schema[1:]:
        values = columns[name]
        if isinstance(values, tuple):
            values = _pd.arrays.IntegerArray(values[0], values[1])
        data[name] = values
    return _pd.DataFrame(data, copy=False)


def _time_of_day(value, name):
    """Nanoseconds from midnight of a time of day (datetime.time, "HH:MM[:SS]"
    or a timedelta), None for None."""
    if value is None:
        return None
    if isinstance(value, str):
        value = _datetime.time.fromisoformat(value)
    if isinstance(value, _datetime.time):
        seconds = value.hour * 3600 + value.minute * 60 + value.second
        return seconds * 1_000_000_000 + value.microsecond * 1000
    if isinstance(value, (_datetime.timedelta, _np.timedelta64, _pd.Timedelta)):
        return int(_pd.Timedelta(value).value)
    raise TypeError(f"{name} must be a time of day (datetime.time or 'HH:MM'), not {value!r}")


def _read_file(files, selection, schema, index, start=None, end=None):
    """File `index` read into columns: (rows, columns, problems)."""
    types = sorted({entry[1] for entry in selection})
    only = [entry[0] for entry in schema[1:]]
    return _kvoodb.read_file(files[index], selection, types, start, end, only)


def _read_part(files, selection, schema, index, start=None, end=None):
    """One file's frame and its problems."""
    rows, columns, problems = _read_file(files, selection, schema, index, start, end)
    file_codes = _np.full(rows, index, _code_dtype(len(files)))
    return _frame(files, selection, schema, file_codes, columns), problems


def read_frame(paths, elements=None, types=None, *, start=None, end=None, columns=None):
    """One pandas DataFrame over the days of several files and elements.

    paths:    a file, a glob pattern ("archive/2025*_20SEC.DAT", expanded
              and sorted) or a list of files
    elements: element names (None: every element of the first and the last
              file, as the dialog lists them); [] is refused (ValueError)
    types:    a type code or name, or a list of them: keeps the elements of
              those types
    start, end: a time of day (datetime.time or "HH:MM[:SS]"): only the
              slots that begin at or after start and before end are read,
              from every day (read from the file as a range of slots)
    columns:  names of the value columns wanted (None: all)

    Columns: File, Element and Type (categoricals: the file's path, the
    element's name, its type's tag as the CSV's Type column gives it, such
    as "20SLp"), Time (datetime64[ns]) and the fields
    of the elements' types; elements of different types give the union of
    their columns (missing values: NaN, NaT, <NA>). Counts are int32 (Int32
    where a type lacks the column): signed, so that frame.Volume.diff() is
    -1 where a count falls by one. Rows are in the order of the CSV lines of
    `kvoodb extract` for the same arguments.

    A file or element that cannot be read while others are read gives a
    KvoodbWarning (its .error is the kvoodb.Error), and its message is kept
    in frame.attrs["warnings"] (a list of texts). A read that reads no row
    and met a problem raises its kvoodb.Error: a file that does not exist
    is also a FileNotFoundError, a damaged file names the check it failed.
    """
    start, end = _time_of_day(start, "start"), _time_of_day(end, "end")
    files, selection, problems, _listed = _select(paths, elements, types)
    schema = _schema(selection, columns)
    code_type = _code_dtype(len(files))
    parts = []
    total = 0
    for index in range(len(files)):
        rows, part_columns, file_problems = _read_file(files, selection, schema, index, start, end)
        _merge(problems, file_problems)
        parts.append((index, rows, part_columns))
        total += rows
    if total == 0 and problems:
        raise problems[0]
    file_codes = _np.concatenate(
        [_np.full(rows, index, code_type) for index, rows, _c in parts] or [_np.empty(0, code_type)]
    )
    if len(parts) == 1:
        merged = parts[0][2]
    else:
        # The files' columns joined: the one copy a frame over several files takes.
        merged = _empty_columns(schema, len(selection))
        pieces = [part[2] for part in parts]
        del parts
        for key, value in merged.items():
            if isinstance(value, tuple):
                merged[key] = tuple(
                    _np.concatenate([value[k]] + [piece[key][k] for piece in pieces]) for k in (0, 1)
                )
            else:
                merged[key] = _np.concatenate([value] + [piece[key] for piece in pieces])
            for piece in pieces:
                del piece[key]
    frame = _frame(files, selection, schema, file_codes, merged)
    frame.attrs["warnings"] = [str(problem) for problem in problems]
    _emit(problems)
    return frame


_ExtractFields = collections.namedtuple("ExtractResult", "output lines failures warnings status")


class ExtractResult(_ExtractFields):
    """What an extraction did: the output path, the data lines written, the
    files and elements not written, their problems (kvoodb.Error), and the
    command line's exit status (0 everything was read, 1 a file or element
    failed)."""


def _check_output(files, output):
    """Refuses an output that is one of the databases' files: creating it
    would destroy the data before it is read."""
    if not os.path.exists(output):
        return
    for path in files:
        base = os.path.splitext(path)[0] if "." in os.path.basename(path) else path
        for extension in (".DAT", ".KVO"):
            try:
                if os.path.samefile(base + extension, output):
                    raise ValueError(f"the output {output} is the database file {base + extension}")
            except OSError:
                pass


class _Replacement:
    """The output written under a temporary name beside it and put in its
    place only when complete, so that a run that fails or is interrupted
    leaves the previous output as it was. An output that is a link is
    written where the link points; a folder or a read-only file is refused
    (5) before anything is written."""

    _count = 0

    def __init__(self, output):
        self.output = output
        self.target = os.path.realpath(output) if os.path.islink(output) else output
        if os.path.isdir(self.target) or (
            os.path.exists(self.target) and not os.stat(self.target).st_mode & 0o222
        ):
            # A folder, or a read-only file: the run could not replace it.
            raise Error(5, _kvoodb.error_text(5), output, _OUTPUT_PREFIX)
        _Replacement._count += 1
        self.path = f"{self.target}.{os.getpid()}.{_Replacement._count}.tmp"

    def commit(self):
        os.replace(self.path, self.target)

    def discard(self):
        try:
            os.unlink(self.path)
        except OSError:
            pass

    def named(self, problem):
        """`problem` with the output's name in place of the temporary one."""
        if problem.path != self.path:
            return problem
        return Error(problem.code, problem.text, self.output, problem.prefix)


def extract(paths, elements=None, output="Output.csv"):
    """Writes the CSV of `kvoodb extract` for the same arguments to `output`,
    byte for byte, with the extraction run itself. `elements` None is --all.

    Raises kvoodb.Error when the output cannot be created or written (the
    previous output then stays as it was), and ValueError for what the
    command line calls a usage error (an element neither the first nor the
    last file lists, no element at all, an output that is one of the
    databases)."""
    files, selection, problems, listed = _select(paths, elements)
    output = os.fsdecode(output)
    _check_output(files, output)
    if selection or not listed:
        replacement = _Replacement(output)
        try:
            if selection:
                run = _kvoodb.run_extraction(files, selection, replacement.path)
            else:
                # No file could be listed: the output is made all the same,
                # empty, as the dialog makes it when nothing can be read.
                run = {"completed": True, "lines": 0, "failures": 0, "warnings": []}
                try:
                    with open(replacement.path, "wb"):
                        pass
                except OSError as error:
                    raise _os_error(error, output, _OUTPUT_PREFIX) from None
            if not run["completed"]:
                raise replacement.named(_output_error(run, replacement.path))
            replacement.commit()
        finally:
            replacement.discard()
        _merge(problems, [replacement.named(p) for p in run["warnings"]])
        lines, failures = run["lines"], run["failures"]
    else:
        lines = failures = 0  # the last file could not be listed and the first offers nothing
    _emit(problems)
    return ExtractResult(output, lines, failures, problems, 1 if problems else 0)


_OUTPUT_PREFIX = "Error opening output file: "
_OUTPUT_PREFIXES = (_OUTPUT_PREFIX, "Error writing output file: ")


def _os_error(error, path, prefix):
    """The kvoodb.Error of an OSError met at `path`: the system's code of the
    same meaning and its text, as the tool reports it."""
    code = _kvoodb.error_from_errno(error.errno or 0)
    return Error(code, _kvoodb.error_text(code), os.fsdecode(path), prefix)


def _output_error(run, path):
    """The kvoodb.Error of a run that stopped at its output `path`: the
    message the run reported for it (opening or writing), else the code's
    own text."""
    code = run["output_error"]
    for problem in run["warnings"]:
        if problem.prefix in _OUTPUT_PREFIXES and problem.code == code:
            return Error(code, problem.text, path, problem.prefix)
    return Error(code, _kvoodb.error_text(code), path, _OUTPUT_PREFIXES[1])


def write_sample_archive(folder):
    """Writes the sample archive (the days of `kvoodb sample`) into the
    existing `folder`."""
    _kvoodb.write_sample_archive(folder)
