// Loading damaged maps: what is kept, what is reported, and that nothing runs past the end.
#include <gtest/gtest.h>

#include <functional>

#include "tests/support/maps.h"

namespace {

// Two entities, strings, and four lattices of different shapes, the first the root with children.
MapDraft SeveralLattices() {
  // Objects share one run of ids, entities first. The two entities below take ids 1 and 2, so the
  // lattices get ids 3 to 6, and word 8 of the header names id 3, the first lattice, as the root.
  MapDraft m;
  m.hdr[8] = 3;
  m.strings = {"one", "two", ""};
  m.entities = {{'a', 'b', 'c'}, {}};
  m.lattices = {BlockDraft(2, 2, 1), BlockDraft(1, 1, 1), BlockDraft(3, 1, 2, 0), BlockDraft(1, 3, 1)};
  // These are ids, not indexes: 4 and 5 are the second and third lattice. The second then lists 6,
  // the fourth.
  m.lattices[0].tlat = {4, 5};
  m.lattices[1].tlat = {6};
  m.lattices[1].list = {1, 200, 3};
  // Tail bytes come after a lattice's last field. The loader has to pass over them to reach the
  // next marker, and a file cut inside the last tail has lost no lattice.
  m.lattices[2].tail = {'C', 'T', 'x', 0, 0};
  m.lattices[3].tail = {9, 9, 9};
  m.lattices[2].height[3] = 0.5f;
  return m;
}

// Compares dimensions, arrays, child ids and the flag, but not the child pointers, which belong to
// separate loads. Each ASSERT on a count comes before the std::equal that relies on it, because
// std::equal reads as many values from b as a has. A failed ASSERT leaves this helper only, and
// the calling test goes on.
void ExpectSameLattice(const Lattice& a, const Lattice& b) {
  EXPECT_EQ(a.id, b.id);
  EXPECT_EQ(a.nx, b.nx);
  EXPECT_EQ(a.ny, b.ny);
  EXPECT_EQ(a.nz, b.nz);
  ASSERT_EQ(a.ncell, b.ncell);
  EXPECT_TRUE(std::equal(a.cell, a.cell + a.ncell, b.cell));
  ASSERT_EQ(a.nheight, b.nheight);
  EXPECT_TRUE(std::equal(a.height, a.height + a.nheight, b.height));
  ASSERT_EQ(a.nlat, b.nlat);
  EXPECT_TRUE(std::equal(a.tlat, a.tlat + a.nlat, b.tlat));
  EXPECT_EQ(a.flag, b.flag);
}

// Loads the whole file once as the reference, then every prefix from 0 bytes to the full length,
// each from memory and from a file. The layout gives the byte where each lattice ends, so the
// number of lattices to expect comes from the writer and not from the loader under test.
TEST(LoadMapDamage, EveryPrefixKeepsExactlyTheLatticesWhollyInside) {
  MapLayout layout;
  std::vector<uint8_t> bytes = MapBytes(SeveralLattices(), &layout);
  // This guard has to outlive the loop, since the pointers in `full` point into its map.
  MapGuard whole;
  LoadReport wholereport;
  LoadBytes(bytes, whole.map, wholereport);
  ASSERT_TRUE(wholereport.problems.empty()) << Joined(wholereport);
  std::vector<Lattice*> full = Lattices(whole.map);
  ASSERT_EQ(full.size(), 4u);

  TempDir dir;
  std::string path = dir.File("cut");
  for (size_t cut = 0; cut <= bytes.size(); ++cut) {
    std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<long>(cut));
    // Counts the lattices that end at or before the cut. A lattice whose last byte is the last
    // byte of the prefix counts as whole.
    size_t want = 0;
    while (want < layout.lattice_end.size() && layout.lattice_end[want] <= cut) ++want;
    // The end of the last lattice decides, not the end of the file: its three tail bytes may be
    // missing without a report.
    bool clean = cut >= layout.lattice_end.back();
    // From memory, and from a file read 16 bytes at a time so that every read crosses blocks.
    WriteBytes(path, prefix);
    for (int from_file = 0; from_file < 2; ++from_file) {
      MapGuard g;
      LoadReport report;
      if (from_file) {
        MapStream in;
        std::string error;
        ASSERT_TRUE(OpenMapStream(in, path.c_str(), error, 16));
        LoadMapStream(in, g.map, report, nullptr);
        CloseMapStream(in);
      } else {
        LoadBytes(prefix, g.map, report);
      }
      SCOPED_TRACE("cut at " + std::to_string(cut) + (from_file ? " from a file" : " from memory"));
      std::vector<Lattice*> got = Lattices(g.map);
      ASSERT_EQ(got.size(), want);
      EXPECT_EQ(report.problems.empty(), clean) << Joined(report);
      EXPECT_EQ(report.damaged, !clean);
      if (!clean) {
        EXPECT_EQ(report.problems.size(), 1u) << Joined(report);
      }
      for (size_t i = 0; i < got.size(); ++i) {
        ExpectSameLattice(*got[i], *full[i]);
        // Ids start at 3, so id - 3 is the index of the child. With two lattices kept, the root's
        // child id 4 gives 1 < 2 and must be linked, while id 5 gives 2 < 2, which is false, and
        // must be null. The id itself stays in tlat either way.
        for (int32_t k = 0; k < got[i]->nlat; ++k) {
          Lattice* c = got[i]->child[k];
          if (c != nullptr) {
            EXPECT_EQ(c->id, got[i]->tlat[k]);
          }
          // A child is linked exactly when it was kept.
          EXPECT_EQ(c != nullptr, got[i]->tlat[k] - 3 < static_cast<int32_t>(want));
        }
      }
      // The root is the first lattice in the file, so it is there as soon as one lattice is kept.
      EXPECT_EQ(g.map.root, want > 0 ? got[0] : nullptr);
    }
  }
}

