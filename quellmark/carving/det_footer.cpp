#include "carving/detectors.hpp"
#include "carving/stream_find.hpp"

namespace quellmark::carving {

// The file ends at the first footer after its start; only the newest piece and a few bytes
// before it are searched and kept, whatever the size searched.
DetResult _footer(AlignedReader& dev, std::uint64_t start, ByteView footer, std::uint64_t maxsize,
                  std::uint64_t dev_size, std::uint64_t extra) {
  StreamFinder finder(footer);
  return gather_pieces(dev, start, maxsize, dev_size,
                       [&](const Buffer& piece, std::uint64_t off, std::uint64_t got) -> std::optional<DetResult> {
                         auto idx = finder.feed(piece.data(), off, piece.size());
                         if (!idx) return std::nullopt;
                         return Detection{std::min(*idx + footer.size() + extra, got), {}};
                       });
}

namespace {
const std::uint8_t PNG_END[] = {0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
const std::uint8_t GIF_END[] = {0x00, 0x3B};
const std::uint8_t PDF_END[] = {0x25, 0x25, 0x45, 0x4F, 0x46};
}  // namespace

DetResult det_png(AlignedReader& dev, std::uint64_t start, std::uint64_t dev_size) {
  return _footer(dev, start, PNG_END, 62914560, dev_size, 0);
}
DetResult det_gif(AlignedReader& dev, std::uint64_t start, std::uint64_t dev_size) {
  return _footer(dev, start, GIF_END, 31457280, dev_size, 0);
}
DetResult det_pdf(AlignedReader& dev, std::uint64_t start, std::uint64_t dev_size) {
  return _footer(dev, start, PDF_END, 209715200, dev_size, 1);
}

}  // namespace quellmark::carving
