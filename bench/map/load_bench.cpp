// Loading a large map against reading the same file with fread. The map is named by the
// environment variable MAPVIEW_BIG_MAP (bench/map/run.sh makes it).
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "map/loader.h"

namespace {

const char* MapPath() {
  const char* p = std::getenv("MAPVIEW_BIG_MAP");
  return p != nullptr ? p : "build/bench/big.map";
}

int64_t FileSize(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// The whole file into one fresh buffer of its size, as a reader that copies everything would.
void BM_FreadWhole(benchmark::State& state) {
  int64_t size = FileSize(MapPath());
  if (size < 0) return state.SkipWithError("no map: run bench/map/run.sh");
  for (auto _ : state) {
    std::FILE* f = std::fopen(MapPath(), "rb");
    std::unique_ptr<uint8_t[]> buf(new uint8_t[static_cast<size_t>(size)]);
    size_t got = std::fread(buf.get(), 1, static_cast<size_t>(size), f);
    std::fclose(f);
    benchmark::DoNotOptimize(buf[got / 2]);
  }
  state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_FreadWhole)->Unit(benchmark::kMillisecond)->UseRealTime();

// The file through one reused 64 KiB buffer: the cost of the bytes alone.
void BM_FreadBlocks(benchmark::State& state) {
  int64_t size = FileSize(MapPath());
  if (size < 0) return state.SkipWithError("no map: run bench/map/run.sh");
  std::unique_ptr<uint8_t[]> buf(new uint8_t[1 << 16]);
  for (auto _ : state) {
    std::FILE* f = std::fopen(MapPath(), "rb");
    while (std::fread(buf.get(), 1, 1 << 16, f) == 1 << 16) {
    }
    std::fclose(f);
    benchmark::DoNotOptimize(buf[0]);
  }
  state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_FreadBlocks)->Unit(benchmark::kMillisecond)->UseRealTime();

void Load(benchmark::State& state, const char* logpath) {
  int64_t size = FileSize(MapPath());
  if (size < 0) return state.SkipWithError("no map: run bench/map/run.sh");
  for (auto _ : state) {
    MapData map{};
    LoadReport report;
    LoadMap(MapPath(), map, report, logpath);
    if (!report.problems.empty()) return state.SkipWithError(report.problems[0].c_str());
    benchmark::DoNotOptimize(map.root);
    state.PauseTiming();
    FreeMap(map);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * size);
}

void BM_LoadMap(benchmark::State& state) { Load(state, nullptr); }
BENCHMARK(BM_LoadMap)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadMapWithLog(benchmark::State& state) {
  std::string log = std::string(MapPath()) + ".LoadMap.log";
  Load(state, log.c_str());
}
BENCHMARK(BM_LoadMapWithLog)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
