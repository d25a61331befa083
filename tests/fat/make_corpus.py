#!/usr/bin/env python3
"""Writes the hostile FAT images of tests/fat/corpus/: volumes made by
mkfs.fat and mtools, then damaged on purpose (parameter blocks out of range,
looping, merging and cross-linked chains, directories pointing back up,
clusters past the end, images cut short) and by seeded random byte changes.
Each image keeps only the part of the volume that its files use, so the
corpus stays small. Run from anywhere: python3 tests/fat/make_corpus.py"""
import os
import random
import struct
import subprocess
import tempfile

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1")


def sh(*args):
    subprocess.run(args, check=True, env=ENV, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class Volume:
    def __init__(self, data, base=0):
        self.b = bytearray(data)
        self.base = base
        b, o = self.b, base
        self.bps, self.spc, self.reserved, self.fats, self.root_entries = struct.unpack_from(
            "<HBHBH", b, o + 11)
        spf = struct.unpack_from("<H", b, o + 22)[0]
        self.fat32 = spf == 0
        if self.fat32:
            spf = struct.unpack_from("<I", b, o + 36)[0]
        self.spf = spf
        self.root_start = o + (self.reserved + self.fats * spf) * self.bps
        self.data_start = self.root_start + self.root_entries * 32
        total = struct.unpack_from("<H", b, o + 19)[0] or struct.unpack_from("<I", b, o + 32)[0]
        self.clusters = (total - (self.data_start - o) // self.bps) // self.spc
        self.fat12 = not self.fat32 and self.clusters < 4085

    def cluster(self, c):
        return self.data_start + (c - 2) * self.bps * self.spc

    def set_fat(self, n, v):
        for f in range(self.fats):
            at = self.base + (self.reserved + f * self.spf) * self.bps
            if self.fat32:
                struct.pack_into("<I", self.b, at + 4 * n, v)
            elif not self.fat12:
                struct.pack_into("<H", self.b, at + 2 * n, v & 0xFFFF)
            else:
                p = at + n * 3 // 2
                if n & 1:
                    self.b[p] = (self.b[p] & 0x0F) | ((v & 0x0F) << 4)
                    self.b[p + 1] = (v >> 4) & 0xFF
                else:
                    self.b[p] = v & 0xFF
                    self.b[p + 1] = (self.b[p + 1] & 0xF0) | ((v >> 8) & 0x0F)

    def entries(self, start, end):
        """(offset, raw name, first cluster) of the used entries in [start, end)."""
        out = []
        for at in range(start, end, 32):
            if self.b[at] == 0:
                break
            c = struct.unpack_from("<H", self.b, at + 26)[0]
            if self.fat32:
                c |= struct.unpack_from("<H", self.b, at + 20)[0] << 16
            out.append((at, bytes(self.b[at:at + 11]), c))
        return out

    def root(self):
        if self.fat32:
            c = struct.unpack_from("<I", self.b, self.base + 44)[0]
            return self.entries(self.cluster(c), self.cluster(c) + self.bps * self.spc)
        return self.entries(self.root_start, self.data_start)

    def find(self, name, within=None):
        pool = self.root() if within is None else self.entries(
            self.cluster(within), self.cluster(within) + self.bps * self.spc)
        for at, raw, c in pool:
            base, _, ext = name.partition(".")
            if raw == (base.ljust(8) + ext.ljust(3)).encode():
                return at, c
        raise KeyError(name)

    def point(self, at, c):
        struct.pack_into("<H", self.b, at + 26, c & 0xFFFF)
        if self.fat32:
            struct.pack_into("<H", self.b, at + 20, c >> 16)


def fill_fat32(img, program):
    """mtools does not write FAT32 volumes this small: the seed's tree is
    written here, clusters taken in order after the root's."""
    with open(img, "rb") as f:
        v = Volume(f.read())
    root = struct.unpack_from("<I", v.b, 44)[0]
    state = {"next": root + 1, "used": {root: 0}}

    def alloc(n):
        first = state["next"]
        for i in range(n):
            v.set_fat(first + i, first + i + 1 if i + 1 < n else 0x0FFFFFFF)
        state["next"] += n
        return first

    def add(d, name, attr, c, size):
        base, _, ext = name.partition(".") if name not in (".", "..") else (name, "", "")
        at = v.cluster(d) + state["used"][d]
        state["used"][d] += 32
        v.b[at:at + 32] = (base.ljust(8) + ext.ljust(3)).encode() + bytes([attr]) + bytes(20)
        v.point(at, c)
        struct.pack_into("<I", v.b, at + 28, size)

    def mkdir(parent, name):
        c = alloc(1)
        state["used"][c] = 0
        add(parent, name, 0x10, c, 0)
        add(c, ".", 0x10, c, 0)
        add(c, "..", 0x10, 0 if parent == root else parent, 0)
        return c

    def put(d, name):
        n = (len(program) + v.bps * v.spc - 1) // (v.bps * v.spc)
        c = alloc(n)
        v.b[v.cluster(c):v.cluster(c) + len(program)] = program
        add(d, name, 0x20, c, len(program))

    d1 = mkdir(root, "D1")
    d2 = mkdir(d1, "D2")
    d3 = mkdir(root, "D3")
    put(root, "RUN.EXE")
    put(d1, "A.COM")
    put(d2, "B.EXE")
    put(d3, "C.SYS")
    with open(img, "wb") as f:
        f.write(v.b)


def seed(tmp, kind):
    """A filled volume (and the byte offset of the volume in the image)."""
    img = os.path.join(tmp, kind + ".img")
    src = os.path.join(tmp, "prog.bin")
    with open(src, "wb") as f:
        f.write(bytes((i * 7 + 3) & 0xFF for i in range(3000)))
    offset = 0
    if kind == "fat12":
        sh("mkfs.fat", "-C", "-F", "12", "-s", "1", img, "360")
    elif kind == "fat16":
        sh("mkfs.fat", "-C", "-F", "16", "-s", "1", "-r", "64", img, "4200")
    elif kind == "fat32":
        sh("mkfs.fat", "-C", "-F", "32", "-s", "1", img, "2048")
    else:  # a partitioned disk: a primary FAT12 and a logical FAT16 drive
        sh("truncate", "-s", "8M", img)
        subprocess.run(["sfdisk", "-q", img], input=b"start=63,size=200,type=1\n"
                       b"start=300,type=5\nstart=363,type=6\n", check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        sh("mkfs.fat", "-F", "12", "--offset=63", "-s", "1", img, "100")
        offset = 363 * 512
        sh("mkfs.fat", "-F", "16", "--offset=363", "-s", "1", "-r", "64", img,
           str((16384 - 363) // 2))
    if kind == "fat32":
        with open(src, "rb") as f:
            fill_fat32(img, f.read())
        with open(img, "rb") as f:
            return bytearray(f.read()), offset
    target = img + "@@" + str(offset)
    sh("mmd", "-i", target, "::/D1", "::/D1/D2", "::/D3")
    for path in ("::/RUN.EXE", "::/D1/A.COM", "::/D1/D2/B.EXE", "::/D3/C.SYS"):
        sh("mcopy", "-i", target, src, path)
    with open(img, "rb") as f:
        return bytearray(f.read()), offset


def keep_used(data, v):
    """The image cut after the last cluster its seed's files use (about 40)."""
    return bytes(data[:v.cluster(2 + 48)])


def damaged(kind, data, offset):
    """(name, bytes) of the damaged variants of one seed."""
    out = []

    def variant(name, change):
        v = Volume(data, offset)
        change(v)
        out.append((kind + "-" + name, keep_used(v.b, v)))

    def dir_cluster(v, name):
        return v.find(name)[1]

    variant("pristine", lambda v: None)
    if kind == "disk":
        # The table and the chain of its extended partition, damaged.
        variant("ebr-zero", lambda v: struct.pack_into("<I", v.b, 300 * 512 + 446 + 16 + 8, 0))
        variant("ebr-past-end", lambda v: struct.pack_into("<I", v.b, 300 * 512 + 446 + 8,
                                                             0xFFFFFF00))
        variant("logical-dir-loop",
                lambda v: v.set_fat(v.find("D1")[1], v.find("D1")[1]))
        return out
    variant("dir-loop", lambda v: v.set_fat(dir_cluster(v, "D1"), dir_cluster(v, "D1")))
    variant("dir-past-end", lambda v: v.set_fat(dir_cluster(v, "D1"), v.clusters + 40))
    variant("merge", lambda v: v.set_fat(dir_cluster(v, "D3"), dir_cluster(v, "D1")))

    def back_up(v):
        d1 = dir_cluster(v, "D1")
        at, _ = v.find("D2", d1)
        v.point(at, d1)
    variant("points-up", back_up)

    def cross(v):
        at, _ = v.find("D3")
        v.point(at, dir_cluster(v, "D1"))
    variant("cross-link", cross)
    variant("file-loop", lambda v: [v.set_fat(c, c) for c in [v.find("RUN.EXE")[1] + 2]])

    def huge_size(v):
        at, _ = v.find("RUN.EXE")
        struct.pack_into("<I", v.b, at + 28, 0xFFFFFFFF)
    variant("size-4g", huge_size)

    def first_off(v):
        at, _ = v.find("D1")
        v.point(at, 0xFFFFFF0 if v.fat32 else 0xFFF0)
    variant("first-off", first_off)
    for field, value, size in () if kind == "fat16" else ((11, 4096, "<H"), (13, 128, "<B"), (14, 0xFFFF, "<H"),
                               (16, 255, "<B"), (17, 0xFFFF, "<H"), (32, 0xFFFFFFFF, "<I"),
                               (22, 0xFFFF, "<H")):
        variant("bpb%d" % field,
                lambda v, f=field, x=value, s=size: struct.pack_into(s, v.b, offset + f, x))
    if kind == "fat32":
        for value in (0, 1, 0xFFFFFFF, 0x7FFFFFFF):
            variant("root%x" % value,
                    lambda v, x=value: struct.pack_into("<I", v.b, offset + 44, x))
        variant("root-loop", lambda v: v.set_fat(struct.unpack_from("<I", v.b, offset + 44)[0],
                                                 struct.unpack_from("<I", v.b, offset + 44)[0]))
        variant("spf-past-end", lambda v: struct.pack_into("<I", v.b, offset + 36, 0x10000000))
        variant("active-fat3", lambda v: struct.pack_into("<H", v.b, offset + 40, 0x83))
        variant("high-bits", lambda v: v.set_fat(dir_cluster(v, "D1"), 0xF0000000 |
                                                 v.clusters + 1))
    rng = random.Random(kind)
    for n in range(4):
        v = Volume(data, offset)
        span = v.cluster(2 + 48) - offset
        for _ in range(24):
            at = offset + (rng.randrange(0, 512) if n % 3 == 0 else rng.randrange(0, span))
            v.b[at] = rng.randrange(256)
        out.append(("%s-random%d" % (kind, n), keep_used(v.b, v)))
    return out


def main():
    os.makedirs(HERE, exist_ok=True)
    for name in os.listdir(HERE):
        if name.endswith(".img"):
            os.remove(os.path.join(HERE, name))
    with tempfile.TemporaryDirectory() as tmp:
        for kind in ("fat12", "fat16", "fat32", "disk"):
            data, offset = seed(tmp, kind)
            for name, image in damaged(kind, data, offset):
                with open(os.path.join(HERE, name + ".img"), "wb") as f:
                    f.write(image)


if __name__ == "__main__":
    main()
