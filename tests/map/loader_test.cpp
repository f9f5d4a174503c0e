// Loading valid maps: every field as written, ids, child links, the root and the load log.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstring>

#include "tests/support/maps.h"

namespace {

// Two entities, then two lattices; the first has the single child id 4.
MapDraft TwoEntitiesTwoLattices(int32_t rootid) {
  MapDraft d;
  // Header word 8 carries the id of the root. Lattice ids follow the entity count: id = entities +
  // index + 1, so the two lattices here are 2 + 0 + 1 = 3 and 2 + 1 + 1 = 4. Changing the number
  // of entities shifts both ids and the child id below.
  d.hdr[8] = rootid;
  d.strings = {"alpha", "", "gamma"};
  d.entities = {{'e', '1', 0, 0}, {'e', '2'}};
  d.lattices = {BlockDraft(2, 1, 1), BlockDraft(1, 1, 1)};
  d.lattices[0].tlat = {4};
  return d;
}

// The log the loader must write for `map`, from its own links and arrays.
std::string ExpectedLog(const MapData& map, int32_t nlat, int32_t nent) {
  // The longest text formatted here is the two-line link record: with three 20-digit addresses on
  // one line and a fourth on the next it comes to about 160 characters, so 256 leaves room. A
  // longer format must be checked against this size, as snprintf would cut it silently.
  char buf[256];
  std::snprintf(buf, sizeof buf, "nlat=%d nent=%d\r\nnlat=%d\r\n", nlat, nent, nlat);
  std::string s = buf;
  // The log prints the addresses of the links and arrays, which differ from load to load, so the
  // expected text has to come from the very map whose load wrote the log.
  for (LatticeLink* l = map.lats; l != nullptr; l = l->next) {
    std::snprintf(buf, sizeof buf,
                  "latl=%" PRIuPTR " latl->next=%" PRIuPTR " latl->data=%" PRIuPTR
                  "\r\nlatl->data->nlat=%d latl->data->tlat=%" PRIuPTR "\r\n",
                  reinterpret_cast<uintptr_t>(l), reinterpret_cast<uintptr_t>(l->next),
                  reinterpret_cast<uintptr_t>(l->data), l->data->nlat,
                  reinterpret_cast<uintptr_t>(l->data->tlat));
    s += buf;
    // These are the raw ids from the file, printed whether or not they resolve to a lattice.
    for (int32_t k = 0; k < l->data->nlat; ++k) {
      std::snprintf(buf, sizeof buf, "lat->tlat[%d]=%d\r\n", k, l->data->tlat[k]);
      s += buf;
    }
  }
  return s;
}

// Seven lines come from two for the counts, two for each lattice and one for each child id: 2 + (2
// + 1) + (2 + 0).
TEST(LoadMap, TwoEntitiesTwoLatticesGiveIdsRootChildAndSevenLogLines) {
  TempDir dir;
  ASSERT_TRUE(WriteMap(dir.File("two.map").c_str(), TwoEntitiesTwoLattices(3)));
  // The map and the default log are both named relative to the working directory, so the load has
  // to run inside the temporary folder.
  InDir here(dir.path);
  MapGuard g;
  LoadMap("two.map", g.map);
  std::vector<Lattice*> lats = Lattices(g.map);
  ASSERT_EQ(lats.size(), 2u);
  EXPECT_EQ(lats[0]->id, 3);
  EXPECT_EQ(lats[1]->id, 4);
  EXPECT_EQ(g.map.root, lats[0]);
  ASSERT_EQ(lats[0]->nlat, 1);
  EXPECT_EQ(lats[0]->child[0], lats[1]);
  EXPECT_EQ(lats[1]->nlat, 0);

  std::string log = ReadText("LoadMap.log");
  EXPECT_EQ(log, ExpectedLog(g.map, 2, 2));
  // Spelled out: the parts that do not depend on addresses.
  std::vector<std::string> lines;
  // Each pass cuts out the text up to the next CRLF and continues two characters later: the first
  // line has 13 characters, so nl is 13 and the second starts at 15. Text after the last CRLF
  // would not be counted, but the whole-log comparison above covers it.
  for (size_t at = 0, nl; (nl = log.find("\r\n", at)) != std::string::npos; at = nl + 2)
    lines.push_back(log.substr(at, nl - at));
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "nlat=2 nent=2");
  EXPECT_EQ(lines[1], "nlat=2");
  // With a start position of 0, rfind can match at the very beginning and nowhere else, which
  // makes this a prefix test.
  EXPECT_EQ(lines[2].rfind("latl=", 0), 0u);
  EXPECT_EQ(lines[3].rfind("latl->data->nlat=1 latl->data->tlat=", 0), 0u);
  EXPECT_EQ(lines[4], "lat->tlat[0]=4");
  // The last link has a null next, logged as 0. The space after the 0 keeps a longer number from
  // matching.
  EXPECT_NE(lines[5].find(" latl->next=0 "), std::string::npos);
  EXPECT_EQ(lines[6], "latl->data->nlat=0 latl->data->tlat=0");
}

