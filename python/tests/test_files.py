"""vorn.open and vorn.VornFile: every mode over names, paths and file
objects, the reading calls of io.BufferedIOBase, seeks through the index and
without one, and damage found while reading."""

import io
import os
import pathlib
import random
import tempfile
import unittest

import vorn
from support import BIN, corpus, run_program

TEXT = corpus("alice29.txt")


class NonSeekable(io.RawIOBase):
    """A pipe's view of bytes: read only, no seek."""

    def __init__(self, data):
        self._data = io.BytesIO(data)

    def readable(self):
        return True

    def readinto(self, buffer):
        return self._data.readinto(buffer)


class Folder(unittest.TestCase):
    def setUp(self):
        self._folder = tempfile.TemporaryDirectory()
        self.folder = pathlib.Path(self._folder.name)

    def tearDown(self):
        self._folder.cleanup()


class Modes(Folder):
    def test_write_then_read_through_every_kind_of_file(self):
        path = self.folder / "a.txt.vorn"
        for name, target in [("str", str(path)), ("bytes", os.fsencode(path)), ("path", path)]:
            with self.subTest(name):
                with vorn.open(target, "wb", block_size=4096) as out:
                    self.assertEqual(out.write(TEXT[:5000]), 5000)
                    self.assertEqual(out.write(memoryview(TEXT)[5000:]), len(TEXT) - 5000)
                    self.assertEqual((out.mode, out.name, out.tell()), ("wb", os.fspath(target), len(TEXT)))
                self.assertTrue(out.closed)
                self.assertEqual(path.read_bytes(), vorn.compress(TEXT, block_size=4096))
                with vorn.open(target) as back:
                    self.assertEqual((back.mode, back.name), ("rb", os.fspath(target)))
                    self.assertEqual(back.read(), TEXT)

    def test_append_adds_a_frame_and_exclusive_refuses_an_existing_file(self):
        path = self.folder / "b.vorn"
        with vorn.open(path, "x") as out:
            out.write(b"first\n")
        with self.assertRaises(FileExistsError):
            vorn.open(path, "xb")
        with vorn.open(path, "a") as out:
            out.write(b"second\n")
        self.assertEqual(len(vorn.frame_info(path)), 2)
        with vorn.open(path, "rt", encoding="ascii") as back:
            self.assertEqual(back.readlines(), ["first\n", "second\n"])

    def test_text_mode_encodes_and_translates_newlines(self):
        path = self.folder / "c.vorn"
        with vorn.open(path, "wt", encoding="utf-8", newline="\r\n") as out:
            out.write("Grüße\nzwei\n")
        self.assertEqual(vorn.decompress(path.read_bytes()), "Grüße\r\nzwei\r\n".encode())
        with vorn.open(path, "rt", encoding="utf-8") as back:
            self.assertEqual(list(back), ["Grüße\n", "zwei\n"])
        with vorn.open(path, "rt", encoding="ascii", errors="replace") as back:
            self.assertIn("\ufffd", back.read())

    def test_modes_and_arguments_refused(self):
        cases = [
            ("rw", {}, ValueError), ("rbt", {}, ValueError), ("r+", {}, ValueError),
            ("rb", {"encoding": "utf-8"}, ValueError), ("wb", {"newline": "\n"}, ValueError),
            ("w", {"level": 12}, ValueError), ("r", {"model": "model"}, TypeError),
        ]
        for mode, arguments, error in cases:
            with self.subTest(mode=mode, arguments=arguments), self.assertRaises(error):
                vorn.open(self.folder / "refused.vorn", mode, **arguments)
        self.assertFalse((self.folder / "refused.vorn").exists())
        with self.assertRaises(TypeError):
            vorn.VornFile(42)

    def test_file_objects_are_left_open_and_written_in_place(self):
        buffer = io.BytesIO(b"kept ahead ")
        buffer.seek(0, io.SEEK_END)
        with vorn.VornFile(buffer, "w") as out:
            out.write(TEXT)
        self.assertFalse(buffer.closed)
        self.assertEqual(buffer.getvalue(), b"kept ahead " + vorn.compress(TEXT))
        with self.assertRaises(ValueError):
            out.write(b"closed")
        with self.assertRaises(io.UnsupportedOperation):
            vorn.VornFile(io.BytesIO(), "w").read()

    def test_empty_file_and_vorn_archives_read_as_their_content(self):
        self.assertEqual(vorn.VornFile(io.BytesIO()).read(), b"")
        if BIN is not None:
            archive = run_program("vornz", ["-c", "--format", "vrn"], TEXT)
            with vorn.VornFile(io.BytesIO(archive)) as back:
                self.assertEqual(back.read(100), TEXT[:100])
                back.seek(-10, io.SEEK_END)
                self.assertEqual(back.read(), TEXT[-10:])


