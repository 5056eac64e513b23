#!/usr/bin/env python3
"""Checks the generated files, lays them into the sample image and writes its manifest.

Called by make_sample.sh with a work folder holding files.tsv (one row per file in image
order: file name, format, expected extension, description) and the files themselves.
Every check that fails stops the run, so a committed image always meets them.
"""
import hashlib
import lzma
import random
import struct
import sys
from pathlib import Path

SEED = 20261215
PIECE = 4 * 1024 * 1024
CHUNK = 16 * 1024 * 1024

# Start signatures of the ten carved kinds, and a few more byte strings that a gap must not
# hold either: the archive kind words (a ZIP's kind test may look past its end), the ZIP end
# record, and the GIF footer.
STARTS = [b"\xff\xd8\xff", b"\x89PNG\r\n\x1a\n", b"BM", b"GIF8", b"%PDF", b"PK\x03\x04",
          b"ftyp", b"RIFF", b"\x1a\x45\xdf\xa3"]
GAP_FORBIDDEN = STARTS + [b"word/", b"xl/", b"ppt/", b"PK\x05\x06", b"\x00\x3b", b"%%EOF"]

MP4_BOXES = {t.encode() for t in ("ftyp moov mdat free skip wide uuid pnot meta moof mfra "
                                  "styp sidx ssix prft emsg udta pdin mvhd").split()}


def fail(msg):
    sys.exit(f"make_sample.py: {msg}")


# ---- structural checks on each generated file ----------------------------------------------

def jpeg_markers(d):
    """Walks the markers of a whole JPEG file; returns (marker list, offset after EOI)."""
    if d[:3] != b"\xff\xd8\xff":
        fail("JPEG without SOI")
    p, seen = 2, []
    while p < len(d):
        if d[p] != 0xFF:
            fail(f"JPEG: stray byte at {p}")
        while p < len(d) and d[p] == 0xFF:
            p += 1
        m = d[p]
        p += 1
        seen.append(m)
        if m == 0xD9:
            return seen, p
        if m == 0x01 or 0xD0 <= m <= 0xD7:
            continue
        (ln,) = struct.unpack(">H", d[p:p + 2])
        p += ln
        if m == 0xDA:
            while True:
                q = d.find(b"\xff", p)
                if q < 0 or q + 1 >= len(d):
                    fail("JPEG: scan data without end")
                if d[q + 1] == 0 or 0xD0 <= d[q + 1] <= 0xD7:
                    p = q + 2
                    continue
                p = q
                break
    fail("JPEG without EOI")


def check_jpeg(d, fmt):
    seen, end = jpeg_markers(d)
    if end != len(d):
        fail(f"JPEG: EOI at {end}, file has {len(d)} bytes")
    sof = [m for m in seen if m in (0xC0, 0xC1, 0xC2)]
    want = {"jpeg-baseline": 0xC0, "jpeg-progressive": 0xC2, "jpeg-exif": 0xC0}[fmt]
    if sof != [want]:
        fail(f"{fmt}: frame markers {[hex(m) for m in sof]}")
    if fmt == "jpeg-exif":
        if 0xE1 not in seen:
            fail("EXIF JPEG without APP1")
        p = d.find(b"Exif\x00\x00")
        inner = d.find(b"\xff\xd8\xff", 3)
        if p < 0 or inner < p or d.find(b"\xff\xd9", inner) > len(d) - 2:
            fail("EXIF JPEG without an embedded thumbnail")
    return "SOF0" if 0xC0 in seen else "SOF2"


def check_png(d):
    if d[:8] != STARTS[1] or d[-12:] != b"\x00\x00\x00\x00IEND\xaeB`\x82":
        fail("PNG does not end with IEND and its CRC")
    if d.find(b"IEND\xaeB`\x82") != len(d) - 8:
        fail("PNG holds its footer twice")


def check_bmp(d):
    size, res, off, hdr = struct.unpack("<IIII", d[2:18])
    if d[:2] != b"BM" or size != len(d) or res or hdr not in (40, 108, 124):
        fail(f"BMP header: size {size}/{len(d)} reserved {res} header {hdr}")
    if not (64 <= size <= 200 * 1024 * 1024 and 26 <= off < size):
        fail("BMP sizes out of range")
    return f"header {hdr}"


def check_gif(d):
    if d[:6] not in (b"GIF87a", b"GIF89a") or d[-2:] != b"\x00\x3b":
        fail("GIF without trailer")
    if d.find(b"\x00\x3b") != len(d) - 2:
        fail("GIF holds 00 3B before its trailer")


