// The export's batches: work shared out over the threads by one counter, text written in order.
#include "tools/export/batch.h"

#include <algorithm>

#include "sys/machine.h"
#include "sys/output.h"

// Welds and prints drawn instances in batches on several threads, while text is written in the
// order of its pieces. A CountBatch only welds and reports: Add until it returns true, CountAll,
// then Clear. A Pipeline also prints: each Step moves the batches one stage on, from gathered to
// welded and numbered, to printed, to written. Drain must follow the last Feed, or the batches
// still under way are never written.
int32_t BatchThreads() { return std::min(WorkThreads(), kBatchThreadsMax); }

void RunParallel(std::size_t n, const std::function<void(std::size_t, int32_t)>& work,
                 const std::function<void()>& beside) {
  ShareOut(n, BatchThreads(), work, beside);
}

Held& Take(std::vector<Held>& batch, const Instance& in) {
  Held& h = batch.emplace_back();
  h.lat = in.lat;
  h.mesh = in.mesh;
  h.index = in.index;
  h.number = in.number;
  h.world = in.world;
  h.deferred = in.deferred;
  h.nkept = in.nkept;
  // Swapped, not copied, so the caller's vector gives up its faces; those of a deferred instance
  // are collected by Gather, on a work thread.
  if (!in.deferred) h.faces.swap(*in.kept);
  return h;
}

void Gather(Held& h) {
  if (!h.deferred) return;
  KeptFaces(h.lat, h.mesh, h.nkept, h.faces);
  h.deferred = false;
}

bool CountBatch::Add(const Instance& in) {
  faces += static_cast<std::size_t>(in.nkept);
  if (!in.deferred) taken += static_cast<std::size_t>(in.nkept);
  Take(batch, in);
  // Deferred faces count only towards the first limit, as they take up memory just while their own
  // job in CountAll runs.
  return faces >= kCountFaces || taken >= kBatchFaces;
}

void CountAll(CountBatch& b, bool bynormal, const std::function<void(Held&, const Welded&)>& count) {
  b.tables.resize(static_cast<std::size_t>(BatchThreads()));
  RunParallel(b.batch.size(), [&](std::size_t i, int32_t k) {
    Held& h = b.batch[i];
    Gather(h);
    count(h, Weld(h.faces, bynormal, &b.tables[static_cast<std::size_t>(k)]));
    std::vector<Face>().swap(h.faces);
  });
}

void CountBatch::Clear() {
  batch.clear();
  faces = 0;
  taken = 0;
}

void AddPieces(std::vector<Piece>& pieces, uint32_t held, uint8_t part, uint8_t region,
               std::size_t count) {
  std::size_t at = 0;
  // Runs once even for a count of 0, giving one empty piece; 2 × kPieceElements + 1 gives three,
  // the last with one element.
  do {
    Piece& p = pieces.emplace_back();
    p.held = held;
    p.part = part;
    p.region = region;
    p.begin = static_cast<uint32_t>(at);
    p.end = static_cast<uint32_t>(std::min<std::size_t>(count, at + kPieceElements));
    at += kPieceElements;
  } while (at < count);
}

void WritePieces(Sink& sink, std::vector<Piece>& pieces) {
  int last = -1;  // the region the stream stands in
  for (Piece& p : pieces) {
    const std::size_t n = p.text.size();
    if (sink.ok && n > 0) {
      if (!sink.at.empty()) {
        long long& at = sink.at[p.region];
        // Each region keeps its own offset, so a seek is needed only when the region changes, and
        // for the first piece of a call.
        if (last != p.region && fseeko64(sink.file, at, SEEK_SET) != 0) sink.ok = false;
        last = p.region;
        at += static_cast<long long>(n);
      }
      if (sink.ok && std::fwrite(p.text.data(), 1, n, sink.file) != n) sink.ok = false;
    }
    std::vector<char>().swap(p.text);
  }
  if (sink.ok && !pieces.empty()) StartWriteback(sink.file);
  pieces.clear();
}

namespace {

// One round: the printed text is written, the welded batch printed and the gathered one welded,
// side by side on the work threads; then the newly welded batch is numbered.
void Step(Pipeline& p) {
  p.tables.resize(static_cast<std::size_t>(BatchThreads()));
  p.rooms.resize(static_cast<std::size_t>(BatchThreads()));
  // Jobs below g weld, the rest print: with g = 3, job 4 prints pieces[1].
  const std::size_t g = p.gathering.size();
  RunParallel(g + p.pieces.size(), [&p, g](std::size_t i, int32_t k) {
    const auto slot = static_cast<std::size_t>(k);
    if (i < g) {
      Held& h = p.gathering[i];
      Gather(h);
      h.welded = Weld(h.faces, p.bynormal, &p.tables[slot]);
      return;
    }
    Piece& piece = p.pieces[i - g];
    if (piece.part == kReady) return;
    Room& room = p.rooms[slot];
    // Worst-case room, kept by its thread between rounds; only the text up to the end that `print`
    // returns is copied out.
    const std::size_t need = kLeadMax + std::size_t{piece.end - piece.begin} * kElementMax;
    if (room.size < need) {
      room.bytes.reset(new char[need]);
      room.size = need;
    }
    piece.text.assign(room.bytes.get(), p.print(p.welded, piece, room.bytes.get()));
  }, [&p] { WritePieces(p.sink, p.printed); });
  p.printed = std::move(p.pieces);
  p.pieces.clear();
  p.welded = std::move(p.gathering);
  p.gathering.clear();
  p.faces = 0;
  // Runs after the threads are done, batch by batch in feeding order, so their timing cannot
  // affect the numbers.
  if (!p.welded.empty()) p.number(p.welded, p.pieces);
}

}  // namespace

void Feed(Pipeline& p, const Instance& in, int64_t tag) {
  p.faces += static_cast<std::size_t>(in.nkept);
  Take(p.gathering, in).first = tag;
  if (p.faces >= kBatchFaces) Step(p);
}

void Drain(Pipeline& p) {
  while (!p.gathering.empty() || !p.welded.empty() || !p.pieces.empty()) {
    Step(p);
    if (p.gathering.empty() && p.pieces.empty()) p.welded.clear();
  }
  // The last round's text is still in `printed` when the loop ends.
  WritePieces(p.sink, p.printed);
}
