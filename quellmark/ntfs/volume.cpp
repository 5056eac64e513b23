/*
 * Reads an NTFS volume through an aligned reader. The constructor learns the source size, the boot
 * sector and the run list of the MFT's own record. After that, every cluster number maps to a byte
 * position through _cluster_pos, which rejects negative, overflowing and past-the-end clusters.
 * RecordWalk streams the MFT in pieces of whole records and numbers each record by its position in
 * the MFT content. scan_deleted parses those records into a ByIndex sorted by record number and
 * lists the deleted files that have data, and ntfs_build_path rebuilds their paths from parent
 * numbers. recover_data and read_nonresident stream attribute content to a sink as plain, sparse
 * or LZNT1 data.
 */
#include <algorithm>
#include <array>

#include "internal.hpp"
#include "source/units.hpp"

namespace quellmark::ntfs {

namespace {

// Largest single read: bounds memory whatever the cluster size a boot sector claims.
constexpr std::uint64_t READ_PIECE = 4 * MIB;
// One MFT piece is at most this many clusters, and never more than READ_PIECE.
constexpr std::uint64_t MFT_PIECE_CLUSTERS = 1024;
// Cluster count assumed for the MFT when its own record yields no run list.
constexpr std::uint64_t ASSUMED_MFT_CLUSTERS = 0x100000;
// A compression unit larger than this comes only from a damaged header.
constexpr std::uint64_t MAX_UNIT = 64 * MIB;
constexpr std::uint64_t LZNT1_CHUNK = 4096;

// Saturates like sat_add: a damaged run length of 2^60 clusters times 4096 gives UINT64_MAX
// instead of wrapping.
constexpr std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
  return a != 0 && b > UINT64_MAX / a ? UINT64_MAX : a * b;
}

void emit_zeros(std::uint64_t n, const ByteSink& sink) {
  // One shared zero block feeds the sink in slices of up to 64 KiB; n = 150000 goes out as 65536,
  // 65536 and 18928 bytes.
  static const std::array<std::uint8_t, 65536> zeros{};
  while (n) {
    const std::uint64_t k = std::min<std::uint64_t>(n, zeros.size());
    sink(ByteView(zeros.data(), k));
    n -= k;
  }
}

}  // namespace

// _read_mft_self reads boot and _size, so both must be initialised before _mft_runs. C++
// initialises members in declaration order, not in the order of this list.
NtfsVolume::NtfsVolume(ByteHandle& src)
    : f(src), _size(try_size(src)), boot(read_boot(f)), _mft_runs(_read_mft_self()) {}

std::optional<std::uint64_t> NtfsVolume::_cluster_pos(std::int64_t lcn) const {
  // Example: cluster size 4096 and lcn 3 give 12288. The division test keeps the product at or
  // below INT64_MAX so the seek stays valid. A known size of 0 means the end is unknown and is not
  // checked.
  if (lcn < 0) return std::nullopt;
  const auto c = static_cast<std::uint64_t>(lcn);
  if (c > static_cast<std::uint64_t>(INT64_MAX) / boot.cluster_size) return std::nullopt;
  const std::uint64_t pos = c * boot.cluster_size;
  if (_size && pos >= _size) return std::nullopt;
  return pos;
}

void NtfsVolume::_read_clipped(std::uint64_t pos, std::uint64_t n, Buffer& out) {
  // Positions past INT64_MAX or past the known end read 0 bytes, which leaves out empty. A read
  // that straddles the end is shortened to stop at it.
  if (pos > static_cast<std::uint64_t>(INT64_MAX) || (_size && pos >= _size)) n = 0;
  if (_size && n) n = std::min(n, _size - pos);
  f.seek(pos);
  f.read_into(n, out);
}

// Streams n bytes in READ_PIECE slices through the reused _io buffer and returns how many reached
// the sink. An empty or short slice ends the loop early, so a result below n marks the end of
// readable data.
std::uint64_t NtfsVolume::_read_to(std::uint64_t pos, std::uint64_t n, const ByteSink& sink) {
  std::uint64_t done = 0;
  while (done < n) {
    const std::uint64_t want = std::min(n - done, READ_PIECE);
    _read_clipped(sat_add(pos, done), want, _io);
    if (_io.empty()) break;
    sink(_io.view());
    done += _io.size();
    if (_io.size() < want) break;
  }
  return done;
}