// One damaged file and what loading it must give. The bytes come from a function, so a file is
// built only when its case runs.
struct DamageCase {
  const char* name;
  std::function<std::vector<uint8_t>()> bytes;
  // How many lattices must survive the load.
  size_t kept;
  const char* says;  // part of the one report expected
};

// Builds the file and takes `drop` bytes off its end. The subtraction is unsigned, so `drop` must
// not be larger than the file.
std::vector<uint8_t> Cut(MapDraft m, size_t drop) {
  std::vector<uint8_t> b = MapBytes(m);
  b.resize(b.size() - drop);
  return b;
}

TEST(LoadMapDamage, EachKindOfDamageIsReportedOnceWithItsPlace) {
  const DamageCase cases[] = {
      {"short header", [] { return std::vector<uint8_t>(10, 0); }, 0,
       "file ends inside the header: it holds 10 bytes"},
      {"short type table",
       [] {
         std::vector<uint8_t> b = MapBytes(SeveralLattices());
         // The header takes 64 bytes and so does each type entry. The second entry begins at 64 +
         // 64 = 128, the offset in the message, and 20 of its bytes are left.
         b.resize(64 + 64 + 20);
         return b;
       },
       0, "file ends inside type-table entry 2 of 2, at byte 128"},
      {"type count far beyond the file",
       [] {
         MapDraft m = SeveralLattices();
         // Keeps the count set by hand in header word 6 on the next line, in place of the true
         // number of type entries.
         m.keep_word6 = true;
         m.hdr[6] = 1000000;
         return MapBytes(m);
       },
       0, "type-table entry"},
      {"file ends before the string count",
       [] {
         std::vector<uint8_t> b = MapBytes(SeveralLattices());
         // The word before the string count begins at 64 + 2 * 64 = 192, and two of its four bytes
         // remain.
         b.resize(64 + 2 * 64 + 2);
         return b;
       },
       0, "file ends inside the word before the string count, at byte 192"},
      {"file ends inside the string count",
       [] {
         std::vector<uint8_t> b = MapBytes(SeveralLattices());
         // Four bytes further than the case above: the word at 192 is whole, and the string count
         // at 196 has two of its four bytes.
         b.resize(64 + 2 * 64 + 6);
         return b;
       },
       0, "file ends inside the string count, at byte 196"},
      {"string block never ends",
       [] {
         MapDraft m = SeveralLattices();
         m.nstrs = 100000;  // its 400004 bytes of padding are moved over, not counted
         return MapBytes(m);
       },
       0, "file ends inside the string block of 100000 strings that starts at byte 400204"},
      {"string count moves out of the file",
       [] {
         MapDraft m = SeveralLattices();
         // The padding after the string count is 4 * (count + 1) bytes, so -1000 gives 4 * -999 =
         // -3996, a move backwards that the loader has to refuse. The same rule gives 400004 bytes
         // for the count of 100000 above.
         m.nstrs = -1000;
         return MapBytes(m);
       },
       0, "the string count -1000 moves the read position by -3996 bytes"},
      {"fewer entities than the type table says",
       [] {
         MapDraft m = SeveralLattices();
         TypeDraft ent, land;
         ent.name = "DetailEntityStore";
         // The file holds six objects, two entities and four lattices. The message names the
         // seventh, so the search uses up the lattices as entities 3 to 6, and none is left to
         // keep.
         ent.word[2] = 7;
         land.name = "LandFrameStore";
         land.word[2] = 4;
         m.types = {ent, land};
         return MapBytes(m);
       },
       0, "file ends while looking for the marker of entity 7 of 7 (object 7)"},
      {"fewer lattices than the type table says",
       [] {
         MapDraft m = SeveralLattices();
         TypeDraft ent, land;
         ent.name = "DetailEntityStore";
         ent.word[2] = 2;
         land.name = "LandFrameStore";
         // Six lattices are announced and four are there. The missing fifth would have id 2 + 5 =
         // 7, and the four already read are kept.
         land.word[2] = 6;
         m.types = {ent, land};
         return MapBytes(m);
       },
       4, "file ends while looking for the marker of lattice 5 (id 7)"},
      {"file ends in a cell array",
       [] {
         MapDraft m = SeveralLattices();
         m.lattices.resize(2);
         // 10 x 10 x 10 cells of 4 bytes make an array of 4000 bytes. Few bytes follow it, so
         // dropping 2000 from the end of the file lands well inside the array.
         m.lattices[1] = BlockDraft(10, 10, 10);
         m.lattices[1].tlat = {3};
         return Cut(m, 4 * 500);
       },
       1, "file ends inside lattice 2 (id 4, object at byte"},
      {"child count beyond the file",
       [] {
         MapDraft m = SeveralLattices();
         std::vector<uint8_t> b = MapBytes(m);
         // Counted from the end of the file: 3 tail bytes, the flag byte, the last word, four quad
         // words and the one-byte child count. A count of 30000 takes its place with a single byte
         // of ids behind it, so the fourth lattice (index 3) is lost and three are kept.
         b.resize(b.size() - 3 - 1 - 4 - 16 - 1);  // back to lattice 3's child count
         PutVarint(b, 30000);
         b.push_back(1);
         return b;
       },
       3, "while reading its child ids"},
  };
  for (const DamageCase& c : cases) {
    MapGuard g;
    LoadReport report;
    LoadBytes(c.bytes(), g.map, report);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Lattices(g.map).size(), c.kept);
    EXPECT_TRUE(report.damaged);
    // This has to stop the test on failure, because the next line reads the first problem.
    ASSERT_EQ(report.problems.size(), 1u) << Joined(report);
    EXPECT_NE(report.problems[0].find(c.says), std::string::npos) << report.problems[0];
  }
}

