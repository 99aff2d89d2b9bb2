"""kvoodb.extract and kvoodb.read_frame against `kvoodb extract`: the same
bytes, the same rows, the same problems."""

import os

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
def test_extract_writes_the_bytes_and_problems_of_the_tool(sample, kvoodb_program, tmp_path, case):
    files, names = _cases(sample)[case]
    status, expected, lines = run_extract(kvoodb_program, files, names, tmp_path / "tool.csv")
    with pytest.warns(kvoodb.KvoodbWarning) if lines else _no_warning():
        result = kvoodb.extract(files, names, tmp_path / "py.csv")
    assert (tmp_path / "py.csv").read_bytes() == expected
    assert result.status == status
    assert [str(p) for p in result.warnings] == lines
    assert result.lines == expected.count(b"\r\n") - expected.count(b"Name,Type,Date,Time")


@pytest.mark.parametrize("case", CASES)
def test_frame_holds_the_rows_of_the_csv_lines(sample, kvoodb_program, tmp_path, case):
    files, names = _cases(sample)[case]
    _status, data, lines = run_extract(kvoodb_program, files, names, tmp_path / "tool.csv")
    with pytest.warns(kvoodb.KvoodbWarning) if lines else _no_warning():
        frame = kvoodb.read_frame(files, names)
    assert [str(p) for p in frame.attrs["warnings"]] == lines
    expected = parse_csv(data)
    # The columns of every selected type; those of types no line has are empty.
    assert list(frame.columns[:3]) == ["File", "Element", "Time"]
    assert set(expected) - {"Element", "Time"} <= set(frame.columns[3:])
    assert frame[[c for c in frame.columns[3:] if c not in expected]].isna().all().all()
    assert frame["Element"].tolist() == expected["Element"]
    np.testing.assert_array_equal(frame["Time"].to_numpy(), np.array(expected["Time"], "M8[ns]"))
    for name in list(expected)[2:]:
        want = pd.array(expected[name], dtype=frame[name].dtype)
        assert frame[name].array.equals(want), name
    # Each file's rows carry its path, in the tool's file order.
    assert frame["File"].cat.categories.tolist() == sorted(map(str, files))
    assert frame["File"].is_monotonic_increasing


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
    assert [str(p) for p in frame.attrs["warnings"]] == lines
    assert set(frame["Element"]) == {"L1"} and len(frame) == 4320
    with kvoodb.Database(odd_database) as db, pytest.raises(kvoodb.Error) as caught:
        db.read("ODD")
    assert caught.value.code == 0 and str(caught.value) == lines[0]


def test_types_keep_the_elements_of_those_types(sample):
    with pytest.warns(kvoodb.KvoodbWarning):
        frame = kvoodb.read_frame(sample, types=["MeteredLane20S", 84])
    assert set(frame["Element"]) == {"ML1", "ML2", "ML3", "STN10", "STN11"}
    columns = ["Volume", "ScanCnt", "Flag", "#Loops", "Rate", "RedViol", "Sts"]
    assert list(frame.columns[3:]) == columns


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
    # A read-only output is refused and stays as it was; nothing is left beside it.
    output = tmp_path / "kept.csv"
    output.write_bytes(b"previous")
    output.chmod(0o444)
    with pytest.raises(kvoodb.Error) as caught:
        extract(sample, ["L101"], output)
    assert caught.value.code == 5
    assert output.read_bytes() == b"previous"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["kept.csv"]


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
