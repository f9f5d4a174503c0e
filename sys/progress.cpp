// The progress line: drawn on a terminal only, rate-limited, erased at the end.
#include "sys/progress.h"

#include <cstdio>
#include <cstdlib>

#include "sys/console.h"

namespace {

using Clock = std::chrono::steady_clock;

// Work shorter than this shows nothing, unless MAPVIEW_PROGRESS_AFTER_MS says otherwise; a line
// is redrawn no more often than every kRedraw.
constexpr auto kQuietFor = std::chrono::milliseconds(1000);
constexpr long kMostQuietMs = 3600 * 1000;
constexpr auto kRedraw = std::chrono::milliseconds(100);

void Draw(ProgressLine& line, int64_t done, int64_t total, Clock::time_point now) {
  std::string text = line.program + ": " + line.step;
  if (total > 0) {
    const double share = done >= total ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
    const double spent = std::chrono::duration<double>(now - line.stepped).count();
    char figures[64];
    std::snprintf(figures, sizeof figures, " %3d%%", static_cast<int>(share * 100));
    text += figures;
    if (share > 0.02 && share < 1.0) {
      std::snprintf(figures, sizeof figures, ", about %.0f s left", spent / share - spent + 0.5);
      text += figures;
    }
  }
  const int n = static_cast<int>(text.size());
  // Spaces cover what a longer line before left; no terminal control sequence is needed.
  std::fprintf(stderr, "\r%s%*s", text.c_str(), line.width > n ? line.width - n : 0, "");
  std::fflush(stderr);
  line.width = n;
  line.drawn = now;
}

void Report(void* ctx, int64_t done, int64_t total) {
  ProgressLine& line = *static_cast<ProgressLine*>(ctx);
  if (!line.on) return;
  const Clock::time_point now = Clock::now();
  if (now - line.started < line.quiet_for) return;
  // A width of 0 lets the first drawing through at once. Reports inside the interval are dropped,
  // even a final one.
  if (line.width > 0 && now - line.drawn < kRedraw) return;
  Draw(line, done, total, now);
}

}  // namespace

void StartProgress(ProgressLine& line, const char* program, bool quiet) {
  line = ProgressLine{};
  line.on = !quiet && StderrIsTerminal();
  line.program = program;
  line.started = line.stepped = Clock::now();
  line.quiet_for = kQuietFor;
  if (const char* v = std::getenv("MAPVIEW_PROGRESS_AFTER_MS")) {
    char* end = nullptr;
    const long ms = std::strtol(v, &end, 10);
    // The whole value must be a number in range: "250" counts, while "250ms", an empty value or -1
    // keeps the default.
    if (end != v && *end == '\0' && ms >= 0 && ms <= kMostQuietMs)
      line.quiet_for = std::chrono::milliseconds(ms);
  }
}

void ProgressStep(ProgressLine& line, const char* step) {
  line.step = step;
  line.stepped = Clock::now();
}

Progress ProgressInto(ProgressLine& line) {
  Progress p;
  p.report = Report;
  // Only the address is kept, so the line must outlive the Progress and stay where it is.
  p.ctx = &line;
  return p;
}

void EndProgress(ProgressLine& line) {
  if (line.width > 0) {
    std::fprintf(stderr, "\r%*s\r", line.width, "");
    std::fflush(stderr);
  }
  line.width = 0;
}