class Reading(unittest.TestCase):
    FRAME = vorn.compress(TEXT, block_size=4096)

    def test_the_calls_of_a_buffered_reader(self):
        for name, source in [("seekable", io.BytesIO(self.FRAME)), ("pipe", NonSeekable(self.FRAME))]:
            with self.subTest(name), vorn.VornFile(source) as back:
                self.assertEqual(back.seekable(), name == "seekable")
                self.assertTrue(back.peek(1))
                self.assertEqual(back.read(0), b"")
                self.assertEqual(back.readline(), TEXT[:TEXT.index(b"\n") + 1])
                buffer = bytearray(1000)
                self.assertEqual(back.readinto(buffer), 1000)
                piece = back.read1(50)
                self.assertTrue(0 < len(piece) <= 50)
                lines = list(back)
                done = TEXT.index(b"\n") + 1 + 1000 + len(piece)
                self.assertEqual(bytes(buffer) + piece + b"".join(lines), TEXT[done - 1000 - len(piece):])
                self.assertEqual(back.tell(), len(TEXT))
                self.assertEqual(back.read(), b"")

    def test_seeks_through_the_index_land_on_the_right_bytes(self):
        rng = random.Random(7)
        with vorn.VornFile(io.BytesIO(self.FRAME + vorn.compress(b"tail"))) as back:
            full = TEXT + b"tail"
            for _ in range(40):
                where = rng.randrange(len(full) + 10)
                size = rng.randrange(1, 20000)
                self.assertEqual(back.seek(where), where)
                self.assertEqual(back.read(size), full[where:where + size])
            self.assertEqual(back.seek(-4, io.SEEK_END), len(TEXT))
            self.assertEqual(back.read(), b"tail")
            self.assertEqual(back.seek(-100, io.SEEK_CUR), len(full) - 100)
            self.assertEqual(back.read(), full[-100:])
            self.assertEqual(back.seek(0), 0)
            self.assertEqual(back.read(), full)
            with self.assertRaises(ValueError):
                back.seek(-1)

    def test_a_pipe_seeks_forward_by_reading_and_not_back(self):
        with vorn.VornFile(NonSeekable(self.FRAME)) as back:
            self.assertEqual(back.seek(70000), 70000)
            self.assertEqual(back.read(10), TEXT[70000:70010])
            with self.assertRaises(OSError):
                back.seek(0)

    def test_damage_and_truncation_fail_while_reading(self):
        damaged = bytearray(self.FRAME)
        damaged[len(damaged) // 2] ^= 0x10
        for name, data in [("flipped bit", bytes(damaged)), ("cut short", self.FRAME[:-7])]:
            with self.subTest(name), vorn.VornFile(io.BytesIO(data)) as back:
                with self.assertRaises(vorn.VornDataError):
                    back.read()

    def test_a_block_read_through_the_index_is_checked(self):
        damaged = bytearray(self.FRAME)
        damaged[len(damaged) // 2] ^= 0x10
        with vorn.VornFile(io.BytesIO(bytes(damaged))) as back, self.assertRaises(vorn.VornDataError):
            back.seek(len(TEXT) // 2)
            back.read()

    def test_frame_info_of_a_path_and_a_file_object(self):
        with tempfile.NamedTemporaryFile(suffix=vorn.SUFFIX) as file:
            file.write(self.FRAME)
            file.flush()
            by_path = vorn.frame_info(file.name)
            self.assertEqual(by_path, vorn.frame_info(io.BytesIO(self.FRAME)))
            self.assertEqual(by_path, vorn.frame_info(self.FRAME))
        self.assertEqual((by_path[0].blocks, by_path[0].content_size), (38, len(TEXT)))
        with self.assertRaises(vorn.VornDataError):
            vorn.frame_info(self.FRAME[:-1])


if __name__ == "__main__":
    unittest.main()
