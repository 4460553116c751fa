"""The large texts bench/levels and bench/run compress, built from what
Debian installs, the same bytes on every run of one installation.

  mandoc       man pages then documentation: every /usr/share/man/man*/*.gz
               decompressed in name order up to half the size, then the
               files of /usr/share/doc in name order (gzipped ones
               decompressed) up to the other half
  headers      /usr/include/**/*.h in name order
  collection   versions of one tree far apart, as an archive of a project's
               releases holds them. The pool is four roots taken in turn,
               one file from each, every root in name order: the man pages
               (decompressed), /usr/share/doc (gzipped ones decompressed),
               /usr/include/**/*.h and /usr/lib/python3*/**/*.py, leaving
               out files with a zero byte in their first 4 KiB. The tree
               is the pool's first TREE bytes; the collection is the tree,
               then the next GAP bytes of the pool, then the tree's next
               version, then the next GAP bytes, and so on up to the size.
               Each version is made from the one before by a random.Random
               seeded with 28 plus the version's number: of its files, 3 in
               100 are dropped, 2 in 100 are followed by a new file from
               the pool, 5 in 100 have 1 line in 50 replaced by another line
               of the same file. When the pool runs dry it starts again.

        200 MiB: TREE 72 MiB, GAP 56 MiB (the tree, the gap, version 2)
          1 GiB: TREE 128 MiB, GAP 128 MiB (four versions, each with its gap)

So a version lies a tree and a gap (128 and 256 MiB) behind the one before:
beyond xz's 64 MiB dictionary and bzip3's 128 MiB block.

Built files are kept in $XDG_CACHE_HOME/vorn-bench (~/.cache/vorn-bench
without it) under a name that says what and how large; delete one to build
it again after the installed packages changed.
"""
import glob
import gzip
import itertools
import os
import random

MIB = 1 << 20
PACKAGES = ["manpages", "manpages-dev", "linux-libc-dev", "libc6-dev"]
# Bump when a builder changes what it writes, so that a cached file of the
# old recipe is not measured as the new one.
RECIPE = 1


def read_text(path):
    try:
        if path.endswith(".gz"):
            with gzip.open(path, "rb") as f:
                return f.read()
        with open(path, "rb") as f:
            return f.read()
    except (OSError, EOFError, gzip.BadGzipFile):
        return b""


def files_under(*patterns):
    found = []
    for pattern in patterns:
        found += [p for p in glob.glob(pattern, recursive=True) if os.path.isfile(p) and not os.path.islink(p)]
    return sorted(found)


def gather(paths, limit):
    out = bytearray()
    for path in paths:
        out += read_text(path)
        if len(out) >= limit:
            break
    return bytes(out[:limit])


def mandoc(size):
    half = size // 2
    return gather(files_under("/usr/share/man/man*/*.gz"), half) + gather(files_under("/usr/share/doc/**"),
                                                                          size - half)


def headers(size):
    return gather(files_under("/usr/include/**/*.h"), size)


def pool():
    """The files of the four roots in turn, without end: [bytes, ...] per file."""
    roots = [files_under("/usr/share/man/man*/*.gz"), files_under("/usr/share/doc/**"),
             files_under("/usr/include/**/*.h"), files_under("/usr/lib/python3*/**/*.py")]
    turns = [p for group in itertools.zip_longest(*roots) for p in group if p is not None]
    if not turns:
        raise RuntimeError("no text installed under /usr/share/man, /usr/share/doc, /usr/include or /usr/lib")
    for path in itertools.cycle(turns):
        data = read_text(path)
        if data and b"\0" not in data[:4096]:
            yield data


def take(files, size):
    """Whole files from `files` until they hold `size` bytes (the last one cut)."""
    out, total = [], 0
    while total < size:
        data = next(files)[:size - total]
        out.append(data)
        total += len(data)
    return out


def next_version(tree, number, files):
    r = random.Random(28 + number)
    out = []
    for data in tree:
        roll = r.random()
        if roll < 0.03:
            continue
        if roll < 0.08:
            lines = data.split(b"\n")
            for i in range(len(lines)):
                if r.random() < 0.02:
                    lines[i] = lines[r.randrange(len(lines))]
            data = b"\n".join(lines)
        out.append(data)
        if 0.08 <= roll < 0.10:
            out.append(next(files))
    return out


def collection(size, tree_size, gap):
    files = pool()
    tree = take(files, tree_size)
    out = bytearray()
    number = 1
    while len(out) < size:
        out += b"".join(tree)
        out += b"".join(take(files, gap))
        number += 1
        tree = next_version(tree, number, files)
    return bytes(out[:size])


def folder():
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    path = os.path.join(base, "vorn-bench")
    os.makedirs(path, exist_ok=True)
    return path


def cached(name, build):
    """The path of the cached file `name`, built by `build()` when missing."""
    path = os.path.join(folder(), f"{name}.r{RECIPE}.txt")
    if not os.path.exists(path):
        part = path + ".part"
        with open(part, "wb") as out:
            out.write(build())
        os.replace(part, path)
    return path


def size_name(size):
    return f"{size // (1 << 30)}g" if size % (1 << 30) == 0 else f"{size // MIB}m"


def mandoc_file(size):
    return cached(f"mandoc-{size_name(size)}", lambda: mandoc(size))


def headers_file(size):
    return cached(f"headers-{size_name(size)}", lambda: headers(size))


# The collections bench/run measures, by name: (size, tree, gap).
COLLECTIONS = {"collection-200m": (200 * MIB, 72 * MIB, 56 * MIB),
               "collection-1g": (1024 * MIB, 128 * MIB, 128 * MIB)}


def collection_file(name):
    size, tree, gap = COLLECTIONS[name]
    return cached(name, lambda: collection(size, tree, gap))
