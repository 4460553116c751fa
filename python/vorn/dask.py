"""Dask: one file of Vorn frames read by every worker of a cluster at once.

``read_text`` cuts each file at its blocks, whose index the frames' ends hold:
each partition is a run of blocks, decoded alone by whichever worker gets it,
and a line cut at a partition's edge is read whole by the partition it starts
in, as dask.bag.read_text does with the byte ranges of a plain file.
``to_textfiles`` writes a bag's partitions as files of frames.

Workers that open files of frames through fsspec by their suffix (as
dask.bag.read_text("*.vrz") does) need ``import vorn`` first: start them with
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

_SCAN_PIECE = 1 << 16


def _line_end(index, position, total, delimiter, model, threads):
    """The offset just behind the first delimiter that ends at or after
    ``position`` (the content's end when there is none)."""
    start = max(position - len(delimiter) + 1, 0)
    while start < total:
        stop = min(start + _SCAN_PIECE, total)
        piece = index.read(start, stop, model, threads)
        found = piece.find(delimiter)
        if found >= 0 and start + found + len(delimiter) > position:
            return start + found + len(delimiter)
        if found >= 0:
            start += found + 1
            continue
        if stop == total:
            break
        start = max(stop - len(delimiter) + 1, start + 1)
    return total


def _read_partition(fs, path, begin, end, delimiter, encoding, errors, linedelimiter, model, threads):
    """The lines that start in the content's bytes begin..end of one file."""
    with fs.open(path, "rb") as fileobj:
        index = vorn._file_index(fileobj)
        total = index.content_size
        # The line holding byte begin - 1 belongs to the partition before:
        # this one starts behind its delimiter.
        start = _line_end(index, begin - 1, total, delimiter, model, threads) if begin > 0 else 0
        if start >= end:
            return []
        stop = _line_end(index, end - 1, total, delimiter, model, threads)
        data = index.read(start, stop, model, threads)
    return _decode_lines(data, encoding, errors, linedelimiter)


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


def _write_partition(lines, openfile, level, block_size, model, threads, encoding, errors, last_endline):
    with openfile as raw, vorn.open(raw, "wt", level=level, block_size=block_size, model=model,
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


def to_textfiles(bag, path, *, level=5, block_size=None, model=None, threads=1, name_function=None,
                 encoding="utf-8", errors="strict", last_endline=False, compute=True, storage_options=None):
    """Write each partition of ``bag`` (of strings) as one file of frames,
    as dask.bag.Bag.to_textfiles: ``path`` is a glob with one "*" (say
    "out/*.vrz") or a folder; the lines are joined by line feeds."""
    files = fsspec.open_files(path, mode="wb", num=bag.npartitions, name_function=name_function,
                              **(storage_options or {}))
    parts = [delayed(_write_partition, pure=False)(partition, openfile, level, block_size, model, threads,
                                                    encoding, errors, last_endline)
             for partition, openfile in zip(bag.to_delayed(), files)]
    if compute:
        return dask.compute(*parts)
    return parts

