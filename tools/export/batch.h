// Drawn instances gathered from the walk in batches, welded and formatted on the work threads and
// written in walk order: the writers' time goes into welding and printing numbers, which every
// core can share, while the bytes still reach the file in one order.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "geom/affine.h"
#include "map/records.h"
#include "tools/export/walk.h"
#include "tools/export/weld.h"

// One instance held for a batch: the walk's faces, taken from it, and their welding.
struct Held {
  const Lattice* lat = nullptr;
  const LatticeMesh* mesh = nullptr;
  int64_t index = 0;
  int64_t number = 0;
  Affine world;
  std::vector<Face> faces;
  bool deferred = false;  // `faces` are still to be gathered (Gather), `nkept` of them
  int64_t nkept = 0;
  Welded welded;
  int64_t first = 0;   // the writer's own numbering: where its vertices (or records) begin
  int64_t second = 0;  // and a second one (OBJ: its normals; PLY: its object)
};

// The elements a piece holds at most, so that every thread has pieces to take.
constexpr uint32_t kPieceElements = 1u << 13;

// The most bytes a writer prints for an element of a piece (an OBJ face line with the longest
// numbers), and for the line or two that may come before them.
constexpr std::size_t kElementMax = 131;
constexpr std::size_t kLeadMax = 128;

// A stretch of one held instance's output, printed on its own into `text`.
struct Piece {
  uint32_t held = 0;   // in the batch
  uint8_t part = 0;    // which of the writer's arrays
  uint8_t region = 0;  // where in the file it goes (PLY's two regions; 0 elsewhere)
  uint32_t begin = 0;  // the elements of the part it holds
  uint32_t end = 0;
  std::vector<char> text;
};

// Faces a batch gathers before it is worked: bounded so that what a batch holds besides the mesh
// (its faces, their welding and its text) stays a few tens of megabytes.
constexpr std::size_t kBatchFaces = std::size_t{1} << 17;
// And a batch that is only welded to be counted: each thread gathers the faces of its lattice,
// welds and counts them and lets them go, so that the batch holds only the faces the walk handed
// over (kBatchFaces at most) and can be long enough for every thread to have lattices to weld.
constexpr std::size_t kCountFaces = std::size_t{1} << 22;

// The most threads the export's work is shared over: past about eight the writing and the walk
// bound it, while every thread holds a lattice's faces and its welding.
constexpr int32_t kBatchThreadsMax = 8;

// The threads RunParallel uses: WorkThreads(), at most kBatchThreadsMax.
int32_t BatchThreads();

// ShareOut (sys/machine) of work(i, k) for every i below n on BatchThreads() threads; `beside`,
// when set, runs first on one of them. Memory running out on any thread is thrown here as
// std::bad_alloc once all have stopped.
void RunParallel(std::size_t n, const std::function<void(std::size_t, int32_t)>& work,
                 const std::function<void()>& beside = nullptr);

// Moves the walk's faces of `in` into a new held instance at the end of `batch` (or, when the
// walk deferred them, leaves them to Gather).
Held& Take(std::vector<Held>& batch, const Instance& in);

// Gathers a held instance's deferred faces, on whichever thread is to work on them.
void Gather(Held& h);

// A batch welded only to be counted (see kCountFaces).
struct CountBatch {
  std::vector<Held> batch;
  std::size_t faces = 0;  // all of theirs
  std::size_t taken = 0;  // those the walk handed over, not deferred
  std::vector<WeldTable> tables;
  // Whether the batch is full once `in` is added.
  bool Add(const Instance& in);
  void Clear();
};

// Gathers and welds every held instance of the batch on the work threads, calls
// count(held, welded) for each there and lets their faces go; the held instances stay, for the
// caller to read what `count` left in them before it clears the batch.
void CountAll(CountBatch& b, bool bynormal, const std::function<void(Held&, const Welded&)>& count);

// A piece whose text was put in when it was made, which is not printed.
constexpr uint8_t kReady = 255;

// Adds the pieces (at least one) of `count` elements of part `part` of held instance `held`.
void AddPieces(std::vector<Piece>& pieces, uint32_t held, uint8_t part, uint8_t region,
               std::size_t count);

// Room for printing one piece, one for each thread, kept from batch to batch: a piece is printed
// there and then copied into a text of its own length, so that what waits to be written takes
// no more than its bytes. A room grows to the largest piece its thread has printed, so that a
// small mesh's export does not take a whole piece's worth for a few lines.
struct Room {
  std::unique_ptr<char[]> bytes;
  std::size_t size = 0;
};
using Rooms = std::vector<Room>;

// Where pieces go: one stream, written from `at` on in each region (a region's offset is only
// used, by seeking, when the file has more than one).
struct Sink {
  std::FILE* file = nullptr;
  std::vector<long long> at;  // per region, where its next byte goes; empty: one region, no seek
  bool ok = true;
};

// Writes the pieces' text in their order, each into its region, and empties `pieces`. Turns
// `sink.ok` false at the first failed write.
void WritePieces(Sink& sink, std::vector<Piece>& pieces);

// A writer's batches in flight, so that every thread has work: while the text of one batch is
// written, the next is printed and the one after it gathered and welded, all at once.
struct Pipeline {
  Sink sink;
  bool bynormal = false;
  // Numbers a welded batch for the file (on the walk's thread, in walk order) and adds its pieces.
  std::function<void(std::vector<Held>&, std::vector<Piece>&)> number;
  // Prints a piece of a welded batch from `at` on and returns where it stopped.
  std::function<char*(const std::vector<Held>&, const Piece&, char*)> print;

  std::vector<Held> gathering;  // taken from the walk
  std::size_t faces = 0;        // theirs
  std::vector<Held> welded;     // welded and numbered, `pieces` theirs
  std::vector<Piece> pieces;
  std::vector<Piece> printed;   // waiting to be written
  std::vector<WeldTable> tables;
  Rooms rooms;
};

// Takes the walk's instance into the batch being gathered, with `tag` in its `first` for the
// writer's `number`, moving the batches on once it is full.
void Feed(Pipeline& p, const Instance& in, int64_t tag = 0);

// Moves the batches on until everything is written.
void Drain(Pipeline& p);