TEST(LoadMap, RootIsNullWhenHeaderWord8NamesNoLatticeAndTheLogIsTheSame) {
  // With ids 3 and 4 in use, 5 is one past the last lattice, 2 is the second entity's number, and
  // 0 and -1 lie below every object. None of them counts as a problem, and the root does not
  // appear in the log.
  for (int32_t rootid : {5, 2, 0, -1}) {
    MapGuard g;
    LoadReport report;
    TempDir dir;
    ASSERT_TRUE(WriteMap(dir.File("m").c_str(), TwoEntitiesTwoLattices(rootid)));
    LoadMap(dir.File("m").c_str(), g.map, report, dir.File("log").c_str());
    EXPECT_EQ(g.map.root, nullptr) << rootid;
    EXPECT_TRUE(report.problems.empty()) << Joined(report);
    EXPECT_EQ(ReadText(dir.File("log")), ExpectedLog(g.map, 2, 2));
  }
}

TEST(LoadMap, ReadsEveryLatticeFieldAsWrittenInShortAndLongVarints) {
  LatticeDraft d;
  d.code = 300;
  for (int k = 0; k < 3; ++k) {
    // Values differ from element to element, so a swapped or shifted read shows up. The first
    // rotation is -0.0f, which compares equal to either zero, so its sign is not checked.
    float f = static_cast<float>(k);
    d.pos[k] = 1.5f + f;
    d.rot[k] = -0.25f * f;
    d.scale[k] = 2.0f + f;
  }
  for (int k = 0; k < 19; ++k) d.extra[k] = 0xA0000000u + k;
  // xstart and zstart share one count, nstart, and xend and zend share nend. Each pair must have
  // equal lengths, and 3 against 2 exposes a mix-up between the pairs.
  d.xstart = {1, 2, 3};
  d.zstart = {-1, -2, -3};
  d.xend = {0.5f, 0.25f};
  d.zend = {7, 8};
  d.nx = 2;
  d.ny = 200;  // a two-byte varint even in the short form
  d.nz = 1;
  d.height = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
  d.extra2[0] = 11;
  d.extra2[1] = 0xFFFFFFFFu;
  d.extra2[2] = 13;
  // Cells keep all 32 bits and their sign, far beyond the 32767 at which a varint ends.
  d.cell = {0, 1, -5, INT32_MIN, INT32_MAX};
  // 127 is the largest one-byte varint, 128 the smallest that needs two bytes, and 32767 = 127 +
  // 255 * 128 the largest that two bytes can hold.
  d.list = {0, 127, 128, 32767};
  d.tlat = {9, 1};
  d.quad[0] = 1;
  d.quad[3] = 4;
  d.last = 0xDEADBEEF;
  d.flag = -3;
  d.tail = {'x', 'y'};
  // The long form spends two bytes even on values below 128. Both encodings must load to the same
  // fields.
  for (bool longform : {false, true}) {
    MapDraft m;
    m.lattices = {d};
    m.long_varints = longform;
    MapGuard g;
    LoadReport report;
    LoadBytes(MapBytes(m), g.map, report);
    ASSERT_EQ(Lattices(g.map).size(), 1u);
    const Lattice& l = *g.map.lats->data;
    EXPECT_EQ(l.code, 300);
    EXPECT_EQ(l.id, 1);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(l.pos[k], d.pos[k]);
      EXPECT_EQ(l.rot[k], d.rot[k]);
      EXPECT_EQ(l.scale[k], d.scale[k]);
    }
    EXPECT_EQ(0, std::memcmp(l.extra, d.extra, sizeof d.extra));
    // The counts are asserted before the ranges below are built from them, because a smaller count
    // would make those reads run past the arrays.
    ASSERT_EQ(l.nstart, 3);
    ASSERT_EQ(l.nend, 2);
    EXPECT_EQ(std::vector<float>(l.xstart, l.xstart + 3), d.xstart);
    EXPECT_EQ(std::vector<float>(l.zstart, l.zstart + 3), d.zstart);
    EXPECT_EQ(std::vector<float>(l.xend, l.xend + 2), d.xend);
    EXPECT_EQ(std::vector<float>(l.zend, l.zend + 2), d.zend);
    EXPECT_EQ(l.nx, 2);
    EXPECT_EQ(l.ny, 200);
    EXPECT_EQ(l.nz, 1);
    ASSERT_EQ(l.nheight, 6);
    EXPECT_EQ(std::vector<float>(l.height, l.height + 6), d.height);
    EXPECT_EQ(0, std::memcmp(l.extra2, d.extra2, sizeof d.extra2));
    ASSERT_EQ(l.ncell, 5);
    EXPECT_EQ(std::vector<int32_t>(l.cell, l.cell + 5), d.cell);
    ASSERT_EQ(l.nlist, 4);
    EXPECT_EQ(std::vector<int32_t>(l.list, l.list + 4), d.list);
    ASSERT_EQ(l.nlat, 2);
    EXPECT_EQ(std::vector<int32_t>(l.tlat, l.tlat + 2), d.tlat);
    EXPECT_EQ(l.child[0], nullptr);     // no lattice has id 9
    EXPECT_EQ(l.child[1], nullptr);     // its own id: a cycle, left null
    // The unknown child id 9 adds no problem of its own; it just resolves to null.
    EXPECT_EQ(report.problems.size(), 2u) << Joined(report);  // the self link and the shape
    EXPECT_EQ(0, std::memcmp(l.quad, d.quad, sizeof d.quad));
    EXPECT_EQ(l.last, 0xDEADBEEF);
    EXPECT_EQ(l.flag, -3);
    EXPECT_EQ(l.tris, nullptr);
    // 2 x 200 x 1 cells need far more than the arrays hold.
    EXPECT_TRUE(l.damaged);
  }
}

