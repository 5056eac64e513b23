// Walks an exFAT image and prints what the scan found and how long it took.
#include <chrono>
#include <cstdio>
#include <exception>

#include "exfat/exfat.hpp"
#include "source/handle.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s IMAGE\n", argv[0]);
    return 1;
  }
  try {
    quellmark::SourceFile src(argv[1]);
    // The clock starts before the volume is opened, so the reported time covers mounting as well
    // as exfat_scan.
    const auto t0 = std::chrono::steady_clock::now();
    quellmark::exfat::ExfatVolume vol(src);
    const auto r = quellmark::exfat::exfat_scan(vol);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::size_t folders = 0;
    // A bool adds as 0 or 1, so this counts folder entries not marked deleted.
    for (const auto& e : r.all_entries) folders += e->is_dir && !e->deleted;
    std::printf("entries %zu (live folders %zu) deleted %zu scan %.3f s\n", r.all_entries.size(), folders,
                r.deleted.size(), s);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
