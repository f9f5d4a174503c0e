// maptool info: what a person inspecting a map file wants to know, as text or one JSON document.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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

// JSON in the layout of nlohmann's dump with an indent of 2 and keys in sorted order, written a
// part at a time: a map's lattices never stand in memory as one document.
struct JsonWriter {
  std::FILE* out;
  std::string buf;

  void Flush() {
    std::fwrite(buf.data(), 1, buf.size(), out);
    buf.clear();
  }
  void Put(const char* s) { buf += s; }
  void Put(const std::string& s) { buf += s; }
  void Int(int64_t v) { buf += std::to_string(v); }
  // Spaces for `depth` levels of nesting.
  void Indent(int depth) { buf.append(static_cast<size_t>(2 * depth), ' '); }
  // `value` as dump(2) prints it, standing `depth` levels deep. Strings never hold a raw newline
  // (dump escapes it), so every newline is a line break of the layout.
  void Value(const nlohmann::json& value, int depth) {
    std::string text = value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    for (char c : text) {
      buf += c;
      if (c == '\n') Indent(depth);
    }
  }
  // The next key of an object standing `depth` levels deep; `first` is true for its first key.
  void Key(const char* key, int depth, bool first = false) {
    buf += first ? "\n" : ",\n";
    Indent(depth + 1);
    buf += '"';
    buf += key;
    buf += "\": ";
  }
};

// JSON has no NaN or infinity: those are null. Otherwise the float's shortest decimal, read back as
// a double, so that no digits of the widening appear.
nlohmann::json FloatJson(float v) {
  if (!std::isfinite(v)) return nullptr;
  // strtod, unlike stod, never throws: a subnormal may set ERANGE and is still the right value.
  return std::strtod(FloatText(v).c_str(), nullptr);
}

void FloatTriple(JsonWriter& w, const float* v, int depth) {
  w.Put("[");
  for (int a = 0; a < 3; ++a) {
    w.Put(a == 0 ? "\n" : ",\n");
    w.Indent(depth + 1);
    w.Value(FloatJson(v[a]), depth + 1);
  }
  w.Put("\n");
  w.Indent(depth);
  w.Put("]");
}

// One element of "lattices", standing two levels deep.
void LatticeJson(JsonWriter& w, const Listing& s, size_t i) {
  const Lattice& l = *s.lats[i];
  const int d = 2;
  w.Put("{");
  w.Key("children", d, true);
  if (l.nlat <= 0) w.Put("[]");
  for (int32_t k = 0; k < l.nlat; ++k) {
    w.Put(k == 0 ? "[\n" : ",\n");
    w.Indent(d + 2);
    Link link = ChildLink(s, l, k);
    w.Put("{");
    w.Key("id", d + 2, true);
    w.Int(l.tlat[k]);
    w.Key("lattice", d + 2);
    if (link == Link::kLinked)
      w.Int(ChildIndex(s, l, k));
    else
      w.Put("null");
    w.Key("link", d + 2);
    w.Put(link == Link::kLinked ? "\"linked\"" : link == Link::kCycle ? "\"cycle\"" : "\"missing\"");
    w.Put("\n");
    w.Indent(d + 2);
    w.Put("}");
    if (w.buf.size() >= (1 << 16)) w.Flush();
  }
  if (l.nlat > 0) {
    w.Put("\n");
    w.Indent(d + 1);
    w.Put("]");
  }
  w.Key("code", d);
  w.Int(l.code);
  w.Key("damaged", d);
  w.Put(l.damaged ? "true" : "false");
  w.Key("id", d);
  w.Int(l.id);
  w.Key("index", d);
  w.Int(static_cast<int64_t>(i));
  w.Key("ncell", d);
  w.Int(l.ncell);
  w.Key("nx", d);
  w.Int(l.nx);
  w.Key("ny", d);
  w.Int(l.ny);
  w.Key("nz", d);
  w.Int(l.nz);
  w.Key("pos", d);
  FloatTriple(w, l.pos, d + 1);
  w.Key("rot", d);
  FloatTriple(w, l.rot, d + 1);
  w.Key("scale", d);
  FloatTriple(w, l.scale, d + 1);
  w.Key("solid", d);
  w.Int(SolidCells(l));
  w.Put("\n");
  w.Indent(d);
  w.Put("}");
}

