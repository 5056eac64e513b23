/*
 * Reads the source in chunks of CHUNK bytes, finds the signatures of the chosen kinds with
 * SigScanner, gives each hit to its row's detector, and copies each file that passes the size
 * filter out under a numbered name. scan_handle moves pos past each detected file, or else on by
 * one chunk less OVERLAP bytes so that a signature split across two chunks is seen in the next
 * one. Progress goes to the callback. A stop flag, a console interrupt or Interrupted ends the
 * scan, and Closer closes the reader on every exit.
 */
#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "carving/detectors.hpp"
#include "source/handle.hpp"
#include "source/units.hpp"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define QM_SSE2 1
#endif
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#include <immintrin.h>
#define QM_AVX2 1
#endif

namespace quellmark::carving {

namespace {

// Finds, in one pass over a chunk, the first offset where any active signature begins.
// Signatures are filtered by their first two bytes, sixteen offsets at a time.
class SigScanner {
 public:
  // Keeps each distinct pair of first two bytes once; AVI and WAV share the RIFF pair. next holds
  // the pairs in arrays of 16, so there must be no more than 16 distinct pairs.
  explicit SigScanner(const std::vector<const FileType*>& rows) : rows_(rows) {
    for (const FileType* r : rows_) {
      std::pair<std::uint8_t, std::uint8_t> pr{r->pat[0], r->pat[1]};
      bool dup = false;
      for (auto& q : pairs_) dup |= q == pr;
      if (!dup) pairs_.push_back(pr);
    }
  }

  // The offset of the first signature at or after off that lies wholly inside d[0, n), with
  // the rows whose signature stands there in registry order; n when there is none.
  std::size_t next(const std::uint8_t* d, std::size_t n, std::size_t off, std::vector<const FileType*>& hits) const {
    hits.clear();
    if (pairs_.empty()) return n;
    std::size_t i = off;
#ifdef QM_AVX2
    if (has_avx2_) {
      std::size_t j = next_avx2(d, n, i, hits);
      if (j != SIZE_MAX) return j;
      // Resumes from the last 33 bytes, which the AVX2 loop could not load, and leaves them to the
      // narrower loops.
      i = n > 33 ? std::max(i, n - 33) : i;
    }
#endif
#ifdef QM_SSE2
    __m128i first[16], second[16];
    const std::size_t np = pairs_.size();
    for (std::size_t k = 0; k < np; ++k) {
      first[k] = _mm_set1_epi8(static_cast<char>(pairs_[k].first));
      second[k] = _mm_set1_epi8(static_cast<char>(pairs_[k].second));
    }
    // The second load reaches byte i + 16, so the loop needs 17 bytes and leaves the tail to the
    // scalar loop.
    for (; i + 17 <= n; i += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i + 1));
      __m128i acc = _mm_and_si128(_mm_cmpeq_epi8(a, first[0]), _mm_cmpeq_epi8(b, second[0]));
      for (std::size_t k = 1; k < np; ++k)
        acc = _mm_or_si128(acc, _mm_and_si128(_mm_cmpeq_epi8(a, first[k]), _mm_cmpeq_epi8(b, second[k])));
      // Bit k is set when offset i + k holds both bytes of some pair; each bit is checked in order
      // against the full patterns, and the first full match wins.
      unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(acc));
      while (mask) {
        const std::size_t j = i + static_cast<std::size_t>(std::countr_zero(mask));
        if (match(d, n, j, hits)) return j;
        mask &= mask - 1;
      }
    }
#endif
    for (; i + 1 < n; ++i)
      if (match(d, n, i, hits)) return i;
    return n;
  }

 private:
#ifdef QM_AVX2
  // Thirty-two offsets at a time; SIZE_MAX when no signature begins before the last 33 bytes.
  __attribute__((target("avx2"))) std::size_t next_avx2(const std::uint8_t* d, std::size_t n, std::size_t i,
                                                        std::vector<const FileType*>& hits) const {
    __m256i first[16], second[16];
    const std::size_t np = pairs_.size();
    for (std::size_t k = 0; k < np; ++k) {
      first[k] = _mm256_set1_epi8(static_cast<char>(pairs_[k].first));
      second[k] = _mm256_set1_epi8(static_cast<char>(pairs_[k].second));
    }
    for (; i + 33 <= n; i += 32) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i + 1));
      __m256i acc = _mm256_and_si256(_mm256_cmpeq_epi8(a, first[0]), _mm256_cmpeq_epi8(b, second[0]));
      for (std::size_t k = 1; k < np; ++k)
        acc = _mm256_or_si256(acc, _mm256_and_si256(_mm256_cmpeq_epi8(a, first[k]), _mm256_cmpeq_epi8(b, second[k])));
      unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(acc));
      while (mask) {
        const std::size_t j = i + static_cast<std::size_t>(std::countr_zero(mask));
        if (match(d, n, j, hits)) return j;
        mask &= mask - 1;
      }
    }
    return SIZE_MAX;
  }
  bool has_avx2_ = __builtin_cpu_supports("avx2");
#endif

  // Collects every row whose whole pattern fits before n and matches, in rows_ order; next clears
  // hits before the search.
  bool match(const std::uint8_t* d, std::size_t n, std::size_t i, std::vector<const FileType*>& hits) const {
    for (const FileType* r : rows_) {
      const std::size_t m = r->pat.size();
      if (i + m <= n && std::memcmp(d + i, r->pat.data(), m) == 0) hits.push_back(r);
    }
    return !hits.empty();
  }

  std::vector<const FileType*> rows_;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> pairs_;
};

