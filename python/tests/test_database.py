"""kvoodb.Database: what a database says of itself and the days it reads."""

import datetime
import os
import subprocess
import tracemalloc

import numpy as np
import pandas  # noqa: F401  (imported before any allocation is traced)
import pytest

import kvoodb
from conftest import parse_csv


def _by_name(sample, base):
    return next(p for p in sample if os.path.basename(p) == base)


@pytest.mark.parametrize(
    "base, fmt, organisation, columns, count",
    [
        ("20250303_20SEC.DAT", "NG1", "EXPAND", 4320, 11),
        ("20250305_5MIN.DAT", "NG2", "FIXED", 288, 12),
    ],
)
def test_header_and_elements(sample, base, fmt, organisation, columns, count):
    with kvoodb.Database(_by_name(sample, base)) as db:
        assert (db.format, db.organisation, db.column_count) == (fmt, organisation, columns)
        assert db.title.startswith("Sample traffic")
        assert db.header["Number of Columns"] == str(columns)
        assert db.header["Number of Names"] == str(count)
        assert db.data_start_time == datetime.datetime(2025, 3, int(base[6:8]))
        elements = db.elements
        assert len(elements) == count
        loop = next(e for e in elements if e.name == "L101")
        assert loop.type_name == ("Loop20S" if columns == 4320 else "Loop5M")
        assert (loop.record_size, loop.deleted) == (3, False)
    assert db.closed
    with pytest.raises(ValueError):
        db.read("L101")


def test_open_failure_carries_code_text_and_path(tmp_path):
    missing = tmp_path / "missing.DAT"
    with pytest.raises(kvoodb.Error) as caught:
        kvoodb.Database(missing)
    error = caught.value
    assert error.code == 2 and error.path == str(missing) and error.text
    assert str(error) == f"{missing}: Error opening KVOODB file: {error.text}"


def test_read_unknown_element(sample):
    with kvoodb.Database(sample[0]) as db, pytest.raises(kvoodb.Error) as caught:
        db.read("NOPE")
    assert caught.value.code == 1168
    assert caught.value.prefix == "Error retrieving NOPE data: "


# One element of each of the nine types: its day read as an array holds the
# values of the CSV lines `kvoodb extract` writes for it.
NINE_TYPES = [
    ("20250303_5MIN.DAT", "SEG_I5_N1"),
    ("20250303_5MIN.DAT", "SSEG_R7"),
    ("20250303_5MIN.DAT", "L101"),
    ("20250303_5MIN.DAT", "STN10"),
    ("20250303_5MIN.DAT", "ST201"),
    ("20250303_20SEC.DAT", "L102"),
    ("20250303_20SEC.DAT", "STN11"),
    ("20250303_20SEC.DAT", "ST202"),
    ("20250303_20SEC.DAT", "ML1"),
]


@pytest.mark.parametrize("base, name", NINE_TYPES)
def test_read_gives_the_values_of_the_csv_lines(sample, kvoodb_program, base, name):
    path = _by_name(sample, base)
    csv = subprocess.run(
        [kvoodb_program, "extract", "-e", name, "-o", "-", path], capture_output=True, check=True
    ).stdout
    expected = parse_csv(csv)
    with kvoodb.Database(path) as db:
        day = db.read(name)
        columns = db.column_count
    assert list(day.dtype.names) == ["Time"] + csv.decode().split("\r\n")[0].split(",")[4:]
    assert len(day) == len(expected["Time"]) == columns
    assert (day["Time"] == np.array(expected["Time"])).all()
    for field in day.dtype.names[1:]:
        want = np.array(expected[field]).astype(day[field].dtype)
        np.testing.assert_array_equal(day[field], want, err_msg=field)


def test_reading_a_day_copies_the_records_once(tmp_path):
    """A day of 4320 slots for 1000 elements: the read's peak is below twice
    what the result holds."""
    path = tmp_path / "day.DAT"
    kvoodb._kvoodb.write_day(path, 80, 1000)
    with kvoodb.Database(path) as db:
        tracemalloc.start()
        day = db.read("D7")
        _size, peak = tracemalloc.get_traced_memory()
        tracemalloc.stop()
    assert peak < 2 * day.nbytes
    tracemalloc.start()
    frame = kvoodb.read_frame([path])
    _size, peak = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    assert len(frame) == 4320 * 1000
    held = frame.memory_usage(deep=True, index=False).sum()
    assert peak < 2 * held, (peak, held)


def test_one_database_shared_by_threads(sample):
    """Reads from several threads at once (each waits for the others without
    holding the interpreter) give what reads one after another give."""
    from concurrent.futures import ThreadPoolExecutor

    path = _by_name(sample, "20250304_20SEC.DAT")
    with kvoodb.Database(path) as db:
        names = [e.name for e in db.elements]
        serial = [db.read(n) for n in names]
        with ThreadPoolExecutor(4) as pool:
            shared = list(pool.map(db.read, names * 8))
    for got, want in zip(shared, serial * 8):
        np.testing.assert_array_equal(got, want)


@pytest.mark.parametrize(
    "date, start",
    [
        (b"03/04/2300", datetime.datetime(2300, 3, 4)),  # beyond datetime64[ns]
        (b"13/04/2025", None),  # no month 13
    ],
)
def test_start_dates_the_slots_cannot_take(odd_database, tmp_path, date, start):
    """A header's date that no slot time can be given in is the file's
    failure (13), not a wrong or overflowing time."""
    import re

    path = tmp_path / "dated.DAT"
    data = open(odd_database, "rb").read()
    at = data.index(b"Data Start Time")
    data = data[:at] + re.sub(rb"\d\d/\d\d/\d{4}", date, data[at:], count=1)
    path.write_bytes(data)
    with kvoodb.Database(path) as db:
        if start is None:
            with pytest.raises(kvoodb.Error) as caught:
                db.data_start_time
            assert caught.value.code == 13
        else:
            assert db.data_start_time == start
        with pytest.raises(kvoodb.Error) as caught:
            db.read("L1")
        assert (caught.value.code, caught.value.prefix) == (
            13,
            "Error retrieving data start time of KVOODB file: ",
        )
    # A frame of the file reads nothing: it raises the same error.
    with pytest.raises(kvoodb.Error) as raised:
        kvoodb.read_frame([path])
    assert raised.value == caught.value
