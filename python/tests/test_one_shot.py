"""vorn.compress and vorn.decompress: round trips, the golden frames, the
Vorn program's archives, models, damage, and the arguments refused."""

import io
import os
import random
import subprocess
import tempfile
import threading
import unittest

import vorn
from support import BIN, GOLDEN, corpus, rows, run_program, sha256

ALICE = corpus("alice29.txt")


class RoundTrips(unittest.TestCase):
    def test_contents_round_trip_at_every_kind_of_setting(self):
        cases = [
            ("empty", b"", {}),
            ("one byte", b"x", {}),
            ("every byte value", bytes(range(256)) * 4, {}),
            ("alice at the default level", ALICE, {}),
            ("alice at level 1", ALICE, {"level": 1}),
            ("alice at level 9", ALICE, {"level": 9}),
            ("order 2, 1 MB, cut off", ALICE, {"order": 2, "memory": 1, "method": 1}),
            ("order 16, freeze", ALICE, {"order": 16, "method": 2}),
            ("blocks of 4 KiB", ALICE, {"block_size": 4096}),
            ("blocks on four threads", ALICE, {"block_size": 4096, "threads": 4}),
            ("a binary file", corpus("fireworks.jpeg"), {}),
        ]
        for name, data, settings in cases:
            with self.subTest(name):
                frame = vorn.compress(data, **settings)
                self.assertTrue(frame.startswith(vorn.compress(b"")[:4]))
                self.assertEqual(vorn.decompress(frame), data)
                self.assertEqual(vorn.decompress(frame, threads=3), data)

    def test_settings_are_recorded_and_threads_change_no_byte(self):
        frame = vorn.compress(ALICE, 3, order=7, memory=20, method=2, block_size=8192)
        info, = vorn.frame_info(frame)
        self.assertEqual((info.order, info.memory, info.method), (7, 20, 2))
        self.assertEqual((info.block_size, info.blocks, info.content_size), (8192, 19, len(ALICE)))
        self.assertEqual(info.frame_size, len(frame))
        self.assertIsNone(info.model_identity)
        for threads in (0, 2, 8):
            self.assertEqual(vorn.compress(ALICE, 3, order=7, memory=20, method=2, block_size=8192,
                                           threads=threads), frame)

    def test_settings_given_are_taken_exactly_even_when_they_are_the_levels(self):
        # Level 5 codes the markup at order 16 and the small report with the
        # built-in model; given its own settings, it codes both at them. A
        # frame with no time or name has its first record's kind at byte 14.
        html, report = corpus("html"), corpus("lcet10.txt")[:16384]
        self.assertEqual(vorn.compress(html)[14:15], b"P")
        self.assertIsNotNone(vorn.frame_info(vorn.compress(report))[0].model_identity)
        for settings in ({"order": 6}, {"memory": 32}, {"method": 0}):
            with self.subTest(**settings):
                self.assertEqual(vorn.compress(html, **settings)[14:15], b"B")
                self.assertIsNone(vorn.frame_info(vorn.compress(report, **settings))[0].model_identity)

    def test_bytes_like_inputs_are_taken_as_their_bytes(self):
        frame = vorn.compress(ALICE)
        for kind in (bytearray, memoryview):
            self.assertEqual(vorn.compress(kind(ALICE)), frame)
            self.assertEqual(vorn.decompress(kind(frame)), ALICE)

    def test_concatenated_frames_restore_to_their_contents_joined(self):
        first, second = ALICE[:50000], corpus("asyoulik.txt")
        joined = vorn.compress(first) + vorn.compress(b"") + vorn.compress(second, 1, block_size=4096)
        self.assertEqual(vorn.decompress(joined), first + second)
        self.assertEqual([info.content_size for info in vorn.frame_info(joined)], [50000, 0, len(second)])

    def test_golden_frames_restore_to_their_digests(self):
        for row in rows("frames/frames.tsv"):
            with self.subTest(row["frame"]):
                model = None
                if row["model_file"] != "-":
                    model = vorn.Model((GOLDEN / row["model_file"]).read_bytes())
                content = vorn.decompress((GOLDEN / "frames" / row["frame"]).read_bytes(), model=model)
                self.assertEqual(len(content), int(row["content_bytes"]))
                self.assertEqual(sha256(content), row["content_sha256"])

    def test_python_threads_compress_at_once(self):
        # The lock is let go while the library codes; every thread still gets
        # its own frame, the one a lone call makes.
        inputs = [corpus(name) for name in ("alice29.txt", "asyoulik.txt", "lcet10.txt", "plrabn12.txt")]
        expected = [vorn.compress(data, 2) for data in inputs]
        results = [None] * len(inputs)

        def work(i):
            results[i] = vorn.decompress(vorn.compress(inputs[i], 2)), vorn.compress(inputs[i], 2)

        threads = [threading.Thread(target=work, args=(i,)) for i in range(len(inputs))]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(results, list(zip(inputs, expected)))


