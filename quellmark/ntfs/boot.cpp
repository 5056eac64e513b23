/*
 * Checks and reads an NTFS boot sector and restores the block-end bytes of "FILE" records from
 * their update sequence array. Also decodes data run lists into runs with absolute start clusters.
 */
#include <algorithm>
#include <cstring>

#include "ntfs.hpp"

namespace quellmark::ntfs {

BootInfo::BootInfo(std::uint64_t bytes_per_sector, std::uint64_t sectors_per_cluster,
                   std::uint64_t mft_lcn, std::uint64_t record_size)
    : bytes_per_sector(bytes_per_sector),
      sectors_per_cluster(sectors_per_cluster),
      cluster_size(bytes_per_sector * sectors_per_cluster),
      mft_lcn(mft_lcn),
      record_size(record_size) {}

BootInfo read_boot(AlignedReader& f) {
  f.seek(0);
  const Buffer sec = f.read(512);
  const ByteView b = sec.view();
  if (b.size() < 7 || std::memcmp(b.data() + 3, "NTFS", 4) != 0) {
    const ByteView oem = b.size() > 3 ? b.subspan(3, std::min<std::size_t>(8, b.size() - 3)) : ByteView{};
    throw NTFSError("Bukan volume NTFS (OEM ID: " + bytes_repr(oem) + ")");
  }
  if (b.size() < 65) throw NTFSError("Boot sector NTFS terpotong.");
  // Bytes per sector sit at 11, sectors per cluster at 13, the MFT's first cluster at 48 and the
  // signed clusters-per-record byte at 64.
  const std::uint64_t bps = u16(b, 11);
  const std::uint64_t spc = _b(b, 13);
  const std::uint64_t mft_lcn = u64(b, 48);
  const int cpr = i8(b, 64);
  // 2^64 bytes and more is no record size any volume can hold.
  if (cpr <= -64) throw NTFSError("Parameter boot sector tidak valid.");
  // A positive value counts clusters, while a negative one gives 2 to its negation in bytes, so
  // -10 means 1024. The check above keeps the shift below 64.
  const std::uint64_t rec = cpr >= 0 ? static_cast<std::uint64_t>(cpr) * bps * spc : std::uint64_t{1} << -cpr;
  if (bps == 0 || spc == 0 || rec == 0) throw NTFSError("Parameter boot sector tidak valid.");
  return BootInfo(bps, spc, mft_lcn, rec);
}

namespace {

// In place; the caller has checked the signature.
void fixup_in_place(std::span<std::uint8_t> r) {
  if (r.size() < 8) return;
  const std::uint64_t off = u16(r, 4);
  const std::uint64_t len = u16(r, 6);
  // The count includes the sequence number itself, so entries start at off + 2. A 1024-byte record
  // with count 3 restores bytes 510–511 and 1022–1023.
  for (std::uint64_t i = 0; i + 1 < len; ++i) {
    const std::uint64_t block_end = (i + 1) * FIXUP_BLOCK;
    const std::uint64_t entry = off + 2 + 2 * i;
    if (block_end > r.size() || entry + 2 > r.size()) break;
    r[block_end - 2] = r[entry];
    r[block_end - 1] = r[entry + 1];
  }
}

}  // namespace

bool _is_file_record(ByteView r) { return r.size() >= 4 && std::memcmp(r.data(), "FILE", 4) == 0; }

bool _apply_fixup_in_place(std::span<std::uint8_t> r) {
  if (!_is_file_record(r)) return false;
  fixup_in_place(r);
  return true;
}

std::optional<Bytes> apply_fixup(ByteView rec, std::uint64_t /*bytes_per_sector*/) {
  if (!_is_file_record(rec)) return std::nullopt;
  Bytes out(rec.begin(), rec.end());
  fixup_in_place(out);
  return out;
}

RunList decode_runs(ByteView b, std::uint64_t start) {
  RunList runs;
  std::int64_t cur = 0;
  std::uint64_t pos = start;
  while (pos < b.size()) {
    const std::uint8_t h = b[pos++];
    if (h == 0) break;
    // The low nibble is the width of the length and the high nibble the width of the offset, a
    // signed step from the previous run's start. Header 0x21 followed by bytes 10 00 04 gives 16
    // clusters at 1024.
    const unsigned L = h & 0x0F;
    const unsigned O = h >> 4;
    // Widths past 8 bytes only come from damaged lists; their values do not fit 64 bits.
    if (L == 0 || L > 8 || O > 8 || pos + L + O > b.size()) break;
    std::uint64_t length = 0;
    for (unsigned i = 0; i < L; ++i) length |= std::uint64_t{b[pos + i]} << (8 * i);
    pos += L;
    if (O == 0) {
      runs.push_back({length, std::nullopt});
      continue;
    }
    std::uint64_t raw = 0;
    for (unsigned i = 0; i < O; ++i) raw |= std::uint64_t{b[pos + i]} << (8 * i);
    pos += O;
    // Sign-extends from the top bit of the last offset byte, so a single byte FF is -1.
    if (O < 8 && (raw >> (8 * O - 1)) & 1) raw |= ~std::uint64_t{0} << (8 * O);
    const auto delta = static_cast<std::int64_t>(raw);
    if ((delta > 0 && cur > INT64_MAX - delta) || (delta < 0 && cur < INT64_MIN - delta)) break;
    cur += delta;
    runs.push_back({length, cur});
  }
  return runs;
}

}  // namespace quellmark::ntfs
