// The detectors of the file-type registry and the walks behind them.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "carving/carving.hpp"

namespace quellmark::carving {

// Bytes read per step by the detectors that gather data.
constexpr std::uint64_t PIECE = 4194304;

// Thrown from inside long detectors and copies when Ctrl+C arrives on the command line; the
// scan ends in order where it is.
struct Interrupted {};
void check_interrupt();

// Scratch memory for the pieces that detectors and copies read, kept per thread so that a scan
// with many candidates does not map and fault in fresh pages for every one.
Buffer& piece_buffer();
Buffer& copy_buffer();

// Reads the candidate from its start in pieces of PIECE bytes until `limit` bytes are gathered
// or the source ends. Each piece goes to step(piece, offset of the piece, bytes gathered), which
// answers with the detector's result to end the search, or nothing to go on.
template <class Step>
DetResult gather_pieces(AlignedReader& dev, std::uint64_t start, std::uint64_t limit, std::uint64_t dev_size,
                        Step step) {
  Buffer& piece = piece_buffer();
  std::uint64_t got = 0;
  while (got < limit) {
    check_interrupt();
    dev.seek(start + got);
    dev.read_into(PIECE, piece);
    if (piece.empty()) break;
    const std::uint64_t off = got;
    got += piece.size();
    if (std::optional<DetResult> r = step(piece, off, got)) return *r;
    if (dev_size && start + got >= dev_size) break;
  }
  return std::nullopt;
}

// Header-length detectors.
DetResult det_bmp(AlignedReader& dev, std::uint64_t start, std::uint64_t dev_size);
DetResult det_avi(AlignedReader& dev, std::uint64_t start, std::uint64_t dev_size);
DetResult det_wav(AlignedReader& dev, std::uint64_t start, std::uint64_t dev_size);

// Footer search.
DetResult _footer(AlignedReader& dev, std::uint64_t start, ByteView footer, std::uint64_t maxsize,
                  std::uint64_t dev_size, std::uint64_t extra = 0);
DetResult det_png(AlignedReader& dev, std::uint64_t start, std::uint64_t dev_size);
DetResult det_gif(AlignedReader& dev, std::uint64_t start, std::uint64_t dev_size);
DetResult det_pdf(AlignedReader& dev, std::uint64_t start, std::uint64_t dev_size);

// JPEG marker walk.
constexpr std::uint64_t MAX_JPG = 83886080;
constexpr std::int64_t INVALID = -1;
constexpr std::int64_t NEED_MORE = -2;

// Resumable form of the walk: data is fed in consecutive pieces and the walk goes on where it
// stopped, giving at every step the answer a fresh walk over everything fed so far would give.
class JpegWalker {
 public:
  explicit JpegWalker(std::uint64_t soi) : soi_(soi), p_(soi + 2) {}
  // data holds the stream's bytes [off, off + len); off is the end of the previous feed.
  std::int64_t feed(const std::uint8_t* data, std::uint64_t off, std::size_t len);
  // The first stream offset the walk will look at: the next feed may start here, skipping the
  // bytes of a segment that the walk jumps over.
  std::uint64_t needed() const { return carry_len_ ? carry_off_ : p_; }

 private:
  enum class St : std::uint8_t { Top, Fill, SegLen, SosLen, Entropy };
  std::uint64_t soi_, p_;
  St st_ = St::Top;
  std::uint8_t carry_[2] = {0, 0};
  std::uint64_t carry_off_ = 0;
  std::size_t carry_len_ = 0;
};

// End offset just past the EOI marker, NEED_MORE or INVALID.
std::int64_t jpeg_end(ByteView buf, std::uint64_t soi);
DetResult det_jpg(AlignedReader& dev, std::uint64_t start, std::uint64_t dev_size);

// MP4 / MOV top-level boxes.
constexpr std::uint64_t MAX_VID = 68719476736ull;
DetResult walk_mp4(AlignedReader& dev, std::uint64_t start, std::uint64_t dev_size);
DetResult det_mp4(AlignedReader& dev, std::uint64_t start, std::uint64_t dev_size);

// ZIP and Office.
constexpr std::uint64_t MAXZ = 536870912;
DetResult det_zip(AlignedReader& dev, std::uint64_t start, std::uint64_t dev_size);

// Matroska and WebM.
std::optional<std::pair<std::uint64_t, unsigned>> _read_vint(ByteView b, std::uint64_t off);
DetResult det_mkv(AlignedReader& dev, std::uint64_t start, std::uint64_t dev_size);

// The scan loop over an open source, which it closes at the end; scan_and_export opens the
// source by its path and hands it here.
std::uint64_t scan_handle(ByteHandle& file, const fs::path& out, const std::set<std::string>& exts,
                          std::int64_t min_bytes, std::int64_t max_bytes, const CarveProgress& progress,
                          StopFlag* stop);

// Copies len bytes of the source from start into the open output file.
void _copy_range(AlignedReader& dev, std::uint64_t start, std::uint64_t len, OutputFile& out);

}  // namespace quellmark::carving