TEST(LoadMap, FlagByteIsSignExtended) {
  // The byte 0xFF must load as -1 and 0x80 as -128; zero extension would give 255 and 128.
  const std::pair<int8_t, int32_t> cases[] = {{-1, -1}, {127, 127}, {-128, -128}, {0, 0}};
  for (auto [byte, want] : cases) {
    MapDraft m;
    m.lattices = {BlockDraft(1, 1, 1)};
    m.lattices[0].flag = byte;
    MapGuard g;
    LoadReport report;
    LoadBytes(MapBytes(m), g.map, report);
    ASSERT_NE(g.map.lats, nullptr);
    EXPECT_EQ(g.map.lats->data->flag, want);
  }
}

TEST(LoadMap, HeaderWord1MovesOnlyByItsLowFourBitsShiftedBy28) {
  struct Case {
    int32_t word1;
    uint64_t skip;
    bool loads;
  };
  // The low four bits become the top four of a signed 32-bit move. 17 & 15 is 1, giving 1 << 28 =
  // 268435456 bytes forward; 8 gives INT32_MIN and 15 gives -268435456, both backward. Multiples
  // of 16 give no move at all.
  const Case cases[] = {
      {0, 0, true},         {16, 0, true},           {32, 0, true},
      {INT32_MIN, 0, true},  // low four bits 0
      {-16, 0, true},       {1, 1u << 28, true},     // 256 MiB forward, over a sparse hole
      {17, 1u << 28, true}, {1, 0, false},           // forward past the end
      {8, 0, false},        {15, 0, false},          {-1, 0, false},  // backward out of the file
  };
  TempDir dir;
  for (const Case& c : cases) {
    MapDraft m;
    m.hdr[1] = c.word1;
    // Without entities the single lattice has id 1, so a non-null root shows that the loader
    // landed in the right place and read it.
    m.hdr[8] = 1;
    m.skip = c.skip;
    m.lattices = {BlockDraft(1, 1, 1)};
    ASSERT_TRUE(WriteMap(dir.File("w1").c_str(), m));
    MapGuard g;
    LoadReport report;
    LoadMap(dir.File("w1").c_str(), g.map, report, nullptr);
    if (c.loads) {
      EXPECT_TRUE(report.problems.empty()) << c.word1 << ": " << Joined(report);
      EXPECT_NE(g.map.root, nullptr) << c.word1;
    } else {
      // A move out of the file ends the load with a single problem that names the header word, and
      // no lattice is linked.
      ASSERT_EQ(report.problems.size(), 1u) << c.word1;
      EXPECT_NE(report.problems[0].find("header word 1"), std::string::npos) << report.problems[0];
      EXPECT_EQ(g.map.lats, nullptr);
    }
  }
}

