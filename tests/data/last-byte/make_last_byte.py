#!/usr/bin/env python3
"""Makes the archives of tests/data/last-byte: entries whose compressed streams end in the last
byte of the entry's data, with the next local header (or the central directory) right behind.

Every stream is written bit by bit by the encoders below, from random choices of fixed seeds:
deflate (fixed, dynamic and stored blocks, several to a stream), implode (the four variants),
reduce (factors 1 to 4) and shrink. Each entry is made for a given compressed size and a given
position (0 to 7) of the stream's last bit in its last byte: sizes around the multiples of the
2048-byte input block (k * 2048 - 3 .. k * 2048 + 3, k = 1..3), the smallest sizes a method can
have, and a spread of others. The encoders know the bytes each stream decodes to; every deflate
stream is checked with Python's zlib, and every archive with the tools at hand (unzip, 7zz) as
black boxes.

    make_last_byte.py [--out DIR] [--verbose]     writes the archives (default: beside this
                                                  file); --verbose lists every entry with what
                                                  its stream holds
    make_last_byte.py --record KAVUNZIP-CLI       also extracts them with that kavunzip-cli and
                                                  writes expected.tsv from what it wrote, naming
                                                  every entry whose file is not its plain bytes

The archives and their expected plain bytes are the same on every run.
"""

import argparse
import bisect
import functools
import hashlib
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


# ------------------------------------------------------------------------------------------------
# Bits and prefix codes


def reverse_bits(value, count):
    result = 0
    for _ in range(count):
        result = result << 1 | (value & 1)
        value >>= 1
    return result


class BitWriter:
    """A bit stream written lowest bit first, as the decoders read it."""

    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def bits(self, value, count):
        if count == 0:
            return
        self.acc |= (value & ((1 << count) - 1)) << self.n
        self.n += count
        while self.n >= 8:
            self.out.append(self.acc & 0xFF)
            self.acc >>= 8
            self.n -= 8

    def code(self, code, length):
        """A prefix code, its first (most significant) bit first."""
        self.bits(reverse_bits(code, length), length)

    def align(self):
        if self.n:
            self.bits(0, 8 - self.n)

    def raw(self, data):
        assert self.n == 0
        self.out += data

    def length(self):
        return len(self.out) * 8 + self.n

    def finish(self, rng):
        """The stream; the bits of its last byte behind the stream are random."""
        out = bytearray(self.out)
        if self.n:
            out.append(self.acc | rng.getrandbits(8 - self.n) << self.n)
        return bytes(out)


def canonical_codes(lengths):
    """Canonical codes: by increasing length, within a length by increasing symbol."""
    longest = max(lengths, default=0)
    count = [0] * (longest + 1)
    for length in lengths:
        if length:
            count[length] += 1
    nxt = [0] * (longest + 2)
    code = 0
    for bits in range(1, longest + 1):
        code = (code + (count[bits - 1] if bits > 1 else 0)) << 1
        nxt[bits] = code
    codes = [0] * len(lengths)
    for symbol, length in enumerate(lengths):
        if length:
            codes[symbol] = nxt[length]
            nxt[length] += 1
    return codes


class PrefixCode:
    def __init__(self, lengths):
        self.lengths = list(lengths)
        self.codes = canonical_codes(self.lengths)

    def put(self, w, symbol):
        length = self.lengths[symbol]
        assert length, symbol
        w.code(self.codes[symbol], length)


def random_complete_lengths(rng, n, longest, bias=None):
    """n code lengths of at most longest bits that make a complete prefix code (the Kraft sum is
    exactly 1): leaves split at random, some trees flat, some skewed. bias: the shares of splits
    that take the deepest and the shallowest leaf, else random ones."""
    assert 2 <= n <= 1 << longest
    deep, flat = bias or (rng.random() * 0.5, rng.random() * 0.5)
    leaves = [0]
    while len(leaves) < n:
        splittable = [i for i, d in enumerate(leaves) if d < longest]
        r = rng.random()
        if r < deep:
            i = max(splittable, key=lambda i: leaves[i])
        elif r < deep + flat:
            i = min(splittable, key=lambda i: leaves[i])
        else:
            i = rng.choice(splittable)
        d = leaves.pop(i)
        leaves += [d + 1, d + 1]
    assert sum(1 << (longest - d) for d in leaves) == 1 << longest
    return leaves


def assign_lengths(rng, lengths):
    """Orders the lengths for symbols in a row: shuffled, sorted, or sorted in chunks, so that
    some tables have long runs of one length and others change at every symbol."""
    lengths = list(lengths)
    style = rng.randrange(3)
    if style == 0:
        rng.shuffle(lengths)
    elif style == 1:
        lengths.sort(reverse=rng.random() < 0.3)
    else:
        rng.shuffle(lengths)
        chunk = rng.randint(3, 40)
        lengths = [x for i in range(0, len(lengths), chunk) for x in sorted(lengths[i:i + chunk])]
    return lengths


def fill_plan(rng, total, costs):
    """Costs (from the given set, repeats allowed) that add up to total exactly, in random order;
    None when no sum of them gives total."""
    costs = sorted(set(c for c in costs if c > 0))
    if total == 0:
        return []
    if not costs:
        return None
    reach = [False] * (total + 1)
    reach[0] = True
    for r in range(1, total + 1):
        for c in costs:
            if c > r:
                break
            if reach[r - c]:
                reach[r] = True
                break
    if not reach[total]:
        return None
    plan = []
    r = total
    while r > 0:
        c = rng.choice([c for c in costs if c <= r and reach[r - c]])
        plan.append(c)
        r -= c
    return plan


class Infeasible(Exception):
    """No stream of the wanted size and last bit was found."""


def last_bit_target(size, last_bit):
    """The number of stream bits that ends in bit last_bit of byte size - 1."""
    return 8 * (size - 1) + last_bit + 1


# ------------------------------------------------------------------------------------------------
# Plain content: bytes with some structure, so that matches and follower sets have work to do

_words = random.Random(77)
WORDS = [bytes(_words.choice(b"etaoinshrdlucmfwyp") for _ in range(_words.randint(1, 8)))
         for _ in range(200)]


def random_literal(rng, style):
    """A byte of one of three kinds: any, text, or a few values (0x90, reduce's escape, among
    them)."""
    if style == 0:
        return rng.randrange(256)
    if style == 1:
        return rng.choice(b"etaoinshrdlu \n")
    return rng.choice(b"\x00\x00\x00\xff\x90\x90\x01ab")


