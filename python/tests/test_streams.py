"""VornCompressor and VornDecompressor: pieces of any size give the frame and
the content of the one-shot calls, max_length holds content back, and the
end of the data is told and checked."""

import unittest

import vorn
from support import corpus

TEXT = corpus("alice29.txt")[:60000]
FRAME = vorn.compress(TEXT, block_size=4096)


def compress_in_pieces(data, size, **settings):
    compressor = vorn.VornCompressor(**settings)
    out = [compressor.compress(data[i:i + size]) for i in range(0, len(data), size)]
    return b"".join(out) + compressor.flush()


def decompress_in_pieces(frame, size, max_length):
    decompressor = vorn.VornDecompressor()
    out = []
    for i in range(0, len(frame), size):
        out.append(decompressor.decompress(frame[i:i + size], max_length))
        while not decompressor.needs_input:
            out.append(decompressor.decompress(b"", max_length))
    out.append(decompressor.decompress(b""))
    return decompressor, b"".join(out)


class Compressor(unittest.TestCase):
    def test_pieces_of_any_size_give_the_one_shot_frame(self):
        for size in (1, 777, 4096, 100000):
            with self.subTest(size=size):
                self.assertEqual(compress_in_pieces(TEXT, size, block_size=4096), FRAME)
        self.assertEqual(compress_in_pieces(TEXT, 5000, level=2, threads=4), vorn.compress(TEXT, 2))

    def test_nothing_is_taken_after_the_flush(self):
        compressor = vorn.VornCompressor()
        self.assertEqual(compressor.flush(), vorn.compress(b""))
        for call in (lambda: compressor.compress(b"more"), compressor.flush):
            with self.assertRaises(ValueError):
                call()


class Decompressor(unittest.TestCase):
    def test_pieces_and_limits_give_the_content_and_eof_at_the_end(self):
        for size, max_length in [(1, -1), (1000, 1), (1000, 5000), (len(FRAME), 100), (len(FRAME), -1)]:
            with self.subTest(size=size, max_length=max_length):
                decompressor, content = decompress_in_pieces(FRAME, size, max_length)
                self.assertEqual(content, TEXT)
                self.assertTrue(decompressor.eof)
                self.assertEqual(decompressor.unused_data, b"")
                with self.assertRaises(EOFError):
                    decompressor.decompress(b"")

    def test_max_length_is_never_passed_and_needs_input_says_more_is_held(self):
        decompressor = vorn.VornDecompressor()
        first = decompressor.decompress(FRAME, 10)
        self.assertEqual(first, TEXT[:10])
        self.assertFalse(decompressor.needs_input)
        self.assertFalse(decompressor.eof)
        rest = decompressor.decompress(b"", -1)
        self.assertEqual(first + rest, TEXT)
        self.assertTrue(decompressor.needs_input)

    def test_frames_one_after_another_are_one_stream(self):
        decompressor, content = decompress_in_pieces(FRAME + vorn.compress(b"tail"), 333, -1)
        self.assertEqual(content, TEXT + b"tail")
        self.assertTrue(decompressor.eof)

    def test_a_frame_cut_short_fails_when_the_data_ends(self):
        decompressor = vorn.VornDecompressor()
        content = decompressor.decompress(FRAME[:-1])
        self.assertTrue(TEXT.startswith(content))
        with self.assertRaises(vorn.VornDataError) as caught:
            decompressor.decompress(b"")
        self.assertEqual(caught.exception.status, 2)
        self.assertFalse(decompressor.eof)

    def test_damage_fails_at_once_and_for_ever(self):
        decompressor = vorn.VornDecompressor()
        with self.assertRaises(vorn.VornDataError):
            decompressor.decompress(b"no frame at all")
        with self.assertRaises(vorn.VornDataError):
            decompressor.decompress(FRAME)


if __name__ == "__main__":
    unittest.main()
