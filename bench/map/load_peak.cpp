// Loads a map once in a fresh process: the peak memory the load added beside what its records
// need, and its time beside a first fread of the whole file into a fresh buffer, made after it.
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <cstdlib>
#include <cstring>

#include "map/loader.h"
#include "sys/guard.h"

namespace {

// Resident set size now, in bytes.
long long ResidentNow() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  long long pages = 0, resident = 0;
  if (f != nullptr) {
    if (std::fscanf(f, "%lld %lld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * 4096;
}

}  // namespace

static int Run(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: load_peak MAP\n");
    return 2;
  }
  using Clock = std::chrono::steady_clock;
  struct stat st;
  if (stat(argv[1], &st) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  long long before = ResidentNow();
  MapData map{};
  LoadReport report;
  auto t0 = Clock::now();
  LoadMap(argv[1], map, report, nullptr);
  auto t1 = Clock::now();
  if (!report.opened || !report.problems.empty()) {
    std::fprintf(stderr, "load_peak: %s: %s\n", argv[1],
                 report.opened ? report.problems[0].c_str() : report.error.c_str());
    return 1;
  }
  // Taken before the raw read, whose buffer of the file's size would otherwise be the peak.
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  long long peak = static_cast<long long>(ru.ru_maxrss) * 1024;

  long long records = 0, nlat = 0;
  for (const TypeEntry* t = map.types; t != nullptr; t = t->next) records += sizeof *t;
  for (const LatticeLink* l = map.lats; l != nullptr; l = l->next) {
    const Lattice& a = *l->data;
    ++nlat;
    records += sizeof *l + sizeof a;
    records += 8LL * a.nstart + 8LL * a.nend + 4LL * a.nheight + 4LL * a.ncell + 4LL * a.nlist +
               4LL * a.nlat + 8LL * a.nlat;
  }
  FreeMap(map);

  auto t2 = Clock::now();
  {
    std::FILE* f = std::fopen(argv[1], "rb");
    std::unique_ptr<uint8_t[]> buf(new uint8_t[static_cast<size_t>(st.st_size)]);
    size_t got = std::fread(buf.get(), 1, static_cast<size_t>(st.st_size), f);
    std::fclose(f);
    if (got != static_cast<size_t>(st.st_size)) return 1;
  }
  auto t3 = Clock::now();
  double tload = std::chrono::duration<double, std::milli>(t1 - t0).count();
  double tread = std::chrono::duration<double, std::milli>(t3 - t2).count();
  std::printf("lattices %lld\nrecords_bytes %lld\npeak_rss_added_bytes %lld (%.3f x the records)\n"
              "first fread of the file %.1f ms, first load %.1f ms (%.2f x)\n",
              nlat, records, peak - before,
              static_cast<double>(peak - before) / static_cast<double>(records), tread, tload,
              tload / tread);
  return 0;
}

int main(int argc, char** argv) {
  return RunGuarded("load_peak", [&] { return Run(argc, argv); });
}
