"""Compression of text with Vorn, in the shape of gzip, bz2 and lzma.

``compress`` and ``decompress`` work on bytes in memory; ``open`` and
``VornFile`` read and write compressed files; ``VornCompressor`` and
``VornDecompressor`` work incrementally; ``Model`` and ``train`` give a
pretrained model for small texts of one kind. What is written is a frame:
checked, sized, and cut into independent blocks, so that a reader can go
straight to any block (``VornFile.seek``, ``frame_info``, ``vorn.dask``).
The archives of the Vorn program are read too.

The library lets go of the interpreter lock while it codes, so Python threads
compress in parallel; ``threads=N`` codes the blocks of one frame on N
threads of the library's own (0: one per core).
"""

import builtins
import io
import os
import threading
from bisect import bisect_right
from collections import namedtuple

from . import _vorn
from ._errors import VornDataError, VornError, VornFileError, VornMemoryError

__all__ = [
    "SUFFIX",
    "Model",
    "VornCompressor",
    "VornDataError",
    "VornDecompressor",
    "VornError",
    "VornFile",
    "VornFileError",
    "VornMemoryError",
    "FrameInfo",
    "compress",
    "decompress",
    "frame_info",
    "open",
    "train",
]

__version__ = _vorn.library_version

#: The suffix of a file of frames.
SUFFIX = ".vorn"

#: A pretrained model, made from the bytes that ``train`` (or the Vornlearn
#: program, as "!Vorn.mdl") gives. One model serves any number of calls and
#: threads at once; data compressed with it restores only with it.
Model = _vorn.Model

_MIN_BLOCK_SIZE = 1 << 12
_MAX_BLOCK_SIZE = 1 << 30
_READ_PIECE = 1 << 16


# ---- Arguments ---------------------------------------------------------------


def _check_range(name, value, low, high):
    if not isinstance(value, int) or isinstance(value, bool):
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}")
    if not low <= value <= high:
        raise ValueError(f"{name} must be {low}..{high}, not {value}")


def _check_model(model):
    if model is not None and not isinstance(model, Model):
        raise TypeError(f"model must be a vorn.Model or None, not {type(model).__name__}")


def _check_threads(threads):
    _check_range("threads", threads, 0, 256)


def _block_log(block_size):
    """The power of two of a block size; 0 lets the settings choose."""
    if block_size is None:
        return 0
    _check_range("block_size", block_size, _MIN_BLOCK_SIZE, _MAX_BLOCK_SIZE)
    if block_size & (block_size - 1):
        raise ValueError(f"block_size must be a power of two, not {block_size}")
    return block_size.bit_length() - 1


# The window vornz takes for --long on a pipe: the length of what is written
# incrementally is known only at its end.
_STREAM_LONG_LOG = 27


def _long_log(long, size):
    """The long-range window log for the library: -1 the level's, 0 none.
    ``long`` True is the whole input: the log of ``size`` rounded up, or
    _STREAM_LONG_LOG when the size is not known (None)."""
    if long is None:
        return -1
    if long is False:
        return 0
    if long is True:
        if size is None:
            return _STREAM_LONG_LOG
        return min(max(_vorn.MIN_LONG_LOG, (size - 1).bit_length()), _vorn.MAX_LONG_LOG)
    if not isinstance(long, int):
        raise TypeError(f"long must be None, a bool or an integer, not {type(long).__name__}")
    if long != 0 and not _vorn.MIN_LONG_LOG <= long <= _vorn.MAX_LONG_LOG:
        raise ValueError(f"long must be 0 or {_vorn.MIN_LONG_LOG}..{_vorn.MAX_LONG_LOG}, not {long}")
    return long


