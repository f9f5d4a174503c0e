// The load report's sentences and the capping of defects told many times.
#include "map/report.h"

#include <cstdarg>
#include <cstdio>

std::string Format(const char* fmt, ...) {
  // Sized by a first pass: reports carry paths, which may be long.
  va_list ap, again;
  va_start(ap, fmt);
  va_copy(again, ap);
  int len = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string out(len > 0 ? static_cast<size_t>(len) : 0, '\0');
  std::vsnprintf(out.data(), out.size() + 1, fmt, again);
  va_end(again);
  return out;
}

std::string Plural(int64_t n, const std::string& one, const std::string& many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

bool Tell(CappedReporter& r) { return r.seen++ < r.cap; }

int64_t Untold(const CappedReporter& r) { return r.seen > r.cap ? r.seen - r.cap : 0; }

void CloseReport(const CappedReporter& r, LoadReport& report, const std::string& one,
                 const std::string& many, int64_t untold) {
  if (Untold(r) == 0) return;
  report.problems.push_back("and " + Plural(untold < 0 ? Untold(r) : untold, one, many));
}