def check_pdf(d):
    if not d.startswith(b"%PDF-") or d.count(b"%%EOF") != 1 or not d.endswith(b"%%EOF\n"):
        fail("PDF must end with a single %%EOF and a line feed")


def check_zip(d, ext):
    if d[:4] != b"PK\x03\x04":
        fail("ZIP without local header")
    method, = struct.unpack("<H", d[8:10])
    namelen, = struct.unpack("<H", d[26:28])
    if method not in (0, 8) or not 1 <= namelen <= 512:
        fail("ZIP first entry not stored/deflated or bad name length")
    e = d.find(b"PK\x05\x06")
    if e != len(d) - 22 or d[-2:] != b"\x00\x00":
        fail("ZIP end record is not the last 22 bytes (or has a comment)")
    return f"{struct.unpack('<H', d[e + 10:e + 12])[0]} entries, first method {method}"


def check_mp4(d):
    p, types = 0, []
    while p < len(d):
        size, typ = struct.unpack(">I4s", d[p:p + 8])
        if size == 1:
            size, = struct.unpack(">Q", d[p + 8:p + 16])
        if size < 8 or typ not in MP4_BOXES:
            fail(f"MP4 box {typ!r} of size {size} at {p}")
        if not types and (typ != b"ftyp" or size > 4096):
            fail("MP4 does not begin with a small ftyp")
        types.append(typ.decode())
        p += size
    if p != len(d) or "mdat" not in types or len(d) < 65536:
        fail(f"MP4 boxes {types} end at {p} of {len(d)}")
    return " ".join(types)


def read_vint(d, p):
    if p >= len(d) or d[p] == 0 or p + 9 - d[p].bit_length() > len(d):
        return None, 0
    b = d[p]
    n = 9 - b.bit_length()
    v = b & (0xFF >> n)
    for x in d[p + 1:p + n]:
        v = v << 8 | x
    return v, n


def check_mkv(d, ext):
    if d[:4] != STARTS[8]:
        fail("Matroska without EBML header")
    hsize, ln = read_vint(d, 4)
    p = 4 + ln + hsize
    doctype = b"webm" if b"webm" in d[4:p + 8] else b"matroska"
    if d[p:p + 4] != b"\x18\x53\x80\x67":
        fail("Matroska: no Segment after the EBML header")
    seg, sl = read_vint(d, p + 4)
    if seg == (1 << (7 * sl)) - 1:
        fail("Matroska: Segment size left open")
    if p + 4 + sl + seg != len(d) or len(d) < 65536:
        fail(f"Matroska: Segment ends at {p + 4 + sl + seg}, file has {len(d)}")
    if (doctype == b"webm") != (ext == "webm"):
        fail("Matroska document type does not match the extension")
    return f"doctype {doctype.decode()}, segment size field {sl} bytes"


def check_riff(d, form):
    size, = struct.unpack("<I", d[4:8])
    if d[:4] != b"RIFF" or d[8:12] != form or size + 8 != len(d):
        fail(f"RIFF {form!r}: size {size} + 8 != {len(d)}")


def check_file(d, fmt, ext):
    if fmt.startswith("jpeg"):
        return check_jpeg(d, fmt)
    return {
        "png": lambda: check_png(d), "bmp": lambda: check_bmp(d), "gif": lambda: check_gif(d),
        "pdf": lambda: check_pdf(d), "zip": lambda: check_zip(d, ext),
        "mp4": lambda: check_mp4(d), "mkv": lambda: check_mkv(d, ext),
        "avi": lambda: check_riff(d, b"AVI "), "wav": lambda: check_riff(d, b"WAVE"),
    }[fmt]()


# ---- a model of the carving scan, used only to prove that the image carves as listed --------

def footer(img, start, foot, maxsize, extra=0):
    n, flen = 0, len(foot)
    while n < maxsize:
        prev = n
        n += len(img[start + prev:start + prev + PIECE])
        if n == prev:
            break
        i = img.find(foot, start + max(0, prev - flen - extra), start + n)
        if i >= 0:
            return min(i - start + flen + extra, n)
        if start + n >= len(img):
            break
    return None