// Cuts the file at every byte of a single lattice and expects the report to name the field that
// was being read. The table below must follow the order of the fields in the file, since each
// field's offset is the sum of the sizes before it.
TEST(LoadMapDamage, FileEndInsideALatticeNamesTheFieldAndItsOffset) {
  MapDraft m;
  // The sizes below come from these dimensions: 3 layers need 3 + 1 = 4 pairs, the heights are (4
  // + 1) * (2 + 1) = 15 and the cells 4 * 3 * 2 = 24.
  m.lattices = {BlockDraft(4, 3, 2)};
  m.lattices[0].list = {1, 300};  // 300 takes two bytes
  m.lattices[0].tlat = {9};
  MapLayout layout;
  std::vector<uint8_t> b = MapBytes(m, &layout);
  // The lattice's fields from the end of its marker, with their sizes in bytes.
  const std::pair<const char*, size_t> fields[] = {
      {"the three bytes after its marker", 3},
      {"its code", 1},
      {"its position, rotation and scale", 36},
      {"its nineteen extra words", 76},
      {"its start-pair count", 1},
      {"its start pairs", 8 * 4},
      {"its end-pair count", 1},
      {"its end pairs", 8 * 4},
      {"its dimensions and height count", 4},
      {"its height array", 4 * 15},
      {"its three words after the heights", 12},
      {"its cell count", 1},
      {"its cell array", 4 * 24},
      {"its list count", 1},
      {"its list", 3},
      {"its child count", 1},
      {"its child ids", 1},
      {"its four quad words", 16},
      {"its last word", 4},
      {"its flag byte", 1},
  };
  // A marker takes four bytes, and the first field follows it directly.
  size_t start = layout.lattice[0] + 4;
  for (const auto& [field, size] : fields) {
    // Every cut inside the field, down to the one that leaves none of its bytes.
    for (size_t cut = start; cut < start + size; ++cut) {
      MapGuard g;
      LoadReport report;
      LoadBytes(std::vector<uint8_t>(b.begin(), b.begin() + static_cast<long>(cut)), g.map, report);
      ASSERT_EQ(report.problems.size(), 1u) << Joined(report);
      // The offset expected is where the field starts, not where the file was cut, so it is the
      // same for each cut within one field.
      EXPECT_EQ(report.problems[0], "file ends inside lattice 1 (id 1, object at byte " +
                                        std::to_string(layout.lattice[0]) + ") while reading " +
                                        field + ", at byte " + std::to_string(start))
          << "cut at " << cut;
    }
    start += size;
  }
  // Proves that the table leaves no gap: the sizes add up to the exact end of the lattice.
  EXPECT_EQ(start, layout.lattice_end[0]);
}