// A min_bytes of 0 or less sets no minimum, a max_bytes of 0 sets no maximum, and a negative
// max_bytes rejects everything; with min 1024, a length of 800 fails.
bool passes(std::uint64_t len, std::int64_t min_bytes, std::int64_t max_bytes) {
  if (min_bytes > 0 && len < static_cast<std::uint64_t>(min_bytes)) return false;
  if (max_bytes < 0) return false;
  if (max_bytes > 0 && len > static_cast<std::uint64_t>(max_bytes)) return false;
  return true;
}

std::string output_name(std::uint64_t count, const std::string& ext) {
  char buf[64];
  // Count 7 with "jpg" gives recovered_000007.jpg.
  std::snprintf(buf, sizeof buf, "recovered_%06" PRIu64 ".", count);
  return buf + ext;
}

}  // namespace

// Stops early when the source ends, lowering len by the bytes actually read.
void _copy_range(AlignedReader& dev, std::uint64_t start, std::uint64_t len, OutputFile& out) {
  Buffer& piece = copy_buffer();
  dev.seek(start);
  while (len > 0) {
    check_interrupt();
    dev.read_into(std::min(CHUNK, len), piece);
    if (piece.empty()) break;
    out.write(piece);
    len -= piece.size();
  }
}

std::uint64_t scan_and_export(const std::string& src, const std::string& outdir, const std::set<std::string>& exts,
                              std::int64_t min_bytes, std::int64_t max_bytes, const CarveProgress& progress,
                              StopFlag* stop) {
  const fs::path out = u8path(outdir);
  ensure_dir(out);
  SourceFile file(src);
  return scan_handle(file, out, exts, min_bytes, max_bytes, progress, stop);
}

std::uint64_t scan_handle(ByteHandle& file, const fs::path& out, const std::set<std::string>& exts,
                          std::int64_t min_bytes, std::int64_t max_bytes, const CarveProgress& progress,
                          StopFlag* stop) {
  std::vector<const FileType*> active;
  // Registry order is kept, so the rows in hits come in that order and AVI is tried before WAV.
  for (const auto& t : TYPES)
    if (exts.count(t.ext)) active.push_back(&t);
  const SigScanner scanner(active);

  // A size of 0 means unknown, and every clamp below is then skipped.
  const std::uint64_t dev_size = try_size(file);
  AlignedReader dev(file);
  struct Closer {
    AlignedReader& r;
    ~Closer() { r.close(); }
  } closer{dev};

  std::uint64_t pos = 0, count = 0, last_report = 0;
  auto report = [&](const std::string& msg) {
    if (progress) progress(pos, dev_size, count, msg);
  };

  report("Mulai memindai...");
  Buffer chunk;
  std::vector<const FileType*> hits;
  try {
    for (;;) {
      if ((stop && stop->test()) || console_interrupted()) {
        report("Dihentikan.");
        break;
      }
      dev.seek(pos);
      dev.read_into(CHUNK, chunk);
      if (chunk.empty()) break;
      const std::uint8_t* d = chunk.data();
      const std::size_t n = chunk.size();

      bool jumped = false;
      std::size_t off = 0;
      while (!jumped) {
        const std::size_t idx = scanner.next(d, n, off, hits);
        if (idx >= n) break;
        const std::uint64_t sig = pos + idx;
        for (const FileType* row : hits) {
          // A row such as mp4, whose signature lies 4 bytes into the file, is skipped when the
          // file would start before offset 0.
          if (row->adj < 0 && sig < static_cast<std::uint64_t>(-row->adj)) continue;
          const std::uint64_t fstart = sig + static_cast<std::int64_t>(row->adj);
          DetResult r = row->det(dev, fstart, dev_size);
          if (!r || r->length == 0) continue;
          std::uint64_t len = r->length;
          const std::string& ext = r->ext.empty() ? row->ext : r->ext;
          // Cuts the length to the end of the source.
          if (dev_size && sat_add(fstart, len) > dev_size) len = dev_size - fstart;

          // A file that fails the size filter is not written, but the scan still jumps past it
          // below.
          if (passes(len, min_bytes, max_bytes)) {
            ++count;
            auto [outf, path] = create_free(out / u8path(output_name(count, ext)));
            _copy_range(dev, fstart, len, outf);
            outf.close();
            report("Ditemukan " + row->label + ": " + path_utf8(path.filename()) + " (" + human(len) + ")");
          }
          std::uint64_t next = sat_add(fstart, len);
          // If the length left the end at or before the signature, for example a 4-byte mp4 length
          // with adj -4, pos moves one byte past the signature so the scan still moves forward.
          pos = next > sig ? next : sig + 1;
          jumped = true;
          break;
        }
        // No row accepted this offset, so the search goes on from the next byte of the same chunk.
        if (!jumped) off = idx + 1;
      }
      // Backing up 16 bytes lets a signature that straddles the chunk end be found again; a chunk
      // of 16 bytes or fewer advances by its full length.
      if (!jumped) pos += n > OVERLAP ? n - OVERLAP : n;
      // A message goes out about every 256 MiB scanned.
      if (pos - last_report >= REPORT_STEP) {
        last_report = pos;
        report("Memindai...");
      }
    }
  } catch (const Interrupted&) {
    // Raised from inside a detector or copy; files already counted stay in the total.
    report("Dihentikan.");
  }
  closer.r.close();
  report("Selesai. Total " + std::to_string(count) + " file.");
  // The number of files written.
  return count;
}

}  // namespace quellmark::carving
