"""The README's Python examples run as they stand there, from a folder that
sees the repository's test data where the examples look for it."""

import os
import pathlib
import re
import subprocess
import sys
import tempfile
import unittest

from support import DATA

README = DATA.parents[1] / "README.md"


def examples():
    text = README.read_text()
    return re.findall(r"^<!-- python example -->\n```python\n(.*?)^```$", text, re.S | re.M)


def has_dask():
    try:
        import dask.bag  # noqa: F401
        import distributed  # noqa: F401
    except ImportError:
        return False
    return True


class ReadmeExamples(unittest.TestCase):
    def test_every_example_runs(self):
        found = examples()
        self.assertEqual(len(found), 4)
        for number, code in enumerate(found, 1):
            with self.subTest(example=number), tempfile.TemporaryDirectory() as folder:
                if "dask" in code and not has_dask():
                    self.skipTest("needs python3-dask and python3-distributed")
                os.makedirs(os.path.join(folder, "tests"))
                os.symlink(DATA, os.path.join(folder, "tests", "data"))
                script = pathlib.Path(folder, "example.py")
                script.write_text(code)
                result = subprocess.run([sys.executable, str(script)], cwd=folder, capture_output=True, text=True,
                                        timeout=120, check=False)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertTrue(result.stdout)


if __name__ == "__main__":
    unittest.main()
