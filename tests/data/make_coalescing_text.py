#!/usr/bin/env python3
# Writes coalescing.bin (42000 bytes), the training text of the recorded
# model rows: 2000 random bytes, then 40 rounds in which each of 200 random
# 4-byte prefixes is followed by a random byte. Every round grows the
# prefixes' state arrays together, so their old arrays leave stretches of
# free runs that coalescing merges and later requests split; at -m1 the
# memory fills before the end, and where the build pass stops depends on
# when coalescing ran. Found by trying such texts against trainers with a
# changed coalescing schedule. (The merge limit of 65536 units lies beyond
# the 45871 units of -m1; the allocator's unit test holds it.)
#   python3 tests/data/make_coalescing_text.py > tests/data/coalescing.bin
import random
import sys

r = random.Random(1073)
prefixes = [bytes(r.randrange(32, 127) for _ in range(4)) for _ in range(200)]
out = bytearray(r.randrange(256) for _ in range(2000))
for _ in range(40):
    for prefix in prefixes:
        out += prefix + bytes([r.randrange(256)])
sys.stdout.buffer.write(bytes(out))