def jpeg_end(b):
    n, p = len(b), 2
    while True:
        if p > 80 * 1024 * 1024:
            return -1
        if p + 1 >= n:
            return None
        if b[p] != 0xFF:
            q = b.find(b"\xff", p)
            if q < 0:
                return None
            p = q
            continue
        while p < n and b[p] == 0xFF:
            p += 1
        if p >= n:
            return None
        m = b[p]
        p += 1
        if m == 0xD9:
            return p
        if m == 0x01 or 0xD0 <= m <= 0xD7:
            continue
        if p + 2 > n:
            return None
        ln = b[p] << 8 | b[p + 1]
        if m == 0xDA:
            p += ln
            while True:
                q = b.find(b"\xff", p)
                if q < 0 or q == n - 1:
                    return None
                if b[q + 1] == 0 or 0xD0 <= b[q + 1] <= 0xD7:
                    p = q + 2
                    continue
                p = q
                break
            continue
        if ln < 2:
            return -1
        p += ln
        if p > n:
            return None


def det_jpg(img, s):
    n = 0
    while n < 80 * 1024 * 1024:
        got = len(img[s + n:s + n + PIECE])
        if not got:
            break
        n += got
        r = jpeg_end(img[s:s + n])
        if r == -1:
            return None
        if r is not None:
            return r
        if s + n >= len(img):
            break
    return None


def det_bmp(img, s):
    h = img[s:s + 18]
    if len(h) < 18:
        return None
    size, res, off, hdr = struct.unpack("<IIII", h[2:])
    if res or hdr not in (12, 40, 52, 56, 64, 108, 124) or not 64 <= size <= 209715200:
        return None
    return size if 26 <= off < size else None


def det_riff(form):
    def det(img, s):
        h = img[s:s + 12]
        return struct.unpack("<I", h[4:8])[0] + 8 if len(h) == 12 and h[8:] == form else None
    return det


def walk_mp4(img, s):
    p, count, seen = s, 0, set()
    while True:
        h = img[p:p + 16]
        if len(h) < 8:
            break
        size, typ = struct.unpack(">I4s", h[:8])
        if count == 0 and (typ != b"ftyp" or not 8 <= size <= 4096):
            return None
        if typ not in MP4_BOXES:
            break
        if size == 1:
            if len(h) < 16:
                break
            size, = struct.unpack(">Q", h[8:])
        if size == 0:
            if len(img) > p:
                seen.add(typ)
                count += 1
                p = len(img)
                break
            return None
        if size < 8:
            break
        seen.add(typ)
        count += 1
        p += size
        if p - s > 64 * 1024 ** 3:
            break
        if p > len(img):
            p = len(img)
            break
    n = p - s
    return n if count >= 2 and b"mdat" in seen and n >= 65536 else None


def det_zip(img, s):
    h = img[s:s + 30]
    if len(h) < 30 or struct.unpack("<H", h[8:10])[0] not in (0, 8) \
            or not 1 <= struct.unpack("<H", h[26:28])[0] <= 512:
        return None
    n, off = 0, 0
    while n < 512 * 1024 * 1024:
        got = len(img[s + n:s + n + PIECE])
        if not got:
            break
        n += got
        i = img.find(b"PK\x05\x06", s + off, s + n)
        if i >= 0 and i - s + 22 <= n:
            end = i - s + 22 + struct.unpack("<H", img[i + 20:i + 22])[0]
            win = img[s:s + min(n, 2 * 1024 * 1024)]
            kind = ("docx" if b"word/" in win else "xlsx" if b"xl/" in win
                    else "pptx" if b"ppt/" in win else "zip")
            return end, kind
        off = i - s if i >= 0 else max(0, n - 4)
        if s + n >= len(img):
            break
    return None


def det_mkv(img, s):
    d = img[s:s + 4096]
    if d[:4] != STARTS[8]:
        return None
    hsize, ln = read_vint(d, 4)
    if hsize is None:
        return None
    region = d[4:4 + ln + hsize + 8] if 4 + ln + hsize + 8 <= len(d) else d
    p = 4 + ln + hsize
    seg = d[p:] if p + 12 <= len(d) else img[s + p:s + p + 64]
    if seg[:4] != b"\x18\x53\x80\x67":
        return None
    v, sl = read_vint(seg, 4)
    if v is None or v == (1 << (7 * sl)) - 1:
        return None
    n = p + 4 + sl + v
    return (n, "webm" if b"webm" in region else "mkv") if n >= 65536 else None