# ------------------------------------------------------------------------------------------------
# Deflate (RFC 1951)

LBASE = [3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115,
         131, 163, 195, 227, 258]
LEXT = [0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0]
DBASE = [1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769, 1025, 1537,
         2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577]
DEXT = [0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13,
        13]
CL_ORDER = [16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15]

FIXED_LIT = PrefixCode([8] * 144 + [9] * 112 + [7] * 24 + [8] * 8)
FIXED_DIST = PrefixCode([5] * 30)


def length_symbol(length):
    i = bisect.bisect_right(LBASE, length) - 1
    return 257 + i, LEXT[i], length - LBASE[i]


def distance_symbol(distance):
    i = bisect.bisect_right(DBASE, distance) - 1
    return i, DEXT[i], distance - DBASE[i]


def token_cost(lit, dist, token):
    if isinstance(token, int):
        return lit.lengths[token]
    length, distance = token
    ls, le, _ = length_symbol(length)
    ds, de, _ = distance_symbol(distance)
    return lit.lengths[ls] + le + dist.lengths[ds] + de


def token_codable(lit, dist, token):
    if isinstance(token, int):
        return lit.lengths[token] > 0
    ls = length_symbol(token[0])[0]
    ds = distance_symbol(token[1])[0]
    return lit.lengths[ls] > 0 and ds < len(dist.lengths) and dist.lengths[ds] > 0


def put_token(w, lit, dist, token, out):
    if isinstance(token, int):
        lit.put(w, token)
        out.append(token)
        return
    length, distance = token
    ls, le, lv = length_symbol(length)
    ds, de, dv = distance_symbol(distance)
    lit.put(w, ls)
    w.bits(lv, le)
    dist.put(w, ds)
    w.bits(dv, de)
    assert distance <= len(out)
    for _ in range(length):
        out.append(out[-distance])


class DeflateSource:
    """Random tokens: literals of one of three kinds, matches of short, medium and far reach; now
    and then literals only, or matches of one distance only (dynamic blocks then have no distance
    code, or a single one of one bit)."""

    def __init__(self, rng):
        self.rng = rng
        self.literal_share = rng.choice([0.2, 0.5, 0.8, 0.97, 1.0])
        self.style = rng.randrange(3)
        self.long_share = rng.choice([0.0, 0.05, 0.2])
        self.one_distance = rng.choice([1, 2, 3, 4]) if rng.random() < 0.15 else None

    def token(self, produced):
        rng = self.rng
        if (produced == 0 or rng.random() < self.literal_share or
                self.one_distance and produced < self.one_distance):
            return random_literal(rng, self.style)
        r = rng.random()
        reach = 16 if r < 0.4 else 1024 if r < 0.8 else 32768
        distance = self.one_distance or rng.randint(1, min(produced, reach))
        r = rng.random()
        if r < self.long_share:
            length = rng.choice([258, rng.randint(200, 258)])
        elif r < 0.75:
            length = rng.randint(3, 18)
        else:
            length = rng.randint(3, 80)
        return (length, distance)


def rle_code_lengths(rng, sequence):
    """The code lengths of a dynamic block in the code-length alphabet: literal lengths 0..15, 16
    (the previous length 3..6 times more), 17 (3..10 zeros), 18 (11..138 zeros); as (symbol, extra
    bits, extra value). Runs go on from the literal/length lengths into the distance lengths."""
    out = []
    repeats = rng.random() < 0.9
    i = 0
    while i < len(sequence):
        v = sequence[i]
        j = i
        while j < len(sequence) and sequence[j] == v:
            j += 1
        n = j - i
        i = j
        if not repeats:
            out += [(v, 0, 0)] * n
            continue
        if v == 0 and rng.random() < 0.9:
            while n >= 11:
                k = rng.randint(11, min(n, 138)) if rng.random() < 0.3 else min(n, 138)
                out.append((18, 7, k - 11))
                n -= k
            while n >= 3:
                k = rng.randint(3, min(n, 10)) if rng.random() < 0.3 else min(n, 10)
                out.append((17, 3, k - 3))
                n -= k
            out += [(0, 0, 0)] * n
            continue
        # A nonzero length once, then repeats of it (a run of zeros too, now and then).
        out.append((v, 0, 0))
        n -= 1
        while n >= 3:
            k = rng.randint(3, min(n, 6)) if rng.random() < 0.3 else min(n, 6)
            out.append((16, 2, k - 3))
            n -= k
        out += [(v, 0, 0)] * n
    return out


def dynamic_codes(rng, tokens):
    """A random code for a dynamic block holding tokens: a complete literal/length code over the
    symbols the tokens use, the end code and random others; a distance code that is complete,
    a single code of one bit, or absent when no token needs one."""
    lit_used = {256}
    dist_used = set()
    for token in tokens:
        if isinstance(token, int):
            lit_used.add(token)
        else:
            lit_used.add(length_symbol(token[0])[0])
            dist_used.add(distance_symbol(token[1])[0])
    extra = rng.choice([0, 3, 20, 80, 286])
    symbols = set(lit_used)
    for _ in range(extra):
        symbols.add(rng.randrange(286))
    # Filler literals for the end of a final block.
    for _ in range(rng.randint(2, 12)):
        symbols.add(rng.randrange(256))
    symbols = sorted(symbols)
    lengths = assign_lengths(rng, random_complete_lengths(rng, len(symbols), 15))
    lit = [0] * 286
    for s, l in zip(symbols, lengths):
        lit[s] = l

    dist = [0] * 30
    if not dist_used and rng.random() < 0.3:
        pass  # no distance codes at all: one length of 0
    elif len(dist_used) <= 1 and rng.random() < 0.5:
        dist[next(iter(dist_used)) if dist_used else rng.randrange(30)] = 1
    else:
        dsyms = set(dist_used)
        for _ in range(rng.choice([0, 2, 10, 30])):
            dsyms.add(rng.randrange(30))
        if len(dsyms) < 2:
            dsyms.add((min(dsyms) + 1) % 30 if dsyms else 0)
            dsyms.add(rng.randrange(30))
        if len(dsyms) < 2:
            dsyms.add((min(dsyms) + 1) % 30)
        dsyms = sorted(dsyms)
        for s, l in zip(dsyms, assign_lengths(rng, random_complete_lengths(rng, len(dsyms), 15))):
            dist[s] = l
    return lit, dist


