// Child links: ids resolved to lattices in file order, and cycles broken by an iterative walk.
#include "map/links.h"

#include <cinttypes>
#include <string>

#include "map/loader.h"

namespace {

// One lattice on the walk's path.
struct Frame {
  int64_t index;
  int32_t k;               // next child link to follow
  CappedReporter links;    // its links found closing a cycle
  bool said;               // its links are among those told one by one
};

// The walk over every lattice, and what it has told so far.
struct CycleWalk {
  const std::vector<Lattice*>& lats;
  int32_t nent;
  const std::vector<int64_t>& tlatspot;
  LoadReport& report;
  std::vector<uint8_t> state;  // 0 unseen, 1 on the path, 2 done
  std::vector<Frame> stack;
  CappedReporter lattices;     // lattices with a link closing a cycle
  int64_t unsaidlinks = 0;     // links of the lattices past the cap
};

void Push(CycleWalk& w, int64_t index) {
  w.state[static_cast<size_t>(index)] = 1;
  w.stack.push_back({index, 0, CappedReporter{kReportsPerLattice}, false});
}

// Leaves the lattice on top of the path; every link of it has been seen, so its count is whole.
void Pop(CycleWalk& w) {
  const Frame& top = w.stack.back();
  const std::string of = " of lattice " + std::to_string(top.index + 1);
  if (top.said)
    CloseReport(top.links, w.report, "more link" + of + " closes a cycle",
                "more links" + of + " close a cycle");
  else
    w.unsaidlinks += top.links.seen;
  w.state[static_cast<size_t>(top.index)] = 2;
  w.stack.pop_back();
}

// Nulls link `k` of the lattice on top of the path, which leads back to lattice `j` on it.
void Cut(CycleWalk& w, int32_t k, int64_t j) {
  Frame& top = w.stack.back();
  Lattice* lat = w.lats[static_cast<size_t>(top.index)];
  lat->child[k] = nullptr;
  w.report.damaged = true;
  if (top.links.seen == 0) top.said = Tell(w.lattices);
  if (!Tell(top.links) || !top.said) return;
  w.report.problems.push_back(
      Format("lattice %" PRId64 " (id %d): child id %d (entry %d of the child list counted at "
             "byte %" PRId64 ") leads back to lattice %" PRId64
             " above it, closing a cycle; the link is left null",
             top.index + 1, lat->id, lat->tlat[k], k + 1,
             w.tlatspot[static_cast<size_t>(top.index)], j + 1));
}

// Walks depth first from `start`, with a stack of our own: a file can chain very many lattices.
void Walk(CycleWalk& w, int64_t start) {
  const int64_t n = static_cast<int64_t>(w.lats.size());
  Push(w, start);
  while (!w.stack.empty()) {
    Frame& top = w.stack.back();
    Lattice* lat = w.lats[static_cast<size_t>(top.index)];
    if (top.k >= lat->nlat) {
      Pop(w);
      continue;
    }
    int32_t k = top.k++;
    if (lat->child[k] == nullptr) continue;
    int64_t j = LatticeIndex(lat->tlat[k], w.nent, n);
    if (w.state[static_cast<size_t>(j)] == 1)
      Cut(w, k, j);
    else if (w.state[static_cast<size_t>(j)] == 0)
      Push(w, j);  // `top` is not used past this point
  }
}

}  // namespace

void ResolveChildren(LatticeLink* list, const std::vector<Lattice*>& lats, int32_t nent,
                     LoadLog& log) {
  const int64_t n = static_cast<int64_t>(lats.size());
  for (LatticeLink* link = list; link != nullptr; link = link->next) {
    Lattice* lat = link->data;
    LogLattice(log, link);
    for (int32_t k = 0; k < lat->nlat; ++k) {
      LogChildId(log, k, lat->tlat[k]);
      int64_t j = LatticeIndex(lat->tlat[k], nent, n);
      if (j >= 0) lat->child[k] = lats[static_cast<size_t>(j)];
    }
  }
}

void BreakCycles(const std::vector<Lattice*>& lats, int64_t rootindex, int32_t nent,
                 const std::vector<int64_t>& tlatspot, LoadReport& report) {
  CycleWalk w{lats, nent, tlatspot, report, std::vector<uint8_t>(lats.size(), 0), {}, {}, 0};
  if (rootindex >= 0) Walk(w, rootindex);
  for (size_t i = 0; i < lats.size(); ++i)
    if (w.state[i] == 0) Walk(w, static_cast<int64_t>(i));
  const std::string more = Plural(Untold(w.lattices), "more lattice", "more lattices");
  CloseReport(w.lattices, report, "more link of " + more + " closes a cycle; those links are left null",
              "more links of " + more + " close a cycle; those links are left null", w.unsaidlinks);
}
