// The load log's lines, byte for byte, each written as soon as it is known.
#include "map/load_log.h"

#include <cinttypes>
#include <cstdio>
#include <string>

namespace {

// Clears `open`, so every later Write returns at once. The path and `why` are joined with nothing
// between them, so `why` has to bring its own separator, as " is the map file itself" does.
void Fail(LoadLog& log, const std::string& why, const char* outcome) {
  if (log.open) CloseLog(log.file);
  log.open = false;
  log.report->logerror = std::string(log.path) + why + outcome;
}

// `len` is what snprintf returned, the length the whole text needs even if it was cut, so each
// caller's buffer must hold its longest line.
void Write(LoadLog& log, const char* text, int len) {
  if (!log.open) return;
  std::string why;
  if (!WriteLog(log.file, text, static_cast<size_t>(len), why))
    Fail(log, why, "; the rest of the load log is not written");
}

inline uintptr_t Addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

}  // namespace

// Fail clears `open` after closing, so the file is not closed twice.
LoadLog::~LoadLog() {
  if (open) CloseLog(file);
}

// Keeps `path` and the address of `report`, so both must outlive the log.
void StartLog(LoadLog& log, const char* path, const MapStream& in, LoadReport& report) {
  log.path = path;
  log.report = &report;
  if (path == nullptr) return;
  std::string why;
  if (!OpenLog(log.file, path, why)) return Fail(log, why, "; the load log is not written");
  // Set before the two checks below, so that Fail closes the file if either ends the logging.
  log.open = true;
  if (in.file != nullptr && SameFileId(log.file.id, in.id))
    return Fail(log, " is the map file itself", "; the load log is not written");
  if (!EmptyLog(log.file, why)) return Fail(log, why, "; the load log is not written");
}

void LogCounts(LoadLog& log, int32_t nlat, int32_t nent) {
  char line[64];
  Write(log, line, std::snprintf(line, sizeof line, "nlat=%d nent=%d\r\n", nlat, nent));
}

void LogLatticeCount(LoadLog& log, int32_t nlat) {
  char line[32];
  Write(log, line, std::snprintf(line, sizeof line, "nlat=%d\r\n", nlat));
}

void LogLattice(LoadLog& log, const LatticeLink* link) {
  char line[256];  // the longest pair of lattice lines takes 159 bytes
  const Lattice* lat = link->data;
  Write(log, line,
        std::snprintf(line, sizeof line,
                      "latl=%" PRIuPTR " latl->next=%" PRIuPTR " latl->data=%" PRIuPTR "\r\n"
                      "latl->data->nlat=%d latl->data->tlat=%" PRIuPTR "\r\n",
                      Addr(link), Addr(link->next), Addr(lat), lat->nlat, Addr(lat->tlat)));
}

void LogChildId(LoadLog& log, int32_t k, int32_t id) {
  // Two 11-character numbers such as -2147483648 make 36 bytes with the fixed text, so 64 is
  // enough.
  char line[64];
  Write(log, line, std::snprintf(line, sizeof line, "lat->tlat[%d]=%d\r\n", k, id));
}
