"""The package installed into a prefix imports and reads there."""

import glob
import os
import subprocess
import sys

import pytest


def test_installed_package_imports_and_reads(sample, tmp_path):
    cmake, build = os.environ.get("KV_CMAKE_COMMAND"), os.environ.get("KV_BUILD_DIR")
    if not cmake or not build:
        pytest.skip("KV_CMAKE_COMMAND and KV_BUILD_DIR are not set (ctest sets them)")
    prefix = tmp_path / "prefix"
    subprocess.run(
        [cmake, "--install", build, "--component", "python", "--prefix", str(prefix)],
        check=True,
        capture_output=True,
    )
    (package,) = glob.glob(str(prefix / "**" / "kvoodb" / "__init__.py"), recursive=True)
    site = os.path.dirname(os.path.dirname(package))
    script = (
        "import kvoodb, sys\n"
        "assert kvoodb.__file__.startswith(sys.argv[1]), kvoodb.__file__\n"
        "with kvoodb.Database(sys.argv[2]) as db: print(len(db.read('L101')))\n"
    )
    env = dict(os.environ, PYTHONPATH=site)
    done = subprocess.run(
        [sys.executable, "-c", script, site, sample[0]],
        env=env,
        cwd=tmp_path,
        capture_output=True,
        text=True,
    )
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "4320"
