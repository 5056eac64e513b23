#include <algorithm>

#include "carving/detectors.hpp"
#include "carving/stream_find.hpp"

namespace quellmark::carving {

namespace {
constexpr std::uint64_t KIND_WINDOW = 2097152;
const std::uint8_t EOCD[] = {0x50, 0x4B, 0x05, 0x06};

std::string kind_of(const Bytes& head) {
  auto has = [&](std::string_view s) {
    return find_bytes(head.data(), head.size(), 0, as_bytes(s)) < head.size();
  };
  if (has("word/")) return "docx";
  if (has("xl/")) return "xlsx";
  if (has("ppt/")) return "pptx";
  return "zip";
}
}  // namespace

// The archive ends with the first end-of-central-directory record after its start; the
// search streams, keeping only the first 2 MiB for telling Office documents apart.
DetResult det_zip(AlignedReader& dev, std::uint64_t start, std::uint64_t dev_size) {
  dev.seek(start);
  Buffer h = dev.read(30);
  if (h.size() < 30 || h[0] != 0x50 || h[1] != 0x4B || h[2] != 0x03 || h[3] != 0x04) return std::nullopt;
  const std::uint16_t method = u16(h, 8), name_len = u16(h, 26);
  if ((method != 0 && method != 8) || name_len == 0 || name_len > 512) return std::nullopt;

  StreamFinder finder(EOCD);
  Bytes head;
  return gather_pieces(
      dev, start, MAXZ, dev_size,
      [&](const Buffer& piece, std::uint64_t off, std::uint64_t got) -> std::optional<DetResult> {
        if (head.size() < KIND_WINDOW)
          head.insert(head.end(), piece.begin(),
                      piece.begin() + std::min<std::size_t>(piece.size(), KIND_WINDOW - head.size()));
        auto hit = finder.feed(piece.data(), off, piece.size());
        if (!hit) return std::nullopt;
        const std::uint64_t i = *hit;
        std::uint64_t comment;
        if (i + 22 <= got) {
          comment = u16(piece, i + 20 - off);
        } else {
          // The record runs into data not read yet: it counts once that data exists within the
          // searched size.
          if (i + 22 > MAXZ) return DetResult{};
          dev.seek(start + i + 20);
          Buffer c = dev.read(2);
          if (c.size() < 2) return DetResult{};
          comment = u16(c, 0);
        }
        return Detection{i + 22 + comment, kind_of(head)};
      });
}

}  // namespace quellmark::carving