RunList NtfsVolume::_read_mft_self() {
  Buffer rec;
  if (boot.mft_lcn <= static_cast<std::uint64_t>(INT64_MAX)) {
    // An unmappable MFT cluster leaves rec empty, and it then goes to apply_fixup like any other
    // record.
    if (auto pos = _cluster_pos(static_cast<std::int64_t>(boot.mft_lcn))) _read_clipped(*pos, boot.record_size, rec);
  }
  auto fixed = apply_fixup(rec.view(), boot.bytes_per_sector);
  if (!fixed) throw NTFSError("Record $MFT tidak valid.");
  // Only the first unnamed data attribute counts. If it has no runs, the loop stops and the
  // assumed run is used.
  for (const Attr& a : parse_attributes(*fixed)) {
    if (a.type == ATTR_DATA && a.name.empty()) {
      if (a.runs && !a.runs->empty()) return *a.runs;
      break;
    }
  }
  // Fallback run of ASSUMED_MFT_CLUSTERS starting at the boot sector's MFT cluster. Reads past the
  // source end come back short or empty, which ends the walk.
  return {DataRun{ASSUMED_MFT_CLUSTERS, static_cast<std::int64_t>(boot.mft_lcn)}};
}

// ---------------------------------------------------------------------------------------------

RecordWalk::RecordWalk(NtfsVolume& vol) : vol_(vol) {
  const std::uint64_t rs = vol.boot.record_size;
  // Example: a cluster size of 4096 gives 1024 clusters, or 4 MiB, capped at READ_PIECE and
  // rounded down to whole records. When a record is larger than the piece, p becomes 0 and each
  // piece holds one record.
  std::uint64_t p = std::min(sat_mul(MFT_PIECE_CLUSTERS, vol.boot.cluster_size), READ_PIECE);
  p -= p % rs;
  piece_max_ = p ? p : rs;
}

std::optional<RawRecord> RecordWalk::next() {
  const std::uint64_t rs = vol_.boot.record_size;
  for (;;) {
    // cursor_ can exceed the piece size when a short piece is smaller than its alignment skip, so
    // it is compared first to keep the subtraction from wrapping.
    if (cursor_ <= piece_.size() && piece_.size() - cursor_ >= rs) {
      // The number comes from the position in the MFT content: a piece at 8192 with cursor 1024
      // and 1024-byte records gives record 9.
      RawRecord r{(piece_vpos_ + cursor_) / rs, piece_.view().subspan(cursor_, rs)};
      cursor_ += rs;
      return r;
    }
    if (!_next_piece()) return std::nullopt;
  }
}

