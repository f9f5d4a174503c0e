// What a load found wrong: the load report, and the one way a defect repeated many times in a file
// is told a few times and counted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What a load found wrong, for the caller to show (the load log never carries it).
struct LoadReport {
  bool opened = false;                // false: the map file did not open, `error` says why
  std::string error;                  // the reason the file did not open
  // One plain sentence per defect, naming lattice and byte offset; a defect repeated in a file is
  // told for a few lattices, a few times each, and the rest counted in a line beginning "and N".
  // Lattices, entities, objects and entries are counted from 1.
  std::vector<std::string> problems;
  // Set when a problem is in the file itself: the load was cut short, a lattice's arrays were too
  // short or a child link closed a cycle.
  bool damaged = false;
  // Why the load log is not written, or stops part way, as one sentence naming it ("LoadMap.log
  // is a symbolic link; the load log is not written"); empty when it is whole or none was asked.
  std::string logerror;
};

// printf into a string of the length the text needs.
#ifdef __MINGW32__
// MinGW's own printf family (see cmake/mingw.cmake), not the system's, formats these.
std::string Format(const char* fmt, ...) __attribute__((format(gnu_printf, 1, 2)));
#else
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
#endif

// "1 more link" / "5 more links": `n`, a blank and `one` when n is 1, else `many`.
std::string Plural(int64_t n, const std::string& one, const std::string& many);

// How many of one kind of defect are told one by one: per lattice, and lattices per kind.
constexpr int64_t kReportsPerLattice = 3;
constexpr int64_t kLatticesPerKind = 8;

// One kind of defect that a file can repeat millions of times: the first `cap` occurrences are
// told one by one, the rest only counted, for one closing line.
struct CappedReporter {
  int64_t cap = kLatticesPerKind;
  int64_t seen = 0;  // occurrences so far, told or not
};

// Counts one occurrence; true when it is among the first `cap`, to be told one by one.
bool Tell(CappedReporter& r);

// Occurrences past the cap.
int64_t Untold(const CappedReporter& r);

// When some went untold, adds the closing line "and N " + `one` (N is 1) or `many`, where N is
// `untold` (by default the occurrences past the cap).
void CloseReport(const CappedReporter& r, LoadReport& report, const std::string& one,
                 const std::string& many, int64_t untold = -1);
