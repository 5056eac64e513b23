#include <gtest/gtest.h>

#include "carving/detectors.hpp"
#include "mem_source.hpp"

using namespace quellmark;
using namespace quellmark::carving;
using qmtest::MemHandle;
using qmtest::put;

namespace {

// Runs a detector on the bytes with the candidate at `start`; size as the scan would pass it.
DetResult run(Detector det, const Bytes& data, std::uint64_t start = 0, bool size_known = true) {
  MemHandle h(data);
  AlignedReader r(h);
  return det(r, start, size_known ? data.size() : 0);
}

std::uint64_t len_of(const DetResult& r) { return r ? r->length : 0; }

Bytes bmp(std::uint32_t size, std::uint32_t off, std::uint32_t hdr, std::uint32_t reserved = 0) {
  Bytes b = qmtest::filler(64);
  put(b, 0, "BM");
  qmtest::le32(b, 2, size);
  qmtest::le32(b, 6, reserved);
  qmtest::le32(b, 10, off);
  qmtest::le32(b, 14, hdr);
  return b;
}

}  // namespace

TEST(HeaderDetectors, Bmp) {
  struct {
    Bytes data;
    std::uint64_t want;
  } cases[] = {
      {bmp(64, 26, 40), 64},
      {bmp(1000, 54, 124), 1000},
      {bmp(64, 26, 40, 1), 0},          // reserved not zero
      {bmp(64, 26, 41), 0},             // unknown header size
      {bmp(63, 26, 40), 0},             // too small
      {bmp(209715201, 54, 40), 0},      // above 200 MiB
      {bmp(100, 100, 40), 0},           // pixel data not below the size
      {bmp(100, 25, 40), 0},            // pixel data offset below 26
      {Bytes{'B', 'M', 1, 2, 3}, 0},    // header cut off
  };
  for (auto& c : cases) EXPECT_EQ(len_of(run(det_bmp, c.data)), c.want);
}