@unittest.skipIf(BIN is None, "needs the built programs (VORN_BIN_DIR)")
class VornzFiles(unittest.TestCase):
    def test_frames_are_vornzs_at_the_same_level(self):
        # vornz records the name and time of what it compresses; the blocks,
        # the index and the rest of the end are the same bytes. The frame
        # size and the end's check (16 bytes before its end magic) follow
        # the header's length.
        for level in (1, 5, 9):
            with self.subTest(level=level):
                theirs = run_program("vornz", ["-c", f"-{level}"], ALICE)
                ours = vorn.compress(ALICE, level)
                theirs_start, ours_start = (vorn.frame_info(f)[0].header_size for f in (theirs, ours))
                self.assertEqual(theirs[theirs_start:-16], ours[ours_start:-16])
                self.assertEqual(theirs[-4:], ours[-4:])
                self.assertEqual(vorn.decompress(theirs), ALICE)
                self.assertEqual(run_program("vornz", ["-dc"], ours), ALICE)

    def test_archives_of_one_and_several_members_restore(self):
        lcet = corpus("lcet10.txt")
        first = run_program("vornz", ["-c", "-6", "--format", "vrn"], ALICE)
        second = run_program("vornz", ["-c", "-2", "--format", "vrn", "--name", "second"], lcet)
        self.assertEqual(vorn.decompress(first), ALICE)
        self.assertEqual(vorn.decompress(first + second), ALICE + lcet)

    def test_an_archive_made_with_a_model_restores_only_with_it(self):
        model_bytes = (GOLDEN / "model-lcet10-o8-s64.mdl").read_bytes()
        with tempfile.TemporaryDirectory() as folder:
            model_path = os.path.join(folder, "model.mdl")
            with open(model_path, "wb") as out:
                out.write(model_bytes)
            archive = run_program("vornz", ["-c", "--format", "vrn", "-M", model_path, "--order", "8"], ALICE)
            frame = run_program("vornz", ["-c", "-M", model_path, "--order", "8"], ALICE)
        model = vorn.Model(model_bytes)
        self.assertEqual(vorn.decompress(archive, model=model), ALICE)
        self.assertEqual(vorn.decompress(frame, model=model), ALICE)
        self.assertEqual(vorn.frame_info(frame)[0].model_identity, model.identity)


class Models(unittest.TestCase):
    MODEL = vorn.Model((GOLDEN / "model-lcet10-o8-s64.mdl").read_bytes())

    def test_a_frame_made_with_a_model_needs_that_model(self):
        frame = vorn.compress(ALICE, order=8, model=self.MODEL)
        self.assertEqual(vorn.frame_info(frame)[0].model_identity, self.MODEL.identity)
        self.assertEqual(vorn.decompress(frame, model=self.MODEL), ALICE)
        other = vorn.Model(vorn.train(ALICE, order=4, size_kb=16))
        for name, model, status in [("no model", None, 13), ("another model", other, 14)]:
            with self.subTest(name), self.assertRaises(vorn.VornDataError) as caught:
                vorn.decompress(frame, model=model)
            self.assertEqual(caught.exception.status, status)

    def test_a_model_is_checked_once_and_keeps_its_bytes(self):
        model_bytes = bytes(self.MODEL)
        self.assertEqual(len(self.MODEL), len(model_bytes))
        self.assertEqual(self.MODEL.order, 8)
        for name, data in [("empty", b""), ("cut short", model_bytes[:-1]), ("text", b"not a model")]:
            with self.subTest(name), self.assertRaises(vorn.VornDataError):
                vorn.Model(data)


class Damage(unittest.TestCase):
    # Three blocks of 4 KiB: a header, block records, an index and an end.
    FRAME = vorn.compress(ALICE[:10000], block_size=4096)

    def test_every_truncation_is_refused(self):
        for length in range(len(self.FRAME)):
            with self.subTest(length=length):
                if length == 0:
                    self.assertEqual(vorn.decompress(b""), b"")
                    continue
                with self.assertRaises(vorn.VornDataError):
                    vorn.decompress(self.FRAME[:length])

    def test_flipped_bits_never_restore_to_other_bytes(self):
        rng = random.Random(25)
        for position in sorted(rng.sample(range(len(self.FRAME)), 200)):
            damaged = bytearray(self.FRAME)
            damaged[position] ^= 1 << rng.randrange(8)
            with self.subTest(position=position):
                try:
                    restored = vorn.decompress(bytes(damaged))
                except vorn.VornDataError as error:
                    self.assertIsInstance(error, ValueError)
                    self.assertTrue(str(error))
                else:
                    self.assertEqual(restored, ALICE[:10000])

    def test_bytes_behind_a_frame_that_are_no_frame_are_damage(self):
        for tail in (b"\0", b"garbage behind the frame"):
            with self.subTest(tail=tail), self.assertRaises(vorn.VornDataError):
                vorn.decompress(self.FRAME + tail)

    def test_bytes_that_are_neither_frame_nor_archive_are_damage(self):
        with self.assertRaises(vorn.VornDataError) as caught:
            vorn.decompress(b"plain text, not compressed")
        self.assertIsInstance(caught.exception, vorn.VornError)
        self.assertIn("damaged input", str(caught.exception))