def _frame_arguments(level, order, memory, method, model, threads, block_size, long=None, size=None):
    _check_range("level", level, _vorn.MIN_LEVEL, _vorn.MAX_LEVEL)
    if order is not None:
        _check_range("order", order, _vorn.MIN_ORDER, _vorn.MAX_ORDER)
    if memory is not None:
        _check_range("memory", memory, _vorn.MIN_MEMORY_MB, _vorn.MAX_MEMORY_MB)
    if method is not None:
        _check_range("method", method, 0, _vorn.MAX_METHOD)
    _check_model(model)
    _check_threads(threads)
    return dict(level=level, order=order, memory=memory, method=method, long_log=_long_log(long, size),
                block_log=_block_log(block_size), threads=threads, model=model)


# ---- One-shot calls ------------------------------------------------------------


def compress(data, level=5, *, order=None, memory=None, method=None, model=None, threads=1,
             block_size=None, long=None):
    """Compress ``data`` (any bytes-like object) into one frame, as vornz does.

    ``level`` 1..9 chooses the settings; ``order`` (2..16), ``memory``
    (megabytes, 1..256) and ``method`` (0 restart, 1 cut off, 2 freeze, when
    the memory fills) replace the level's own; when any of them is given,
    every block is coded at the settings, as vornz does with ``--order``,
    ``--memory`` and ``--method``. ``block_size``, a power of two
    from 4 KiB to 1 GiB, replaces the settings' block size.

    ``long`` replaces the level's long-range pass, which finds repeats far
    apart before the model, as vornz's --long: a window log W (16..31: copies
    reach 2**W bytes back), 0 or False for none, True for the whole of
    ``data``. The frame records W (``FrameInfo.long_log``).
    """
    with memoryview(data) as view:
        size = view.nbytes
    arguments = _frame_arguments(level, order, memory, method, model, threads, block_size, long, size)
    return _vorn.compress_frame(data, **arguments)


def decompress(data, *, model=None, threads=1):
    """Restore the content of ``data``: one or more frames, one after another,
    or an archive of the Vorn program of one or more members.

    Raises VornDataError (a ValueError) for damaged or cut data, and when the
    data needs a model that was not given, or another one.
    """
    _check_model(model)
    _check_threads(threads)
    with memoryview(data) as view:
        if view.nbytes == 0:
            return b""
        if _vorn.is_frame(view):
            return _vorn.decompress_frames(view, model=model, threads=threads)
        return _vorn.decode_archive(view, model=model)


def train(sample, *, order=5, memory=48, size_kb=768):
    """Train a model on ``sample`` (bytes-like) and return the model file's
    bytes: those the Vornlearn program writes with -o, -m and -s.

    ``order`` is the model's order (2..8), ``memory`` the megabytes training
    may use (1..256; a larger sample needs more to be covered whole), and
    ``size_kb`` the most kilobytes the model may take (4..4096). Give the
    bytes to ``Model`` to compress with them.
    """
    _check_range("order", order, _vorn.TRAIN_MIN_ORDER, _vorn.TRAIN_MAX_ORDER)
    _check_range("memory", memory, _vorn.TRAIN_MIN_MEMORY_MB, _vorn.TRAIN_MAX_MEMORY_MB)
    _check_range("size_kb", size_kb, _vorn.TRAIN_MIN_SIZE_KB, _vorn.TRAIN_MAX_SIZE_KB)
    return _vorn.train(sample, order, memory, size_kb)


# ---- Incremental work -------------------------------------------------------------


class VornCompressor:
    """Compress data incrementally into one frame, as lzma.LZMACompressor.

    Give the data to ``compress`` in any pieces and join what it returns with
    what ``flush`` returns at the end: together they are the frame that
    ``compress()`` makes of all the pieces at once. The one difference is
    ``long=True``: the size is not known here, so the window is 2**27 bytes,
    as vornz takes for a pipe (VornFile and ``open`` write through this).
    """

    def __init__(self, level=5, *, order=None, memory=None, method=None, model=None, threads=1,
                 block_size=None, long=None):
        arguments = _frame_arguments(level, order, memory, method, model, threads, block_size, long)
        self._encoder = _vorn.FrameEncoder(**arguments)
        self._lock = threading.Lock()
        self._finished = False

    def compress(self, data):
        """Take ``data`` and return the frame's bytes that are ready (often none)."""
        with self._lock:
            if self._finished:
                raise ValueError("compressor has been flushed")
            return self._encoder.encode(data, False)

    def flush(self):
        """End the frame and return its last bytes; the compressor is then done."""
        with self._lock:
            if self._finished:
                raise ValueError("repeated call to flush()")
            self._finished = True
            return self._encoder.encode(b"", True)


