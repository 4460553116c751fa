"""Dask: one file of Vorn frames read by every worker of a cluster at once.

``read_text`` cuts each file at its blocks, whose index the frames' ends hold:
each partition is a run of blocks, decoded alone by whichever worker gets it,
and a line cut at a partition's edge is read whole by the partition it starts
in, as dask.bag.read_text does with the byte ranges of a plain file.
``to_textfiles`` writes a bag's partitions as files of frames.

Workers that open files of frames through fsspec by their suffix (as
dask.bag.read_text("*.vorn") does) need ``import vorn`` first: start them with
``--preload vorn`` (``LocalCluster(preload=["vorn"])``). The tasks of this
module import it themselves.
"""

import dask
import dask.bag
import fsspec
from dask.bag.text import decode as _decode_lines
from dask.delayed import delayed

import vorn

__all__ = ["read_text", "to_textfiles"]

def _read_partition(fs, path, begin, end, delimiter, encoding, errors, linedelimiter, model, threads):
    """The lines of one file's content bytes begin..end, cut as
    dask.bag.read_text cuts byte ranges: the partition starts behind the
    first delimiter at or after ``begin`` (at 0 for the first) and ends
    behind the first one at or after ``end``, so that every line is read
    once, by one partition. Each block is decoded once, and the block behind
    ``end`` once more, for the end of the line cut there."""
    with fs.open(path, "rb") as fileobj:
        index = vorn._file_index(fileobj)
        total = index.content_size
        own = index.read(begin, end, model, threads)
        start = 0
        if begin > 0:
            cut = own.find(delimiter)
            if cut < 0:
                return []  # all of it ends a line that began before
            start = cut + len(delimiter)
        pieces = [own[start:]]
        if end < total:
            # Block by block to the first delimiter behind the end.
            edges = [block[0] for block in index.blocks()] + [total]
            # Searched whole each time, so that a delimiter of several bytes
            # across two blocks is found too.
            tail = bytearray()
            at = end
            while at < total:
                following = next(edge for edge in edges if edge > at)
                tail += index.read(at, following, model, threads)
                at = following
                found = tail.find(delimiter)
                if found >= 0:
                    del tail[found + len(delimiter):]
                    break
            pieces.append(bytes(tail))
    return _decode_lines(b"".join(pieces), encoding, errors, linedelimiter)


def read_text(urlpath, *, blocks_per_partition=1, encoding="utf-8", errors="strict", linedelimiter=None,
              model=None, threads=1, storage_options=None):
    """A dask.bag of the lines of files of frames, as dask.bag.read_text.

    ``urlpath`` is a path, a glob or a list of them, on any file system that
    fsspec knows (``storage_options`` go to it). Each partition holds the
    lines that start in ``blocks_per_partition`` blocks of a file, so one
    large file is read by many workers at once. ``model`` is the Model the
    files were made with; ``threads`` the library's threads per partition.
    The lines keep their ends, as dask.bag.read_text gives them.
    """
    if not isinstance(blocks_per_partition, int) or blocks_per_partition < 1:
        raise ValueError(f"blocks_per_partition must be a positive integer, not {blocks_per_partition!r}")
    vorn._check_model(model)
    vorn._check_threads(threads)
    fs, _, paths = fsspec.get_fs_token_paths(urlpath, mode="rb", storage_options=storage_options)
    if not paths:
        raise ValueError("No files found", urlpath)
    delimiter = linedelimiter.encode(encoding) if linedelimiter else b"\n"
    parts = []
    for path in paths:
        with fs.open(path, "rb") as fileobj:
            index = vorn._file_index(fileobj)
            starts = [block[0] for block in index.blocks() if block[1] > 0]
            total = index.content_size
        cuts = starts[::blocks_per_partition] + [total]
        for begin, end in zip(cuts, cuts[1:]):
            parts.append(delayed(_read_partition, pure=True)(
                fs, path, begin, end, delimiter, encoding, errors, linedelimiter, model, threads))
    if not parts:
        return dask.bag.from_sequence([], npartitions=1)
    return dask.bag.from_delayed(parts)


def _write_partition(lines, openfile, level, block_size, long, model, threads, encoding, errors, last_endline):
    with openfile as raw, vorn.open(raw, "wt", level=level, block_size=block_size, long=long, model=model,
                                    threads=threads, encoding=encoding, errors=errors) as out:
        first = True
        for line in lines:
            if not first:
                out.write("\n")
            out.write(line)
            first = False
        if last_endline and not first:
            out.write("\n")
    return openfile.path


def to_textfiles(bag, path, *, level=5, block_size=None, long=None, model=None, threads=1, name_function=None,
                 encoding="utf-8", errors="strict", last_endline=False, compute=True, storage_options=None):
    """Write each partition of ``bag`` (of strings) as one file of frames,
    as dask.bag.Bag.to_textfiles: ``path`` is a glob with one "*" (say
    "out/*.vorn") or a folder; the lines are joined by line feeds.
    ``level``, ``block_size`` and ``long`` are those of vorn.compress."""
    files = fsspec.open_files(path, mode="wb", num=bag.npartitions, name_function=name_function,
                              **(storage_options or {}))
    parts = [delayed(_write_partition, pure=False)(partition, openfile, level, block_size, long, model, threads,
                                                    encoding, errors, last_endline)
             for partition, openfile in zip(bag.to_delayed(), files)]
    if compute:
        return dask.compute(*parts)
    return parts