// Here the file is whole, and the counts it stores agree with the shortened arrays, so the reader
// stays in step and the lattice after the short one loads undamaged. Only the comparison with the
// dimensions shows the defect.
TEST(LoadMapDamage, ShortArraysKeepTheLatticeButMarkItDamaged) {
  struct Case {
    const char* name;
    std::function<void(LatticeDraft&)> shorten;
    const char* says;
  };
  const Case cases[] = {
      {"cells", [](LatticeDraft& d) { d.cell.resize(8); },
       "cell array holds 8 values but 4 x 3 x 2 cells need 24, at byte "},
      {"heights", [](LatticeDraft& d) { d.height.resize(14); },
       "height array holds 14 values but 4 x 2 cells need 15, at byte "},
      {"start pairs",
       [](LatticeDraft& d) {
         // A pair is one x and one z value, so both arrays are shortened together.
         d.xstart.resize(3);
         d.zstart.resize(3);
       },
       "it has 3 start pairs but 3 layers need 4, at byte "},
      {"end pairs",
       [](LatticeDraft& d) {
         d.xend.clear();
         d.zend.clear();
       },
       "it has 0 end pairs but 3 layers need 4, at byte "},
  };
  for (const Case& c : cases) {
    MapDraft m;
    m.hdr[8] = 3;
    // The short lattice stands between two good ones, to show that the damage marks neither
    // neighbour.
    m.lattices = {BlockDraft(1, 1, 1), BlockDraft(4, 3, 2), BlockDraft(1, 1, 1)};
    m.lattices[1].tlat = {3};
    c.shorten(m.lattices[1]);
    MapGuard g;
    LoadReport report;
    LoadBytes(MapBytes(m), g.map, report);
    SCOPED_TRACE(c.name);
    std::vector<Lattice*> l = Lattices(g.map);
    ASSERT_EQ(l.size(), 3u);
    EXPECT_FALSE(l[0]->damaged);
    EXPECT_TRUE(l[1]->damaged);
    EXPECT_FALSE(l[2]->damaged);
    EXPECT_EQ(l[1]->child[0], l[2]);  // still linked and loaded in full
    EXPECT_EQ(g.map.root, l[2]);
    EXPECT_TRUE(report.damaged);
    ASSERT_EQ(report.problems.size(), 1u) << Joined(report);
    // Searching backwards from position 0 can only match at the very start, so this checks that
    // the problem begins with the text. The tests below use the same form.
    EXPECT_EQ(report.problems[0].rfind(std::string("lattice 2 (id 2): ") + c.says, 0), 0u)
        << report.problems[0];
    EXPECT_NE(report.problems[0].find("; it gets no triangles"), std::string::npos);
  }
}