class VornDecompressor:
    """Restore frames incrementally, as lzma.LZMADecompressor.

    Frames that follow one another are one stream here, as in a file: bytes
    behind a frame that begin no frame are an error, never ``unused_data``,
    which stays empty. Every block and every frame is checked before its
    bytes are returned.

    A frame does not say in its middle whether more frames follow, so the end
    of the data is told with ``decompress(b"")`` once ``needs_input`` is true:
    a frame cut short raises VornDataError then, and ``eof`` becomes true.
    """

    def __init__(self, *, model=None, threads=1):
        _check_model(model)
        _check_threads(threads)
        self._decoder = _vorn.FrameDecoder(model=model, threads=threads)
        self._lock = threading.Lock()
        self._eof = False
        self._needs_input = True

    def decompress(self, data, max_length=-1):
        """Take ``data`` and return at most ``max_length`` bytes of content
        (all there is when negative); what did not fit comes with the next
        call, to which ``b""`` may be given. ``b""`` while ``needs_input`` is
        true ends the data."""
        with self._lock:
            if self._eof:
                raise EOFError("already at the end of the data")
            ends = self._needs_input and len(memoryview(data)) == 0
            out = self._decoder.decode(data, max_length, ends)
            self._needs_input = not self._decoder.output_pending
            self._eof = ends and self._decoder.done and self._needs_input
            return out

    @property
    def eof(self):
        """True once the data has been ended at a frame's end and all of it returned."""
        return self._eof

    @property
    def unused_data(self):
        return b""

    @property
    def needs_input(self):
        """False while content is held back by ``max_length``: call again with b""."""
        return self._needs_input


# ---- Frames' sizes without decoding -----------------------------------------------

FrameInfo = namedtuple("FrameInfo", [
    "offset", "frame_size", "content_size", "blocks", "block_size", "order", "memory", "method",
    "model_identity", "content_checksum", "mtime_ns", "read_only", "name", "version", "header_size", "long_log",
])
FrameInfo.__doc__ = """One frame of a file, from its header and its end.

``model_identity`` is None for a frame made without a model, else the
identity of the model it needs (``Model.identity``); ``mtime_ns`` and
``name`` are None when the frame does not record them. ``long_log`` is 0
for a frame without long-range copies, else W: no copy reaches more than
2**W bytes back, so reading a range decodes at most that much before it."""


def _frame_infos(index):
    return [FrameInfo(**{field: frame[field] for field in FrameInfo._fields}) for frame in index.frames()]


def _reader_at(fileobj):
    """A read_at(offset, size) over a file object, for the library's index."""
    try:
        fd = fileobj.fileno()
        os.fstat(fd)
    except (AttributeError, OSError, io.UnsupportedOperation):
        fd = None
    if fd is not None:
        # The file object comes along, so that its descriptor stays open (and
        # its number no other file's) for as long as the index reads.
        def read_at(offset, size, _fileobj=fileobj):
            pieces = []
            while size > 0:
                piece = os.pread(fd, size, offset)
                if not piece:
                    break
                pieces.append(piece)
                offset += len(piece)
                size -= len(piece)
            return b"".join(pieces)
    else:
        def read_at(offset, size):
            fileobj.seek(offset)
            pieces = []
            while size > 0:
                piece = fileobj.read(size)
                if not piece:
                    break
                pieces.append(piece)
                size -= len(piece)
            return b"".join(pieces)
    return read_at


def _file_index(fileobj):
    size = fileobj.seek(0, io.SEEK_END)
    return _vorn.FrameIndex(_reader_at(fileobj), size)