TYPES = [
    ("jpg", b"\xff\xd8\xff", 0, det_jpg),
    ("png", STARTS[1], 0, lambda i, s: footer(i, s, b"IEND\xaeB`\x82", 60 << 20)),
    ("bmp", b"BM", 0, det_bmp),
    ("gif", b"GIF8", 0, lambda i, s: footer(i, s, b"\x00\x3b", 30 << 20)),
    ("pdf", b"%PDF", 0, lambda i, s: footer(i, s, b"%%EOF", 200 << 20, 1)),
    ("docx", b"PK\x03\x04", 0, det_zip),
    ("mp4", b"ftyp", -4, walk_mp4),
    ("avi", b"RIFF", 0, det_riff(b"AVI ")),
    ("mkv", STARTS[8], 0, det_mkv),
    ("wav", b"RIFF", 0, det_riff(b"WAVE")),
]


def carve(img):
    """Returns (start, length, ext) for every file the scan would write, in order."""
    assert len(img) < CHUNK, "the model reads the image as one chunk"
    out, pos, search = [], 0, 0
    while True:
        hits = [(img.find(pat, search), k) for k, (_, pat, _, _) in enumerate(TYPES)]
        hits = [h for h in hits if h[0] >= 0]
        if not hits:
            return out
        idx = min(h[0] for h in hits)
        jumped = False
        for _, k in sorted(h for h in hits if h[0] == idx):
            ext, _, adj, det = TYPES[k]
            start = idx + adj
            if start < 0:
                continue
            r = det(img, start)
            if isinstance(r, tuple):
                r, ext = r
            if not r or r <= 0:
                continue
            r = min(r, len(img) - start)
            out.append((start, r, ext))
            pos = start + r if start + r > idx else idx + 1
            search, jumped = pos, True
            break
        if not jumped:
            search = idx + 1


# ---- layout ----------------------------------------------------------------------------------

def clean_random(rng, n):
    while True:
        b = rng.randbytes(n)
        if not any(sig in b for sig in GAP_FORBIDDEN):
            return b


def make_gap(rng):
    """Random bytes and zeros in a random arrangement."""
    parts = [clean_random(rng, rng.randint(300, 6000)), bytes(rng.randint(0, 40000))]
    if rng.random() < 0.5:
        parts.reverse()
    if rng.random() < 0.3:
        parts.append(bytes(rng.randint(1, 3000)))
    return b"".join(parts)


def main():
    work = Path(sys.argv[1])
    out = Path(sys.argv[2])
    rows = [line.split("\t") for line in (work / "files.tsv").read_text().splitlines() if line]
    rng = random.Random(SEED)
    img = bytearray(make_gap(rng))
    placed = []
    for name, fmt, ext, placement, desc in rows:
        data = (work / name).read_bytes()
        note = check_file(data, fmt, ext)
        if placement == "adjacent":
            pass  # starts right where the previous file ends
        else:
            if placed:
                img += make_gap(rng)
            if placement == "aligned":
                img += bytes(-len(img) % 512)
            elif len(img) % 512 == 0:
                img += b"\x00"
        placed.append((len(img), len(data), ext, hashlib.sha256(data).hexdigest(), desc, note))
        img += data
    img += make_gap(rng)
    img = bytes(img)

    # Every start signature in the image must lie inside one of the placed files.
    spans = [(o, o + n) for o, n, *_ in placed]
    for sig in STARTS:
        i = img.find(sig)
        while i >= 0:
            if not any(a <= i < b for a, b in spans):
                fail(f"signature {sig!r} at {i} outside every file")
            i = img.find(sig, i + 1)

    want = [(o, n, e) for o, n, e, *_ in placed]
    got = carve(img)
    if got != want:
        fail(f"the scan model carves {got}\nexpected {want}")

    (out / "sample.img.xz").write_bytes(lzma.compress(img, preset=9 | lzma.PRESET_EXTREME))
    with open(out / "sample_manifest.tsv", "w") as f:
        f.write("# offset\tlength\text\tsha256\tsource\n")
        for o, n, e, h, desc, _ in placed:
            f.write(f"{o}\t{n}\t{e}\t{h}\t{desc}\n")
    for o, n, e, h, desc, note in placed:
        print(f"{o:>9} {n:>8} {e:<5} {o % 512:>3} {desc}" + (f" [{note}]" if note else ""))
    print(f"image {len(img)} bytes, {(out / 'sample.img.xz').stat().st_size} compressed")


if __name__ == "__main__":
    main()
