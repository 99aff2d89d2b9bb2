"""kvoodb.dask on a LocalCluster of two worker processes: the partitions and
the extraction parts made by the workers give what the package and the tool
give in one process."""

import os

import dask
import pandas as pd
import pytest

import kvoodb
import kvoodb.dask
from conftest import run_extract


@pytest.fixture(scope="module")
def archive(sample):
    """The sample archive and a damaged day among its files."""
    folder = os.path.dirname(sample[0])
    damaged = os.path.join(folder, "20250304_9DAMAGED.DAT")
    with open(damaged, "wb") as f:
        f.write(b"not a database\r\n" * 40)
    yield sorted(sample + [damaged])
    os.unlink(damaged)


def _by_file_and_time(frame):
    """A frame of read_frame in the row order of read_archive's partitions:
    files in order, time order within a file, the selection's order within
    a time."""
    return frame.sort_values(["File", "Time"], kind="stable").set_index("Time")


@pytest.mark.parametrize(
    "elements, types", [(None, None), (["L101", "ml2"], None), (None, ["SpeedTrap20S", 259])]
)
def test_read_archive_partitions_are_the_files(archive, cluster, kv_warnings, elements, types):
    pattern = os.path.join(os.path.dirname(archive[0]), "2025*.DAT")
    frame = kvoodb.dask.read_archive(pattern, elements=elements, types=types, errors="skip")
    assert frame.npartitions == len(archive)
    expected = kvoodb.read_frame(archive, elements, types)
    computed, problems = dask.compute(frame, frame.warnings, scheduler=cluster)
    pd.testing.assert_frame_equal(computed, _by_file_and_time(expected))
    assert [str(p) for p in problems] == expected.attrs["warnings"]
    damaged = [p for p in problems if p.path.endswith("9DAMAGED.DAT")]
    assert len(damaged) == 1 and damaged[0].prefix == "Error opening KVOODB file: "


@pytest.mark.parametrize(
    "bad, os_class",
    [("20250304_9DAMAGED.DAT", None), ("20250304_9MISSING.DAT", FileNotFoundError)],
)
def test_a_day_that_cannot_be_read_fails_the_compute(archive, cluster, bad, os_class):
    """A bad day among good ones: the compute raises its kvoodb.Error, made
    on the worker, and no frame missing the day comes back."""
    files = [p for p in archive if "9DAMAGED" not in p] + [
        os.path.join(os.path.dirname(archive[0]), bad)
    ]
    frame = kvoodb.dask.read_archive(files, elements=["L101"])
    with pytest.raises(kvoodb.Error) as caught:
        frame.compute(scheduler=cluster)
    assert caught.value.path.endswith(bad)
    assert caught.value.prefix == "Error opening KVOODB file: "
    assert os_class is None or isinstance(caught.value, os_class)


def test_days_in_order_are_the_divisions(sample, cluster, kv_warnings):
    """One file a day: the partitions' bounds are the days, .loc of a day
    reads that day's file only, and a slot range and columns read less."""
    days = [p for p in sample if p.endswith("_20SEC.DAT")]
    frame = kvoodb.dask.read_archive(days, ["L101", "ML1"], start="08:00", end="09:00",
                                     columns=["Volume"])
    assert frame.known_divisions
    assert [d.strftime("%Y-%m-%d") for d in frame.divisions[:-1]] == [
        "2025-03-03", "2025-03-04", "2025-03-05"]
    day = frame.loc["2025-03-04"]
    assert day.npartitions == 1
    expected = kvoodb.read_frame(days[1], ["L101", "ML1"], start="08:00", end="09:00",
                                 columns=["Volume"])
    got = day.compute(scheduler=cluster)
    pd.testing.assert_frame_equal(
        got, _by_file_and_time(expected).astype({"File": got["File"].dtype})
    )
    assert len(got) == 2 * 180 and list(got.columns) == ["File", "Element", "Type", "Volume"]


def test_extract_writes_the_bytes_of_the_tool(archive, cluster, kvoodb_program, tmp_path,
                                              kv_warnings):
    """Every file writes lines: the three 20-second days with the loop L101,
    so that any file's part out of its place changes the bytes."""
    files = [p for p in archive if p.endswith("_20SEC.DAT")]
    names = ["L101", "ML1"]
    status, expected, lines = run_extract(kvoodb_program, files, names, tmp_path / "tool.csv")
    output = tmp_path / "dask.csv"
    result = kvoodb.dask.extract(files, names, output, client=cluster)
    assert output.read_bytes() == expected
    assert (result.status, [str(p) for p in result.warnings]) == (status, lines)
    assert kv_warnings() == lines
    assert sorted(p.name for p in tmp_path.iterdir()) == ["dask.csv", "tool.csv"]


@pytest.mark.parametrize("use_cluster", [True, False])
def test_extract_ends_as_the_tool_does(archive, cluster, kvoodb_program, tmp_path, kv_warnings,
                                       use_cluster):
    """The whole archive on the cluster or Dask's local scheduler; and a
    first file that cannot be opened: nothing is chosen, the output is made
    empty, the message and the status are the tool's."""
    missing_first = os.path.join(os.path.dirname(archive[0]), "19990101_5MIN.DAT")
    client = cluster if use_cluster else None
    for files, names in [(archive, ["L101", "ML1", "ST202"]), ([missing_first] + archive, ["L101"])]:
        status, expected, lines = run_extract(kvoodb_program, files, names, tmp_path / "tool.csv")
        result = kvoodb.dask.extract(files, names, tmp_path / "dask.csv", client=client)
        assert (tmp_path / "dask.csv").read_bytes() == expected
        assert (result.status, kv_warnings()) == (status, lines)
    assert expected == b"" and status == 1
    assert sorted(p.name for p in tmp_path.iterdir()) == ["dask.csv", "tool.csv"]


def test_a_worker_that_dies_mid_part(sample, cluster, kvoodb_program, tmp_path):
    """The worker writing the second day's part dies half-way: the retried
    task writes the part anew, and the output is the tool's bytes."""
    flag = str(tmp_path / "died")

    def die_once():
        import os

        from kvoodb import _kvoodb

        original = _kvoodb.run_extraction

        def dying(files, selection, part):
            if files[0].endswith("20250304_20SEC.DAT") and not os.path.exists(flag):
                open(flag, "w").close()
                with open(part, "wb") as f:
                    f.write(b"half a part")
                os._exit(1)
            return original(files, selection, part)

        _kvoodb.run_extraction = dying

    files = [p for p in sample if p.endswith("_20SEC.DAT")]
    _status, expected, _lines = run_extract(kvoodb_program, files, ["L101"], tmp_path / "tool.csv")
    cluster.run(die_once)
    kvoodb.dask.extract(files, ["L101"], tmp_path / "dask.csv", client=cluster)
    assert os.path.exists(flag)
    assert (tmp_path / "dask.csv").read_bytes() == expected
    assert sorted(p.name for p in tmp_path.iterdir()) == ["dask.csv", "died", "tool.csv"]
