"""vorn.dask and fsspec: a file of frames read by many workers, its lines
those of the plain file in order, and files of frames written and read by
their suffix."""

import os
import pathlib
import tempfile
import unittest

try:
    import dask
    import dask.bag
    import distributed
    import fsspec
except ImportError:  # the interpreter has no Dask: nothing here can run
    dask = None

import vorn
from support import corpus

if dask is not None:
    import vorn.dask


def lines_of(data, **options):
    """The lines dask.bag.read_text gives for plain ``data``."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "plain.txt")
        with open(path, "wb") as out:
            out.write(data)
        return dask.bag.read_text(path, encoding="utf-8", **options).compute(scheduler="sync")


# Texts whose lines cross the 4 KiB block edges, one whose single line is
# longer than many blocks, one ending without a line feed, and none at all.
TEXTS = {
    "alice": corpus("alice29.txt"),
    "one long line": b"x" * 20000 + b"\n" + b"short\n",
    "no last line feed": b"first\n" + b"y" * 9000,
    "line feeds at block edges": (b"a" * 4095 + b"\n") * 5,
    "empty": b"",
}


@unittest.skipIf(dask is None, "needs python3-dask, python3-distributed and python3-fsspec")
class ReadText(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._folder = tempfile.TemporaryDirectory()
        cls.folder = pathlib.Path(cls._folder.name)

    @classmethod
    def tearDownClass(cls):
        cls._folder.cleanup()

    def write(self, name, data, **settings):
        path = self.folder / (name.replace(" ", "-") + vorn.SUFFIX)
        path.write_bytes(vorn.compress(data, block_size=4096, **settings))
        return str(path)

    def test_partitions_of_blocks_give_the_plain_files_lines(self):
        for name, data in TEXTS.items():
            expected = lines_of(data)
            path = self.write(name, data)
            for blocks in (1, 2, 7):
                with self.subTest(name, blocks_per_partition=blocks):
                    bag = vorn.dask.read_text(path, blocks_per_partition=blocks)
                    self.assertEqual(bag.compute(scheduler="sync"), expected)

    def test_partitions_restore_copies_from_the_partitions_before_them(self):
        # The last part repeats the first from 120,000 bytes back: its blocks
        # are mostly copies whose sources other partitions hold.
        first = corpus("alice29.txt")[:60000]
        data = first + corpus("asyoulik.txt")[:60000] + first
        path = self.write("copies", data, long=17)
        with open(path, "rb") as fileobj:
            blocks = vorn._file_index(fileobj).blocks()
        self.assertTrue(any(literal < size // 2 for _, size, _, _, literal in blocks), blocks)
        expected = lines_of(data)
        for blocks_per_partition in (1, 3):
            with self.subTest(blocks_per_partition=blocks_per_partition):
                bag = vorn.dask.read_text(path, blocks_per_partition=blocks_per_partition)
                self.assertEqual(bag.compute(scheduler="sync"), expected)

    def test_a_delimiter_of_two_bytes_across_a_block_edge(self):
        data = (b"a" * 4095 + b"\r\n") * 4 + b"b" * 5000 + b"\r\nlast"
        path = self.write("two-byte delimiter", data)
        # Cut as Dask cuts the plain file's byte ranges, into lines as it
        # gives them.
        expected = lines_of(data, linedelimiter="\r\n", blocksize=4096)
        self.assertEqual(len(expected), 6)
        self.assertEqual(vorn.dask.read_text(path, linedelimiter="\r\n").compute(scheduler="sync"), expected)

    def test_frames_one_after_another_and_a_glob_of_files(self):
        first, second = TEXTS["alice"], TEXTS["one long line"]
        path = self.folder / ("joined" + vorn.SUFFIX)
        path.write_bytes(vorn.compress(first, block_size=4096) + vorn.compress(second, block_size=8192))
        bag = vorn.dask.read_text(str(path))
        self.assertEqual(bag.npartitions, 38 + 3)
        self.assertEqual(bag.compute(scheduler="threads"), lines_of(first + second))

    def test_a_file_made_with_a_model_is_read_with_it(self):
        model = vorn.Model(vorn.train(corpus("lcet10.txt"), order=8, size_kb=64))
        path = self.write("with model", TEXTS["alice"], order=8, model=model)
        self.assertEqual(vorn.dask.read_text(path, model=model).compute(scheduler="sync"),
                         lines_of(TEXTS["alice"]))
        with self.assertRaises(vorn.VornDataError):
            vorn.dask.read_text(path).compute(scheduler="sync")

    def test_fsspec_opens_and_dask_writes_by_the_suffix(self):
        data = TEXTS["alice"]
        path = self.write("by suffix", data)
        self.assertEqual(fsspec.utils.infer_compression(path), "vorn")
        with fsspec.open(path, "rt", compression="infer", encoding="utf-8", newline="") as text:
            self.assertEqual(text.read(), data.decode())
        self.assertEqual(dask.bag.read_text(path).compute(scheduler="sync"), lines_of(data))
        lines = [line.rstrip("\n") for line in lines_of(data)]
        bag = dask.bag.from_sequence(lines, npartitions=3)
        # The processes of Dask's own multiprocessing scheduler would need
        # vorn imported first, as the cluster's workers below.
        bag.to_textfiles(str(self.folder / "plain-out" / ("*" + vorn.SUFFIX)), last_endline=True,
                         scheduler="threads")
        written = sorted((self.folder / "plain-out").iterdir())
        self.assertEqual(len(written), 3)
        vorn.dask.to_textfiles(bag, str(self.folder / "out" / ("*" + vorn.SUFFIX)), level=2, block_size=4096,
                               last_endline=True)
        for folder in ("plain-out", "out"):
            with self.subTest(folder):
                back = vorn.dask.read_text(str(self.folder / folder / ("*" + vorn.SUFFIX)))
                self.assertEqual([line.rstrip("\n") for line in back.compute(scheduler="sync")], lines)

    def test_a_cluster_of_four_worker_processes_reads_one_file(self):
        data = TEXTS["alice"] * 4
        path = self.write("cluster", data)
        with distributed.LocalCluster(n_workers=4, threads_per_worker=1, processes=True, preload=["vorn"],
                                      dashboard_address=None) as cluster, distributed.Client(cluster) as client:
            bag = vorn.dask.read_text(path, blocks_per_partition=8)
            self.assertEqual(client.compute(bag).result(), lines_of(data))
            self.assertEqual(client.compute(dask.bag.read_text(path)).result(), lines_of(data))
            empty = self.write("cluster empty", b"")
            self.assertEqual(client.compute(vorn.dask.read_text(empty)).result(), [])

    def test_arguments_refused(self):
        with self.assertRaises(ValueError):
            vorn.dask.read_text(self.write("arguments", b"x\n"), blocks_per_partition=0)
        with self.assertRaises(ValueError):
            vorn.dask.read_text(str(self.folder / "nothing-*.vorn"))


if __name__ == "__main__":
    unittest.main()
