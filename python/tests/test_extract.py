"""kvoodb.extract and kvoodb.read_frame against `kvoodb extract`: the same
bytes, the same rows, the same problems."""

import datetime
import json
import os
import pickle

import numpy as np
import pandas as pd
import pytest

import kvoodb
import kvoodb.dask
from conftest import parse_csv, run_extract


def _cases(sample):
    """(files, elements) pairs: every element; names of both slot lengths
    (mismatches in the other files); one file; a missing file among the
    others; a missing first file (nothing is listed: the output is empty)."""
    folder = os.path.dirname(sample[0])
    return {
        "all": (sample, None),
        "mixed": (sample, ["ml1", "L101", "SEG_I5_N1"]),
        "one file": (sample[:1], ["STN10", "ST201"]),
        "missing file": (sample + [os.path.join(folder, "20250303_9MISSING.DAT")], ["L102"]),
        "missing first": (sample + [os.path.join(folder, "19990101_5MIN.DAT")], ["L102"]),
    }


CASES = ["all", "mixed", "one file", "missing file", "missing first"]


@pytest.mark.parametrize("case", CASES)
def test_extract_writes_the_bytes_and_problems_of_the_tool(
    sample, kvoodb_program, tmp_path, kv_warnings, case
):
    files, names = _cases(sample)[case]
    status, expected, lines = run_extract(kvoodb_program, files, names, tmp_path / "tool.csv")
    result = kvoodb.extract(files, names, tmp_path / "py.csv")
    assert (tmp_path / "py.csv").read_bytes() == expected
    assert result.status == status
    # One warning for each problem, and the problems are the tool's lines.
    assert kv_warnings() == [str(p) for p in result.warnings] == lines
    assert result.lines == expected.count(b"\r\n") - expected.count(b"Name,Type,Date,Time")


@pytest.mark.parametrize("case", CASES[:-1])
def test_frame_holds_the_rows_of_the_csv_lines(
    sample, kvoodb_program, tmp_path, kv_warnings, case
):
    files, names = _cases(sample)[case]
    _status, data, lines = run_extract(kvoodb_program, files, names, tmp_path / "tool.csv")
    frame = kvoodb.read_frame(files, names)
    assert kv_warnings() == frame.attrs["warnings"] == lines
    json.dumps(frame.attrs)  # the attributes a file format stores are plain data
    expected = parse_csv(data)
    # The columns of every selected type; those of types no line has are empty.
    assert list(frame.columns[:4]) == ["File", "Element", "Type", "Time"]
    assert set(expected) - {"Element", "Type", "Time"} <= set(frame.columns[4:])
    assert frame[[c for c in frame.columns[4:] if c not in expected]].isna().all().all()
    assert frame["Element"].tolist() == expected["Element"]
    assert frame["Type"].tolist() == expected["Type"]
    np.testing.assert_array_equal(frame["Time"].to_numpy(), np.array(expected["Time"], "M8[ns]"))
    for name in list(expected)[3:]:
        want = pd.array(expected[name], dtype=frame[name].dtype)
        assert frame[name].array.equals(want), name
    # Each file's rows carry its path, in the tool's file order.
    assert frame["File"].cat.categories.tolist() == sorted(map(str, files))
    assert frame["File"].is_monotonic_increasing


def _fixed_day(sample):
    return open(next(p for p in sample if p.endswith("20250305_5MIN.DAT")), "rb").read()