TEST(LoadMap, StringCountMovesBy4TimesItPlus4WrappingIn32Bits) {
  struct Case {
    int32_t nstrs;
    std::vector<std::string> strings;
  };
  // The move is 4 * count + 4, kept to 32 bits. A count of 3 moves by 16. For -1073741823 the
  // product is -4294967292, which wraps to 4, and adding 4 gives 8.
  const Case cases[] = {
      {0, {}},                 // a move of 4, no string read
      {3, {"ab", "", "cde"}},
      {1, {"a", "bb"}},        // the second string lies ahead of the first marker
      {-2, {}},                // a move of -4: back onto the count itself
      {INT32_MIN, {}},         // 4 * count wraps to 0: a move of 4
      {-1073741823, {}},       // 4 * count + 4 wraps to 8
  };
  for (const Case& c : cases) {
    MapDraft m;
    m.nstrs = c.nstrs;
    m.strings = c.strings;
    m.hdr[8] = 1;
    m.lattices = {BlockDraft(1, 1, 1)};
    // Blocks this small make reads straddle block edges, and 23, not being a multiple of 4, shifts
    // those edges against the 4-byte words.
    for (size_t block : {0, 16, 23}) {  // 0: from memory
      MapGuard g;
      LoadReport report;
      if (block == 0)
        LoadBytes(MapBytes(m), g.map, report);
      else
        LoadThroughFile(MapBytes(m), block, g.map, report);
      EXPECT_TRUE(report.problems.empty()) << c.nstrs << ": " << Joined(report);
      EXPECT_NE(g.map.root, nullptr) << c.nstrs << " block " << block;
    }
  }
}

TEST(LoadMap, WithoutAnEntityTypeTheFirstMarkerStartsLatticeId1) {
  MapDraft m;
  TypeDraft land;
  land.name = "LandFrameStore";
  land.word[2] = 2;
  TypeDraft other;
  other.name = "DetailEntityStores";  // not the entity type: one letter more
  // word[2] holds the count of the type. If this name were taken for the entity type, the ids
  // would start at 6 instead of 1.
  other.word[2] = 5;
  m.types = {other, land};
  m.nstrs = 1;
  m.strings = {"s", "garbage ahead of the first marker"};
  m.hdr[8] = 2;
  m.lattices = {BlockDraft(1, 1, 1), BlockDraft(1, 2, 1)};
  m.lattices[0].tail = {1, 2, 3, 'C', 'T', 'N'};  // a partial marker in the rest of the object
  MapGuard g;
  LoadReport report;
  LoadBytes(MapBytes(m), g.map, report);
  EXPECT_TRUE(report.problems.empty()) << Joined(report);
  std::vector<Lattice*> lats = Lattices(g.map);
  ASSERT_EQ(lats.size(), 2u);
  EXPECT_EQ(lats[0]->id, 1);
  EXPECT_EQ(lats[1]->id, 2);
  EXPECT_EQ(lats[1]->ny, 2);
  EXPECT_EQ(g.map.root, lats[1]);
}