TEST(LoadMapDamage, LinksClosingACycleAreNulledAndReportedOnce) {
  // Ids 1..6. 1 -> {2, 3}; 2 -> {4}; 3 -> {4, 3}; 4 -> {1}; 5 -> {6}; 6 -> {5}.
  MapDraft m;
  // Without entities the ids start at 1, so the lattice at index i has id i + 1.
  m.hdr[8] = 1;
  m.lattices.assign(6, BlockDraft(1, 1, 1));
  m.lattices[0].tlat = {2, 3};
  m.lattices[1].tlat = {4};
  m.lattices[2].tlat = {4, 3};
  m.lattices[3].tlat = {1};
  m.lattices[4].tlat = {6};
  m.lattices[5].tlat = {5};
  MapGuard g;
  LoadReport report;
  LoadBytes(MapBytes(m), g.map, report);
  std::vector<Lattice*> l = Lattices(g.map);
  ASSERT_EQ(l.size(), 6u);
  EXPECT_EQ(l[0]->child[0], l[1]);
  EXPECT_EQ(l[0]->child[1], l[2]);
  EXPECT_EQ(l[1]->child[0], l[3]);
  EXPECT_EQ(l[2]->child[0], l[3]);  // shared, not a cycle
  EXPECT_EQ(l[2]->child[1], nullptr);
  EXPECT_EQ(l[3]->child[0], nullptr);
  EXPECT_EQ(l[4]->child[0], l[5]);
  EXPECT_EQ(l[5]->child[0], nullptr);
  EXPECT_TRUE(report.damaged);
  // The problems come in the order of a depth-first walk from the root: 1, 2, 4 meets 1 again,
  // then 3 meets itself. Lattices 5 and 6 cannot be reached from the root, so their cycle comes
  // last and shows that unreachable lattices are checked too.
  ASSERT_EQ(report.problems.size(), 3u) << Joined(report);
  EXPECT_EQ(report.problems[0].rfind("lattice 4 (id 4): child id 1 (entry 1", 0), 0u)
      << report.problems[0];
  EXPECT_NE(report.problems[0].find("the link is left null"), std::string::npos);
  EXPECT_EQ(report.problems[1].rfind("lattice 3 (id 3): child id 3 (entry 2", 0), 0u);
  EXPECT_EQ(report.problems[2].rfind("lattice 6 (id 6): child id 5 (entry 1", 0), 0u);
}