// Record numbers follow the byte position in the MFT's content, so runs that are sparse, lie
// outside the source or read short still count the records they should have held: parents are
// looked up by these numbers.
bool RecordWalk::_next_piece() {
  cursor_ = piece_.size();  // nothing left to hand out until a new piece is read
  const RunList& runs = vol_._mft_runs;
  const std::uint64_t rs = vol_.boot.record_size;
  while (run_ < runs.size()) {
    const DataRun& r = runs[run_];
    const std::uint64_t run_bytes = sat_mul(r.length, vol_.boot.cluster_size);
    // A sparse run with no lcn, or a run whose cluster lies outside the source, is skipped whole,
    // like a run already fully read.
    const std::optional<std::uint64_t> base = r.lcn ? vol_._cluster_pos(*r.lcn) : std::nullopt;
    if (run_off_ >= run_bytes || !base) {
      // Only the unread rest of the run is counted. A 2-cluster sparse run with 4096-byte clusters
      // advances vpos_ by 8192, so with 1024-byte records the next run's numbers start eight
      // higher.
      vpos_ = sat_add(vpos_, run_bytes - std::min(run_off_, run_bytes));
      ++run_;
      run_off_ = 0;
      continue;
    }
    const std::uint64_t n = std::min(run_bytes - run_off_, piece_max_);
    vol_._read_clipped(sat_add(*base, run_off_), n, piece_);
    if (piece_.empty()) {  // the rest of this run is not there
      vpos_ = sat_add(vpos_, run_bytes - run_off_);
      run_off_ = run_bytes;
      continue;
    }
    piece_vpos_ = vpos_;
    // vpos_ moves by n even when the read came back short, so later pieces keep numbers tied to
    // their MFT positions.
    vpos_ = sat_add(vpos_, n);
    run_off_ += n;
    // Skips to the first record boundary inside the piece. piece_vpos_ 1536 with 1024-byte records
    // gives cursor_ 512, so the partial record before that boundary is never handed out.
    cursor_ = (rs - piece_vpos_ % rs) % rs;
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------

void NtfsVolume::read_nonresident(const Attr& a, const ByteSink& sink) {
  // A real size larger than a volume of known size is refused before any read.
  if (_size && a.real_size > _size) throw NTFSError("Ukuran data melebihi ukuran volume.");
  // An attribute flagged as compressed but with compression unit 0 is read as plain data.
  if (a.compressed() && a.compression_unit)
    _read_compressed(a, sink);
  else
    _read_plain(a, sink);
}

Bytes NtfsVolume::read_nonresident(const Attr& a) {
  Bytes out;
  read_nonresident(a, [&](ByteView v) { out.insert(out.end(), v.begin(), v.end()); });
  return out;
}

// Stops at real_size, so slack past the data end is never emitted. A real size of 10000 with runs
// of 2 and 1 clusters of 4096 asks for 8192 bytes, then 1808.
void NtfsVolume::_read_plain(const Attr& a, const ByteSink& sink) {
  if (!a.runs) return;
  const std::uint64_t target = a.real_size;
  std::uint64_t got = 0;
  for (const DataRun& r : *a.runs) {
    if (got >= target) break;
    const std::uint64_t want = std::min(sat_mul(r.length, boot.cluster_size), target - got);
    // Sparse runs come out as zeros without touching the source.
    if (!r.lcn) {
      emit_zeros(want, sink);
      got += want;
      continue;
    }
    const auto pos = _cluster_pos(*r.lcn);
    // An unmappable cluster or a short read ends the stream early, so the sink may receive fewer
    // than real_size bytes.
    if (!pos) break;
    const std::uint64_t d = _read_to(*pos, want, sink);
    got += d;
    if (d < want) break;
  }
}

// A compressed attribute is cut into units of 2^compression_unit clusters. A unit whose
// clusters are all stored holds plain data, one with no stored cluster is zeros, and one with
// stored clusters followed by sparse ones holds LZNT1 data in the stored ones.
void NtfsVolume::_read_compressed(const Attr& a, const ByteSink& sink) {
  if (!a.runs) return;
  const std::uint64_t cs = boot.cluster_size;
  // Testing the exponent first keeps the shift below 64 bits. Example: exponent 4 with 4096-byte
  // clusters gives 16-cluster units of 65536 bytes.
  if (a.compression_unit > 16 || sat_mul(cs, std::uint64_t{1} << a.compression_unit) > MAX_UNIT)
    throw NTFSError("Data terkompresi rusak.");
  const std::uint64_t unit = std::uint64_t{1} << a.compression_unit;
  const std::uint64_t unit_bytes = unit * cs;
  const RunList& runs = *a.runs;
  const std::uint64_t target = a.real_size;

  struct Seg {
    std::uint64_t len;
    std::optional<std::int64_t> lcn;
  };
  std::vector<Seg> segs;
  Bytes packed;
  std::vector<std::uint8_t> plain;
  std::size_t ri = 0;
  std::uint64_t roff = 0;  // clusters of runs[ri] already used
  std::uint64_t got = 0;

  while (got < target) {
    segs.clear();
    std::uint64_t need = unit, stored = 0;
    bool has_sparse = false;
    // Collects up to one unit's clusters across as many runs as the unit spans, recording each
    // stored or sparse stretch as a Seg. ri and roff carry over to the next unit.
    while (need && ri < runs.size()) {
      const DataRun& r = runs[ri];
      // The inner min guards a run that is already used up. A zero-length run takes nothing and is
      // passed over just below.
      const std::uint64_t take = std::min(need, r.length - std::min(roff, r.length));
      if (take) {
        std::optional<std::int64_t> lcn;
        if (r.lcn) {
          // Ends the stream when lcn + roff would overflow a signed 64-bit cluster number.
          if (roff > static_cast<std::uint64_t>(INT64_MAX - std::max<std::int64_t>(*r.lcn, 0))) return;
          lcn = *r.lcn + static_cast<std::int64_t>(roff);
          stored += take;
        } else {
          has_sparse = true;
        }
        segs.push_back({take, lcn});
        roff += take;
        need -= take;
      }
      if (roff >= r.length) {
        ++ri;
        roff = 0;
      }
    }
    // No runs are left, so the data ends here even when got is below real_size.
    if (segs.empty()) return;
    const std::uint64_t covered = unit - need;
    // A unit with both stored and sparse clusters decompresses to a full unit. Any other unit
    // yields only the clusters the runs covered: a final unit covering 3 of 16 clusters yields 3 ×
    // cluster size. Both cases are clipped to what real_size still needs.
    const std::uint64_t want = std::min(target - got, stored && has_sparse ? unit_bytes : covered * cs);

    if (stored == 0) {
      emit_zeros(want, sink);
      got += want;
    } else if (!has_sparse) {
      std::uint64_t left = want;
      for (const Seg& s : segs) {
        const auto pos = _cluster_pos(*s.lcn);
        if (!pos) return;
        const std::uint64_t n = std::min(left, s.len * cs);
        const std::uint64_t d = _read_to(*pos, n, sink);
        got += d;
        left -= d;
        if (d < n) return;
        if (!left) break;
      }
    } else {
      // Example: 5 stored clusters followed by 11 sparse ones in a 16-cluster unit. The 5 clusters
      // of packed data decode into the 16-cluster output.
      packed.clear();
      for (const Seg& s : segs) {
        if (!s.lcn) continue;
        const auto pos = _cluster_pos(*s.lcn);
        if (!pos) return;
        const std::uint64_t n = s.len * cs;
        // A short read of packed data ends the stream without decoding that unit.
        if (_read_to(*pos, n, [&](ByteView v) { packed.insert(packed.end(), v.begin(), v.end()); }) < n) return;
      }
      plain.resize(unit_bytes);
      // _lznt1_decompress zero-fills plain first, so a unit whose chunks end early still yields
      // unit_bytes, with zeros after the decoded data.
      if (!_lznt1_decompress(packed, plain)) throw NTFSError("Data terkompresi rusak.");
      sink(ByteView(plain.data(), want));
      got += want;
    }
    if (need) return;  // the runs end inside this unit
  }
}

// Returns false only when the entry carries no converted data attribute, as for in-use entries
// parsed without all_data. A short non-resident read still returns true.
bool NtfsVolume::recover_data(const MftEntry& e, const ByteSink& sink) {
  if (!e.data_attr) return false;
  const Attr& a = *e.data_attr;
  if (a.non_resident) {
    read_nonresident(a, sink);
  } else {
    // Resident content is cut to real_size, and an empty result does not call the sink.
    const std::uint64_t n = std::min<std::uint64_t>(a.content.size(), a.real_size);
    if (n) sink(ByteView(a.content.data(), n));
  }
  return true;
}

std::optional<Bytes> NtfsVolume::recover_data(const MftEntry& e) {
  Bytes out;
  if (!recover_data(e, [&](ByteView v) { out.insert(out.end(), v.begin(), v.end()); })) return std::nullopt;
  return out;
}

// ---------------------------------------------------------------------------------------------

bool _lznt1_decompress(ByteView in, std::span<std::uint8_t> out) {
  // Zeroing first means any 4096-byte output chunk that the input never reaches, or fills only in
  // part, stays zero.
  std::fill(out.begin(), out.end(), std::uint8_t{0});
  std::size_t ip = 0;
  // Each chunk starts with a 16-bit header. A header of 0 ends the stream, bits 0 to 11 give the
  // body length minus one, and bit 15 marks a compressed body. Each chunk decodes at the next
  // 4096-byte output boundary whatever the previous chunk produced.
  for (std::size_t base = 0; base < out.size() && ip + 2 <= in.size(); base += LZNT1_CHUNK) {
    const unsigned h = in[ip] | unsigned{in[ip + 1]} << 8;
    if (h == 0) break;
    const std::size_t end = ip + 2 + (h & 0x0FFF) + 1;
    if (end > in.size()) return false;
    std::size_t p = ip + 2;
    ip = end;
    const std::size_t oend = std::min<std::size_t>(base + LZNT1_CHUNK, out.size());
    // An uncompressed body is copied as it is, up to the chunk's output limit.
    if (!(h & 0x8000)) {
      const std::size_t n = std::min(end - p, oend - base);
      std::copy_n(in.begin() + p, n, out.begin() + base);
      continue;
    }
    std::size_t op = base;
    while (p < end) {
      // Each tag byte governs up to eight following items, lowest bit first: a 0 bit means a
      // literal byte, a 1 bit means a 16-bit back-reference token.
      unsigned tags = in[p++];
      for (int bit = 0; bit < 8 && p < end; ++bit, tags >>= 1) {
        if (!(tags & 1)) {
          if (op >= oend) return false;
          out[op++] = in[p++];
          continue;
        }
        if (p + 2 > end) return false;
        const unsigned t = in[p] | unsigned{in[p + 1]} << 8;
        p += 2;
        // The split between offset and length bits moves with the position in the chunk.
        const std::size_t at = op - base;
        unsigned obits = 4;
        while ((std::size_t{1} << obits) < at) ++obits;
        // obits is the smallest value from 4 upward with 2^obits >= at. For at = 100 this gives
        // obits 7 and lbits 9, so token t copies (t & 511) + 3 bytes from (t >> 9) + 1 bytes back.
        const unsigned lbits = 16 - obits;
        const std::size_t back = (t >> lbits) + 1;
        const std::size_t len = (t & ((1u << lbits) - 1)) + 3;
        // A reference that reaches before the chunk start, or past the chunk's output limit, makes
        // the data invalid.
        if (back > at || len > oend - op) return false;
        // The copy goes byte by byte, so a distance shorter than the length repeats recent bytes:
        // back 1 with len 5 repeats one byte five times.
        for (std::size_t k = 0; k < len; ++k, ++op) out[op] = out[op - back];
      }
    }
  }
  // Input that runs out before the output is full is not an error.
  return true;
}

// ---------------------------------------------------------------------------------------------

const MftEntry* ByIndex::find(std::uint64_t index) const {
  // Binary search; v_ stays sorted by index with at most one entry per index.
  auto it = std::lower_bound(v_.begin(), v_.end(), index,
                             [](const MftEntry& e, std::uint64_t i) { return e.index < i; });
  return it != v_.end() && it->index == index ? &*it : nullptr;
}

const MftEntry& ByIndex::at(std::uint64_t index) const {
  if (const MftEntry* e = find(index)) return *e;
  // Unlike find, a missing index throws std::out_of_range.
  throw std::out_of_range("no MFT entry " + std::to_string(index));
}

const MftEntry& ByIndex::insert(MftEntry e) {
  // RecordWalk yields ascending numbers, so appending is the common path. Other entries are placed
  // by binary search.
  if (v_.empty() || v_.back().index < e.index) return v_.emplace_back(std::move(e));
  auto it = std::lower_bound(v_.begin(), v_.end(), e.index,
                             [](const MftEntry& x, std::uint64_t i) { return x.index < i; });
  // A second entry with the same index replaces the first. As with any vector, an insert may
  // invalidate references and pointers returned earlier.
  if (it != v_.end() && it->index == e.index) {
    *it = std::move(e);
    return *it;
  }
  return *v_.insert(it, std::move(e));
}

ScanResult scan_deleted(NtfsVolume& vol) {
  ScanResult res;
  auto& [by_index, deleted] = res;
  Bytes scratch;
  RecordWalk walk = vol.iter_records();
  while (auto r = walk.next()) {
    if (!_is_file_record(r->bytes)) continue;
    // The fixup is applied to a copy because r->bytes views the walk's piece buffer, which later
    // reads overwrite.
    scratch.assign(r->bytes.begin(), r->bytes.end());
    _apply_fixup_in_place(scratch);
    // With all_data false, only deleted non-directory entries get their data attribute converted.
    MftEntry e = _parse_fixed(scratch, r->index, false);
    // Nameless entries are dropped, so when one of them is a parent, ntfs_build_path shows it as
    // [?].
    if (e.name) by_index.insert(std::move(e));
  }
  // deleted is filled after the last insert, so its pointers into by_index stay valid while
  // by_index is left unchanged.
  for (const MftEntry& e : by_index)
    if (!e.in_use && e.has_data && !e.is_dir) deleted.push_back(&e);
  return res;
}

std::string ntfs_build_path(const MftEntry& entry, const ByIndex& by_index) {
  static const std::string unknown = "[?]";
  static const std::string none;
  // Holds pointers to names, leaf first, so no strings are copied. An entry without a name
  // contributes an empty part.
  std::vector<const std::string*> parts{entry.name ? &*entry.name : &none};
  std::optional<std::uint64_t> cur = entry.parent;
  // Stops at the root reference, at an entry with no parent, or after 64 steps, which ends a cycle
  // of parents pointing at each other.
  for (int depth = 0; cur && *cur != ROOT_REF && depth < 64; ++depth) {
    const MftEntry* p = by_index.find(*cur);
    // A parent that is not in by_index becomes [?] and ends the path.
    if (!p) {
      parts.push_back(&unknown);
      break;
    }
    parts.push_back(p->name ? &*p->name : &none);
    cur = p->parent;
  }
  std::string out;
  // Parts are joined root first with backslashes: a.txt under docs under the root gives
  // docs\a.txt.
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (it != parts.rbegin()) out += '\\';
    out += **it;
  }
  return out;
}

}  // namespace quellmark::ntfs
