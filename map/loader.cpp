// Reads map files in the file's own order: header, type table, string block, entities, lattices,
// links. The pieces under it: stream (bytes), lattice (one object), links, report and load log.
#include "map/loader.h"

#include <cinttypes>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "map/lattice.h"
#include "map/links.h"
#include "map/load_log.h"

namespace {

// One load in progress. `ok` falls at the first defect that ends the load.
struct Load {
  MapStream& in;
  MapData& map;
  LoadReport& report;
  const Progress* progress;
  LoadLog log{};
  bool ok = true;
  int32_t lattices = 0;  // lattice objects, by the type table (the log's first "nlat=")
  int32_t entities = 0;  // entity objects, by the type table
  std::vector<Lattice*> lats{};   // those read whole, in file order
  std::vector<int64_t> tlatspot{};  // offset of each one's child count
};

// Ends the load at a defect of the file.
void Stop(Load& l, std::string problem) {
  l.report.problems.push_back(std::move(problem));
  l.report.damaged = true;
  l.ok = false;
}

void ReadHeader(Load& l) {
  if (StreamLeft(l.in) < 64)
    return Stop(l, Format("file ends inside the header: it holds %" PRId64
                          " bytes, the header needs 64",
                          l.in.size));
  // A file can read shorter than its size says (those under /sys do).
  if (!ReadArray32(l.in, l.map.hdr.word, 16))
    Stop(l, Format("file ends inside the header: it holds %" PRId64 " bytes, the header needs 64",
                   l.in.filepos));
}

// The type table, and the two counts the load takes from it (logged whatever happened before).
void ReadTypeTable(Load& l) {
  int32_t ntypes = l.map.hdr.word[6];
  TypeEntry** tail = &l.map.types;
  for (int32_t t = 0; l.ok && t < ntypes; ++t) {
    int64_t at = StreamOffset(l.in);
    if (StreamLeft(l.in) < 64)
      return Stop(l, Format("file ends inside type-table entry %d of %d, at byte %" PRId64, t + 1,
                            ntypes, at));
    auto* e = new (std::nothrow) TypeEntry{};
    if (e == nullptr)
      return Stop(l, Format("out of memory reading type-table entry %d, at byte %" PRId64, t + 1,
                            at));
    ReadArray32(l.in, e->word, 8);
    ReadBytes(l.in, e->name, 32);
    if (l.in.failed) {
      delete e;
      return Stop(l, Format("file ends inside type-table entry %d of %d, at byte %" PRId64, t + 1,
                            ntypes, at));
    }
    *tail = e;
    tail = &e->next;
  }
}

// The move that header word 1 gives, then the string count and the string block.
void PassStringBlock(Load& l) {
  if (!l.ok) return;
  int64_t move = HeaderMove(l.map.hdr.word[1]);
  int64_t at = StreamOffset(l.in);
  if (!Move(l.in, move))
    return Stop(l, Format("header word 1 (%d) moves the read position by %" PRId64
                          " bytes from byte %" PRId64 ", out of the file (%" PRId64 " bytes)",
                          l.map.hdr.word[1], move, at, l.in.size));
  at = StreamOffset(l.in);
  if (StreamLeft(l.in) < 4)
    return Stop(l, Format("file ends inside the word before the string count, at byte %" PRId64,
                          at));
  if (StreamLeft(l.in) < 8)
    return Stop(l, Format("file ends inside the string count, at byte %" PRId64, at + 4));
  Move(l.in, 4);
  int32_t nstrs = ReadI32(l.in);
  int64_t skip = static_cast<int32_t>(4u * static_cast<uint32_t>(nstrs) + 4u);
  int64_t from = StreamOffset(l.in);
  if (!Move(l.in, skip))
    return Stop(l, Format("the string count %d moves the read position by %" PRId64
                          " bytes from byte %" PRId64 ", out of the file (%" PRId64 " bytes)",
                          nstrs, skip, from, l.in.size));
  if (nstrs <= 0) return;
  at = StreamOffset(l.in);
  if (!SkipZeros(l.in, nstrs))
    Stop(l, Format("file ends inside the string block of %d strings that starts at byte %" PRId64,
                   nstrs, at));
}

const char* const kLatticeType = "LandFrameStore";
const char* const kEntityType = "DetailEntityStore";

// The first entry whose name is exactly `name`, null when none is.
const TypeEntry* FindType(const TypeEntry* types, const char* name) {
  for (const TypeEntry* t = types; t != nullptr; t = t->next) {
    size_t k = 0;
    while (k < sizeof t->name && t->name[k] == name[k] && name[k] != '\0') ++k;
    if (k < sizeof t->name && t->name[k] == name[k]) return t;
  }
  return nullptr;
}

void FreeTypes(MapData& map) {
  for (TypeEntry* t = map.types; t != nullptr;) {
    TypeEntry* next = t->next;
    delete t;
    t = next;
  }
  map.types = nullptr;
}

// Why a whole header and the type table after it cannot be a map's, empty when they can. A table
// that names a map's own types is a damaged map at worst; one that names neither is not a map,
// whatever follows it: that is decided from the table alone, so that a file of any size costs no
// more than its first bytes to refuse. The more telling reason goes first: a count of entries
// that the file cannot hold, a name that runs past its field.
std::string NotAMap(Load& l) {
  if (FindType(l.map.types, kLatticeType) != nullptr ||
      FindType(l.map.types, kEntityType) != nullptr)
    return "";
  const int32_t ntypes = l.map.hdr.word[6];
  if (ntypes > 0 && static_cast<int64_t>(ntypes) * 64 > l.in.size - 64)
    return Format("its header counts %d type-table entries, more than its %" PRId64
                  " bytes can hold",
                  ntypes, l.in.size);
  int32_t index = 1;
  for (const TypeEntry* t = l.map.types; t != nullptr; t = t->next, ++index)
    if (std::memchr(t->name, 0, sizeof t->name) == nullptr)
      return Format("the name of type-table entry %d does not end within its 32 bytes", index);
  if (ntypes <= 0)
    return Format("its type table is empty (header word 6 is %d), so it names neither \"%s\" nor "
                  "\"%s\"",
                  ntypes, kLatticeType, kEntityType);
  return "its type table of " + Plural(ntypes, "entry", "entries") + " names neither \"" +
         kLatticeType + "\" nor \"" + kEntityType + "\"";
}

// A file too short for the header is a map cut short, unless what it holds is plain text (a note,
// a listing saved under the map's name): no map's header is.
bool IsShortText(MapStream& in) {
  if (in.size <= 0 || in.size >= 64 || StreamOffset(in) != 0) return false;
  uint8_t bytes[64];
  const size_t n = static_cast<size_t>(in.size);
  if (!ReadBytes(in, bytes, n)) return false;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = bytes[i];
    if ((b < 0x20 && b != '\t' && b != '\n' && b != '\r' && b != '\f') || b == 0x7f) return false;
  }
  return true;
}