// A defect repeated past its cap closes with one counted line, in the singular where it counts one.
TEST(LoadMapDamage, RepeatedDefectsCloseWithOneCountedLine) {
  // The cases pin down the caps: three links told for each lattice, eight lattices told with such
  // links, and eight told with short arrays. Five links on one lattice therefore close with "2
  // more", and a ninth lattice with four links has all four counted in the last line.
  struct Case {
    int loops;   // lattices under the root, each with `links` links back to it
    int links;
    int nshort;  // lattices with no cells
    std::vector<std::string> closing;  // the report's lines that begin with "and "
  };
  const Case cases[] = {
      {8, 3, 8, {}},  // every one told
      {1, 5, 0, {"and 2 more links of lattice 2 close a cycle"}},
      {9, 1, 8, {"and 1 more link of 1 more lattice closes a cycle; those links are left null"}},
      {9, 4, 9,
       {"and 1 more lattice has arrays too short for its dimensions; it gets no triangles",
        "and 1 more link of lattice 2 closes a cycle", "and 1 more link of lattice 3 closes a cycle",
        "and 1 more link of lattice 4 closes a cycle", "and 1 more link of lattice 5 closes a cycle",
        "and 1 more link of lattice 6 closes a cycle", "and 1 more link of lattice 7 closes a cycle",
        "and 1 more link of lattice 8 closes a cycle", "and 1 more link of lattice 9 closes a cycle",
        "and 4 more links of 1 more lattice close a cycle; those links are left null"}},
      {10, 1, 10,
       {"and 2 more lattices have arrays too short for their dimensions; they get no triangles",
        "and 2 more links of 2 more lattices close a cycle; those links are left null"}},
  };
  for (const Case& c : cases) {
    MapDraft m;
    m.hdr[8] = 1;
    // Index 0 is the root, the next `loops` lattices link back to it, and the last `nshort` lose
    // their cells. The root does not list the short ones.
    m.lattices.assign(static_cast<size_t>(1 + c.loops + c.nshort), BlockDraft(1, 1, 1));
    for (int i = 1; i <= c.loops; ++i) {
      // Index i has id i + 1. The root has to list it, so that its links back to id 1 close a
      // cycle.
      m.lattices[0].tlat.push_back(i + 1);
      m.lattices[static_cast<size_t>(i)].tlat.assign(static_cast<size_t>(c.links), 1);
    }
    for (int i = 1 + c.loops; i < 1 + c.loops + c.nshort; ++i)
      m.lattices[static_cast<size_t>(i)].cell.clear();
    MapGuard g;
    LoadReport report;
    LoadBytes(MapBytes(m), g.map, report);
    std::vector<std::string> closing;
    for (const std::string& p : report.problems)
      if (p.rfind("and ", 0) == 0) closing.push_back(p);
    // Compares the order as well: short arrays first, then the lattices with links left over, then
    // the line for the remaining lattices.
    EXPECT_EQ(closing, c.closing) << c.loops << " loops of " << c.links << ", " << c.nshort
                                  << " short\n" << Joined(report);
  }
}

std::vector<uint8_t> Text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Appends the lowest byte first, so 2 becomes 02 00 00 00 on any machine.
void PutLE32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A binary glTF: its 12-byte header, then a JSON chunk.
std::vector<uint8_t> Glb() {
  // The text starts at byte 20, so header word 6, bytes 24 to 27, falls on the characters s, e, t
  // and a quote. Read lowest byte first that is 0x22746573, or 578053491, the entry count in the
  // expected message. Changing the start of this text changes that number.
  std::string json = R"({"asset":{"version":"2.0"},"scenes":[{"nodes":[]}],"scene":0}  )";
  std::vector<uint8_t> b = Text("glTF");
  PutLE32(b, 2);
  // The total length counts the 12-byte header and the 8 bytes of chunk length and type in front
  // of the text.
  PutLE32(b, static_cast<uint32_t>(20 + json.size()));
  PutLE32(b, static_cast<uint32_t>(json.size()));
  b.insert(b.end(), {'J', 'S', 'O', 'N'});
  b.insert(b.end(), json.begin(), json.end());
  return b;
}

// The signature and header chunk of an 8-bit RGBA picture, then some bytes of pixel data.
std::vector<uint8_t> Png() {
  // Bytes 24 to 27 are 8, 6, 0, 0, which read as a type count of 0x0608 = 1544. These 41 bytes and
  // the 256 below make the 297 in the expected message.
  std::vector<uint8_t> b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13,
                            'I', 'H', 'D', 'R', 0, 0, 0, 16, 0, 0, 0, 16, 8, 6, 0, 0, 0,
                            0x1f, 0xf3, 0xff, 0x61, 0, 0, 1, 0, 'I', 'D', 'A', 'T'};
  for (int i = 0; i < 256; ++i) b.push_back(static_cast<uint8_t>(i * 37 + 11));
  return b;
}