class Arguments(unittest.TestCase):
    def test_settings_out_of_range_are_refused_before_any_work(self):
        cases = [
            ({"level": 0}, ValueError), ({"level": 10}, ValueError), ({"level": "5"}, TypeError),
            ({"order": 1}, ValueError), ({"order": 17}, ValueError),
            ({"memory": 0}, ValueError), ({"memory": 257}, ValueError),
            ({"method": 3}, ValueError), ({"threads": -1}, ValueError),
            ({"block_size": 2048}, ValueError), ({"block_size": 5000}, ValueError),
            ({"model": b"bytes"}, TypeError),
        ]
        for settings, error in cases:
            with self.subTest(settings), self.assertRaises(error):
                vorn.compress(b"text", **settings)

    def test_data_must_be_bytes_like(self):
        for call in (vorn.compress, vorn.decompress):
            with self.subTest(call.__name__), self.assertRaises(TypeError):
                call("text")



# Its last part repeats its first from far behind, with a line added, as a
# later version of a file does: copies restore most of it.
FIRST = ALICE[:40000]
REPEATS = FIRST + corpus("asyoulik.txt")[:70000] + FIRST[:20000] + b"A line of the new version.\n" + FIRST[20000:]


class LongRange(unittest.TestCase):
    def test_the_window_is_recorded_and_the_content_restored(self):
        cases = [
            ("a window log", REPEATS, {"long": 20}, 20),
            ("0 is none", REPEATS, {"long": 0}, 0),
            ("False is none", REPEATS, {"long": False}, 0),
            ("True is the whole input, rounded up", REPEATS, {"long": True}, 18),
            ("and at least the smallest window", ALICE[:15000] * 2, {"long": True}, vorn._vorn.MIN_LONG_LOG),
            ("the default level's choice", REPEATS, {}, vorn._vorn.level_long_log(5)),
            ("level 1's", REPEATS, {"level": 1}, vorn._vorn.level_long_log(1)),
            ("level 9's", REPEATS, {"level": 9}, vorn._vorn.level_long_log(9)),
            ("over level 9's", REPEATS, {"level": 9, "long": 0}, 0),
            ("in blocks on threads", REPEATS, {"long": 17, "block_size": 4096, "threads": 4}, 17),
        ]
        for name, data, settings, log in cases:
            with self.subTest(name):
                frame = vorn.compress(data, **settings)
                info, = vorn.frame_info(frame)
                self.assertEqual(info.long_log, log)
                self.assertEqual(info.content_size, len(data))
                self.assertEqual(vorn.decompress(frame), data)
                self.assertEqual(vorn.decompress(frame, threads=3), data)

    def test_copies_leave_the_model_less_to_code(self):
        frame = vorn.compress(REPEATS, long=20, block_size=4096)
        blocks = vorn._file_index(io.BytesIO(frame)).blocks()
        literal = sum(block[4] for block in blocks)
        self.assertEqual(sum(block[1] for block in blocks), len(REPEATS))
        self.assertLess(literal, len(REPEATS) - len(FIRST) // 2)
        self.assertLess(len(frame), len(vorn.compress(REPEATS, long=0, block_size=4096)))

    def test_incremental_writing_takes_the_window_of_a_stream(self):
        compressor = vorn.VornCompressor(long=True)
        frame = b"".join(compressor.compress(REPEATS[at:at + 7000]) for at in range(0, len(REPEATS), 7000))
        frame += compressor.flush()
        self.assertEqual(vorn.frame_info(frame)[0].long_log, 27)
        self.assertEqual(frame, vorn.compress(REPEATS, long=27))
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "repeats" + vorn.SUFFIX)
            with vorn.open(path, "wb", long=19, block_size=4096) as out:
                out.write(REPEATS)
            self.assertEqual(vorn.frame_info(path)[0].long_log, 19)
            # A read in the repeated part, through the index.
            with vorn.open(path) as back:
                back.seek(len(REPEATS) - 20000)
                self.assertEqual(back.read(5000), REPEATS[-20000:-15000])

    def test_bad_windows_are_refused(self):
        for value, error in [(15, ValueError), (32, ValueError), (-1, ValueError), ("20", TypeError),
                             (20.0, TypeError)]:
            with self.subTest(value):
                with self.assertRaises(error):
                    vorn.compress(ALICE, long=value)
                with self.assertRaises(error):
                    vorn.VornCompressor(long=value)


if __name__ == "__main__":
    unittest.main()
