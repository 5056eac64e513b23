/*
 * Decodes MFT records that have already been fixed up. walk_attrs steps through the attribute
 * headers with bounds checks and passes each one to a callback as an AttrView that points into the
 * record. parse_attributes turns every view into an owned Attr. _parse_fixed keeps only the record
 * flags, the best-ranked resident file-name value and the last unnamed data attribute, and it
 * converts that data attribute only on request or for a deleted non-directory. parse_record
 * applies the fixup to raw bytes before handing them to _parse_fixed.
 */
#include <algorithm>

#include "internal.hpp"

namespace quellmark::ntfs {

namespace {

// Keeps the low 48 bits of the 8-byte parent reference found at offset 0 of a file-name value.
constexpr std::uint64_t PARENT_MASK = 0xFFFFFFFFFFFF;
// Fixed part of a file-name value: the name length byte sits at 64, the namespace byte at 65, and
// the UTF-16 name units start at 66.
constexpr std::size_t FILENAME_MIN = 66;

// One attribute header as it lies in the record; views point into the record.
struct AttrView {
  std::uint32_t type = 0;
  bool non_resident = false;
  ByteView name;
  ByteView content;
  std::uint64_t runs_at = 0;
  std::uint64_t real_size = 0;
  std::uint16_t flags = 0;
  std::uint8_t cu = 0;
};

// Clips a span to the record. A start at or past the end gives an empty view, and a length that
// runs over is shortened, so offsets read from damaged headers stay inside rec.
ByteView cut(ByteView rec, std::uint64_t start, std::uint64_t len) {
  if (start >= rec.size()) return {};
  return rec.subspan(start, std::min<std::uint64_t>(len, rec.size() - start));
}

// Walks the attribute chain of a fixed-up record. Every header field is checked against the
// record's end first: a damaged record ends its own walk and never the caller's work.
template <class F>
void walk_attrs(ByteView rec, F&& fn) {
  if (rec.size() < 22) return;
  const std::uint64_t lim = rec.size();
  // The first attribute's offset is the 16-bit field at 20. Each bounds test below comes before
  // the u16/u32/u64 read it guards, because those readers throw on a field past the end.
  std::uint64_t pos = u16(rec, 20);
  while (pos + 4 <= lim) {
    AttrView a;
    a.type = u32(rec, pos);
    if (a.type == ATTR_END || pos + 8 > lim) return;
    const std::uint64_t len = u32(rec, pos + 4);
    // A zero length would revisit the same header forever. Fourteen bytes cover every field up to
    // and including flags.
    if (len == 0 || pos + len > lim || pos + 14 > lim) return;
    a.non_resident = rec[pos + 8] != 0;
    const std::uint64_t name_len = rec[pos + 9];
    if (name_len) a.name = cut(rec, pos + u16(rec, pos + 10), 2 * name_len);
    a.flags = u16(rec, pos + 12);
    if (!a.non_resident) {
      // A resident header needs 22 bytes to reach the content offset at 20; a non-resident one
      // needs 56 to reach the 8-byte real size at 48.
      if (pos + 22 > lim) return;
      a.real_size = u32(rec, pos + 16);
      a.content = cut(rec, pos + u16(rec, pos + 20), a.real_size);
    } else {
      if (pos + 56 > lim) return;
      a.runs_at = pos + u16(rec, pos + 32);
      a.cu = rec[pos + 34];
      a.real_size = u64(rec, pos + 48);
    }
    fn(a);
    pos += len;
  }
}

// Copies resident content. Non-resident run lists are decoded from the whole record, because
// runs_at is an offset from the record start.
Attr to_attr(const AttrView& v, ByteView rec) {
  Attr a;
  a.type = v.type;
  a.non_resident = v.non_resident;
  a.name = utf16le_to_utf8(v.name);
  a.real_size = v.real_size;
  a.flags = v.flags;
  if (v.non_resident) {
    a.runs = decode_runs(rec, v.runs_at);
    a.compression_unit = v.cu;
  } else {
    a.content.assign(v.content.begin(), v.content.end());
  }
  return a;
}

// Ranks namespace bytes: 1 and 3 score 3, 0 scores 2, 2 scores 1, and anything else scores 0. A
// score of 0 still beats the starting best of -1 in _parse_fixed.
int ns_score(std::uint8_t ns) {
  switch (ns) {
    case 1:
    case 3:
      return 3;
    case 0:
      return 2;
    case 2:
      return 1;
    default:
      return 0;
  }
}

}  // namespace

std::vector<Attr> parse_attributes(ByteView rec) {
  std::vector<Attr> out;
  walk_attrs(rec, [&](const AttrView& v) { out.push_back(to_attr(v, rec)); });
  return out;
}

std::optional<FileNameValue> parse_filename_attr(ByteView value) {
  // Shorter values have no complete fixed part and give no result. A name length that overruns the
  // value is clipped by cut: length byte 10 on an 80-byte value yields 7 UTF-16 units.
  if (value.size() < FILENAME_MIN) return std::nullopt;
  return FileNameValue{u64(value, 0) & PARENT_MASK,
                       utf16le_to_utf8(cut(value, FILENAME_MIN, 2 * std::uint64_t{value[64]})),
                       value[65]};
}

// all_data forces conversion of the unnamed data attribute even for records in use; scan_deleted
// passes false.
MftEntry _parse_fixed(ByteView rec, std::uint64_t index, bool all_data) {
  MftEntry e(index);
  if (rec.size() >= 24) {
    // Record flags at 22: bit 0 marks the record as in use, bit 1 marks a directory. A record
    // under 24 bytes leaves both at MftEntry's defaults.
    const std::uint16_t flags = u16(rec, 22);
    e.in_use = flags & 0x0001;
    e.is_dir = flags & 0x0002;
  }
  int best = -1;
  std::optional<AttrView> data;
  walk_attrs(rec, [&](const AttrView& a) {
    if (a.type == ATTR_FILE_NAME && !a.non_resident) {
      // Scored before decoding: only a better name is worth converting.
      if (a.content.size() < FILENAME_MIN) return;
      const int score = ns_score(a.content[65]);
      // Equal scores keep the earlier name, so of two names in namespace 1 the first one seen
      // stays.
      if (score <= best) return;
      // Cannot be empty here, because the size test above matches the one in parse_filename_attr.
      auto fn = parse_filename_attr(a.content);
      best = score;
      e.name = std::move(fn->name);
      e.parent = fn->parent;
    } else if (a.type == ATTR_DATA && a.name.empty()) {
      // A later unnamed data attribute replaces an earlier one.
      data = a;
    }
  });
  if (data) {
    e.has_data = true;
    e.size = data->real_size;
    // Run lists are decoded only for deleted non-directories unless all_data is set. For live
    // records only has_data and size are stored.
    if (all_data || (!e.in_use && !e.is_dir)) e.data_attr = std::make_unique<Attr>(to_attr(*data, rec));
  }
  return e;
}

std::optional<MftEntry> parse_record(ByteView raw, std::uint64_t index, std::uint64_t bytes_per_sector) {
  // A record whose fixup fails gives no entry.
  auto fixed = apply_fixup(raw, bytes_per_sector);
  if (!fixed) return std::nullopt;
  return _parse_fixed(*fixed, index);
}

}  // namespace quellmark::ntfs