def frame_info(data_or_file):
    """The frames of bytes, of a file named by a path, or of a seekable binary
    file object, read from their ends without decoding: a list of FrameInfo."""
    if isinstance(data_or_file, (str, bytes, os.PathLike)) and not isinstance(data_or_file, bytes):
        with builtins.open(data_or_file, "rb") as fileobj:
            return _frame_infos(_file_index(fileobj))
    if hasattr(data_or_file, "read"):
        return _frame_infos(_file_index(data_or_file))
    return _frame_infos(_vorn.FrameIndex(data_or_file))


# ---- Files -------------------------------------------------------------------------


class _Reader(io.RawIOBase):
    """The content of a compressed file object, for io.BufferedReader.

    Frames are read straight through with every check, as a stream. A seek
    in a seekable file goes through the frames' index instead: from there on,
    each block read is decoded alone and checked against its own checksum
    (the whole content's checksum needs the whole content); a seek back to
    the start reads a checked stream again. An archive of the Vorn program has
    no blocks and is restored whole.
    """

    def __init__(self, fp, model, threads):
        self._fp = fp
        self._model = model
        self._threads = threads
        self._pos = 0
        self._index = None
        self._blocks = None        # the index's block offsets, for bisect
        self._cached = (0, b"")    # content offset and bytes of the last blocks read
        self._indexed = False      # reading through the index
        self._archive = None       # the whole content of an archive
        self._start_stream(self._read_start())

    def readable(self):
        return True

    def seekable(self):
        return self._fp.seekable()

    def _read_start(self):
        """The file's first bytes, enough to tell a frame from an archive."""
        head = b""
        while len(head) < 4:
            piece = self._fp.read(_READ_PIECE)
            if not piece:
                break
            head += piece
        return head

    def _start_stream(self, head):
        self._decoder = VornDecompressor(model=self._model, threads=self._threads)
        self._input_ended = False
        self._surplus = b""
        self._head = head
        if not head:
            self._archive = b""  # an empty file, as gzip and lzma read it
        elif not _vorn.is_frame(head):
            self._archive = decompress(head + self._fp.read(), model=self._model)

    def readinto(self, buffer):
        with memoryview(buffer) as view, view.cast("B") as target:
            data = self._read(len(target))
            target[:len(data)] = data
            return len(data)

    def _read(self, size):
        if size == 0:
            return b""
        if self._archive is not None:
            data = self._archive[self._pos:self._pos + size]
        elif self._indexed:
            data = self._read_indexed(size)
        else:
            data = self._read_stream(size)
        self._pos += len(data)
        return data

    def _read_stream(self, size):
        if self._surplus:
            data, self._surplus = self._surplus[:size], self._surplus[size:]
            return data
        decoder = self._decoder
        while True:
            if not decoder.needs_input:
                data = decoder.decompress(b"", size)
            elif self._input_ended:
                return b""
            else:
                piece = self._head or self._fp.read(_READ_PIECE)
                self._head = b""
                if not piece:
                    # A frame cut short fails here.
                    self._input_ended = True
                    data = decoder.decompress(b"")
                    data, self._surplus = data[:size], data[size:]
                    return data
                data = decoder.decompress(piece, size)
            if data:
                return data

    def _read_indexed(self, size):
        content_size = self._index.content_size
        if self._pos >= content_size:
            return b""
        start, cached = self._cached
        if not start <= self._pos < start + len(cached):
            # The block the position is in, and as many after it as there are
            # threads to decode them.
            first = bisect_right(self._blocks, self._pos) - 1
            last = min(first + max(self._threads, 1), len(self._blocks))
            begin = self._blocks[first]
            end = self._blocks[last] if last < len(self._blocks) else content_size
            self._cached = start, cached = begin, self._index.read(begin, end, self._model, self._threads)
        offset = self._pos - start
        return cached[offset:offset + size]

    def _content_size(self):
        if self._archive is not None:
            return len(self._archive)
        self._open_index()
        return self._index.content_size

    def _open_index(self):
        if self._index is None:
            self._index = _file_index(self._fp)
            self._blocks = [block[0] for block in self._index.blocks()]

    def seek(self, offset, whence=io.SEEK_SET):
        if whence == io.SEEK_SET:
            target = offset
        elif whence == io.SEEK_CUR:
            target = self._pos + offset
        elif whence == io.SEEK_END:
            target = self._content_size() + offset
        else:
            raise ValueError(f"invalid whence ({whence}, should be 0, 1 or 2)")
        if target < 0:
            raise ValueError(f"negative seek position {target}")
        if self._archive is not None:
            self._pos = target
        elif target == 0 and self._pos != 0 and self.seekable():
            # Back to the start: a stream again, checked whole.
            self._fp.seek(0)
            self._indexed = False
            self._pos = 0
            self._start_stream(self._read_start())
        elif target != self._pos:
            # Only a seekable file gets here: VornFile reads its way forward
            # through one that is not.
            self._open_index()
            self._indexed = True
            self._pos = min(target, self._index.content_size)
        return self._pos

    def tell(self):
        return self._pos


