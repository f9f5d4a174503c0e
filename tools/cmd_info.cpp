// maptool info: what a person inspecting a map file wants to know, as text or one JSON document.
#include <charconv>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/commands.h"
#include "tools/common.h"

namespace {

struct InfoOptions {
  std::string path;
  bool json = false;
  std::string log;
};

// The shortest text that reads back as the same float.
std::string FloatText(float v) {
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

// The same value as a JSON number without the digits a widening to double would add; JSON has no
// NaN or infinity, so those become their text.
nlohmann::json FloatJson(float v) {
  if (v != v || v - v != 0) return FloatText(v);
  return std::stod(FloatText(v));
}

// A type name's bytes up to its zero byte, never past the 32 of the field.
std::string TypeName(const TypeEntry& t) {
  size_t n = 0;
  while (n < sizeof t.name && t.name[n] != '\0') ++n;
  return std::string(t.name, n);
}

std::string Printable(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out;
}

// Solid cells among those the mesher reads: the first nx × ny × nz, as far as the array holds.
int64_t SolidCells(const Lattice& l) {
  if (l.nx < 1 || l.ny < 1 || l.nz < 1) return 0;
  int64_t need = static_cast<int64_t>(l.nx) * l.ny * l.nz;
  int64_t n = need < l.ncell ? need : l.ncell;
  int64_t solid = 0;
  for (int64_t k = 0; k < n; ++k) solid += l.cell[k] != 0;
  return solid;
}

// What both listings derive from a loaded map.
struct Listing {
  int32_t nent = 0;            // entity count of the type table
  int32_t nlat = 0;            // lattice count of the type table
  std::vector<Lattice*> lats;  // the lattices read, in file order
  int64_t root = -1;           // index of the root in `lats`, -1 when there is none
};

Listing MakeListing(const MapData& map) {
  Listing s;
  s.nent = TypeCount(map.types, "DetailEntityStore");
  s.nlat = TypeCount(map.types, "LandFrameStore");
  for (LatticeLink* l = map.lats; l != nullptr; l = l->next) s.lats.push_back(l->data);
  if (map.root != nullptr)
    s.root = LatticeIndex(map.hdr.word[8], s.nent, static_cast<int64_t>(s.lats.size()));
  return s;
}

// Index in `s.lats` of the lattice that child id k names, -1 when it names none.
int64_t ChildIndex(const Listing& s, const Lattice& l, int32_t k) {
  return LatticeIndex(l.tlat[k], s.nent, static_cast<int64_t>(s.lats.size()));
}

enum class Link { kLinked, kMissing, kCycle };

// What became of child id k: linked, naming no lattice, or left null because it closed a cycle.
Link ChildLink(const Listing& s, const Lattice& l, int32_t k) {
  if (l.child[k] != nullptr) return Link::kLinked;
  return ChildIndex(s, l, k) >= 0 ? Link::kCycle : Link::kMissing;
}

nlohmann::json InfoJson(const InfoOptions& opt, const MapData& map, const Listing& s,
                        const std::vector<std::string>& problems) {
  using nlohmann::json;
  json doc;
  doc["file"] = opt.path;
  doc["clean"] = problems.empty();
  doc["problems"] = problems;
  int32_t w1 = map.hdr.word[1];
  doc["header"] = {{"words", map.hdr.word},
                   {"word1", w1},
                   {"move", HeaderMove(w1)},
                   {"ntypes", map.hdr.word[6]},
                   {"root_id", map.hdr.word[8]}};
  json types = json::array();
  for (const TypeEntry* t = map.types; t != nullptr; t = t->next)
    types.push_back({{"name", TypeName(*t)}, {"count", t->word[2]}, {"words", t->word}});
  doc["types"] = types;
  doc["entities"] = s.nent;
  doc["lattices_declared"] = s.nlat;
  doc["root"] = {{"id", map.hdr.word[8]}, {"lattice", s.root >= 0 ? json(s.root) : json(nullptr)}};
  json list = json::array();
  for (size_t i = 0; i < s.lats.size(); ++i) {
    const Lattice& l = *s.lats[i];
    json children = json::array();
    for (int32_t k = 0; k < l.nlat; ++k) {
      Link link = ChildLink(s, l, k);
      json lattice = link == Link::kLinked ? json(ChildIndex(s, l, k)) : json(nullptr);
      children.push_back({{"id", l.tlat[k]},
                          {"lattice", lattice},
                          {"link", link == Link::kLinked   ? "linked"
                                   : link == Link::kCycle ? "cycle"
                                                          : "missing"}});
    }
    json pos = json::array(), rot = json::array(), scale = json::array();
    for (int a = 0; a < 3; ++a) {
      pos.push_back(FloatJson(l.pos[a]));
      rot.push_back(FloatJson(l.rot[a]));
      scale.push_back(FloatJson(l.scale[a]));
    }
    list.push_back({{"index", i},
                    {"id", l.id},
                    {"code", l.code},
                    {"nx", l.nx},
                    {"ny", l.ny},
                    {"nz", l.nz},
                    {"ncell", l.ncell},
                    {"solid", SolidCells(l)},
                    {"damaged", l.damaged},
                    {"pos", pos},
                    {"rot", rot},
                    {"scale", scale},
                    {"children", children}});
  }
  doc["lattices"] = list;
  return doc;
}

void PrintText(std::FILE* out, const InfoOptions& opt, const MapData& map, const Listing& s) {
  int32_t w1 = map.hdr.word[1];
  std::fprintf(out, "map: %s\n", opt.path.c_str());
  std::fprintf(out, "header word 1: %d (moves %d bytes after the type table)\n", w1,
               HeaderMove(w1));
  std::fprintf(out, "header word 6: %d (type-table entries)\n", map.hdr.word[6]);
  std::fprintf(out, "header word 8: %d (root id)\n", map.hdr.word[8]);
  std::fprintf(out, "types:\n");
  for (const TypeEntry* t = map.types; t != nullptr; t = t->next)
    std::fprintf(out, "  \"%s\" %d\n", Printable(TypeName(*t)).c_str(), t->word[2]);
  std::fprintf(out, "entities: %d\n", s.nent);
  std::fprintf(out, "lattices: %zu read, %d in the type table\n", s.lats.size(), s.nlat);
  if (s.root >= 0)
    std::fprintf(out, "root: id %d (lattice %lld)\n", map.hdr.word[8],
                 static_cast<long long>(s.root));
  else
    std::fprintf(out, "root: id %d (no such lattice)\n", map.hdr.word[8]);
  for (size_t i = 0; i < s.lats.size(); ++i) {
    const Lattice& l = *s.lats[i];
    std::fprintf(out, "lattice %zu: id %d\n", i, l.id);
    std::fprintf(out, "  cells: %d x %d x %d, %lld solid%s\n", l.nx, l.ny, l.nz,
                 static_cast<long long>(SolidCells(l)),
                 l.damaged ? " (damaged: arrays too short, no triangles)" : "");
    auto vec = [&](const char* name, const float* v) {
      std::fprintf(out, "  %s: %s %s %s\n", name, FloatText(v[0]).c_str(), FloatText(v[1]).c_str(),
                   FloatText(v[2]).c_str());
    };
    vec("pos", l.pos);
    vec("rot", l.rot);
    vec("scale", l.scale);
    std::string kids;
    for (int32_t k = 0; k < l.nlat; ++k) {
      if (k > 0) kids += ", ";
      kids += std::to_string(l.tlat[k]);
      Link link = ChildLink(s, l, k);
      if (link == Link::kMissing) kids += " (no such lattice)";
      if (link == Link::kCycle) kids += " (closes a cycle, left unlinked)";
    }
    std::fprintf(out, "  children: %s\n", kids.empty() ? "none" : kids.c_str());
  }
}

int RunInfo(const InfoOptions& opt) {
  MapData map{};
  bool damaged = false;
  std::vector<std::string> problems;
  if (!LoadForTool(opt.path, map, opt.log.empty() ? nullptr : opt.log.c_str(), &damaged, &problems))
    return 1;
  Listing listing = MakeListing(map);
  if (opt.json) {
    std::string text = InfoJson(opt, map, listing, problems)
                           .dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    std::fprintf(stdout, "%s\n", text.c_str());
  } else {
    PrintText(stdout, opt, map, listing);
  }
  FreeMap(map);
  if (std::fflush(stdout) != 0) {
    ToolError("stdout", "cannot write the listing");
    return 1;
  }
  return damaged ? 1 : 0;
}

}  // namespace

Command AddInfoCommand(CLI::App& app) {
  CLI::App* sub = app.add_subcommand(
      "info", "Show the header, the type table, the root and every lattice with its child ids");
  auto opt = std::make_shared<InfoOptions>();
  sub->add_option("MAP", opt->path, "the map file")->required();
  sub->add_flag("--json", opt->json, "print one JSON document instead of text");
  sub->add_option("--log", opt->log, "write the load log to FILE (none is written otherwise)");
  return {sub, [opt] { return RunInfo(*opt); }};
}