// A linear congruential generator modulo 2^64, which gives the same bytes for a seed on every
// platform. It takes the top byte of each state because the low bits of such a generator repeat
// after short periods.
std::vector<uint8_t> RandomBytes(uint64_t seed, size_t n) {
  std::vector<uint8_t> b;
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    b.push_back(static_cast<uint8_t>(seed >> 56));
  }
  return b;
}

// A file whose header and type table cannot be a map's says so in one line and keeps nothing; a
// damaged map, however little of it is left, keeps its own message.
TEST(LoadMapDamage, FilesThatAreNotMapsSayWhyInOneLine) {
  struct Case {
    const char* name;
    std::function<std::vector<uint8_t>()> bytes;
    bool notmap;
    const char* says;
  };
  // Most of these files fail on header word 6, the number of type entries. The text of 40 x's, for
  // example, has 0x78787878 there, which is 2021161080 and far more than 70 bytes can hold.
  const Case cases[] = {
      {"a binary glTF", Glb, true, "not a map file: its header counts 578053491 type-table entries"},
      {"a picture", Png, true, "not a map file: its header counts 1544 type-table entries, more than "
                               "its 297 bytes can hold"},
      {"random bytes, a huge type count", [] { return RandomBytes(1, 3000); }, true,
       "not a map file: "},
      {"random bytes, a negative type count",
       [] {
         std::vector<uint8_t> b = RandomBytes(2, 3000);
         // Byte 27 is the highest byte of header word 6, so setting its top bit makes the count
         // negative whatever the random bytes are.
         b[27] = 0xf0;
         return b;
       },
       true, "not a map file: its type table is empty (header word 6 is -"},
      {"zeros", [] { return std::vector<uint8_t>(2000, 0); }, true,
       "not a map file: its type table is empty (header word 6 is 0), so it names neither "
       "\"LandFrameStore\" nor \"DetailEntityStore\""},
      // Shorter than a header: text is no map; other bytes may be a map cut short.
      {"a text shorter than a header", [] { return Text("a few words\nof text\n\tok\n\n\n\n"); },
       true,
       "not a map file: it holds 27 bytes of text, and a map begins with a header of 64 bytes"},
      {"a map's first 27 bytes",
       [] {
         std::vector<uint8_t> b = MapBytes(SeveralLattices());
         // As long as the text above, so length alone cannot tell the two apart.
         b.resize(27);
         return b;
       },
       false, "file ends inside the header: it holds 27 bytes"},
      // Decided by the table, not by a search of what follows it.
      {"a table of other types, objects after it",
       [] {
         MapDraft m = SeveralLattices();
         TypeDraft other;
         other.name = "SoundStore";
         other.word[2] = 4;
         m.types = {other};
         return MapBytes(m);
       },
       true, "not a map file: its type table of 1 entry names neither \"LandFrameStore\" nor "
             "\"DetailEntityStore\""},
      {"a text", [] { return Text(std::string(40, 'x') + "\nnot a map at all, just words\n"); },
       true, "not a map file: its header counts 2021161080 type-table entries, more than its 70"},
      {"a name past its field and no map type",
       [] {
         MapDraft m;
         TypeDraft t;
         // 32 characters fill the name field and leave no room for an ending zero.
         t.name = std::string(32, 'Q');
         t.rawname = true;
         m.types = {t};
         return MapBytes(m);
       },
       true, "not a map file: the name of type-table entry 1 does not end within its 32 bytes"},
      // Damaged maps keep their messages.
      {"a map cut in its second type entry",
       [] {
         std::vector<uint8_t> b = MapBytes(SeveralLattices());
         b.resize(64 + 64 + 20);
         return b;
       },
       false, "file ends inside type-table entry 2 of 2, at byte 128"},
      {"a map with a name past its field beside its own types",
       [] {
         MapDraft m = SeveralLattices();
         TypeDraft ent, land, odd;
         ent.name = "DetailEntityStore";
         ent.word[2] = 2;
         land.name = "LandFrameStore";
         land.word[2] = 4;
         odd.name = std::string(32, 'Q');
         odd.rawname = true;
         // The overlong name comes first, yet the two known names after it still make this a map.
         m.types = {odd, ent, land};
         m.lattices.back().tail.resize(2);  // cut after the last lattice: one problem to find
         std::vector<uint8_t> b = MapBytes(m);
         // Takes off the two remaining tail bytes and the flag byte, the last field of lattice 4.
         b.resize(b.size() - 3);
         return b;
       },
       false, "file ends inside lattice 4"},
      {"a map of its two types and nothing else", [] { return MapBytes(MapDraft{}); }, false, ""},
  };
  for (const Case& c : cases) {
    MapGuard g;
    LoadReport report;
    LoadBytes(c.bytes(), g.map, report);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(report.notmap, c.notmap) << Joined(report);
    // An empty text stands for a file that loads without a problem, so there is no first problem
    // to compare.
    if (*c.says == '\0') {
      EXPECT_TRUE(report.problems.empty()) << Joined(report);
      continue;
    }
    ASSERT_EQ(report.problems.size(), 1u) << Joined(report);
    EXPECT_EQ(report.problems[0].rfind(c.says, 0), 0u) << report.problems[0];
    EXPECT_TRUE(report.damaged);
    if (c.notmap) {
      EXPECT_EQ(g.map.types, nullptr);
      EXPECT_EQ(g.map.lats, nullptr);
    }
  }
}