def write_dynamic_header(rng, w, final, lit, dist, stats):
    hlit = max(257, max(i for i, l in enumerate(lit) if l) + 1)
    nonzero = [i for i, l in enumerate(dist) if l]
    hdist = max(nonzero) + 1 if nonzero else 1
    if rng.random() < 0.2:
        hlit = rng.randint(hlit, 286)
    if rng.random() < 0.2:
        hdist = rng.randint(hdist, 30)
    sequence = lit[:hlit] + dist[:hdist]
    rle = rle_code_lengths(rng, sequence)
    for symbol, _, _ in rle:
        if symbol >= 16:
            stats[f"cl{symbol}"] = stats.get(f"cl{symbol}", 0) + 1
    distances = sum(1 for l in dist if l)
    if distances < 2:
        stats[f"dist{distances}"] = stats.get(f"dist{distances}", 0) + 1
    used = sorted(set(s for s, _, _ in rle))
    cl_symbols = set(used)
    while len(cl_symbols) < 2 or rng.random() < 0.3:
        cl_symbols.add(rng.randrange(19))
    cl_symbols = sorted(cl_symbols)
    cl = [0] * 19
    for s, l in zip(cl_symbols, assign_lengths(rng, random_complete_lengths(rng, len(cl_symbols), 7))):
        cl[s] = l
    hclen = max(4, max(i for i, s in enumerate(CL_ORDER) if cl[s]) + 1)
    w.bits(final, 1)
    w.bits(2, 2)
    w.bits(hlit - 257, 5)
    w.bits(hdist - 1, 5)
    w.bits(hclen - 4, 4)
    for s in CL_ORDER[:hclen]:
        w.bits(cl[s], 3)
    clcode = PrefixCode(cl)
    for symbol, nbits, value in rle:
        clcode.put(w, symbol)
        w.bits(value, nbits)


def fill_items_deflate(rng, lit, dist, produced):
    """What the end of a final block may be filled with: literals by their cost, and matches
    (their length and distance picked afresh each time) by theirs."""
    items = {}
    for b in range(256):
        if lit.lengths[b]:
            items.setdefault(lit.lengths[b], []).append(("lit", b))
    if produced:
        for ls in range(257, 286):
            if not lit.lengths[ls]:
                continue
            for ds in range(min(len(dist.lengths), 30)):
                if not dist.lengths[ds] or DBASE[ds] > produced:
                    continue
                cost = lit.lengths[ls] + LEXT[ls - 257] + dist.lengths[ds] + DEXT[ds]
                items.setdefault(cost, []).append(("match", ls, ds))
    return items


def make_fill_token(rng, item, produced):
    if item[0] == "lit":
        return item[1]
    _, ls, ds = item
    i = ls - 257
    length = LBASE[i] + (rng.getrandbits(LEXT[i]) if LEXT[i] else 0)
    if i == 27:
        length = min(length, 257)  # 258 is symbol 285
    high = min(DBASE[ds] + (1 << DEXT[ds]) - 1, produced)
    return (length, rng.randint(DBASE[ds], high))


FILL_MARGIN = 260  # bits left for the filler at the end of a final block


def deflate_block(rng, w, out, src, kind, final, limit, stats):
    """One block from the bit position of w up to limit: non-final blocks end anywhere up to it;
    final blocks end exactly at it. False when the block cannot end exactly there."""
    stats["blocks"] = stats.get("blocks", "") + kind[0].upper()
    if kind == "stored":
        w.bits(final, 1)
        w.bits(0, 2)
        w.align()
        room = (limit - w.length()) // 8 - 4
        if final:
            if (limit - w.length()) % 8 or room < 0 or room > 65535:
                return False
            count = room
        else:
            count = rng.randint(0, max(0, min(room, 2000)))
        w.bits(count, 16)
        w.bits(count ^ 0xFFFF, 16)
        data = bytes(random_literal(rng, src.style) for _ in range(count))
        w.raw(data)
        out += data
        return True

    if kind == "fixed":
        lit, dist = FIXED_LIT, FIXED_DIST
        w.bits(final, 1)
        w.bits(1, 2)
        tokens = None
    else:
        tokens = []
        produced = len(out)
        estimate = 0
        budget = max(0, limit - w.length())
        while estimate < budget * 1.2 + 200:
            token = src.token(produced)
            tokens.append(token)
            produced += 1 if isinstance(token, int) else token[0]
            estimate += token_cost(FIXED_LIT, FIXED_DIST, token)
        litl, distl = dynamic_codes(rng, tokens)
        lit, dist = PrefixCode(litl), PrefixCode(distl)
        write_dynamic_header(rng, w, final, litl, distl, stats)

    eob = lit.lengths[256]
    margin = FILL_MARGIN if final else 0
    i = 0
    while True:
        if tokens is not None:
            if i >= len(tokens):
                break
            token = tokens[i]
            i += 1
        else:
            token = src.token(len(out))
        if not token_codable(lit, dist, token):
            continue
        if w.length() + token_cost(lit, dist, token) + eob + margin > limit:
            break
        put_token(w, lit, dist, token, out)
    if final:
        if not out and rng.random() < 0.5:
            # A literal first, so that the filler may hold matches too.
            b = rng.choice([b for b in range(256) if lit.lengths[b]] or [None])
            if b is not None and w.length() + lit.lengths[b] + eob <= limit:
                put_token(w, lit, dist, b, out)
        rest = limit - w.length() - eob
        if rest < 0:
            return False
        items = fill_items_deflate(rng, lit, dist, len(out))
        plan = fill_plan(rng, rest, items.keys())
        if plan is None:
            return False
        for cost in plan:
            token = make_fill_token(rng, rng.choice(items[cost]), len(out))
            assert token_cost(lit, dist, token) == cost
            put_token(w, lit, dist, token, out)
    lit.put(w, 256)
    return w.length() <= limit