def _truncated(sample, folder):
    data = _fixed_day(sample)
    path = folder / "20250305_TRUNCATED.DAT"
    path.write_bytes(data[: len(data) // 3])
    return path


def _corrupt(sample, folder):
    """The header's Number of Names changed to more names than the list has."""
    data = _fixed_day(sample)
    path = folder / "20250305_CORRUPT.DAT"
    path.write_bytes(data.replace(b"Number of Names =         12", b"Number of Names =         99"))
    return path


@pytest.mark.parametrize(
    "make, os_class",
    [
        (lambda sample, folder: folder / "20250303_MISSING.DAT", FileNotFoundError),
        (lambda sample, folder: _write(folder / "x.DAT", b"not a database\r\n" * 40), None),
        (_truncated, None),
        (_corrupt, None),
    ],
)
def test_read_that_reads_nothing_raises(sample, tmp_path, kv_warnings, make, os_class):
    path = make(sample, tmp_path)
    with pytest.raises(kvoodb.Error) as caught:
        kvoodb.read_frame(path)
    error = caught.value
    assert error.path == str(path) and error.code != 0 and error.text
    if os_class is not None:
        assert isinstance(error, os_class) and error.errno is not None
    else:
        assert not isinstance(error, OSError)
    assert kv_warnings() == []
    # The error is the tool's message, and survives a trip to another process.
    assert pickle.loads(pickle.dumps(error)) == error
    assert type(pickle.loads(pickle.dumps(error))) is type(error)


def _write(path, data):
    path.write_bytes(data)
    return path


def test_unknown_type_code(odd_database, kvoodb_program, tmp_path):
    """The tool writes "Unknown VXM Data Type" for ODD and the loop's lines;
    the package writes the same bytes, and a frame holds the loop's rows."""
    status, expected, lines = run_extract(kvoodb_program, [odd_database], None, tmp_path / "t.csv")
    assert b"Unknown VXM Data Type\r\n" in expected and status == 1
    with pytest.warns(kvoodb.KvoodbWarning):
        result = kvoodb.extract([odd_database], None, tmp_path / "py.csv")
    assert (tmp_path / "py.csv").read_bytes() == expected
    assert [str(p) for p in result.warnings] == lines
    with pytest.warns(kvoodb.KvoodbWarning):
        frame = kvoodb.read_frame([odd_database])
    assert frame.attrs["warnings"] == lines
    assert set(frame["Element"]) == {"L1"} and len(frame) == 4320
    with kvoodb.Database(odd_database) as db, pytest.raises(kvoodb.Error) as caught:
        db.read("ODD")
    assert caught.value.code == 0 and str(caught.value) == lines[0]


def test_types_keep_the_elements_of_those_types(sample):
    with pytest.warns(kvoodb.KvoodbWarning):
        frame = kvoodb.read_frame(sample, types=["MeteredLane20S", 84])
    assert set(frame["Element"]) == {"ML1", "ML2", "ML3", "STN10", "STN11"}
    columns = ["Volume", "ScanCnt", "Flag", "#Loops", "Rate", "RedViol", "Sts"]
    assert list(frame.columns[4:]) == columns


def test_selection_arguments(sample, kv_warnings):
    """A single type code is a list of one; a glob is the files it matches;
    an empty element list is refused."""
    folder = os.path.dirname(sample[0])
    pd.testing.assert_frame_equal(
        kvoodb.read_frame(os.path.join(folder, "*_20SEC.DAT"), types=80),
        kvoodb.read_frame([p for p in sample if p.endswith("_20SEC.DAT")], types=[80]),
    )
    with pytest.raises(ValueError, match="selection is empty"):
        kvoodb.read_frame(sample, elements=[])
    with pytest.raises(ValueError, match="selection is empty"):
        kvoodb.extract(sample, [], os.path.join(folder, "never.csv"))
    # The names of both files are those of the first (20-second) file.
    with pytest.raises(ValueError, match="selection is empty"):
        kvoodb.read_frame(sample, types="SpeedTrap5M")


def test_counts_are_signed_and_wide_enough_for_differences(sample, kv_warnings):
    frame = kvoodb.read_frame(sample[0], elements=["L101"])
    assert frame["Volume"].dtype == np.int32
    falls = frame["Volume"].diff()
    assert falls.min() < 0 and (falls.dropna() == np.diff(frame["Volume"].to_numpy())).all()
    mixed = kvoodb.read_frame(sample, elements=["L101", "ML1"])
    assert mixed["Volume"].dtype == pd.Int32Dtype() and mixed["Volume"].isna().any()


def test_slot_range_and_columns(sample, kv_warnings):
    """start/end read the slots of [start, end) of every day; columns keeps
    the value columns named."""
    days = [p for p in sample if p.endswith("_20SEC.DAT")]
    whole = kvoodb.read_frame(days, ["L101", "ML1"])
    hour = kvoodb.read_frame(days, ["L101", "ML1"], start="08:00", end=datetime.time(9), columns=["Volume"])
    assert list(hour.columns) == ["File", "Element", "Type", "Time", "Volume"]
    clock = whole["Time"] - whole["Time"].dt.normalize()
    inside = whole[(clock >= pd.Timedelta(hours=8)) & (clock < pd.Timedelta(hours=9))]
    assert len(hour) == len(days) * 2 * 180
    pd.testing.assert_frame_equal(hour, inside[list(hour.columns)].reset_index(drop=True))
    # A range between two slots starts at the next slot; one past the day is empty.
    late = kvoodb.read_frame(days[:1], ["L101"], start="23:59:50")
    assert late["Time"].dt.strftime("%H:%M:%S").tolist() == []
    late = kvoodb.read_frame(days[:1], ["L101"], start="23:59:30")
    assert late["Time"].dt.strftime("%H:%M:%S").tolist() == ["23:59:40"]


@pytest.mark.parametrize("read", ["read_frame", "read_archive"])
def test_a_year_of_day_files(tmp_path, kv_warnings, read):
    """130 day files (copies of one small day) read as one frame: the file
    codes need more than 8 bits."""
    day = tmp_path / "day.DAT"
    kvoodb._kvoodb.write_day(day, 0x50, 1)
    files = []
    for i in range(130):
        files.append(tmp_path / f"{i:03d}.DAT")
        os.link(day, files[-1])
    if read == "read_frame":
        frame = kvoodb.read_frame(files)
    else:
        frame = kvoodb.dask.read_archive(files).compute(scheduler="sync").reset_index()
    assert len(frame) == 130 * 4320
    assert frame["File"].cat.codes.max() == 129
    assert frame.groupby("File", observed=True).size().tolist() == [4320] * 130


def test_usage_errors(sample, tmp_path):
    with pytest.raises(ValueError, match="element NOPE is in neither"):
        kvoodb.extract(sample, ["NOPE"], tmp_path / "out.csv")
    assert not (tmp_path / "out.csv").exists()
    # An output that is one of the databases would destroy it before it is read.
    before = open(sample[0], "rb").read()
    with pytest.raises(ValueError, match="is the database file"):
        kvoodb.extract(sample, ["L101"], sample[0])
    assert open(sample[0], "rb").read() == before


@pytest.mark.parametrize("extract", [kvoodb.extract, kvoodb.dask.extract])
def test_output_that_cannot_be_written(sample, tmp_path, extract):
    output = tmp_path / "no folder" / "out.csv"
    with pytest.raises(kvoodb.Error) as caught:
        extract(sample, ["L101"], output)
    assert caught.value.code in (2, 3) and caught.value.path == str(output)
    assert caught.value.prefix == "Error opening output file: "
    assert isinstance(caught.value, FileNotFoundError)
    # A file where a folder should be: the system's code (3), not errno's (20).
    (tmp_path / "file").write_bytes(b"")
    with pytest.raises(kvoodb.Error) as caught:
        extract(sample, ["L101"], tmp_path / "file" / "out.csv")
    assert (caught.value.code, caught.value.prefix) == (3, "Error opening output file: ")
    assert caught.value.text == kvoodb._kvoodb.error_text(3)
    (tmp_path / "file").unlink()
    # A read-only output is refused and stays as it was; nothing is left beside it.
    output = tmp_path / "kept.csv"
    output.write_bytes(b"previous")
    output.chmod(0o444)
    with pytest.raises(kvoodb.Error) as caught:
        extract(sample, ["L101"], output)
    assert caught.value.code == 5
    assert output.read_bytes() == b"previous"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["kept.csv"]


_FULL_OUTPUT = """
import resource, signal, sys, warnings
import kvoodb, kvoodb.dask
warnings.simplefilter("ignore")
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
resource.setrlimit(resource.RLIMIT_FSIZE, (65536, resource.RLIM_INFINITY))
extract = getattr(kvoodb if sys.argv[1] == "package" else kvoodb.dask, "extract")
try:
    extract(sys.argv[3:], ["L101"], sys.argv[2])
except kvoodb.Error as error:
    print(repr((error.code, error.prefix, error.text, error.path)))
"""


@pytest.mark.parametrize("where", ["package", "dask"])
def test_output_that_fills_up(sample, tmp_path, where):
    """Writing stops at the file size limit: the tool's message for the
    system's code of the failure, with the verb of writing and the user's
    output path; nothing is left beside it."""
    import errno
    import subprocess
    import sys

    output = tmp_path / "out" / "big.csv"
    output.parent.mkdir()
    done = subprocess.run(
        [sys.executable, "-c", _FULL_OUTPUT, where, str(output)] + sample,
        capture_output=True, text=True,
    )
    code = kvoodb._kvoodb.error_from_errno(errno.EFBIG)
    text = kvoodb._kvoodb.error_text(code)
    assert done.stdout.strip() == repr((code, "Error writing output file: ", text, str(output))), done.stderr
    assert text and code != errno.EFBIG
    assert list(output.parent.iterdir()) == []


def test_output_link_is_written_where_it_points(sample, tmp_path):
    target = tmp_path / "target.csv"
    target.write_bytes(b"previous")
    (tmp_path / "link.csv").symlink_to(target)
    with pytest.warns(kvoodb.KvoodbWarning):
        result = kvoodb.extract(sample, ["ML1"], tmp_path / "link.csv")
    assert (tmp_path / "link.csv").is_symlink()
    assert target.read_bytes().startswith(b"Name,Type,Date,Time,Rate")
    assert result.lines == 3 * 4320


class _no_warning:
    def __enter__(self):
        import warnings

        self._catch = warnings.catch_warnings()
        self._catch.__enter__()
        warnings.simplefilter("error", kvoodb.KvoodbWarning)

    def __exit__(self, *exc):
        return self._catch.__exit__(*exc)