TEST(LoadMap, NegativeEntityCountScansNoEntityButStillShiftsIds) {
  MapDraft m;
  TypeDraft ent, land;
  ent.name = "DetailEntityStore";
  // Setting the type entries by hand lets a count disagree with what the draft holds. The id sum
  // still uses it as it stands: -3 + 0 + 1 = -2 and -3 + 1 + 1 = -1, so a root id of -1 names the
  // second lattice here.
  ent.word[2] = -3;
  land.name = "LandFrameStore";
  land.word[2] = 2;
  // The entity type comes after the lattice type here, and its count must be found all the same.
  m.types = {land, ent};
  m.hdr[8] = -1;
  m.lattices = {BlockDraft(1, 1, 1), BlockDraft(1, 1, 1)};
  TempDir dir;
  ASSERT_TRUE(WriteMap(dir.File("m").c_str(), m));
  MapGuard g;
  LoadReport report;
  LoadMap(dir.File("m").c_str(), g.map, report, dir.File("log").c_str());
  std::vector<Lattice*> lats = Lattices(g.map);
  ASSERT_EQ(lats.size(), 2u);
  EXPECT_EQ(lats[0]->id, -2);
  EXPECT_EQ(lats[1]->id, -1);
  EXPECT_EQ(g.map.root, lats[1]);
  EXPECT_EQ(ReadText(dir.File("log")), ExpectedLog(g.map, 2, -3));
}

TEST(LoadMap, NoLatticesGiveTwoLogLinesAndNoRoot) {
  // A negative lattice count reads no lattice, just like zero, yet the log shows it unchanged.
  for (int32_t nlat : {0, -4}) {
    MapDraft m;
    TypeDraft ent, land;
    ent.name = "DetailEntityStore";
    ent.word[2] = 1;
    land.name = "LandFrameStore";
    land.word[2] = nlat;
    m.types = {ent, land};
    m.entities = {{'x'}};
    // Id 1 belongs to the entity, so the root stays null without a problem being reported.
    m.hdr[8] = 1;
    TempDir dir;
    ASSERT_TRUE(WriteMap(dir.File("m").c_str(), m));
    MapGuard g;
    LoadReport report;
    LoadMap(dir.File("m").c_str(), g.map, report, dir.File("log").c_str());
    EXPECT_TRUE(report.problems.empty()) << Joined(report);
    EXPECT_EQ(g.map.root, nullptr);
    EXPECT_EQ(g.map.lats, nullptr);
    EXPECT_EQ(ReadText(dir.File("log")),
              "nlat=" + std::to_string(nlat) + " nent=1\r\nnlat=" + std::to_string(nlat) + "\r\n");
  }
}

TEST(LoadMap, ChildIdsResolveToAnyLatticeAndSharedChildrenStayLinked) {
  // Ids 3..6 after two entities. 3 -> {5, 4, 1}, 4 -> {6}, 5 -> {6, 6}, 6 -> {}.
  MapDraft m;
  m.hdr[8] = 3;
  m.entities = {{}, {}};
  // Index is id - 2 - 1, so id 5 is l[2] and id 6 is l[3]. Lattice 6 is reached through both 4 and
  // 5, and twice from 5. That is sharing, not a cycle, so every one of those links must survive.
  m.lattices.assign(4, BlockDraft(1, 1, 1));
  m.lattices[0].tlat = {5, 4, 1};  // 1 is an entity's object number: no lattice
  m.lattices[1].tlat = {6};
  m.lattices[2].tlat = {6, 6};
  MapGuard g;
  LoadReport report;
  LoadBytes(MapBytes(m), g.map, report);
  EXPECT_TRUE(report.problems.empty()) << Joined(report);
  std::vector<Lattice*> l = Lattices(g.map);
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l[0]->child[0], l[2]);
  EXPECT_EQ(l[0]->child[1], l[1]);
  // An unresolved id keeps its slot as null, so child[k] still corresponds to tlat[k]. Code that
  // walks the children must expect null entries.
  EXPECT_EQ(l[0]->child[2], nullptr);
  EXPECT_EQ(l[1]->child[0], l[3]);
  EXPECT_EQ(l[2]->child[0], l[3]);
  EXPECT_EQ(l[2]->child[1], l[3]);
}

TEST(LoadMap, EmptyArraysAreNull) {
  MapDraft m;
  m.lattices = {LatticeDraft{}};
  MapGuard g;
  LoadReport report;
  LoadBytes(MapBytes(m), g.map, report);
  ASSERT_NE(g.map.lats, nullptr);
  const Lattice& l = *g.map.lats->data;
  // A count of zero goes with null pointers, so the count has to be checked before an array is
  // touched.
  EXPECT_EQ(l.nlat, 0);
  EXPECT_EQ(l.tlat, nullptr);
  EXPECT_EQ(l.child, nullptr);
  EXPECT_EQ(l.cell, nullptr);
  EXPECT_FALSE(l.damaged);  // zero dimensions need no arrays
}

