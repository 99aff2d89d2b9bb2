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
values are those of the CSV lines of `kvoodb extract`: counts as integers,
tenths as floats (Occupancy 30.0 for the CSV's "30.0%"), travel times as
timedeltas, the slot's time as a datetime64 "Time" column.

Several files are taken as the dialog and `kvoodb extract` take them: sorted
by path; the names offered are those of the first and the last file; a
selection is sorted by name without regard to case. A file or element that
cannot be read is reported (a kvoodb.Error collected on the result, and a
KvoodbWarning) and the rest goes on.
"""

import collections
import os
import warnings as _warnings

from . import _kvoodb
from ._error import Error, KvoodbWarning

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
]

# Type code -> type name of the nine traffic types, in the order the
# extraction tests them.
TRAFFIC_TYPES = {code: name for code, name, _slots in _kvoodb.TRAFFIC_TYPES}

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
    for problem in problems:
        _warnings.warn(str(problem), KvoodbWarning, stacklevel=3)


def _as_list(value):
    if value is None:
        return None
    if isinstance(value, (str, bytes, os.PathLike)):
        return [value]
    return list(value)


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
    files, selection, problems, listed = _kvoodb.resolve(_as_list(paths), _as_list(elements))
    if types is not None:
        codes = _type_codes(types)
        selection = [entry for entry in selection if entry[1] in codes]
    return files, selection, problems, listed


def _merge(problems, more):
    """Adds the problems of `more` not reported already (the file whose
    listing failed is met again by the run)."""
    for problem in more:
        if problem not in problems:
            problems.append(problem)


def _code_dtype(count):
    import numpy as np

    return np.int8 if count < 128 else np.int16 if count < 32768 else np.int32


def _schema(selection):
    return _kvoodb.schema(sorted({entry[1] for entry in selection}))


def _empty_columns(schema, selection_count):
    import numpy as np

    columns = {"Element": np.empty(0, _code_dtype(selection_count)), "Time": np.empty(0, "M8[ns]")}
    kinds = {"count": "u2", "tenths": "f8", "seconds": "m8[ns]"}
    for name, kind, nullable in schema[1:]:
        values = np.empty(0, kinds[kind])
        columns[name] = (values, np.empty(0, bool)) if kind == "count" and nullable else values
    return columns


def _frame(files, selection, schema, file_codes, columns):
    """The DataFrame of decoded columns; the arrays are taken, not copied."""
    import pandas as pd

    file_type = pd.CategoricalDtype(files)
    element_type = pd.CategoricalDtype([entry[0] for entry in selection])
    data = {
        "File": pd.Categorical.from_codes(file_codes, dtype=file_type),
        "Element": pd.Categorical.from_codes(columns["Element"], dtype=element_type),
        "Time": columns["Time"],
    }
    for name, _kind, _nullable in schema[1:]:
        values = columns[name]
        if isinstance(values, tuple):
            values = pd.arrays.IntegerArray(values[0], values[1])
        data[name] = values
    return pd.DataFrame(data, copy=False)


def _read_part(files, selection, schema, index):
    """One file's frame and its problems."""
    import numpy as np

    types = sorted({entry[1] for entry in selection})
    rows, columns, problems = _kvoodb.read_file(files[index], selection, types)
    file_codes = np.full(rows, index, _code_dtype(len(files)))
    return _frame(files, selection, schema, file_codes, columns), problems


def read_frame(paths, elements=None, types=None):
    """One pandas DataFrame over the days of several files and elements.

    Columns: File and Element (categoricals), Time (datetime64[ns]) and the
    fields of the elements' types; elements of different types give the
    union of their columns (missing values: NaN, NaT, <NA>). Rows are in the
    order of the CSV lines of `kvoodb extract` for the same arguments.
    `elements` None takes every element of the first and last file; `types`
    (codes or names) keeps the elements of those types. The problems met are
    in frame.attrs["warnings"] (kvoodb.Error objects) and are warned about.
    """
    import numpy as np

    files, selection, problems, _listed = _select(paths, elements, types)
    schema = _schema(selection)
    types_read = sorted({entry[1] for entry in selection})
    code_type = _code_dtype(len(files))
    parts = []
    for index, path in enumerate(files):
        rows, columns, file_problems = _kvoodb.read_file(path, selection, types_read)
        _merge(problems, file_problems)
        parts.append((index, rows, columns))
    file_codes = np.concatenate([np.full(rows, index, code_type) for index, rows, _c in parts])
    if len(parts) == 1:
        columns = parts[0][2]
    else:
        # The files' columns joined: the one copy a frame over several files takes.
        columns = _empty_columns(schema, len(selection))
        pieces = [part[2] for part in parts]
        del parts
        for key, value in columns.items():
            if isinstance(value, tuple):
                columns[key] = tuple(
                    np.concatenate([value[k]] + [piece[key][k] for piece in pieces]) for k in (0, 1)
                )
            else:
                columns[key] = np.concatenate([value] + [piece[key] for piece in pieces])
            for piece in pieces:
                del piece[key]
    frame = _frame(files, selection, schema, file_codes, columns)
    frame.attrs["warnings"] = problems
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
                with open(replacement.path, "wb"):
                    pass
            if not run["completed"]:
                raise replacement.named(
                    Error(run["output_error"], _error_text(run), replacement.path, _OUTPUT_PREFIX)
                )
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


def _error_text(run):
    for problem in run["warnings"]:
        if problem.prefix == _OUTPUT_PREFIX:
            return problem.text
    return ""


def write_sample_archive(folder):
    """Writes the sample archive (the days of `kvoodb sample`) into the
    existing `folder`."""
    _kvoodb.write_sample_archive(folder)
