// Loading a large map against reading the same file with fread, and the load log's lines per
// second. The map is named by the environment variable MAPVIEW_BIG_MAP (bench/map/run.sh makes it).
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "map/loader.h"
#include "map/writer.h"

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

// Lines in the load log at `path`.
int64_t LogLines(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::count(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>(), '\n');
}

void Load(benchmark::State& state, const char* path, const char* logpath) {
  int64_t size = FileSize(path);
  if (size < 0) return state.SkipWithError("no map: run bench/map/run.sh");
  for (auto _ : state) {
    MapData map{};
    LoadReport report;
    LoadMap(path, map, report, logpath);
    if (!report.problems.empty()) return state.SkipWithError(report.problems[0].c_str());
    if (!report.logerror.empty()) return state.SkipWithError(report.logerror.c_str());
    benchmark::DoNotOptimize(map.root);
    state.PauseTiming();
    FreeMap(map);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * size);
  if (logpath != nullptr)
    state.counters["log_lines"] = benchmark::Counter(
        static_cast<double>(LogLines(logpath) * state.iterations()), benchmark::Counter::kIsRate);
}

void BM_LoadMap(benchmark::State& state) { Load(state, MapPath(), nullptr); }
BENCHMARK(BM_LoadMap)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadMapWithLog(benchmark::State& state) {
  std::string log = std::string(MapPath()) + ".LoadMap.log";
  Load(state, MapPath(), log.c_str());
}
BENCHMARK(BM_LoadMapWithLog)->Unit(benchmark::kMillisecond)->UseRealTime();

// A small map that is mostly child ids, one log line each: 30 lattices of 32767 ids, 1 MB.
void BM_LoadChildIdsWithLog(benchmark::State& state) {
  std::string path = std::string(MapPath()) + ".ids.map";
  if (FileSize(path.c_str()) < 0) {
    MapDraft draft;
    draft.hdr[8] = 1;
    for (int i = 0; i < 30; ++i) {
      LatticeDraft lat = BlockDraft(1, 1, 1);
      lat.tlat.assign(32767, 0);  // names no lattice: nothing to link, no cycle
      draft.lattices.push_back(lat);
    }
    std::string error;
    if (!WriteMap(path.c_str(), draft, &error)) return state.SkipWithError(error.c_str());
  }
  std::string log = path + ".LoadMap.log";
  Load(state, path.c_str(), log.c_str());
}
BENCHMARK(BM_LoadChildIdsWithLog)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