// Ends the load, keeping only the header, when the file is not a map at all: its damage would
// only be noise.
void RefuseNotAMap(Load& l, bool headerwhole) {
  std::string why;
  if (headerwhole) why = NotAMap(l);
  else if (IsShortText(l.in))
    why = Format("it holds %" PRId64 " bytes of text, and a map begins with a header of 64 bytes",
                 l.in.size);
  if (why.empty()) return;
  FreeTypes(l.map);
  l.report.problems = {"not a map file: " + why};
  l.report.damaged = true;
  l.report.notmap = true;
  l.ok = false;
}

// The markers of the entities and of the first lattice. With no lattice to read they are not
// needed.
void PassEntities(Load& l) {
  if (!l.ok || l.lattices <= 0) return;
  for (int64_t obj = 0; obj <= static_cast<int64_t>(l.entities < 0 ? 0 : l.entities); ++obj) {
    int64_t at = StreamOffset(l.in);
    Advance(l.progress, at, l.in.size);
    if (StopAsked(l.progress)) return Stop(l, "the load was stopped");
    ScanMarker(l.in);
    if (!l.in.failed) continue;
    if (obj < l.entities)
      return Stop(l, Format("file ends while looking for the marker of entity %" PRId64
                            " of %d (object %" PRId64 "), from byte %" PRId64,
                            obj + 1, l.entities, obj + 1, at));
    return Stop(l, Format("file ends while looking for the marker of the first lattice (object %"
                          PRId64 "), from byte %" PRId64,
                          obj + 1, at));
  }
}

// Lattice `i`, whose id is `id`, from just after its marker; false when the load ends in it.
bool ReadOneLattice(Load& l, int64_t i, int32_t id, CappedReporter& shorts) {
  Advance(l.progress, StreamOffset(l.in), l.in.size);
  if (StopAsked(l.progress)) {
    Stop(l, "the load was stopped");
    return false;
  }
  LatticeCut cut;
  LatticeSpots spots;
  int64_t objat = StreamOffset(l.in) - 4;
  Lattice* lat = ReadLattice(l.in, cut, spots);
  if (lat == nullptr) {
    if (cut.nomem)
      Stop(l, Format("out of memory reading lattice %" PRId64 " (id %d) at %s, at byte %" PRId64,
                     i + 1, id, cut.field, cut.at));
    else
      Stop(l, Format("file ends inside lattice %" PRId64 " (id %d, object at byte %" PRId64
                     ") while reading %s, at byte %" PRId64,
                     i + 1, id, objat, cut.field, cut.at));
    return false;
  }
  lat->id = id;
  CheckShape(lat, i, spots, shorts, l.report);
  l.lats.push_back(lat);
  l.tlatspot.push_back(spots.nlat_at);
  return true;
}

