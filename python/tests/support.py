"""What the package's tests share: the repository's test data and programs.

CTest and CI name them through the environment, so that the same tests run
against the build tree and against an installed package.
"""

import hashlib
import os
import pathlib
import subprocess

DATA = pathlib.Path(os.environ.get("VORN_TEST_DATA_DIR",
                                   pathlib.Path(__file__).resolve().parents[2] / "tests" / "data"))
CORPUS = DATA / "corpus"
GOLDEN = DATA / "golden"
BIN = pathlib.Path(os.environ["VORN_BIN_DIR"]) if os.environ.get("VORN_BIN_DIR") else None


def corpus(name):
    return (CORPUS / name).read_bytes()


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def run_program(name, args, data=b""):
    """Runs a built program with ``data`` on its standard input; its output."""
    if BIN is None:
        raise RuntimeError("VORN_BIN_DIR names no folder of built programs")
    result = subprocess.run([str(BIN / name), *args], input=data, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, check=False)
    if result.returncode != 0:
        raise AssertionError(f"{name} {' '.join(args)}: exit {result.returncode}: {result.stderr.decode()}")
    return result.stdout


def rows(table):
    """The rows of a golden table as dictionaries by its header."""
    lines = (GOLDEN / table).read_text().splitlines()
    header = lines[0].split("\t")
    return [dict(zip(header, line.split("\t"))) for line in lines[1:]]
