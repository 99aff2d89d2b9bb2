"""Fixtures of the package's tests: the kvoodb tool, the sample archive it
writes, its extraction output to compare with, and a small Dask cluster."""

import datetime
import os
import subprocess

import numpy as np
import pytest


def _program():
    program = os.environ.get("KVOODB_PROGRAM")
    if not program:
        pytest.skip("KVOODB_PROGRAM is not set (ctest sets it)")
    return program


@pytest.fixture(scope="session")
def kvoodb_program():
    return _program()


@pytest.fixture(scope="session")
def sample(tmp_path_factory, kvoodb_program):
    """The sample archive, written by `kvoodb sample`: the .DAT paths."""
    folder = tmp_path_factory.mktemp("sample")
    subprocess.run([kvoodb_program, "sample", str(folder)], check=True, capture_output=True)
    return sorted(str(p) for p in folder.glob("*.DAT"))


def run_extract(program, files, names, output):
    """`kvoodb extract` with -e for each of `names` (None: --all): (exit
    status, output bytes or None, error lines)."""
    args = [program, "extract", "-o", str(output)]
    args += ["--all"] if names is None else [a for n in names for a in ("-e", n)]
    done = subprocess.run(args + [str(f) for f in files], capture_output=True)
    data = output.read_bytes() if os.path.exists(output) else None
    return done.returncode, data, done.stderr.decode().splitlines()


def parse_csv(data):
    """The data lines of an extraction output as columns: "Element", "Type",
    "Time" (datetime64[ns]) and each field column, values as the frame holds
    them (None where a line's type lacks the column)."""
    columns = {"Element": [], "Type": [], "Time": []}
    header = None
    rows = 0
    for line in data.decode().split("\r\n"):
        if not line or line == "Unknown VXM Data Type":
            continue
        cells = line.split(",")
        if cells[:4] == ["Name", "Type", "Date", "Time"]:
            header = cells[4:]
            for name in header:
                columns.setdefault(name, [None] * rows)
            continue
        month, day, year = map(int, cells[2].split("/"))
        clock = list(map(int, cells[3].split(":"))) + [0]
        columns["Element"].append(cells[0])
        columns["Type"].append(cells[1])
        columns["Time"].append(
            np.datetime64(datetime.datetime(year, month, day, clock[0], clock[1], clock[2]), "ns")
        )
        values = dict(zip(header, cells[4:]))
        for name, column in columns.items():
            if name in ("Element", "Type", "Time"):
                continue
            column.append(_value(values[name]) if name in values else None)
        rows += 1
    return columns


def _value(text):
    text = text.strip().rstrip("%")
    if text.count(":") == 2:
        h, m, s = map(int, text.split(":"))
        return np.timedelta64(h * 3600 + m * 60 + s, "s").astype("m8[ns]")
    return float(text) if "." in text else int(text)


@pytest.fixture
def kv_warnings():
    """A function giving the texts of the KvoodbWarnings issued since its
    last call, every warning once (the filter "always": a text that comes
    twice is recorded twice)."""
    import warnings

    import kvoodb

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", kvoodb.KvoodbWarning)

        def texts():
            found = [str(w.message) for w in caught if issubclass(w.category, kvoodb.KvoodbWarning)]
            caught.clear()
            return found

        yield texts


@pytest.fixture(scope="session")
def cluster():
    """A distributed client on a LocalCluster of two worker processes (the
    machine has two cores). It is not made the default client: a test says
    where its work runs."""
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None
    ) as local, distributed.Client(local, set_as_default=False) as client:
        yield client


@pytest.fixture(scope="session")
def odd_database(tmp_path_factory, kvoodb_program):
    """A 20-second day made by `kvoodb create` with an element of a type code
    none of the nine (ODD) beside a loop (L1)."""
    path = tmp_path_factory.mktemp("odd") / "ODD.DAT"
    subprocess.run(
        [kvoodb_program, "create", "-c", "4320", str(path), "-"],
        input=b"ODD,999,3\nL1,Loop20S\n",
        check=True,
        capture_output=True,
    )
    return str(path)
