#!/usr/bin/env python3
"""Fills a mounted NTFS image with the test tree, then deletes part of it.

Writes one line per deleted file (path with backslashes, size, sha256) to the truth file.
Usage: populate.py MOUNT IMAGE_NAME BIG_MIB TRUTH_FILE
"""
import hashlib
import os
import random
import shutil
import sys

mnt, image, big_mib, truth_path = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
rng = random.Random(image)


def text(tag, size):
    """Compressible text whose every 512-byte block differs, so misplaced clusters show."""
    out = bytearray()
    i = 0
    while len(out) < size:
        out += f"{tag} baris {i:08d}: data uji pemulihan berkas NTFS\n".encode()
        i += 1
    return bytes(out[:size])


def put(rel, data):
    p = os.path.join(mnt, rel)
    os.makedirs(os.path.dirname(p), exist_ok=True)
    with open(p, "wb") as f:
        f.write(data)
    return data


def mark_compressed(rel):
    p = os.path.join(mnt, rel)
    os.makedirs(p, exist_ok=True)
    attrib = int.from_bytes(os.getxattr(p, "system.ntfs_attrib_be"), "big")
    os.setxattr(p, "system.ntfs_attrib_be", (attrib | 0x800).to_bytes(4, "big"))


doomed = {}  # relative path -> content, deleted at the end

# A fragmented file: two files kept open and grown alternately in small steps, so that their
# clusters interleave; then one of them is deleted. Made first, while the allocator still
# hands out neighbouring clusters.
frag, pair = "Dokumen/Proyek/terpecah.bin", "Dokumen/Proyek/pasangan.bin"
step, steps = 4096, 40
frag_data = text("terpecah", step * steps)
pair_data = text("pasangan", step * steps)
os.makedirs(os.path.join(mnt, os.path.dirname(frag)), exist_ok=True)
with open(os.path.join(mnt, frag), "wb") as ff, open(os.path.join(mnt, pair), "wb") as fp:
    for i in range(steps):
        for f, d in ((ff, frag_data), (fp, pair_data)):
            f.write(d[i * step:(i + 1) * step])
            f.flush()
            os.fsync(f.fileno())
doomed[frag] = frag_data

# Files that stay.
put("catatan.txt", text("catatan", 3000))
put("Dokumen/daftar hadir.csv", text("hadir", 9000))
put("Dokumen/Proyek/Tahun 2026/rencana kerja.txt", text("rencana", 7000))

# Deleted files: nested three deep, names in Indonesian, CJK, with an emoji and with spaces.
doomed["Dokumen/Proyek/Tahun 2026/laporan keuangan akhir.txt"] = put(
    "Dokumen/Proyek/Tahun 2026/laporan keuangan akhir.txt", text("laporan", 20000))
doomed["報告書 二〇二六.txt"] = put("報告書 二〇二六.txt", text("報告書", 8192))
doomed["Dokumen/foto liburan 🎉 pantai.jpg"] = put(
    "Dokumen/foto liburan 🎉 pantai.jpg", b"\xff\xd8\xff\xe0" + text("foto", 30000) + b"\xff\xd9")
# Small enough to stay resident in its record.
doomed["kecil.txt"] = put("kecil.txt", b"isi kecil yang tinggal di dalam record MFT\n")
doomed["kosong.dat"] = put("kosong.dat", b"")
doomed["Dokumen/video besar.mp4"] = put("Dokumen/video besar.mp4", text("video", big_mib * 1048576))


# A folder that is deleted with what it holds.
doomed["Arsip Lama/surat pengunduran diri.txt"] = put(
    "Arsip Lama/surat pengunduran diri.txt", text("surat", 5000))
doomed["Arsip Lama/Foto/kenangan.png"] = put(
    "Arsip Lama/Foto/kenangan.png", b"\x89PNG\r\n\x1a\n" + text("kenangan", 12000))

# Compressed files: compressible text, a run of zeros (a unit with no stored cluster), random
# bytes (units that do not compress and are stored plain), and an uneven tail.
mark_compressed("Terkompresi")
mixed = text("log", 150000) + bytes(200000) + rng.randbytes(70000) + text("ekor", 12345)
doomed["Terkompresi/log server.txt"] = put("Terkompresi/log server.txt", mixed)
doomed["Terkompresi/acak kecil.bin"] = put("Terkompresi/acak kecil.bin", rng.randbytes(10000))
put("Terkompresi/tetap.txt", text("tetap", 50000))

for rel in doomed:
    os.remove(os.path.join(mnt, rel))
shutil.rmtree(os.path.join(mnt, "Arsip Lama"))

with open(truth_path, "w", encoding="utf-8") as t:
    for rel, data in doomed.items():
        t.write(f"{rel.replace('/', chr(92))}\t{len(data)}\t{hashlib.sha256(data).hexdigest()}\n")
