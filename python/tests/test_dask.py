"""kvoodb.dask on a LocalCluster: the partitions and the extraction blocks
made by the workers give what the package and the tool give in one process."""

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


@pytest.mark.parametrize(
    "elements, types", [(None, None), (["L101", "ml2"], None), (None, ["SpeedTrap5M"])]
)
def test_read_archive_partitions_are_the_files(archive, cluster, elements, types):
    pattern = os.path.join(os.path.dirname(archive[0]), "2025*.DAT")
    frame = kvoodb.dask.read_archive(pattern, elements=elements, types=types)
    assert frame.npartitions == len(archive)
    with pytest.warns(kvoodb.KvoodbWarning):
        expected = kvoodb.read_frame(archive, elements, types)
    computed, problems = dask.compute(frame, frame.warnings, scheduler=cluster)
    pd.testing.assert_frame_equal(computed.reset_index(drop=True), expected)
    assert problems == expected.attrs["warnings"]
    damaged = [p for p in problems if p.path.endswith("9DAMAGED.DAT")]
    assert len(damaged) == 1 and damaged[0].prefix == "Error opening KVOODB file: "


@pytest.mark.parametrize("use_cluster", [True, False])
def test_extract_writes_the_bytes_of_the_tool(
    archive, cluster, kvoodb_program, tmp_path, use_cluster
):
    names = ["L101", "ML1", "ST202"]
    status, expected, lines = run_extract(kvoodb_program, archive, names, tmp_path / "tool.csv")
    output = tmp_path / "dask.csv"
    with pytest.warns(kvoodb.KvoodbWarning):
        if use_cluster:
            result = kvoodb.dask.extract(archive, names, output, client=cluster, window=2)
        else:
            # No client given and none is the default: the local scheduler.
            result = kvoodb.dask.extract(archive, names, output)
    assert output.read_bytes() == expected
    assert (result.status, [str(p) for p in result.warnings]) == (status, lines)