_MODE_READ = 1
_MODE_WRITE = 2


class VornFile(io.BufferedIOBase):
    """A file of Vorn frames, read or written as its content.

    ``filename`` is a name, a path-like object, or a binary file object to
    read or write. ``mode`` is "r" (the default), "w" (replace), "x" (create,
    refusing an existing file) or "a" (append another frame), each with an
    optional "b". Reading restores frames one after another and the Vorn
    program's archives; writing writes one frame with ``level`` and the
    other settings of ``compress``.
    """

    def __init__(self, filename, mode="r", *, level=5, order=None, memory=None, method=None, model=None,
                 threads=1, block_size=None, long=None):
        self._fp = None
        self._close_fp = False
        self._mode = None
        self._buffer = None
        self._compressor = None
        if not isinstance(mode, str) or mode not in ("r", "rb", "w", "wb", "x", "xb", "a", "ab"):
            raise ValueError(f"invalid mode: {mode!r}")
        if mode[0] == "r":
            _check_model(model)
            _check_threads(threads)
        else:
            # Checked before any file is created or replaced.
            self._compressor = VornCompressor(level, order=order, memory=memory, method=method, model=model,
                                              threads=threads, block_size=block_size, long=long)
        if isinstance(filename, (str, bytes, os.PathLike)):
            self._fp = builtins.open(filename, mode[0] + "b")
            self._close_fp = True
            self.name = os.fspath(filename)
        elif hasattr(filename, "read" if mode[0] == "r" else "write"):
            self._fp = filename
            self.name = getattr(filename, "name", "")
        else:
            raise TypeError("filename must be a str, bytes or path-like object, or a file object")
        try:
            if mode[0] == "r":
                self._mode = _MODE_READ
                self._buffer = io.BufferedReader(_Reader(self._fp, model, threads), buffer_size=_READ_PIECE)
            else:
                self._mode = _MODE_WRITE
                self._bytes_in = 0
        except BaseException:
            if self._close_fp:
                self._fp.close()
            self._fp = None
            raise
        self._mode_name = "rb" if mode[0] == "r" else mode[0] + "b"

    @property
    def mode(self):
        return self._mode_name

    @property
    def closed(self):
        return self._fp is None

    def close(self):
        """Flush and close the file. A file written is not a frame until it
        is closed (leaving the ``with`` block closes it)."""
        if self._fp is None:
            return
        try:
            if self._mode == _MODE_READ:
                self._buffer.close()
            elif self._mode == _MODE_WRITE:
                self._fp.write(self._compressor.flush())
                self._compressor = None
        finally:
            try:
                if self._close_fp:
                    self._fp.close()
            finally:
                self._fp = None
                self._buffer = None

    def fileno(self):
        self._check_open()
        return self._fp.fileno()

    def seekable(self):
        return self.readable() and self._buffer.seekable()

    def readable(self):
        self._check_open()
        return self._mode == _MODE_READ

    def writable(self):
        self._check_open()
        return self._mode == _MODE_WRITE

    def _check_open(self):
        if self._fp is None:
            raise ValueError("I/O operation on closed file")

    def _check_readable(self):
        if not self.readable():
            raise io.UnsupportedOperation("file not open for reading")

    def _check_writable(self):
        if not self.writable():
            raise io.UnsupportedOperation("file not open for writing")

    def peek(self, size=-1):
        """The content bytes ahead, without moving: at least one unless at the end."""
        self._check_readable()
        return self._buffer.peek(size)

    def read(self, size=-1):
        self._check_readable()
        return self._buffer.read(size)

    def read1(self, size=-1):
        self._check_readable()
        if size < 0:
            size = io.DEFAULT_BUFFER_SIZE
        return self._buffer.read1(size)

    def readinto(self, b):
        self._check_readable()
        return self._buffer.readinto(b)

    def readline(self, size=-1):
        self._check_readable()
        return self._buffer.readline(size)

    def write(self, data):
        """Compress ``data`` into the frame; returns the count of bytes taken."""
        self._check_writable()
        with memoryview(data) as view:
            length = view.nbytes
            self._fp.write(self._compressor.compress(view))
        self._bytes_in += length
        return length

    def seek(self, offset, whence=io.SEEK_SET):
        """Move in the content. Through a seekable file this goes through the
        frames' index and decodes only the block it lands in; otherwise
        forward only, by reading."""
        self._check_readable()
        if self._buffer.seekable():
            return self._buffer.seek(offset, whence)
        # A pipe: forward by reading what lies between.
        position = self._buffer.tell()
        if whence == io.SEEK_SET:
            target = offset
        elif whence == io.SEEK_CUR:
            target = position + offset
        elif whence == io.SEEK_END:
            while self._buffer.read(_READ_PIECE):
                pass
            target = self._buffer.tell() + offset
        else:
            raise ValueError(f"invalid whence ({whence}, should be 0, 1 or 2)")
        if target < self._buffer.tell():
            raise io.UnsupportedOperation("cannot seek backwards in a file that is not seekable")
        while self._buffer.tell() < target and self._buffer.read(min(_READ_PIECE, target - self._buffer.tell())):
            pass
        return self._buffer.tell()

    def tell(self):
        self._check_open()
        if self._mode == _MODE_READ:
            return self._buffer.tell()
        return self._bytes_in