def make_deflate(rng, size, last_bit, final_kind=None, attempts=300):
    """A deflate stream of size bytes whose final block ends in bit last_bit of the last byte,
    and the bytes it decodes to."""
    target = last_bit_target(size, last_bit)
    for _ in range(attempts):
        kind = final_kind or rng.choice(["fixed", "dynamic"] + (["stored"] if last_bit == 7 else []))
        w = BitWriter()
        out = bytearray()
        src = DeflateSource(rng)
        stats = {}
        reserve = {"fixed": FILL_MARGIN + 20, "dynamic": 1500, "stored": 40}[kind]
        reserve += rng.randint(0, max(0, target // 3))
        blocks = rng.randint(0, 5) if target > reserve + 200 else 0
        cuts = sorted(rng.randint(w.length(), max(0, target - reserve)) for _ in range(blocks))
        ok = True
        for cut in cuts:
            if not deflate_block(rng, w, out, src, rng.choice(["stored", "fixed", "dynamic"]), 0,
                                 cut, stats):
                ok = False
                break
        if ok and w.length() <= target and deflate_block(rng, w, out, src, kind, 1, target,
                                                         stats):
            if w.length() == target:
                stream = w.finish(rng)
                check_deflate(stream, bytes(out))
                return stream, bytes(out), stats
    raise Infeasible(f"deflate {size} bytes, bit {last_bit}")


def check_deflate(stream, plain):
    d = zlib.decompressobj(-15)
    got = d.decompress(stream) + d.flush()
    if got != plain or not d.eof or d.unused_data:
        raise AssertionError("zlib does not decode the stream to its content")


# ------------------------------------------------------------------------------------------------
# Implode (method 6): packed code-length tables, then items; the tree codes go out complemented


def pack_lengths(lengths):
    """The packed table: the number of runs less one, then a byte per run of up to 16 equal
    lengths, the count less one in the high nibble, the length less one in the low one."""
    runs = []
    i = 0
    while i < len(lengths):
        j = i
        while j < len(lengths) and lengths[j] == lengths[i] and j - i < 16:
            j += 1
        runs.append((j - i - 1) << 4 | (lengths[i] - 1))
        i = j
    assert len(runs) <= 256
    return bytes([len(runs) - 1]) + bytes(runs)


def implode_tree(rng, n, small):
    """Small streams get trees of few runs: nearly flat codes in the order of their lengths."""
    if small:
        lengths = sorted(random_complete_lengths(rng, n, 16, (0.0, rng.choice([0.9, 0.97, 1.0]))))
        return lengths if rng.random() < 0.5 else lengths[::-1]
    return assign_lengths(rng, random_complete_lengths(rng, n, 16))


def make_implode(rng, size, last_bit, literal_tree, dict8k, attempts=300):
    target = last_bit_target(size, last_bit)
    low = 7 if dict8k else 6
    shortest = 3 if literal_tree else 2
    for _ in range(attempts):
        small = target < 8 * 200 or rng.random() < 0.2
        lit = PrefixCode(implode_tree(rng, 256, small)) if literal_tree else None
        lengths = PrefixCode(implode_tree(rng, 64, small))
        dists = PrefixCode(implode_tree(rng, 64, small))
        header = (pack_lengths(lit.lengths) if literal_tree else b"") + pack_lengths(
            lengths.lengths) + pack_lengths(dists.lengths)
        if len(header) * 8 > target:
            continue
        w = BitWriter()
        w.raw(header)
        out = bytearray()
        stats = {"matches": 0, "code63": 0, "before_start": 0}
        style = rng.randrange(3)
        literal_share = rng.choice([0.3, 0.6, 0.9])

        def literal_cost(b):
            return 1 + (lit.lengths[b] if literal_tree else 8)

        def match_cost(distance, length):
            code = length - shortest
            return (1 + low + dists.lengths[(distance - 1) >> low] + lengths.lengths[min(code, 63)] +
                    (8 if code >= 63 else 0))

        def put_literal(b):
            w.bits(1, 1)
            if literal_tree:
                length = lit.lengths[b]
                w.code(~lit.codes[b] & ((1 << length) - 1), length)
            else:
                w.bits(b, 8)
            out.append(b)

        def put_match(distance, length):
            code = length - shortest
            w.bits(0, 1)
            w.bits(distance - 1, low)
            dc = (distance - 1) >> low
            w.code(~dists.codes[dc] & ((1 << dists.lengths[dc]) - 1), dists.lengths[dc])
            lc = min(code, 63)
            w.code(~lengths.codes[lc] & ((1 << lengths.lengths[lc]) - 1), lengths.lengths[lc])
            if code >= 63:
                w.bits(code - 63, 8)
                stats["code63"] += 1
            stats["matches"] += 1
            if distance > len(out):
                stats["before_start"] += 1
            for _ in range(length):
                out.append(out[len(out) - distance] if len(out) >= distance else 0)

        def random_item():
            if rng.random() < literal_share:
                b = random_literal(rng, style)
                return literal_cost(b), ("lit", b)
            r = rng.random()
            longest_distance = 64 << low
            if r < 0.3:
                distance = rng.randint(1, 16)
            elif r < 0.85:
                distance = rng.randint(1, max(1, min(len(out) + 8, longest_distance)))
            else:
                distance = rng.randint(1, longest_distance)  # may reach before the start: zeros
            r = rng.random()
            if r < 0.15:
                length = rng.randint(shortest + 63, shortest + 63 + 255)
            elif r < 0.2:
                length = shortest + 63
            else:
                length = rng.randint(shortest, shortest + 30)
            return match_cost(distance, length), ("match", distance, length)

        while True:
            cost, item = random_item()
            if w.length() + cost + FILL_MARGIN > target:
                break
            if item[0] == "lit":
                put_literal(item[1])
            else:
                put_match(item[1], item[2])

        # The end: items of every cost the trees offer.
        items = {}
        for b in range(256):
            items.setdefault(literal_cost(b), []).append(("lit", b))
        for dc in range(64):
            for lc in range(64):
                cost = 1 + low + dists.lengths[dc] + lengths.lengths[lc] + (8 if lc == 63 else 0)
                items.setdefault(cost, []).append(("match", dc, lc))
        plan = fill_plan(rng, target - w.length(), items.keys())
        if plan is None or not plan and rng.random() < 0.9:
            continue  # seldom a stream of the trees alone
        for cost in plan:
            item = rng.choice(items[cost])
            if item[0] == "lit":
                put_literal(item[1])
            else:
                _, dc, lc = item
                distance = (dc << low) + rng.randrange(1 << low) + 1
                length = shortest + lc + (rng.randrange(256) if lc == 63 else 0)
                assert match_cost(distance, length) == cost
                put_match(distance, length)
        assert w.length() == target
        return w.finish(rng), bytes(out), stats
    raise Infeasible(f"implode {size} bytes, bit {last_bit}")


# ------------------------------------------------------------------------------------------------
# Reduce (methods 2..5): follower sets, then symbols coded in the context of the one before; the
# escape byte 0x90 starts a back-reference (or, followed by 0, stands for itself)

ESCAPE = 0x90


def index_bits(n):
    width = 1
    while (1 << width) < n:
        width += 1
    return width


def make_reduce(rng, size, last_bit, factor, attempts=300):
    target = last_bit_target(size, last_bit)
    length_mask = [127, 63, 31, 15][factor - 1]
    distance_shift = 8 - factor
    distance_mask = [1, 3, 7, 15][factor - 1]
    for _ in range(attempts):
        header_room = target - 6 * 256
        if header_room < 8:
            continue
        # Follower sets: none, a few small ones, or many of every size (1, 2, 3, 32, 33, 63...);
        # the smallest streams have a few sets of one to three, that of symbol 0 among them.
        sets = [[] for _ in range(256)]
        if header_room > 8 * 300:
            share = rng.choice([0.0, 0.05, 0.3, 0.8])
            budget = header_room // 8 // 2
            sizes = [1, 2, 3, 4, 7, 8, 9, 16, 17, 31, 32, 33, 63]
        else:
            share = 0.02
            budget = rng.randint(0, max(0, (header_room - 16) // 8))
            sizes = [1, 1, 2, 3]
            if budget:
                sets[0] = rng.sample(range(256), 1)
                budget -= 1
        for s in rng.sample(range(256), 256):
            if rng.random() >= share or sets[s]:
                continue
            n = rng.choice(sizes + [rng.randint(1, sizes[-1])])
            if n > budget:
                n = min(budget, rng.randint(1, 3))
            if n <= 0:
                continue
            budget -= n
            sets[s] = rng.sample(range(256), n)
        w = BitWriter()
        for s in range(255, -1, -1):
            w.bits(len(sets[s]), 6)
            for f in sets[s]:
                w.bits(f, 8)
        if w.length() > target:
            continue
        out = bytearray()
        prev = [0]
        stats = {"sets": sum(1 for s in sets if s), "indexes": 0, "escaped": 0, "matches": 0,
                 "extended": 0}
        follower_share = rng.choice([0.3, 0.8, 1.0])

        def symbol_cost(p, s, as_index):
            if not sets[p]:
                return 8
            return 1 + index_bits(len(sets[p])) if as_index else 9

        def put_symbol(s, as_index=None):
            st = sets[prev[0]]
            if st:
                if as_index is None:
                    as_index = s in st and rng.random() < follower_share
                if as_index:
                    w.bits(0, 1)
                    w.bits(st.index(s), index_bits(len(st)))
                    stats["indexes"] += 1
                else:
                    w.bits(1, 1)
                    w.bits(s, 8)
            else:
                w.bits(s, 8)
            prev[0] = s

        style_literal = rng.randrange(3)
        match_share = rng.choice([0.1, 0.3, 0.5])
        while target - w.length() > 200:
            if rng.random() >= match_share:
                st = sets[prev[0]]
                c = rng.choice(st) if st and rng.random() < 0.7 else random_literal(rng, style_literal)
                put_symbol(c)
                if c == ESCAPE:
                    put_symbol(0)
                    stats["escaped"] += 1
                out.append(c)
                continue
            # A back-reference: the escape, its value (the length field and the distance's high
            # bits), the length extension when the field is all ones, the distance's low byte.
            high = rng.randint(0, distance_mask)
            r = rng.random()
            field = length_mask if r < 0.25 else rng.randint(0, length_mask)
            value = high << distance_shift | field
            if value == 0:
                continue
            put_symbol(ESCAPE)
            put_symbol(value)
            length = field + 3
            if field == length_mask:
                extension = rng.randrange(256)
                put_symbol(extension)
                length += extension
                stats["extended"] += 1
            stats["matches"] += 1
            low = rng.randrange(256)
            put_symbol(low)
            distance = high * 256 + low + 1
            for _ in range(length):
                out.append(out[len(out) - distance] if len(out) >= distance else 0)

        # The end, found by search: symbols other than the escape, each coded as a literal or as
        # an index into the set of the one before, that end exactly at the target.
        literal_choices = [s for s in range(256) if s != ESCAPE]
        by_count = {}
        for s in literal_choices:
            by_count.setdefault(len(sets[s]), []).append(s)
        representatives = [rng.choice(v) for v in by_count.values()]

        @functools.lru_cache(maxsize=None)
        def finish_from(p, rest):
            if rest == 0:
                return ()
            options = []
            cost = 9 if sets[p] else 8
            options += [(cost, s, False) for s in representatives]
            if sets[p]:
                cost_i = 1 + index_bits(len(sets[p]))
                options += [(cost_i, s, True) for s in sets[p] if s != ESCAPE]
            order = rng.sample(options, len(options))
            for cost, s, as_index in order:
                if cost <= rest:
                    tail = finish_from(s, rest - cost)
                    if tail is not None:
                        return ((s, as_index),) + tail
            return None

        rest = target - w.length()
        tail = finish_from(prev[0], rest)
        if tail is None:
            continue
        for s, as_index in tail:
            put_symbol(s, as_index)
            out.append(s)
        assert w.length() == target
        return w.finish(rng), bytes(out), stats
    raise Infeasible(f"reduce {size} bytes, bit {last_bit}")


# ------------------------------------------------------------------------------------------------
# Shrink (method 1): LZW with codes of 9 to 13 bits, widened by 256, 1; 256, 2 frees every table
# code (below the head of the free list) that is no other examined code's prefix


NAMEABLE = 8192  # codes of at most 13 bits: 257..8191 are the table codes a stream can name


class ShrinkTable:
    """The decoder's table as this engine keeps it: 16-bit prefix cells (a free cell holds the
    negated next free code), suffix bytes, the head of the free list."""

    FIRST, LAST = 257, 8192

    def __init__(self):
        self.cell = [0] * (self.LAST + 1)
        self.suffix = [0] * (self.LAST + 1)
        for c in range(self.FIRST, self.LAST + 1):
            self.cell[c] = (-(c + 1)) & 0xFFFF
        self.head = self.FIRST

    def prefix(self, c):
        v = self.cell[c]
        return v - 0x10000 if v & 0x8000 else v

    def is_table_code(self, v):
        return self.FIRST <= v <= self.LAST

    def define(self, prev, first):
        """The code the decoder defines at the next code read: the previous string and the first
        byte of the string just read, at the head of the free list."""
        if not self.is_table_code(self.head):
            return None
        free = self.head
        self.head = -self.prefix(free)
        self.cell[free] = prev & 0xFFFF
        self.suffix[free] = first
        return free

    def partial_clear(self, dry_run=False):
        cell = list(self.cell) if dry_run else self.cell
        high = min(self.head - 1, self.LAST)
        for c in range(self.FIRST, high + 1):
            cell[c] |= 0x8000
        for c in range(self.FIRST, high + 1):
            p = cell[c] & 0x7FFF
            if self.is_table_code(p):
                cell[p] &= 0x7FFF
        head = -1
        last = 0
        freed = []
        for c in range(self.FIRST, high + 1):
            if cell[c] & 0xC000 == 0:
                continue
            freed.append(c)
            if last == 0:
                head = c
            else:
                cell[last] = (-c) & 0xFFFF
            last = c
        if last:
            cell[last] = (-(high + 1)) & 0xFFFF
        if not dry_run:
            self.head = head
        return freed

    def string(self, code, prev, first):
        """What the decoder makes of code, given the previous code and its first byte."""
        if code < 256:
            return bytes([code])
        stack = []
        walk = code
        if self.prefix(code) < 0:
            stack.append(first)
            walk = prev
        while walk > 256:
            if not self.is_table_code(walk) or len(stack) > 8192:
                return None
            stack.append(self.suffix[walk])
            walk = self.prefix(walk)
        return bytes([walk & 0xFF]) + bytes(reversed(stack))


def shrink_plain(rng, n):
    style = rng.randrange(3)
    out = bytearray()
    vocabulary = WORDS
    while len(out) < n:
        if style == 0:
            out += rng.choice(vocabulary) + b" "
        elif style == 1:
            out.append(rng.randrange(256) if rng.random() < 0.3 else rng.choice(b"ab"))
        else:
            out += bytes([rng.randrange(4)] * rng.randint(1, 40))
    return bytes(out[:n])


def make_shrink(rng, size, last_bit, exact=True, clears="random", attempts=100):
    """A shrunk stream. exact: size bytes ending in bit last_bit, the widths kept to 12 before the
    end so that its codes can meet the target; otherwise of about size bytes, ending in bit
    last_bit, free to widen to 13 bits and to fill the table. clears: "none", "full" (partial
    clears when the table is full) or "random" (also now and then before)."""
    target = last_bit_target(size, last_bit)
    if size == 1:
        return bytes([rng.randrange(256)]), b"", {}  # no room for a code: nothing
    for _ in range(attempts):
        max_width = 12 if exact else 13
        widen_share = rng.choice([0.0, 0.0005, 0.003])
        clear_share = rng.choice([0.0005, 0.003]) if clears == "random" else 0.0
        shortest_share = rng.choice([0.0, 0.1, 0.5])
        plain = shrink_plain(rng, max(64, size * 6))
        table = ShrinkTable()
        keys = {}
        w = BitWriter()
        width = 9
        out = bytearray()
        state = {"prev": None, "first": 0, "cleared": False}
        stats = {"widen": 0, "clear": 0, "fullclear": 0, "kwkwk": 0, "maxcode": 0}

        def put_code(code, text):
            nonlocal width
            assert code < (1 << width)
            prev, first = state["prev"], state["first"]
            if prev is not None:
                got = table.string(code, prev, first)
                assert got == text, (code, got, text)
                if code >= 257 and table.prefix(code) < 0:
                    stats["kwkwk"] += 1
            w.bits(code, width)
            out.extend(text)
            if prev is not None:
                defined = table.define(prev, text[0])
                if defined is not None:
                    keys[(prev, text[0])] = defined
                    if defined >= NAMEABLE:
                        state["overfull"] = True
            state["prev"], state["first"], state["cleared"] = code, text[0], False
            stats["maxcode"] = max(stats["maxcode"], code)

        def widen():
            nonlocal width
            w.bits(256, width)
            w.bits(1, width)
            width += 1
            stats["widen"] += 1

        def clear():
            w.bits(256, width)
            w.bits(2, width)
            freed = table.partial_clear()
            state["cleared"] = True
            freed_set = set(freed)
            for k in [k for k, v in keys.items() if v in freed_set]:
                del keys[k]
            stats["clear"] += 1

        def longest(pos):
            """The codes for prefixes of plain[pos:] that fit the width, shortest first."""
            found = [(plain[pos], 1)]
            code = plain[pos]
            n = 1
            while pos + n < len(plain) and (code, plain[pos + n]) in keys:
                code = keys[(code, plain[pos + n])]
                n += 1
                if code < (1 << width):
                    found.append((code, n))
            # The code about to be defined: the previous string and its own first byte. Not as
            # the first code after a partial clear, where decoders differ on what it means.
            prev = state["prev"]
            head = table.head
            if (prev is not None and not state["cleared"] and table.is_table_code(head) and
                    head < (1 << width)):
                text = table.string(head, prev, state["first"])
                if text is not None and plain[pos:pos + len(text)] == text:
                    found.append((head, len(text)))
            return found

        def contiguous():
            """Every code below the head of the free list is defined, none above it."""
            return all(table.cell[c] & 0x8000 for c in range(max(table.head, 257), NAMEABLE))

        floor = 230  # bits kept for the end
        pos = 0
        ok = True
        while pos < len(plain):
            rest = target - w.length()
            if rest - 2 * width < floor + width:
                break
            prev = state["prev"]
            if prev is None:
                pass
            elif clears == "none" and table.head >= NAMEABLE - 40:
                break  # the end's codes must not fill the table
            elif width < max_width and (NAMEABLE > table.head >= (1 << width) or
                                        rng.random() < widen_share):
                widen()
                continue
            elif table.head == NAMEABLE:
                # Every code a stream can name is defined: the table is cleared before the next
                # code (a decoder defines no code then, where this one would define 8192), or
                # the stream ends, as without clears.
                freed = table.partial_clear(dry_run=True)
                if clears == "none" or not freed or freed[0] == prev:
                    ok = clears == "none"
                    break
                stats["fullclear"] += 1
                clear()
                continue
            elif rng.random() < clear_share and contiguous():
                # Partial clears before the table is full, only while the defined codes lie below
                # the free list's head (once codes above it are in use, decoders differ), and
                # not when they would free the previous code, which the next code's definition
                # takes as its prefix.
                freed = table.partial_clear(dry_run=True)
                if freed and prev not in freed:
                    clear()
                    continue
            options = longest(pos)
            code, n = options[0] if rng.random() < shortest_share else max(options,
                                                                              key=lambda o: o[1])
            put_code(code, plain[pos:pos + n])
            pos += n
        if not ok:
            continue
        if exact:
            rest = target - w.length()
            plan = None
            if rest % width == 0:
                plan = (rest // width, 0)
            elif width < 13:
                for b in range(0, 3 * width):
                    a_bits = rest - 2 * width - b * (width + 1)
                    if a_bits >= 0 and a_bits % width == 0:
                        plan = (a_bits // width, b)
                        break
            if plan is None or rest < 0:
                continue
            a, b = plan
            if state["prev"] is None and a == 0 and b > 0:
                continue  # the first code is always taken as a byte, even 256
            for _ in range(a):
                c = rng.randrange(256)
                put_code(c, bytes([c]))
            if b or rest % width:
                widen()
                for _ in range(b):
                    c = rng.randrange(256)
                    put_code(c, bytes([c]))
            if w.length() != target:
                continue
        else:
            # Codes of an even width reach only some bit positions: widen until one reaches it.
            while (w.length() - 1) % 8 != last_bit:
                if width % 2 == 0 and width < 13 and all(
                        (w.length() + k * width - 1) % 8 != last_bit for k in range(8)):
                    widen()
                c = rng.randrange(256)
                put_code(c, bytes([c]))
        if state["prev"] is None or "overfull" in state:
            continue  # no code at all, or a code read with the table full
        return w.finish(rng), bytes(out), stats
    raise Infeasible(f"shrink {size} bytes, bit {last_bit}")


# ------------------------------------------------------------------------------------------------
# ZIP records

DOS_TIME, DOS_DATE = 0x7000, 0x5A86  # 2025-04-06 14:00


def local_header(name, method, flags, crc, csize, usize):
    n = name.encode()
    return struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flags, method, DOS_TIME, DOS_DATE, crc,
                       csize, usize, len(n), 0) + n


def central_record(name, method, flags, crc, csize, usize, offset):
    n = name.encode()
    return struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x031E, 20, flags, method, DOS_TIME,
                       DOS_DATE, crc, csize, usize, len(n), 0, 0, 0, 0, 0o100644 << 16,
                       offset) + n


def build_archive(entries):
    """Entries (name, method, flags, data, plain), each local header right behind the data
    before it, the central directory right behind the last data."""
    body = bytearray()
    directory = bytearray()
    for name, method, flags, data, plain in entries:
        crc = zlib.crc32(plain)
        offset = len(body)
        body += local_header(name, method, flags, crc, len(data), len(plain)) + data
        directory += central_record(name, method, flags, crc, len(data), len(plain), offset)
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(directory),
                      len(body), 0)
    return bytes(body + directory + end)


# ------------------------------------------------------------------------------------------------
# The corpus

BOUNDARY = [k * 2048 + d for k in (1, 2, 3) for d in range(-3, 4)]


def boundary_plan(seed, variants):
    """(size, last bit, variant) for the sizes around the block multiples: every size once with
    a last bit that turns with the size, and those around 2048 a second time with another bit and
    variant; over a family every last bit comes up."""
    plan = []
    for i, size in enumerate(BOUNDARY):
        plan.append((size, (i * 3 + seed) % 8, variants[i % len(variants)]))
        if size < 3000:
            plan.append((size, (i * 3 + seed + 4) % 8, variants[(i + 2) % len(variants)]))
    return plan


SPREAD = [17, 40, 100, 255, 256, 511, 700, 1000, 1023, 1500, 2500, 3000]


def make_entry(rng, family, size, last_bit, variant):
    """A stream of the family and variant for size and last_bit; other last bits are tried when
    that one cannot be met (the smallest sizes), in a fixed order, and then the next sizes.
    Returns (stream, plain, stats, method, flags, last bit)."""
    for size, bit in [(size + s, (last_bit + k) % 8) for s in range(4) for k in range(8)]:
        try:
            if family == "deflate":
                stream, plain, stats = make_deflate(rng, size, bit, variant, attempts=60)
                return stream, plain, stats, 8, 0, bit
            if family == "implode":
                tree, dict8k = variant
                stream, plain, stats = make_implode(rng, size, bit, tree, dict8k, attempts=60)
                return stream, plain, stats, 6, (4 if tree else 0) | (2 if dict8k else 0), bit
            if family == "reduce":
                stream, plain, stats = make_reduce(rng, size, bit, variant, attempts=60)
                return stream, plain, stats, 1 + variant, 0, bit
            if family == "shrink":
                exact, clears = variant
                stream, plain, stats = make_shrink(rng, size, bit, exact, clears, attempts=60)
                return stream, plain, stats, 1, 0, bit if size > 1 else None
        except Infeasible:
            continue
    raise Infeasible(f"{family} {size}")


IMPLODE_VARIANTS = [(False, False), (False, True), (True, False), (True, True)]


def deflate_kind(size, last_bit, kind):
    """The final block's kind: a stored one only where the stream ends on a byte, a dynamic one
    only where its header has room; None leaves it to chance."""
    if kind == "stored" and last_bit != 7:
        return None
    if kind != "dynamic" and last_bit == 7:
        return "stored"
    if size < 400:
        return "fixed" if kind != "stored" else kind
    return kind


def corpus_plan():
    """Archive name -> list of (family, size, last bit, variant)."""
    kinds = ["fixed", "dynamic", "stored", None]
    boundary = {f: boundary_plan(seed, variants) for seed, (f, variants) in enumerate(
        [("deflate", kinds), ("implode", IMPLODE_VARIANTS), ("reduce", [1, 2, 3, 4]),
         ("shrink", ["random", "none"])])}
    return {
        "deflate-blocks.zip": [("deflate", s, b, deflate_kind(s, b, v))
                               for s, b, v in boundary["deflate"]],
        "deflate-small.zip": (
            [("deflate", s, b, deflate_kind(s, b, None)) for s in range(2, 17)
             for b in sorted({(s * 3) % 8, (s * 3 + 5) % 8})]
            + [("deflate", s, None, deflate_kind(s, 0, kinds[i % 4])) for i, s in enumerate(SPREAD)]),
        "implode-blocks.zip": [("implode", s, b, v) for s, b, v in boundary["implode"]],
        "implode-small.zip": (
            # The smallest: two trees from 12 bytes on, three from 28 (their tables take 10 and
            # 27 bytes at least; a size that cannot be had moves on to the next).
            [("implode", s, (s + (3 if v[1] else 0)) % 8, v) for s in range(12, 18)
             for v in IMPLODE_VARIANTS[:2]]
            + [("implode", s, (s * 3 + (3 if v[1] else 0)) % 8, v) for s in range(28, 33)
               for v in IMPLODE_VARIANTS[2:]]
            + [("implode", s, None, IMPLODE_VARIANTS[i % 4]) for i, s in enumerate(SPREAD[1:])]),
        "reduce-blocks.zip": [("reduce", s, b, v) for s, b, v in boundary["reduce"]],
        "reduce-small.zip": (
            # The smallest: the 256 follower sets take 192 bytes at least.
            [("reduce", s, None, 1 + s % 4) for s in range(193, 209)]
            + [("reduce", s, None, 1 + i % 4) for i, s in enumerate(SPREAD[4:])]),
        "shrink-blocks.zip": [("shrink", s, b, (True, v)) for s, b, v in boundary["shrink"]],
        "shrink-small.zip": (
            [("shrink", s, (s * 3 + 1) % 8, (True, "random")) for s in range(1, 17)]
            + [("shrink", s, None, (True, "random")) for i, s in enumerate(SPREAD)]
            # Sizes left free: codes of 13 bits, tables filled, cleared when full or at random.
            + [("shrink", s, b, (False, c)) for s, b, c in
               [(3000, 1, "random"), (14000, 5, "full"), (9000, 0, "none")]]),
    }


def generate(out_dir, verbose=False):
    """Writes the archives; returns their entries as (archive, name, method, flags, size, last
    bit, plain, stats)."""
    os.makedirs(out_dir, exist_ok=True)
    rows = []
    covered = {}  # (family, variant) -> last bits so far
    made = set()
    for archive, plan in sorted(corpus_plan().items()):
        rng = random.Random(f"last-byte {archive}")
        entries = []
        for i, (family, size, last_bit, variant) in enumerate(plan):
            key = (family, variant if family != "deflate" else None)
            if last_bit is None:
                # The spread: a last bit the variant has not had yet, else one in turn.
                missing = [b for b in range(8) if b not in covered.get(key, set())]
                last_bit = missing[0] if missing else (i * 5 + 3) % 8
            if verbose:
                print(f"{archive} {i} {family} {size} {last_bit} {variant}", file=sys.stderr)
            stream, plain, stats, method, flags, bit = make_entry(rng, family, size, last_bit,
                                                                  variant)
            if (family, variant, len(stream), bit) in made:
                continue  # the wanted last bit could not be had: the same case once is enough
            made.add((family, variant, len(stream), bit))
            size = len(stream)
            covered.setdefault(key, set()).add(bit)
            name = f"{i:02d}-m{method}f{flags}-{size}-b{'-' if bit is None else bit}.bin"
            entries.append((name, method, flags, stream, plain))
            rows.append((archive, name, method, flags, size, bit, plain, stats))
        with open(os.path.join(out_dir, archive), "wb") as f:
            f.write(build_archive(entries))
    return rows


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def tool_check(out_dir, rows):
    """Which tools at hand extract each entry to its plain bytes (as black boxes), each entry on
    its own: the tool must succeed and write exactly those bytes."""
    commands = {"unzip": lambda path, name: ["unzip", "-p", path, name],
                "7zz": lambda path, name: ["7zz", "e", "-so", "-bso0", "-bsp0", path, name]}
    verified = {}
    for tool, command in commands.items():
        if not shutil.which(tool):
            continue
        for archive, name, method, flags, size, bit, plain, stats in rows:
            run = subprocess.run(command(os.path.join(out_dir, archive), name),
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            if run.returncode == 0 and run.stdout == plain:
                verified.setdefault((archive, name), []).append(tool)
    return verified


def record(out_dir, rows, cli):
    """Extracts every archive with the given kavunzip-cli; returns (archive -> exit status,
    (archive, name) -> bytes written or None)."""
    status = {}
    written = {}
    for archive in sorted({r[0] for r in rows}):
        with tempfile.TemporaryDirectory() as target:
            run = subprocess.run([cli, "extract", target, os.path.join(out_dir, archive)],
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            status[archive] = run.returncode
            for r in rows:
                if r[0] != archive:
                    continue
                f = os.path.join(target, r[1])
                written[(archive, r[1])] = open(f, "rb").read() if os.path.exists(f) else None
    return status, written


def main():
    sys.setrecursionlimit(10000)  # the search for the end of a reduced stream goes symbol by symbol
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", default=HERE)
    parser.add_argument("--record", metavar="KAVUNZIP-CLI")
    parser.add_argument("--verbose", action="store_true", help="names each entry as it is made")
    args = parser.parse_args()
    rows = generate(args.out, args.verbose)
    verified = tool_check(args.out, rows)

    families = {}
    for archive, name, method, flags, size, bit, plain, stats in rows:
        family = families.setdefault((method, flags), [0, set()])
        family[0] += 1
        if bit is not None:
            family[1].add(bit)
    for (method, flags), (count, bits) in sorted(families.items()):
        print(f"method {method} flags {flags}: {count} entries, last bits {sorted(bits)}")
    total = sum(os.path.getsize(os.path.join(args.out, a)) for a in {r[0] for r in rows})
    print(f"{len(rows)} entries, {total} bytes of archives")
    if args.verbose:
        for archive, name, method, flags, size, bit, plain, stats in rows:
            print(f"  {archive} {name}: {len(plain)} bytes {stats}")

    if not args.record:
        return 0
    status, written = record(args.out, rows, args.record)
    disagreements = 0
    with open(os.path.join(args.out, "expected.tsv"), "w") as f:
        f.write("archive\tentry\tmethod\tflags\tcompressed_size\tlast_bit\twritten\tsha256\t"
                "verified_by\n")
        for archive, name, method, flags, size, bit, plain, stats in rows:
            got = written[(archive, name)]
            tools = ",".join((["zlib"] if method == 8 else []) + verified.get((archive, name), []))
            f.write(f"{archive}\t{name}\t{method}\t{flags}\t{size}\t{'-' if bit is None else bit}\t"
                    f"{'yes' if got is not None else 'no'}\t"
                    f"{sha256(got) if got is not None else '-'}\t{tools or '-'}\n")
            if got != plain:
                disagreements += 1
                print(f"NOT THE PLAIN BYTES: {archive} {name} "
                      f"({'no file' if got is None else f'{len(got)} bytes, plain {len(plain)}'})")
    for archive, code in sorted(status.items()):
        print(f"{archive}: exit {code}")
    print(f"{disagreements} entries differ from the plain bytes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