// A file can read shorter than its size says, as those under /sys do.
TEST(LoadMapDamage, AFileThatReadsShortEndsInsideTheHeader) {
  const char* path = "/sys/devices/system/cpu/online";
  std::string text = ReadText(path);
  MapGuard g;
  LoadReport report;
  LoadMap(path, g.map, report, nullptr);
  // The file is a Linux one and may be missing or unreadable, in which case there is nothing to
  // test.
  if (!report.opened || text.empty()) GTEST_SKIP() << path << " does not read here";
  ASSERT_LT(text.size(), 64u);
  ASSERT_EQ(report.problems.size(), 1u) << Joined(report);
  EXPECT_EQ(report.problems[0], "file ends inside the header: it holds " +
                                    std::to_string(text.size()) + " bytes, the header needs 64");
}

TEST(LoadMapDamage, LongestChainWithABackLinkLoadsWithoutRecursion) {
  // Child ids are varints, so a chain reaches at most id 32767.
  const int32_t n = 32767;
  MapDraft m;
  m.hdr[8] = 1;
  LatticeDraft link;
  // With nx 0 a lattice needs no cells, which keeps a file of 32767 lattices small.
  link.nx = 0;
  m.lattices.assign(n, link);
  // Index i has id i + 1 and lists the next id, i + 2. The last, at index 32766 with id 32767,
  // would list 32768 and lists the root instead.
  for (int32_t i = 0; i < n; ++i) m.lattices[i].tlat = {i + 2 <= n ? i + 2 : 1};
  MapGuard g;
  LoadReport report;
  LoadBytes(MapBytes(m), g.map, report);
  ASSERT_EQ(report.problems.size(), 1u) << Joined(report);
  EXPECT_EQ(report.problems[0].rfind("lattice 32767 (id 32767): child id 1", 0), 0u);
  Lattice* at = g.map.root;
  int32_t depth = 0;
  // This loop ends only because the link from the last lattice to the root was nulled. It follows
  // the chain step by step, as a recursive walk could exhaust the stack at this depth.
  while (at != nullptr) {
    ++depth;
    at = at->child[0];
  }
  EXPECT_EQ(depth, n);
}

}  // namespace
