// The map stream's small readers: varints, marker scans, type-name lookup and id-to-index.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstring>

#include "tests/support/maps.h"

namespace {

// Runs the stream readers over tables of short byte strings and checks the value returned, the
// offset reached and the failed flag. Most tests open a MapStream on a local vector that stays in
// scope until the reads are over. The block-boundary and refusal tests go through real paths in a
// temporary directory instead. Type lookup and id-to-index need no stream and are called directly.
struct VarintCase {
  std::vector<uint8_t> bytes;
  int32_t value;
  int64_t used;
};

TEST(ReadVarint, DecodesOneAndTwoByteForms) {
  // A first byte below 0x80 is the whole value. Otherwise its low seven bits are joined by the
  // second byte times 128, with all eight bits of that byte counting: {0x81, 0x01} is 1 + 128 =
  // 129, and {0xFF, 0xFF} is 127 + 255 * 128 = 32767. There is no third byte.
  const VarintCase cases[] = {
      {{0x00}, 0, 1},        {{0x7F}, 127, 1},          {{0x80, 0x00}, 0, 2},
      {{0x80, 0x01}, 128, 2}, {{0x81, 0x01}, 129, 2},   {{0xFF, 0x7F}, 16383, 2},
      {{0x80, 0x80}, 16384, 2}, {{0xFF, 0xFF}, 32767, 2}, {{0x05, 0xFF}, 5, 1},  // b1 unread
  };
  for (const VarintCase& c : cases) {
    MapStream in;
    OpenMemoryStream(in, c.bytes.data(), c.bytes.size());
    EXPECT_EQ(ReadVarint(in), c.value) << "first byte " << int(c.bytes[0]);
    EXPECT_EQ(StreamOffset(in), c.used);
    EXPECT_FALSE(in.failed);
  }
}

TEST(ReadVarint, FailsWithZeroWhenBytesRunOut) {
  // An empty stream, and two first bytes that promise a second one which is not there.
  const std::vector<std::vector<uint8_t>> cases = {{}, {0x80}, {0xFF}};
  for (const auto& bytes : cases) {
    MapStream in;
    OpenMemoryStream(in, bytes.data(), bytes.size());
    EXPECT_EQ(ReadVarint(in), 0);
    EXPECT_TRUE(in.failed);
  }
}

TEST(PutVarint, WritesWhatReadVarintReads) {
  for (int32_t v : {0, 1, 127, 128, 129, 255, 16383, 16384, 32767}) {
    for (bool longform : {false, true}) {
      std::vector<uint8_t> out;
      PutVarint(out, v, longform);
      // Values under 128 take one byte unless the long form is asked for; 128 and above need two
      // either way.
      EXPECT_EQ(out.size(), (v < 128 && !longform) ? 1u : 2u);
      MapStream in;
      OpenMemoryStream(in, out.data(), out.size());
      EXPECT_EQ(ReadVarint(in), v);
      EXPECT_EQ(StreamLeft(in), 0);
    }
  }
}

struct ScanCase {
  const char* bytes;
  int64_t used;  // -1: no marker
};

// A failed match must not swallow a letter that starts the real marker. In CTCTNR the second C
// breaks the first try and begins the next, so the scan ends at 6.
const ScanCase kScans[] = {
    {"xyCTNRab", 6}, {"CCTNR", 5}, {"CTNCTNR", 7}, {"CTCTNR", 6}, {"CTNR", 4},
    {"CTNRCTNR", 4},  // the first marker wins
    {"ctnrCTN", -1}, {"", -1}, {"CTN", -1},
};

TEST(ScanMarker, StopsJustAfterTheFirstMarker) {
  for (const ScanCase& c : kScans) {
    std::vector<uint8_t> bytes(c.bytes, c.bytes + std::strlen(c.bytes));
    MapStream in;
    OpenMemoryStream(in, bytes.data(), bytes.size());
    ScanMarker(in);
    if (c.used < 0) {
      EXPECT_TRUE(in.failed) << c.bytes;
    } else {
      EXPECT_FALSE(in.failed) << c.bytes;
      EXPECT_EQ(StreamOffset(in), c.used) << c.bytes;
    }
  }
}

TEST(ScanMarker, FindsMarkersAcrossFileBlockBoundaries) {
  TempDir dir;
  // A marker placed at every offset around the 16-byte block edges.
  for (size_t at = 0; at < 40; ++at) {
    std::vector<uint8_t> bytes(at, 'C');
    for (char ch : std::string("CTNRxx")) bytes.push_back(static_cast<uint8_t>(ch));
    WriteBytes(dir.File("scan"), bytes);
    MapStream in;
    std::string error;
    ASSERT_TRUE(OpenMapStream(in, dir.File("scan").c_str(), error, 16)) << error;
    ScanMarker(in);
    EXPECT_FALSE(in.failed);
    EXPECT_EQ(StreamOffset(in), static_cast<int64_t>(at + 4));
    EXPECT_EQ(ReadVarint(in), 'x');
    CloseMapStream(in);
  }
}

#ifndef _WIN32
// Writes `before`, a hole of `hole` bytes and `after` as `path`: the hole has no data on the
// disk and reads as zeros. False where the file system keeps no holes.
bool WriteWithHole(const std::string& path, const std::string& before, int64_t hole,
                   const std::string& after) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(before.data(), 1, before.size(), f) == before.size() &&
            fseeko(f, static_cast<off_t>(before.size() + hole), SEEK_SET) == 0 &&
            std::fwrite(after.data(), 1, after.size(), f) == after.size();
  ok = std::fclose(f) == 0 && ok;
  struct stat st {};
  return ok && stat(path.c_str(), &st) == 0 && st.st_blocks * 512 < hole;
}