TEST(LoadMap, UnopenableFileLeavesTheLogUntouched) {
  TempDir dir;
  InDir here(dir.path);
  // The log may be opened for writing only once the map itself has opened; the other order would
  // empty this earlier text on a failed load.
  WriteBytes("LoadMap.log", {'o', 'l', 'd'});
  MapData map;
  // Filling the map with a nonzero pattern first means the null pointers checked below can come
  // only from LoadMap resetting them.
  std::memset(&map, 0xAB, sizeof map);
  LoadReport report;
  LoadMap("missing.map", map, report);
  EXPECT_FALSE(report.opened);
  EXPECT_EQ(report.error, std::strerror(ENOENT));
  EXPECT_EQ(map.types, nullptr);
  EXPECT_EQ(map.root, nullptr);
  EXPECT_EQ(map.lats, nullptr);
  EXPECT_EQ(ReadText("LoadMap.log"), "old");
}

TEST(LoadMap, UnwritableLogIsReportedOnceAndTheLoadGoesOn) {
  TempDir dir;
  ASSERT_TRUE(WriteMap(dir.File("m").c_str(), TwoEntitiesTwoLattices(3)));
  // The long path must come out whole, not cut to a buffer's size.
  for (std::string sub : {std::string("no/such/dir"), "no/" + std::string(900, 'd')}) {
    std::string log = dir.File(sub + "/LoadMap.log");
    MapGuard g;
    LoadReport report;
    LoadMap(dir.File("m").c_str(), g.map, report, log.c_str());
    EXPECT_TRUE(report.opened);
#ifdef _WIN32
    // Past 260 bytes Windows refuses the name itself before it looks for the folders.
    const int reason = log.size() > 260 ? ENAMETOOLONG : ENOENT;
#else
    // Lookup stops at the missing folder "no", before the 900-letter component could be refused
    // for its length, so both paths give the same reason.
    const int reason = ENOENT;
#endif
    // Comparing the whole message checks that the path is complete and that the failure is
    // recorded once, not again for each line that could not be written.
    EXPECT_EQ(report.logerror,
              log + ": " + std::strerror(reason) + "; the load log is not written");
    EXPECT_TRUE(report.problems.empty()) << Joined(report);
    EXPECT_FALSE(report.damaged);  // the file itself is sound
    EXPECT_NE(g.map.root, nullptr);
    EXPECT_EQ(Lattices(g.map).size(), 2u);
  }
}

TEST(LoadMap, NeverEmptiesALogThatIsTheMapItself) {
  // The map read under the log's own name, and under another name that is a hard link to it.
  for (const char* map : {"LoadMap.log", "level.map"}) {
    TempDir dir;
    InDir here(dir.path);
    ASSERT_TRUE(WriteMap("LoadMap.log", TwoEntitiesTwoLattices(3)));
    if (std::string(map) != "LoadMap.log") {
      // The two names differ but lead to one file, so comparing paths would not notice the clash;
      // the loader has to recognise the file itself.
      ASSERT_TRUE(HardLink("LoadMap.log", map));
    }
    std::string before = ReadText("LoadMap.log");
    MapGuard g;
    LoadReport report;
    LoadMap(map, g.map, report);
    // Opening the log for writing would have truncated the map, so its bytes must be the same
    // after the load as before.
    EXPECT_EQ(ReadText("LoadMap.log"), before) << map;
    EXPECT_EQ(Lattices(g.map).size(), 2u) << map;
    EXPECT_TRUE(report.problems.empty()) << Joined(report);
    EXPECT_EQ(report.logerror, "LoadMap.log is the map file itself; the load log is not written");
  }
}

TEST(LoadMap, EmptiesAnEarlierLogFirst) {
  TempDir dir;
  ASSERT_TRUE(WriteMap(dir.File("m").c_str(), TwoEntitiesTwoLattices(3)));
  // 5000 bytes is far longer than the new log, which stays under 400, so writing over the old text
  // without emptying it would leave a tail of z characters.
  WriteBytes(dir.File("log"), std::vector<uint8_t>(5000, 'z'));
  MapGuard g;
  LoadReport report;
  LoadMap(dir.File("m").c_str(), g.map, report, dir.File("log").c_str());
  EXPECT_EQ(ReadText(dir.File("log")), ExpectedLog(g.map, 2, 2));
}

}  // namespace