// Every lattice object, each after the marker that a scan finds, the first one's already passed.
void ReadLattices(Load& l) {
  CappedReporter shorts;  // lattices whose arrays are too short for their dimensions
  for (int64_t i = 0; l.ok && i < l.lattices; ++i) {
    int32_t id = static_cast<int32_t>(static_cast<uint32_t>(l.entities) + static_cast<uint32_t>(i) + 1u);
    if (i > 0) {
      int64_t at = StreamOffset(l.in);
      ScanMarker(l.in);
      if (l.in.failed) {
        Stop(l, Format("file ends while looking for the marker of lattice %" PRId64
                       " (id %d), from byte %" PRId64,
                       i + 1, id, at));
        break;
      }
    }
    if (!ReadOneLattice(l, i, id, shorts)) break;
  }
  CloseShapeReport(shorts, l.report);
}

// Puts the lattices read into the map's list; those that find no memory for a link are let go.
void KeepLattices(Load& l) {
  LatticeLink** tail = &l.map.lats;
  for (size_t i = 0; i < l.lats.size(); ++i) {
    auto* link = new (std::nothrow) LatticeLink{l.lats[i], nullptr};
    if (link == nullptr) {
      Stop(l, Format("out of memory keeping lattice %zu (id %d)", i + 1, l.lats[i]->id));
      for (size_t j = i; j < l.lats.size(); ++j) FreeLattice(l.lats[j]);
      l.lats.resize(i);
      return;
    }
    *tail = link;
    tail = &link->next;
  }
}

// The children of every lattice, the root, and the links that would close a cycle.
void LinkLattices(Load& l) {
  int64_t n = static_cast<int64_t>(l.lats.size());
  ResolveChildren(l.map.lats, l.lats, l.entities, l.log);
  int64_t rootindex = LatticeIndex(l.map.hdr.word[8], l.entities, n);
  if (rootindex >= 0) l.map.root = l.lats[static_cast<size_t>(rootindex)];
  BreakCycles(l.lats, rootindex, l.entities, l.tlatspot, l.report);
}

}  // namespace

int32_t TypeCount(const TypeEntry* types, const char* name) {
  const TypeEntry* t = FindType(types, name);
  return t != nullptr ? t->word[2] : 0;
}

int32_t HeaderMove(int32_t word1) {
  // Only the low four bits survive the shift; done unsigned so that nothing overflows.
  return static_cast<int32_t>(static_cast<uint32_t>(word1) << 28);
}

int64_t LatticeIndex(int32_t id, int32_t entities, int64_t lattices) {
  // Ids wrap in 32 bits like the sum that makes them, so the index is taken modulo 2^32 too.
  uint32_t index = static_cast<uint32_t>(id) - static_cast<uint32_t>(entities) - 1u;
  return static_cast<int64_t>(index) < lattices ? static_cast<int64_t>(index) : -1;
}

void LoadMapStream(MapStream& in, MapData& map, LoadReport& report, const char* logpath,
                   const Progress* progress) {
  map = MapData{};
  report.opened = true;
  in.progress = progress;
  Load l{in, map, report, progress};
  StartLog(l.log, logpath, in, report);
  ReadHeader(l);
  const bool headerwhole = l.ok;
  ReadTypeTable(l);
  l.lattices = TypeCount(map.types, kLatticeType);
  l.entities = TypeCount(map.types, kEntityType);
  LogCounts(l.log, l.lattices, l.entities);
  RefuseNotAMap(l, headerwhole);
  PassStringBlock(l);
  PassEntities(l);
  ReadLattices(l);
  KeepLattices(l);
  LogLatticeCount(l.log, l.ok ? l.lattices : static_cast<int32_t>(l.lats.size()));
  LinkLattices(l);
}

void LoadMap(const char* path, MapData& map, LoadReport& report, const char* logpath,
             const Progress* progress) {
  report = LoadReport{};
  map = MapData{};
  MapStream in;
  if (!OpenMapStream(in, path, report.error)) return;
  LoadMapStream(in, map, report, logpath, progress);
  CloseMapStream(in);
}

void LoadMap(const char* path, MapData& map) {
  LoadReport report;
  LoadMap(path, map, report, "LoadMap.log");
}

void FreeMap(MapData& map) {
  FreeTypes(map);
  for (LatticeLink* link = map.lats; link != nullptr;) {
    LatticeLink* next = link->next;
    FreeLattice(link->data);
    delete link;
    link = next;
  }
  map = MapData{};
}