def open(file, mode="rb", *, level=5, order=None, memory=None, method=None, model=None, threads=1,
         block_size=None, long=None, encoding=None, errors=None, newline=None):
    """Open a file of Vorn frames in binary or text mode, as lzma.open.

    ``mode`` is one of "r", "w", "x", "a", with "b" (binary, the default) or
    "t" (text: ``encoding``, ``errors`` and ``newline`` as for io.TextIOWrapper).
    The other arguments are those of VornFile.
    """
    if "t" in mode:
        if "b" in mode:
            raise ValueError(f"invalid mode: {mode!r}")
    else:
        if encoding is not None:
            raise ValueError("argument 'encoding' not supported in binary mode")
        if errors is not None:
            raise ValueError("argument 'errors' not supported in binary mode")
        if newline is not None:
            raise ValueError("argument 'newline' not supported in binary mode")
    binary = VornFile(file, mode.replace("t", ""), level=level, order=order, memory=memory, method=method,
                      model=model, threads=threads, block_size=block_size, long=long)
    if "t" in mode:
        encoding = io.text_encoding(encoding)
        return io.TextIOWrapper(binary, encoding, errors, newline)
    return binary


def _register_with_fsspec():
    """Lets fsspec (and so Dask) open files of frames by their suffix."""
    try:
        import fsspec.compression
    except ImportError:
        return

    def open_frames(infile, mode="rb", **kwargs):
        return VornFile(infile, mode=mode[0] + "b", **kwargs)

    fsspec.compression.register_compression("vorn", open_frames, SUFFIX[1:], force=True)


_register_with_fsspec()