// A hole is passed over unread, and reads as the zeros it holds: no marker in it, and a partial
// marker before it is broken by it; every zero byte in it ends a string.
TEST(MapStream, PassesHolesAsTheZerosTheyHold) {
  constexpr int64_t kHole = int64_t{1} << 30;
  struct Case {
    const char* name;
    std::string before, after;
    int64_t count;   // zeros to pass, or 0 for a marker scan
    int64_t stops;   // offset after the scan or the zeros; -1 when the file ends first
  };
  const Case cases[] = {
      {"a marker after the hole", "xx", "abCTNRx", 0, 2 + kHole + 6},
      {"a marker broken by the hole", "xCT", "NRxCTNRx", 0, 3 + kHole + 7},
      {"no marker", "CTN", "NRx", 0, -1},
      {"strings ending in the hole", "ab", "x", 1000, 2 + 1000},
      {"strings ending before it", std::string("a\0b\0", 4), "x", 2, 4},
      {"more strings than zeros", "ab", "xy", kHole + 1, -1},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File("holed");
    if (!WriteWithHole(path, c.before, kHole, c.after)) GTEST_SKIP() << "no holes here";
    MapStream in;
    std::string error;
    ASSERT_TRUE(OpenMapStream(in, path.c_str(), error, 16)) << error;
    bool ok = true;
    if (c.count == 0) {
      ScanMarker(in);
      ok = !in.failed;
    } else {
      ok = SkipZeros(in, c.count);
    }
    EXPECT_EQ(ok, c.stops >= 0);
    if (ok) {
      EXPECT_EQ(StreamOffset(in), c.stops);
      EXPECT_EQ(ReadByte(in), c.count == 0 ? 'x' : 0) << "the byte after";
    }
    CloseMapStream(in);
  }
}
#endif

TEST(MapStream, RefusesWhatIsNotARegularFile) {
  TempDir dir;
  MapStream in;
  std::string error;
  EXPECT_FALSE(OpenMapStream(in, dir.path.c_str(), error));
  EXPECT_EQ(error, std::strerror(EISDIR));
  EXPECT_FALSE(OpenMapStream(in, dir.File("missing").c_str(), error));
  EXPECT_EQ(error, std::strerror(ENOENT));
}

TypeEntry Entry(const char* name, int32_t count, bool raw = false) {
  TypeEntry e{};
  // A raw name must supply 32 bytes, none of which need be zero.
  if (raw)
    std::memcpy(e.name, name, 32);
  else
    std::strncpy(e.name, name, 31);
  e.word[2] = count;
  return e;
}

TEST(TypeCount, MatchesWholeNamesExactlyAndTakesTheFirst) {
  struct Case {
    std::vector<TypeEntry> entries;
    int32_t want;
  };
  const char* raw32 = "LandFrameStoreLandFrameStoreLand";  // 32 bytes, no zero among them
  const Case cases[] = {
      {{}, 0},
      {{Entry("LandFrameStore", 7)}, 7},
      {{Entry("LandFrameStores", 7)}, 0},   // one more letter
      {{Entry("LandFrameStor", 7)}, 0},     // one letter fewer
      {{Entry("landframestore", 7)}, 0},    // case differs
      {{Entry("Other", 1), Entry("LandFrameStore", 2), Entry("LandFrameStore", 3)}, 2},
      {{Entry(raw32, 9, true), Entry("LandFrameStore", 4)}, 4},  // unterminated name never matches
  };
  for (const Case& c : cases) {
    std::vector<TypeEntry> list = c.entries;
    // The links are set in the copied list, whose elements no longer move, so the pointers hold
    // during the lookup.
    for (size_t k = 0; k + 1 < list.size(); ++k) list[k].next = &list[k + 1];
    EXPECT_EQ(TypeCount(list.empty() ? nullptr : list.data(), "LandFrameStore"), c.want);
  }
  TypeEntry raw = Entry(raw32, 9, true);
  EXPECT_EQ(TypeCount(&raw, "LandFrameStoreLandFrameStoreLand"), 0);
}

TEST(LatticeIndex, InvertsTheIdSumIncludingWraps) {
  struct Case {
    int32_t id, nent;
    int64_t nlat, want;
  };
  // The id is nent + index + 1, so 4 with nent 2 gives index 1. An index below 0 or not below nlat
  // gives -1: id 5 would be index 2 of 2.
  const Case cases[] = {
      {3, 2, 2, 0},   {4, 2, 2, 1},   {5, 2, 2, -1},  {2, 2, 2, -1},  {0, 2, 2, -1},
      {1, 0, 1, 0},   {-4, -5, 3, 0}, {-2, -5, 3, 2}, {-1, -5, 3, -1},
      {INT32_MIN, INT32_MAX, 1, 0},  // E + 0 + 1 wraps to INT32_MIN
  };
  for (const Case& c : cases)
    EXPECT_EQ(LatticeIndex(c.id, c.nent, c.nlat), c.want) << c.id << " " << c.nent;
}

}  // namespace
