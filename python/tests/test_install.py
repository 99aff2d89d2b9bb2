"""The package installed as a user installs it: by CMake into a prefix, and
by pip into a fresh virtual environment; its metadata and type information."""

import glob
import os
import re
import shutil
import subprocess
import sys

import pytest

import kvoodb

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

READS = (
    "import kvoodb, sys\n"
    "assert kvoodb.__file__.startswith(sys.argv[1]), kvoodb.__file__\n"
    "with kvoodb.Database(sys.argv[2]) as db: print(kvoodb.__version__, len(db.read('L101')))\n"
)


def _build():
    cmake, build = os.environ.get("KV_CMAKE_COMMAND"), os.environ.get("KV_BUILD_DIR")
    if not cmake or not build:
        pytest.skip("KV_CMAKE_COMMAND and KV_BUILD_DIR are not set (ctest sets them)")
    return cmake, build


def _version():
    with open(os.path.join(SOURCE, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"project\(\S+\s+VERSION\s+([0-9.]+)", f.read()).group(1)


def test_installed_package_imports_and_reads(sample, tmp_path):
    cmake, build = _build()
    prefix = tmp_path / "prefix"
    subprocess.run(
        [cmake, "--install", build, "--component", "python", "--prefix", str(prefix)],
        check=True,
        capture_output=True,
    )
    (package,) = glob.glob(str(prefix / "**" / "kvoodb" / "__init__.py"), recursive=True)
    folder = os.path.dirname(package)
    # The interpreter's own layout of platform packages, and the type information.
    assert re.search(r"/lib/python3\.\d+/(site|dist)-packages/kvoodb$", folder), folder
    for name in ("py.typed", "_kvoodb.pyi", "__init__.pyi", "dask.pyi"):
        assert os.path.exists(os.path.join(folder, name)), name
    site = os.path.dirname(folder)
    done = subprocess.run(
        [sys.executable, "-c", READS, site, sample[0]],
        env=dict(os.environ, PYTHONPATH=site),
        cwd=tmp_path,
        capture_output=True,
        text=True,
    )
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == [_version(), "4320"]


def test_pip_installs_into_a_virtual_environment(sample, tmp_path):
    """pip install --no-build-isolation --no-index (nothing downloaded) of
    the tree into a fresh environment that sees the system's packages; the
    CMake build is the test's own, brought up to date by the install."""
    _cmake, build = _build()
    venv = tmp_path / "venv"
    # Without a pip of its own: the system's pip, which the environment sees,
    # installs into the environment.
    subprocess.run(
        [sys.executable, "-m", "venv", "--system-site-packages", "--without-pip", str(venv)],
        check=True, capture_output=True,
    )
    # The files the install reads, copied so that the tree stays clean.
    tree = tmp_path / "tree"
    shutil.copytree(os.path.join(SOURCE, "python"), tree / "python",
                    ignore=shutil.ignore_patterns("__pycache__", "*.egg-info"))
    for name in ("pyproject.toml", "setup.py", "CMakeLists.txt", "README.md"):
        shutil.copy(os.path.join(SOURCE, name), tree / name)
    python = str(venv / "bin" / "python")
    env = dict(os.environ, KVOODB_CMAKE_BUILD_DIR=os.path.abspath(build))
    env.pop("PYTHONPATH", None)
    done = subprocess.run(
        [python, "-m", "pip", "install", "--no-build-isolation", "--no-index", "-q", str(tree)],
        env=env, cwd=tmp_path, capture_output=True, text=True,
    )
    assert done.returncode == 0, done.stdout + done.stderr
    site = subprocess.run([python, "-c", "import sysconfig; print(sysconfig.get_path('platlib'))"],
                          env=env, capture_output=True, text=True, check=True).stdout.strip()
    done = subprocess.run([python, "-c", READS, site, sample[0]], env=env, cwd=tmp_path,
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == [_version(), "4320"]


def test_missing_numpy_fails_the_import_naming_the_interpreter():
    script = "import sys\nsys.modules['numpy'] = None\nimport kvoodb\n"
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
    assert done.returncode != 0
    assert "ImportError: kvoodb needs NumPy and pandas" in done.stderr
    assert sys.executable in done.stderr


def test_metadata_and_documentation():
    import ast

    import kvoodb.dask

    assert kvoodb.__version__ == _version()
    # The stubs parse and name every public function of the modules they describe.
    folder = os.path.dirname(kvoodb.__file__)
    for module, stub in [(kvoodb, "__init__.pyi"), (kvoodb.dask, "dask.pyi"),
                         (kvoodb._kvoodb, "_kvoodb.pyi")]:
        with open(os.path.join(folder, stub), encoding="utf-8") as f:
            tree = ast.parse(f.read())
        named = {n.name for n in ast.walk(tree) if isinstance(n, (ast.FunctionDef, ast.ClassDef))}
        named |= {a.asname or a.name for n in ast.walk(tree) if isinstance(n, ast.ImportFrom)
                  for a in n.names}
        named |= {n.target.id for n in ast.walk(tree) if isinstance(n, ast.AnnAssign)}
        public = getattr(module, "__all__", None) or [
            n for n in dir(module) if not n.startswith("__")]
        assert set(public) - named == set(), stub
    for name in ("closed", "path", "title", "format", "organisation", "column_count", "header",
                 "data_start_time", "elements"):
        assert getattr(kvoodb.Database, name).__doc__, name
