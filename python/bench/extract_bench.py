"""kvoodb.dask.extract on two local worker processes beside `kvoodb extract`
of the same files, measured in the same run.

    PYTHONPATH=build/main/python KVOODB_PROGRAM=build/main/cli/kvoodb \
        /usr/bin/python3 python/bench/extract_bench.py [DAYS [ELEMENTS [RUNS [FOLDER]]]]

Writes DAYS (default 16) 20-second days of ELEMENTS loop detectors
(default 300; 16 x 300 give about 770 MB of CSV) into FOLDER (default a temporary
folder beside the output, as on shared storage), then prints the best time
of RUNS (default 3) of each, their ratio (target: at most 1.5), the output's
size and the client's peak of Python allocations during the distributed
run, which does not grow with the archive.
"""

import os
import subprocess
import sys
import tempfile
import tracemalloc
import warnings

import kvoodb
import kvoodb.dask
from read_bench import best


def main():
    days = int(sys.argv[1]) if len(sys.argv) > 1 else 16
    elements = int(sys.argv[2]) if len(sys.argv) > 2 else 300
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    program = os.environ.get("KVOODB_PROGRAM", "kvoodb")
    with tempfile.TemporaryDirectory(dir=sys.argv[4] if len(sys.argv) > 4 else None) as folder:
        files = []
        for day in range(days):
            files.append(os.path.join(folder, f"202503{day + 1:02d}_20SEC.DAT"))
            kvoodb._kvoodb.write_day(files[-1], 80, elements, day=day + 1)
        tool_output = os.path.join(folder, "tool.csv")
        dask_output = os.path.join(folder, "dask.csv")
        tool = best(runs, lambda: subprocess.run(
            [program, "extract", "--all", "-o", tool_output] + files, check=True))

        from distributed import Client, LocalCluster

        warnings.simplefilter("ignore", kvoodb.KvoodbWarning)
        with LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                          dashboard_address=None) as cluster, Client(cluster) as client:
            client.run(lambda: __import__("kvoodb.dask"))
            spread = best(runs, lambda: kvoodb.dask.extract(files, None, dask_output, client=client))
            tracemalloc.start()
            kvoodb.dask.extract(files, None, dask_output, client=client)
            _size, peak = tracemalloc.get_traced_memory()
            tracemalloc.stop()
        size = os.path.getsize(tool_output)
        with open(tool_output, "rb") as a, open(dask_output, "rb") as b:
            same = a.read() == b.read()
        print(f"{days} days x {elements} elements, {size / 1e6:.0f} MB of CSV "
              f"({'identical' if same else 'DIFFERENT'} bytes)")
        print(f"kvoodb extract {tool:.3f} s ({size / 1e6 / tool:.0f} MB/s), "
              f"kvoodb.dask.extract on 2 worker processes {spread:.3f} s: "
              f"ratio {spread / tool:.2f}x (target <= 1.5x)")
        print(f"client's peak of Python allocations during the run: {peak / 1e6:.2f} MB")


if __name__ == "__main__":
    main()
