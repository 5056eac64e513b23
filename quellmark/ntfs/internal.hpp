// Helpers shared by the files of this library only.
#pragma once

#include <cstdint>
#include <span>

#include "ntfs.hpp"

namespace quellmark::ntfs {

bool _is_file_record(ByteView r);
// Repairs a "FILE" record where it lies; false (and untouched) for any other record.
bool _apply_fixup_in_place(std::span<std::uint8_t> r);
// Parses a record whose fixups are already applied. Without all_data only deleted files keep
// their data attribute (has_data and size are set for every record).
MftEntry _parse_fixed(ByteView rec, std::uint64_t index, bool all_data = true);

}  // namespace quellmark::ntfs