// The whole document on `out`, a lattice at a time; stops early when `out` fails.
void PrintJson(std::FILE* out, const InfoOptions& opt, const MapData& map, const Listing& s,
               const std::vector<std::string>& problems) {
  using nlohmann::json;
  JsonWriter w{out, {}};
  w.Put("{");
  w.Key("clean", 0, true);
  w.Put(problems.empty() ? "true" : "false");
  w.Key("entities", 0);
  w.Int(s.nent);
  w.Key("file", 0);
  w.Value(opt.path, 1);
  w.Key("header", 0);
  int32_t w1 = map.hdr.word[1];
  w.Value({{"words", map.hdr.word},
           {"word1", w1},
           {"move", HeaderMove(w1)},
           {"ntypes", map.hdr.word[6]},
           {"root_id", map.hdr.word[8]}},
          1);
  w.Key("lattices", 0);
  if (s.lats.empty()) w.Put("[]");
  for (size_t i = 0; i < s.lats.size(); ++i) {
    w.Put(i == 0 ? "[\n" : ",\n");
    w.Indent(2);
    LatticeJson(w, s, i);
    w.Flush();
    if (std::ferror(out)) return;
  }
  if (!s.lats.empty()) {
    w.Put("\n");
    w.Indent(1);
    w.Put("]");
  }
  w.Key("lattices_declared", 0);
  w.Int(s.nlat);
  w.Key("problems", 0);
  w.Value(problems, 1);
  w.Key("root", 0);
  w.Value({{"id", map.hdr.word[8]}, {"lattice", s.root >= 0 ? json(s.root) : json(nullptr)}}, 1);
  w.Key("types", 0);
  if (map.types == nullptr) w.Put("[]");
  for (const TypeEntry* t = map.types; t != nullptr; t = t->next) {
    w.Put(t == map.types ? "[\n" : ",\n");
    w.Indent(2);
    w.Value({{"name", TypeName(*t)}, {"count", t->word[2]}, {"words", t->word}}, 2);
    if (w.buf.size() >= (1 << 16)) w.Flush();
  }
  if (map.types != nullptr) {
    w.Put("\n");
    w.Indent(1);
    w.Put("]");
  }
  w.Put("\n}\n");
  w.Flush();
}

// Columns of the text listing's longest lines.
constexpr size_t kTextWidth = 100;

// The "children:" line of a lattice, wrapped at kTextWidth with each further line indented under
// the first id.
std::string ChildLines(const Listing& s, const Lattice& l) {
  if (l.nlat <= 0) return "  children: none";
  const std::string indent(sizeof "  children: " - 1, ' ');
  std::string kids = "  children:";
  size_t linestart = 0;
  for (int32_t k = 0; k < l.nlat; ++k) {
    std::string kid = std::to_string(l.tlat[k]);
    Link link = ChildLink(s, l, k);
    if (link == Link::kMissing) kid += " (no such lattice)";
    if (link == Link::kCycle) kid += " (closes a cycle, left unlinked)";
    if (k + 1 < l.nlat) kid += ",";
    if (k > 0 && kids.size() - linestart + 1 + kid.size() > kTextWidth) {
      kids += "\n";
      linestart = kids.size();
      kids += indent + kid;
    } else {
      kids += " " + kid;
    }
  }
  return kids;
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
                 static_cast<long long>(s.root + 1));
  else
    std::fprintf(out, "root: id %d (no such lattice)\n", map.hdr.word[8]);
  for (size_t i = 0; i < s.lats.size(); ++i) {
    const Lattice& l = *s.lats[i];
    std::fprintf(out, "lattice %zu: id %d\n", i + 1, l.id);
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
    std::fprintf(out, "%s\n", ChildLines(s, l).c_str());
  }
}

int RunInfo(const InfoOptions& opt, ToolRun& run) {
  Scene scene;
  bool damaged = false;
  std::vector<std::string> problems;
  OpenAsk ask = ToolAsk(run, Purpose::kList, false);
  ask.log = opt.log.empty() ? nullptr : opt.log.c_str();
  if (!LoadForTool(run, scene, opt.path, ask, &damaged, &problems)) return ReleaseScene(scene), 1;
  const MapData& map = scene.map;
  Listing listing = MakeListing(map);
  if (opt.json)
    PrintJson(stdout, opt, map, listing, problems);
  else
    PrintText(stdout, opt, map, listing);
  ReleaseScene(scene);
  if (!StdoutWritten(run, "listing")) return 1;
  return damaged ? 1 : 0;
}

}  // namespace

Command AddInfoCommand(CLI::App& app) {
  auto opt = std::make_shared<InfoOptions>();
  CLI::App* sub = AddMapCommand(
      app, "info", "Show the header, the type table, the root and every lattice with its child ids",
      opt->path);
  sub->add_flag("--json", opt->json,
                "print one JSON document instead of text; a position, rotation or scale that is\n"
                "NaN or infinite, which JSON cannot hold, is null there. Its \"index\" and\n"
                "\"lattice\" numbers count the lattices in file order from 0; the text and the\n"
                "messages count them from 1");
  sub->add_option("--log", opt->log, "write the load log to FILE (none is written otherwise)");
  return {sub, [opt](ToolRun& run) { return RunInfo(*opt, run); }};
}