TEST(HeaderDetectors, RiffFormsPickTheirDetector) {
  Bytes wav;
  put(wav, 0, "RIFF");
  qmtest::le32(wav, 4, 0);
  put(wav, 8, "WAVE");
  EXPECT_EQ(len_of(run(det_wav, wav)), 8u);  // RIFF size 0 still gives the 8-byte header
  EXPECT_FALSE(run(det_avi, wav));
  Bytes avi = wav;
  put(avi, 8, "AVI ");
  qmtest::le32(avi, 4, 0xFFFFFFFF);
  EXPECT_EQ(len_of(run(det_avi, avi)), 0xFFFFFFFFull + 8);  // no 32-bit wrap
  EXPECT_FALSE(run(det_wav, avi));
  EXPECT_FALSE(run(det_wav, Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V'}));
}

TEST(FooterDetectors, EndsAtTheFirstFooter) {
  Bytes png = qmtest::filler(300);
  put(png, 0, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});
  put(png, 200, {'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82});
  EXPECT_EQ(len_of(run(det_png, png)), 208u);

  Bytes gif = qmtest::filler(300);
  put(gif, 0, "GIF89a");
  put(gif, 50, {0x00, 0x3B});  // inside the image data: the cut still happens here
  put(gif, 250, {0x00, 0x3B});
  EXPECT_EQ(len_of(run(det_gif, gif)), 52u);

  struct {
    std::string tail;
    std::uint64_t want;
  } pdfs[] = {
      {"%%EOF\nxyz", 6 + 100},            // the line feed is kept
      {"%%EOF\r\nxyz", 6 + 100},          // only the carriage return
      {"%%EOF\n%%EOF\n", 6 + 100},        // incremental save: first footer
      {"%%EOF", 5 + 100},                 // footer is the last thing on the source
  };
  for (auto& c : pdfs) {
    Bytes pdf = qmtest::filler(100);
    put(pdf, 0, "%PDF-1.4");
    put(pdf, 100, c.tail);
    EXPECT_EQ(len_of(run(det_pdf, pdf)), c.want) << c.tail;
  }

  Bytes none = qmtest::filler(5000);
  put(none, 0, "%PDF-1.4");
  EXPECT_FALSE(run(det_pdf, none));
}

TEST(FooterDetectors, PieceBoundaries) {
  // A footer straddling two 4 MiB pieces is found.
  Bytes png = qmtest::filler(PIECE + 100);
  put(png, PIECE - 3, {'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82});
  EXPECT_EQ(len_of(run(det_png, png)), PIECE + 5);

  // A PDF footer that ends exactly where the data gathered so far ends keeps no extra byte,
  // even though the source goes on.
  Bytes pdf = qmtest::filler(PIECE + 100);
  put(pdf, 0, "%PDF");
  put(pdf, PIECE - 5, "%%EOF\n");
  EXPECT_EQ(len_of(run(det_pdf, pdf)), PIECE);

  // GIF: 30 MiB is searched as eight whole pieces (32 MiB), and no further.
  Bytes gif = qmtest::filler(33 * 1048576);
  put(gif, 0, "GIF89a");
  put(gif, 31 * 1048576, {0x00, 0x3B});
  EXPECT_EQ(len_of(run(det_gif, gif)), 31u * 1048576 + 2);
  put(gif, 31 * 1048576, {'a', 'a'});
  put(gif, 32 * 1048576 + 10, {0x00, 0x3B});
  EXPECT_FALSE(run(det_gif, gif));

  // The candidate need not start on a sector or piece boundary.
  Bytes shifted = qmtest::filler(PIECE + 1000);
  put(shifted, 777, {0x89, 'P', 'N', 'G'});
  put(shifted, 777 + PIECE - 2, {'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82});
  EXPECT_EQ(len_of(run(det_png, shifted, 777)), PIECE + 6);
}

TEST(Jpeg, MarkerWalk) {
  struct {
    Bytes in;
    std::int64_t want;
  } cases[] = {
      {{0xFF, 0xD8, 0xFF, 0xD9}, 4},
      {{0xFF, 0xD8, 0xFF, 0xFF, 0xFF, 0xD9}, 6},                                 // fill bytes
      {{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x00, 0xFF, 0xD9}, INVALID},               // length 0
      {{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01, 0xFF, 0xD9}, INVALID},               // length 1
      {{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 1, 2, 7, 7, 7, 0xFF, 0xD9}, 13},     // junk skipped
      {{0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02, 1, 0xFF, 0x00, 2, 0xFF, 0xD3, 3, 0xFF, 0xD9}, 15},
      {{0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02, 1, 0xFF, 0xC4, 0x00, 0x02, 0xFF, 0xD9}, 13},
      {{0xFF, 0xD8, 0xFF, 0xD0, 0xFF, 0x01, 0xFF, 0xD9}, 8},                     // RST and TEM
      {{0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x08, 0xFF, 0xD8, 0xFF, 0xD9, 0, 0, 0xFF, 0xD9}, 14},  // thumbnail
      {{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 1}, NEED_MORE},
      {{0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02, 1, 2, 3, 0xFF}, NEED_MORE},
      {{0xFF, 0xD8, 0xFF}, NEED_MORE},
      {{0xFF, 0xD8}, NEED_MORE},
  };
  for (auto& c : cases) EXPECT_EQ(jpeg_end(c.in, 0), c.want);
  // The SOI offset is honoured.
  Bytes off = {9, 9, 0xFF, 0xD8, 0xFF, 0xD9};
  EXPECT_EQ(jpeg_end(off, 2), 6);
}

// The resumable walk must answer, after each piece, what a fresh walk over everything fed so far
// answers, wherever the pieces are cut.
TEST(Jpeg, ResumedWalkEqualsFreshWalk) {
  std::mt19937 rng(7);
  const std::uint8_t vocab[] = {0xFF, 0xFF, 0xFF, 0xD8, 0xD9, 0xDA, 0xDA, 0xD0, 0xD5, 0x01, 0x00, 0x00,
                                0x02, 0x03, 0x04, 0xE0, 0xC4, 0x10, 0x7F};
  for (int round = 0; round < 3000; ++round) {
    Bytes b = {0xFF, 0xD8};
    const std::size_t n = 3 + rng() % 60;
    while (b.size() < n) b.push_back(vocab[rng() % sizeof vocab]);
    JpegWalker w(0);
    std::size_t fed = 0;
    std::int64_t got = NEED_MORE;
    while (fed < b.size() && got == NEED_MORE) {
      std::size_t k = 1 + rng() % 5;
      k = std::min(k, b.size() - fed);
      got = w.feed(b.data() + fed, fed, k);
      fed += k;
      std::int64_t fresh = jpeg_end(ByteView(b).first(fed), 0);
      ASSERT_EQ(got, fresh) << "round " << round << " after " << fed << " bytes";
    }
  }
}

// The detector skips the bytes of segments the walk jumps over and reads in growing pieces; its
// answer must still be that of one walk over all the data.
TEST(Jpeg, DetectorAgreesWithAWalkOverEverything) {
  std::mt19937 rng(11);
  for (int round = 0; round < 40; ++round) {
    Bytes b = {0xFF, 0xD8};
    const std::size_t target = 1000 + rng() % (6 * 1048576);
    while (b.size() < target) {
      switch (rng() % 4) {
        case 0: {  // a segment with a length, holding marker-like bytes
          std::size_t len = 2 + rng() % 65534;
          b.push_back(0xFF);
          b.push_back(0xE0 + rng() % 16);
          b.push_back(static_cast<std::uint8_t>(len >> 8));
          b.push_back(static_cast<std::uint8_t>(len));
          for (std::size_t i = 2; i < len; ++i) b.push_back(rng() % 3 ? 0xFF : 0xD9);
          break;
        }
        case 1: {  // a scan with entropy-coded data
          b.insert(b.end(), {0xFF, 0xDA, 0x00, 0x02});
          std::size_t len = rng() % 300000;
          for (std::size_t i = 0; i < len; ++i) {
            std::uint8_t v = static_cast<std::uint8_t>(rng());
            b.push_back(v);
            if (v == 0xFF) b.push_back(rng() % 2 ? 0x00 : 0xD3);
          }
          break;
        }
        case 2:  // junk between segments
          for (int i = 0; i < 50; ++i) b.push_back(static_cast<std::uint8_t>(rng() % 255));
          break;
        default:  // restart marker
          b.insert(b.end(), {0xFF, 0xD4});
      }
    }
    if (rng() % 2) b.insert(b.end(), {0xFF, 0xD9});
    std::int64_t fresh = jpeg_end(b, 0);
    DetResult r = run(det_jpg, b);
    if (fresh >= 0)
      EXPECT_EQ(len_of(r), static_cast<std::uint64_t>(fresh)) << round;
    else
      EXPECT_FALSE(r) << round;
  }
}

TEST(Jpeg, GatheringAcrossPiecesAndLimits) {
  // EOI in the second piece, after entropy-coded data.
  Bytes two = qmtest::filler(PIECE + 5000);
  put(two, 0, {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02});
  put(two, PIECE + 100, {0xFF, 0xD9});
  EXPECT_EQ(len_of(run(det_jpg, two)), PIECE + 102);
  EXPECT_EQ(jpeg_end(two, 0), static_cast<std::int64_t>(PIECE + 102));

  // No EOI before the source ends: nothing, with or without a known size.
  Bytes cut = two;
  cut.resize(PIECE + 101);
  EXPECT_FALSE(run(det_jpg, cut));
  EXPECT_FALSE(run(det_jpg, cut, 0, false));

  // An EOI beyond 80 MiB is never reached.
  Bytes big = qmtest::filler(MAX_JPG + 1000);
  put(big, 0, {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02});
  put(big, MAX_JPG + 10, {0xFF, 0xD9});
  EXPECT_FALSE(run(det_jpg, big));
}

namespace {
Bytes boxes(std::initializer_list<std::pair<const char*, std::uint64_t>> list, std::size_t total = 0) {
  Bytes b;
  std::size_t pos = 0;
  for (auto& [type, size] : list) {
    if (size > 0xFFFFFFFFull) {
      qmtest::be32(b, pos, 1);
      put(b, pos + 4, type);
      qmtest::be64(b, pos + 8, size);
    } else {
      qmtest::be32(b, pos, static_cast<std::uint32_t>(size));
      put(b, pos + 4, type);
    }
    pos += size > 0xFFFFFFFFull || size < 8 ? 16 : size;
  }
  b.resize(total ? total : pos, 'a');
  return b;
}
using qmtest::be32;
}  // namespace

TEST(Mp4, BoxWalk) {
  const std::uint64_t M = 1048576;
  struct {
    Bytes data;
    bool size_known;
    std::uint64_t want;
  } cases[] = {
      {boxes({{"ftyp", 24}, {"moov", 1000}, {"mdat", M - 1024}}, M + 500), true, M},
      {boxes({{"ftyp", 24}, {"moov", M}}), true, 0},                         // no mdat
      {boxes({{"ftyp", 24}, {"mdat", 60000}}), true, 0},                     // below 64 KiB
      {boxes({{"ftyp", 4097}, {"mdat", M}}), true, 0},                       // first box too big
      {boxes({{"ftyp", 7}, {"mdat", M}}), true, 0},
      {boxes({{"ftyp", 24}, {"mdat", 5}}, M), true, 0},                      // 2nd box size below 8
      {boxes({{"ftyp", 24}, {"wide", 8}, {"mdat", 2 * M}, {"moov", 4000}}), true, 2 * M + 4032},  // MOV
      {boxes({{"ftyp", 24}, {"mdat", 10 * M}}, 2 * M), true, 2 * M},         // cut at the source's end
      {boxes({{"ftyp", 24}, {"mdat", 10 * M}}, 2 * M), false, 10 * M + 24},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(len_of(run(det_mp4, cases[i].data, 0, cases[i].size_known)), cases[i].want) << "case " << i;

  // 64-bit mdat size.
  Bytes big = boxes({{"ftyp", 24}});
  be32(big, 24, 1);
  put(big, 28, "mdat");
  qmtest::be64(big, 32, 200000);
  big.resize(300000, 'a');
  EXPECT_EQ(len_of(run(det_mp4, big)), 200024u);

  // A first box in the 64-bit form is rejected.
  Bytes first64;
  be32(first64, 0, 1);
  put(first64, 4, "ftyp");
  qmtest::be64(first64, 8, 24);
  first64.resize(M, 'a');
  EXPECT_FALSE(run(det_mp4, first64));

  // mdat of size 0 runs to the end of a source of known size only.
  Bytes open = boxes({{"ftyp", 24}});
  be32(open, 24, 0);
  put(open, 28, "mdat");
  open.resize(200000, 'a');
  EXPECT_EQ(len_of(run(det_mp4, open)), 200000u);
  EXPECT_FALSE(run(det_mp4, open, 0, false));

  // A huge 64-bit size cannot wrap the position around.
  Bytes wrap = boxes({{"ftyp", 24}, {"mdat", 100000}});
  be32(wrap, 100024, 1);
  put(wrap, 100028, "free");
  qmtest::be64(wrap, 100032, UINT64_MAX - 5);
  EXPECT_EQ(len_of(run(det_mp4, wrap, 0, false)), UINT64_MAX);
  EXPECT_EQ(len_of(run(det_mp4, wrap, 0, true)), UINT64_MAX);  // the box crossing 64 GiB stays in
}

namespace {
Bytes zip(const std::string& names, std::uint16_t method = 8, std::uint16_t name_len = 8, std::size_t body = 200,
          std::uint16_t comment = 0) {
  Bytes b = qmtest::filler(30 + body);
  put(b, 0, {0x50, 0x4B, 0x03, 0x04});
  qmtest::le16(b, 8, method);
  qmtest::le16(b, 26, name_len);
  put(b, 30, names);
  std::size_t e = b.size();
  put(b, e, {0x50, 0x4B, 0x05, 0x06});
  b.resize(e + 22, 0);
  qmtest::le16(b, e + 20, comment);
  b.resize(e + 22 + comment, 'c');
  return b;
}
std::string ext_of(const DetResult& r) { return r ? r->ext : "-"; }
}  // namespace

TEST(Zip, EndRecordAndKind) {
  struct {
    Bytes data;
    std::uint64_t len;
    std::string ext;
  } cases[] = {
      {zip("word/document.xml"), 30 + 200 + 22, "docx"},
      {zip("xl/workbook.xml"), 252, "xlsx"},
      {zip("ppt/slides/a.xml"), 252, "pptx"},
      {zip("other/x.txt"), 252, "zip"},
      {zip("xl/a word/b"), 252, "docx"},                   // word/ wins
      {zip("word/", 8, 8, 200, 10), 252 + 10, "docx"},     // comment counts
      {zip("x", 0), 252, "zip"},                           // stored
      {zip("x", 1), 0, "-"},                               // other compression
      {zip("x", 8, 0), 0, "-"},
      {zip("x", 8, 513), 0, "-"},
      {zip("x", 8, 512), 252, "zip"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    DetResult r = run(det_zip, cases[i].data);
    EXPECT_EQ(len_of(r), cases[i].len) << i;
    EXPECT_EQ(ext_of(r), cases[i].ext) << i;
  }

  // A document right after a small archive gives the archive its kind.
  Bytes small = zip("a.txt");
  Bytes next = zip("word/document.xml");
  Bytes both = small;
  both.insert(both.end(), next.begin(), next.end());
  EXPECT_EQ(ext_of(run(det_zip, both)), "docx");
  EXPECT_EQ(len_of(run(det_zip, both)), small.size());

  // No end record, or one the source cuts off: nothing.
  Bytes none = zip("a");
  none.resize(none.size() - 22);
  EXPECT_FALSE(run(det_zip, none));
  Bytes cut = zip("a");
  cut.resize(cut.size() - 3);
  EXPECT_FALSE(run(det_zip, cut));
}

TEST(Zip, EndRecordAcrossPieces) {
  for (std::size_t at : {PIECE - 2, PIECE - 10, PIECE - 21, PIECE - 22}) {
    Bytes b = qmtest::filler(PIECE + 1000);
    put(b, 0, {0x50, 0x4B, 0x03, 0x04});
    qmtest::le16(b, 8, 8);
    qmtest::le16(b, 26, 5);
    put(b, at, {0x50, 0x4B, 0x05, 0x06});
    qmtest::le16(b, at + 20, 7);
    EXPECT_EQ(len_of(run(det_zip, b)), at + 22 + 7) << at;
  }
}

namespace {
Bytes ebml(const std::string& doctype, std::uint32_t seg_size, std::size_t pad_header = 0) {
  Bytes b = {0x1A, 0x45, 0xDF, 0xA3};
  std::string body = "\x42\x82" + std::string(1, char(0x80 | doctype.size())) + doctype;
  body.resize(body.size() + pad_header, 'z');
  if (body.size() < 127) {
    b.push_back(static_cast<std::uint8_t>(0x80 | body.size()));
  } else {
    b.push_back(0x10);  // four-byte size
    b.push_back(static_cast<std::uint8_t>(body.size() >> 16));
    b.push_back(static_cast<std::uint8_t>(body.size() >> 8));
    b.push_back(static_cast<std::uint8_t>(body.size()));
  }
  b.insert(b.end(), body.begin(), body.end());
  put(b, b.size(), {0x18, 0x53, 0x80, 0x67, 0x10});
  std::size_t p = b.size();
  b.resize(p + 3);
  b[p] = static_cast<std::uint8_t>(seg_size >> 16);
  b[p + 1] = static_cast<std::uint8_t>(seg_size >> 8);
  b[p + 2] = static_cast<std::uint8_t>(seg_size);
  b.resize(b.size() + seg_size, 'm');
  return b;
}
}  // namespace

TEST(Mkv, SegmentLengthAndKind) {
  const std::uint32_t M = 1048576;
  Bytes webm = ebml("webm", M);
  DetResult r = run(det_mkv, webm);
  EXPECT_EQ(len_of(r), webm.size());
  EXPECT_EQ(ext_of(r), "webm");
  EXPECT_EQ(ext_of(run(det_mkv, ebml("matroska", M))), "mkv");
  EXPECT_FALSE(run(det_mkv, ebml("webm", 60000)));  // below 64 KiB

  // Header of 31 bytes and a four-byte Segment size: 1 MiB plus 44.
  Bytes exact = ebml(std::string(28, 'q'), M);
  ASSERT_EQ(exact[4], 0x80 | 31);
  EXPECT_EQ(len_of(run(det_mkv, exact)), M + 44u);

  // Open-ended Segment, zero header size, other element after the header.
  Bytes open = webm;
  std::size_t seg = 4 + 1 + (webm[4] & 0x7F);
  put(open, seg + 4, {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  EXPECT_FALSE(run(det_mkv, open));
  Bytes zero = webm;
  zero[4] = 0;
  EXPECT_FALSE(run(det_mkv, zero));
  Bytes other = webm;
  other[seg] = 0x1F;
  EXPECT_FALSE(run(det_mkv, other));

  // A header longer than 4096 bytes: the Segment comes from the second read, the kind from the
  // first 4096 bytes.
  Bytes longhdr = ebml("webm", M, 5000);
  EXPECT_EQ(len_of(run(det_mkv, longhdr)), longhdr.size());
  EXPECT_EQ(ext_of(run(det_mkv, longhdr)), "webm");

  // A header size that puts the Segment beyond the source.
  Bytes far = {0x1A, 0x45, 0xDF, 0xA3, 0x01, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  far.resize(5000, 'a');
  EXPECT_FALSE(run(det_mkv, far));
}

TEST(Mkv, ReadVint) {
  struct {
    Bytes in;
    std::uint64_t off;
    std::uint64_t value;
    unsigned len;
  } cases[] = {
      {{0x81}, 0, 1, 1},
      {{0x40, 0x02}, 0, 2, 2},
      {{0x10, 0x10, 0x00, 0x00}, 0, 0x100000, 4},
      {{0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0, 0xFFFFFFFFFFFFFF, 8},
      {{0x00, 0x81}, 0, 0, 0},   // first byte 0
      {{0x40}, 0, 0, 0},         // runs past the end
      {{0x81}, 1, 0, 0},         // offset at the end
  };
  for (auto& c : cases) {
    auto v = _read_vint(c.in, c.off);
    EXPECT_EQ(v ? v->first : 0, c.value);
    EXPECT_EQ(v ? v->second : 0, c.len);
  }
}
