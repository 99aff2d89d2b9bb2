"""Reading days into pandas: the package beside reading the CSV the tool
writes for the same days (pandas.read_csv), measured in the same run.

    PYTHONPATH=build/main/python /usr/bin/python3 python/bench/read_bench.py [ELEMENTS [RUNS]]

Prints, for a 20-second day of ELEMENTS loop detectors (default 1000), the
best time of RUNS (default 3) of kvoodb.read_frame and of pandas.read_csv
on its extraction output (plain, and giving the frame's dtypes), the ratios, and the peak memory of the read
against the frame's size; then the time of kvoodb.dask.read_archive on the
sample archive on a LocalCluster of two workers, beside read_frame in one
process.
"""

import glob
import os
import sys
import tempfile
import time
import tracemalloc
import warnings

import pandas as pd

import kvoodb
import kvoodb.dask


def best(runs, action):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        action()
        times.append(time.perf_counter() - start)
    return min(times)


def typed_read_csv(csv, elements):
    """pandas.read_csv of the extraction's CSV giving the columns the frame
    has, with their dtypes: the header line each element's lines repeat is
    skipped (else every column is read as text), Date and Time become one
    datetime64 column."""
    repeated = [4321 * k for k in range(1, elements)]
    frame = pd.read_csv(
        csv, skiprows=repeated,
        dtype={"Name": "category", "Type": "category", "Date": str, "Time": str,
               "Volume": "int32", "ScanCnt": "int32", "Flag": "int32"},
    )
    frame["Time"] = pd.to_datetime(frame.pop("Date") + " " + frame["Time"],
                                   format="%m/%d/%Y %H:%M:%S")
    return frame


def main():
    elements = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    with tempfile.TemporaryDirectory() as folder:
        day = os.path.join(folder, "day.DAT")
        kvoodb._kvoodb.write_day(day, 80, elements)
        csv = os.path.join(folder, "day.csv")
        kvoodb.extract([day], None, csv)

        package = best(runs, lambda: kvoodb.read_frame([day]))
        baseline = best(runs, lambda: pd.read_csv(csv))
        typed = best(runs, lambda: typed_read_csv(csv, elements))
        print(f"day of {elements} x 4320 slots: read_frame {package:.3f} s, "
              f"read_csv of its CSV {baseline:.3f} s (ratio {baseline / package:.1f}x), "
              f"read_csv giving the frame's dtypes {typed:.3f} s (ratio {typed / package:.1f}x)")

        tracemalloc.start()
        frame = kvoodb.read_frame([day])
        _size, peak = tracemalloc.get_traced_memory()
        tracemalloc.stop()
        held = frame.memory_usage(deep=True, index=False).sum()
        print(f"peak while reading {peak / 1e6:.1f} MB for a frame of {held / 1e6:.1f} MB: "
              f"ratio {peak / held:.2f}")
        del frame

        sample = os.path.join(folder, "sample")
        os.mkdir(sample)
        kvoodb.write_sample_archive(sample)
        pattern = os.path.join(sample, "*.DAT")
        from distributed import Client, LocalCluster

        warnings.simplefilter("ignore", kvoodb.KvoodbWarning)
        local = best(runs, lambda: kvoodb.read_frame(sorted(glob.glob(pattern))))
        with LocalCluster(n_workers=2, threads_per_worker=1, processes=False,
                          dashboard_address=None) as cluster, Client(cluster) as client:
            client.run(lambda: None)
            spread = best(runs, lambda: kvoodb.dask.read_archive(pattern).compute())
        print(f"sample archive ({len(glob.glob(pattern))} files): read_archive on "
              f"2 workers {spread:.3f} s, read_frame in one process {local:.3f} s")


if __name__ == "__main__":
    main()
