// Times one scan_deleted over an NTFS image and reports records per second, by wall clock and
// by CPU time (the machine may be shared). With --walk it only reads the MFT record by record,
// which is the floor the scan is measured against.
// Usage: bench_ntfs_scan [--walk] IMAGE
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>

#include "ntfs/ntfs.hpp"

using namespace quellmark;
using namespace quellmark::ntfs;

namespace {
double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
}  // namespace

int main(int argc, char** argv) {
  const bool walk_only = argc == 3 && std::strcmp(argv[1], "--walk") == 0;
  if (argc != 2 && !walk_only) {
    std::fprintf(stderr, "usage: %s [--walk] IMAGE\n", argv[0]);
    return 1;
  }
  try {
    SourceFile src(argv[argc - 1]);
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = cpu_seconds();
    NtfsVolume vol(src);
    std::uint64_t records = 0;
    std::size_t named = 0, deleted = 0;
    if (walk_only) {
      auto walk = vol.iter_records();
      while (walk.next()) ++records;
    } else {
      const auto [by_index, del] = scan_deleted(vol);
      for (const DataRun& r : vol._mft_runs) records += r.length * vol.boot.cluster_size / vol.boot.record_size;
      named = by_index.size();
      deleted = del.size();
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = cpu_seconds() - c0;
    std::printf("%s: mft_records %llu named %zu deleted %zu | wall %.3f s, %.0f records/s | cpu %.3f s, %.0f records/s\n",
                walk_only ? "walk only" : "scan_deleted", static_cast<unsigned long long>(records), named, deleted,
                s, records / s, cpu, records / cpu);
    src.close();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
