"""Speed of the Python package's kvoodb.extract (the extraction run with its
default jobs) on the archive extract_bench keeps in FOLDER, beside a plain
loop writing the same bytes in 256 KiB blocks, measured in the same run.

    PYTHONPATH=build/main/python python3 bench/extract_python_bench.py FOLDER [RUNS]

FOLDER is the one given to `extract_bench SCALE RUNS FOLDER`; its 5-minute
and 20-second days are extracted as two runs, like the tool's benchmark.
Prints the median of RUNS (5) runs of each and their ratio."""

import glob
import os
import statistics
import sys
import time

import kvoodb

BLOCK = 256 << 10


def write_loop(path, sample, size):
    os.sync()
    start = time.perf_counter()
    with open(path, "wb", buffering=0) as f:
        done = 0
        while done < size:
            n = min(BLOCK, size - done)
            f.write(sample[: n])
            done += n
    return time.perf_counter() - start


def main():
    folder = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    groups = [sorted(glob.glob(os.path.join(folder, pattern))) for pattern in ("*_5min.DAT", "*_20sec.DAT")]
    outputs = [os.path.join(folder, f"python{g}.csv") for g in range(len(groups))]
    extract, loop = [], []
    for _ in range(runs + 1):  # the first run fills the page cache and is not counted
        t = 0.0
        for files, output in zip(groups, outputs):
            if os.path.exists(output):
                os.unlink(output)
            os.sync()
            start = time.perf_counter()
            kvoodb.extract(files, None, output)
            t += time.perf_counter() - start
        extract.append(t)
        size = sum(os.path.getsize(o) for o in outputs)
        with open(outputs[-1], "rb") as f:
            sample = f.read(2 * BLOCK)
        loop_path = os.path.join(folder, "python_loop.csv")
        if os.path.exists(loop_path):
            os.unlink(loop_path)
        loop.append(write_loop(loop_path, sample, size))
        os.unlink(loop_path)
    e, l = statistics.median(extract[1:]), statistics.median(loop[1:])
    print(f"output: {size / 1e6:.1f} MB")
    print(f"kvoodb.extract                      {e:8.3f} s  {size / e / 1e6:7.1f} MB/s")
    print(f"plain write loop, 256 KiB blocks    {l:8.3f} s  {size / l / 1e6:7.1f} MB/s")
    print(f"kvoodb.extract / write loop: {e / l:.2f}")


if __name__ == "__main__":
    main()
