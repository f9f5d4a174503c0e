// maptool render as a user runs it: the real program, its exit status, its messages and its PNG.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "map/writer.h"
#include "render/png.h"
#include "tests/support/drafts.h"
#include "tests/tools/maptool_run.h"

namespace {

class MaptoolRender : public ToolTest {
 protected:
  static Captured Maptool(const std::string& args, const RunOptions& options = {}) {
    return RunMaptool(args, options);
  }

  // A map whose root is a 10-unit cube at the origin, with a unit cube 12 above it as its child.
  std::string CubeMap(const char* name, std::vector<uint8_t>* bytes = nullptr) const {
    MapDraft draft;
    draft.hdr[8] = 1;
    LatticeDraft cube = BlockDraft(1, 1, 1);
    cube.scale[0] = cube.scale[1] = cube.scale[2] = 10;
    cube.tlat = {2};
    LatticeDraft far = BlockDraft(1, 1, 1);
    far.pos[1] = 12;
    draft.lattices = {cube, far};
    std::string path = Path(name);
    std::string error;
    EXPECT_TRUE(WriteMap(path.c_str(), draft, &error)) << error;
    if (bytes != nullptr) *bytes = MapBytes(draft);
    return path;
  }

  // The bytes of the file at `path`.
  static std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // The names in the test's folder, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
      while (dirent* e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
      closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  static int Grey(const RgbImage& image, int x, int y) {
    return image.rgb[(static_cast<size_t>(y) * image.width + x) * 3];
  }

};

TEST_F(MaptoolRender, WritesTheFirstFrameSilently) {
  std::string map = CubeMap("cube.map"), out = Path("cube.png");
  Captured run = Maptool("render '" + map + "' -o '" + out + "'");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  RgbImage image;
  std::string error;
  ASSERT_TRUE(ReadPng(out, image, error)) << error;
  ASSERT_EQ(image.width, 640);
  ASSERT_EQ(image.height, 480);
  // Straight ahead the cube shows its front face, lit at ambient alone; the corners are black.
  EXPECT_NEAR(Grey(image, 320, 240), 128, 1);
  EXPECT_EQ(Grey(image, 0, 0), 0);
  EXPECT_EQ(Grey(image, 639, 479), 0);
  // The child, 12 up, lands 140 rows above the centre: the picture is the right way up.
  EXPECT_NEAR(Grey(image, 320, 240 - 140), 128, 1);
  EXPECT_EQ(Grey(image, 320, 240 + 140), 0);
}

TEST_F(MaptoolRender, TakesTheSizeAndTheCameraFromItsOptions) {
  std::string map = CubeMap("cube.map"), out = Path("above.png");
  // Above the cube, looking down at 45 degrees: its top face fills the upper half of the middle.
  Captured run = Maptool("render '" + map + "' -o '" + out +
                    "' --size 200x100 --camera 0,30,30,0.7853982,0,0");
  EXPECT_EQ(run.status, 0) << run.err;
  RgbImage image;
  std::string error;
  ASSERT_TRUE(ReadPng(out, image, error)) << error;
  ASSERT_EQ(image.width, 200);
  ASSERT_EQ(image.height, 100);
  EXPECT_NEAR(Grey(image, 100, 40), 218, 1);  // top face: 0.5 + 0.5 cos 45°
  EXPECT_NEAR(Grey(image, 100, 60), 128, 1);  // front face: ambient
}

TEST_F(MaptoolRender, SaysWhenNothingIsInViewAndFramesTheWholeSceneWithFit) {
  // The cube map moved 300 to the right: the start camera sees none of it.
  MapDraft draft;
  draft.hdr[8] = 1;
  LatticeDraft cube = BlockDraft(1, 1, 1);
  cube.scale[0] = cube.scale[1] = cube.scale[2] = 10;
  cube.pos[0] = 300;
  cube.tlat = {2};
  LatticeDraft above = BlockDraft(1, 1, 1);
  above.pos[1] = 12;
  draft.lattices = {cube, above};
  std::string map = Path("away.map"), out = Path("away.png"), error;
  ASSERT_TRUE(WriteMap(map.c_str(), draft, &error)) << error;

  Captured run = Maptool("render '" + map + "' -o '" + out + "'");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "maptool: " + map +
                         ": nothing of the map is in view from the camera: use --fit to frame it\n");
  RgbImage image;
  ASSERT_TRUE(ReadPng(out, image, error)) << error;
  EXPECT_EQ(std::count(image.rgb.begin(), image.rgb.end(), 0), static_cast<long>(image.rgb.size()));

  struct Case {
    const char* what;
    std::string options;
    int face;  // the grey of the picture's middle
  };
  const Case cases[] = {
      {"straight ahead", "--fit", 128},
      {"from above at 45 degrees", "--fit --camera 0,0,0,0.7853982,0,0 --size 300x300", 218},
  };
  for (const Case& c : cases) {
    run = Maptool("render '" + map + "' -o '" + out + "' " + c.options);
    EXPECT_EQ(run.status, 0) << c.what;
    EXPECT_EQ(run.err, "") << c.what;
    ASSERT_TRUE(ReadPng(out, image, error)) << error;
    EXPECT_NEAR(Grey(image, image.width / 2, image.height / 2), c.face, 1) << c.what;
    // The whole scene, with a black margin all round, filling most of the picture's height.
    int left = image.width, right = -1, top = image.height, bottom = -1;
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width; ++x)
        if (Grey(image, x, y) != 0) {
          left = std::min(left, x), right = std::max(right, x);
          top = std::min(top, y), bottom = std::max(bottom, y);
        }
    EXPECT_GT(left, 0) << c.what;
    EXPECT_GT(top, 0) << c.what;
    EXPECT_LT(right, image.width - 1) << c.what;
    EXPECT_LT(bottom, image.height - 1) << c.what;
    EXPECT_GT(bottom - top, image.height * 7 / 10) << c.what;
  }
}

TEST_F(MaptoolRender, ATransparentBackgroundIsClearExactlyWhereNothingIsDrawn) {
  std::string map = CubeMap("cube.map"), black = Path("black.png"), clear = Path("clear.png");
  struct Case {
    const char* options;
    bool antialiased;  // edge pixels partly covered
  };
  const Case cases[] = {
      {"", false},
      {"--immediate", false},
      {"--fit --size 64x64", false},
      {"--no-cull --size 33x17", false},
      {"--view three-quarter --light studio --edges --grid --axes", false},
      {"--view top --samples 4", true},
  };
  for (const Case& c : cases) {
    Captured run = Maptool("render '" + map + "' -o '" + black + "' " + c.options);
    ASSERT_EQ(run.status, 0) << c.options << run.err;
    run = Maptool("render '" + map + "' -o '" + clear + "' --background transparent " + c.options);
    ASSERT_EQ(run.status, 0) << c.options << run.err;
    RgbImage want, got;
    std::string error;
    ASSERT_TRUE(ReadPng(black, want, error)) << error;
    ASSERT_TRUE(ReadPng(clear, got, error)) << error;
    EXPECT_TRUE(want.alpha.empty()) << c.options << ": the default picture is opaque";
    EXPECT_EQ(got.rgb, want.rgb) << c.options;
    ASSERT_EQ(got.alpha.size(), got.rgb.size() / 3) << c.options;
    // Clear where the black picture is black; where it is not, drawn (whole unless antialiased).
    size_t clear_but_lit = 0, partial = 0, opaque = 0;
    for (size_t i = 0; i < got.alpha.size(); ++i) {
      const bool lit = want.rgb[i * 3] != 0 || want.rgb[i * 3 + 1] != 0 || want.rgb[i * 3 + 2] != 0;
      if (lit && got.alpha[i] == 0) ++clear_but_lit;
      if (got.alpha[i] != 0 && got.alpha[i] != 255) ++partial;
      if (got.alpha[i] == 255) ++opaque;
    }
    EXPECT_EQ(clear_but_lit, 0u) << c.options;
    if (!c.antialiased) {
      EXPECT_EQ(partial, 0u) << c.options;
    }
    EXPECT_GT(opaque, 0u) << c.options;
    EXPECT_EQ(got.alpha[0], 0) << c.options;
  }
  for (const char* bad : {"grey", "#12345", "#12345g", ""}) {
    Captured run = Maptool("render '" + map + "' -o '" + clear + "' --background '" + bad + "'");
    EXPECT_EQ(run.status, 2) << bad;
    EXPECT_NE(run.err.find("--background"), std::string::npos) << bad << run.err;
  }
}

// --fit gives a picture that shows the scene, or no picture and exit 1 with the reason: never a
// blank picture that passes for the map's.
TEST_F(MaptoolRender, FitShowsTheSceneOrSaysWhyItCannot) {
  struct Case {
    const char* name;
    std::function<MapDraft()> draft;
    int status;
    const char* says;  // after "maptool: MAP: "
  };
  auto one = [](const std::function<void(LatticeDraft&)>& change) {
    MapDraft d;
    d.hdr[8] = 1;
    LatticeDraft lat = BlockDraft(1, 1, 1);
    change(lat);
    d.lattices = {lat};
    return d;
  };
  const Case cases[] = {
      {"a wall wider than the view reaches",
       [&] { return one([](LatticeDraft& l) { l.scale[0] = 4000, l.scale[1] = 3000; }); }, 0,
       "it is wider than the view reaches at its far plane: only its middle is framed\n"},
      {"two cubes too far apart, nothing between",
       [] {
         MapDraft d;
         d.hdr[8] = 1;
         d.lattices = {BlockDraft(1, 1, 1), BlockDraft(1, 1, 1)};
         d.lattices[0].pos[0] = -3000;
         d.lattices[0].tlat = {2};
         d.lattices[1].pos[0] = 6000;
         return d;
       },
       1,
       "cannot frame it: it is wider than the view reaches at its far plane, and nothing is in "
       "its middle; no picture is written\n"},
      {"no finite placement", [&] { return one([](LatticeDraft& l) { l.pos[0] = NAN; }); }, 1,
       "cannot frame it: no lattice it draws has a finite place; no picture is written\n"},
      {"a scale of 3e38",
       [&] { return one([](LatticeDraft& l) { l.scale[0] = l.scale[1] = l.scale[2] = 3e38f; }); },
       1,
       "cannot frame it: it is wider than the view reaches at its far plane, and nothing is in "
       "its middle; no picture is written\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string map = Path("fit.map"), out = Path("fit.png"), error;
    std::remove(out.c_str());
    ASSERT_TRUE(WriteMap(map.c_str(), c.draft(), &error)) << error;
    Captured run = Maptool("render '" + map + "' -o '" + out + "' --fit");
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, "maptool: " + map + ": " + c.says);
    RgbImage image;
    if (c.status != 0) {
      EXPECT_NE(access(out.c_str(), F_OK), 0) << "a picture is written";
      continue;
    }
    ASSERT_TRUE(ReadPng(out, image, error)) << error;
    EXPECT_NEAR(Grey(image, 320, 240), 128, 1) << "the middle of the wall is shown";
  }
}

TEST_F(MaptoolRender, DrawsWhatADamagedMapKeptAndExitsWithOne) {
  std::vector<uint8_t> bytes;
  CubeMap("whole.map", &bytes);
  // Cut inside the second lattice: the root survives, the child is lost.
  bytes.resize(bytes.size() - 20);
  std::string map = Path("cut.map"), out = Path("cut.png");
  {
    std::ofstream file(map, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  Captured run = Maptool("render '" + map + "' -o '" + out + "'");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.rfind("maptool: " + map + ": ", 0), 0u) << run.err;
  RgbImage image;
  std::string error;
  ASSERT_TRUE(ReadPng(out, image, error)) << error;
  EXPECT_NEAR(Grey(image, 320, 240), 128, 1);
  EXPECT_EQ(Grey(image, 320, 240 - 140), 0) << "the lost child is not drawn";
}

TEST_F(MaptoolRender, ASoundMapWithoutARootIsDrawnBlackAndSaidOnce) {
  MapDraft draft;
  draft.hdr[8] = 77;
  draft.lattices = {BlockDraft(1, 1, 1)};
  std::string map = Path("noroot.map"), out = Path("noroot.png");
  ASSERT_TRUE(WriteMap(map.c_str(), draft));
  Captured run = Maptool("render '" + map + "' -o '" + out + "'");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "maptool: " + map + ": the root id 77 names no lattice: nothing to show\n");
  RgbImage image;
  std::string error;
  ASSERT_TRUE(ReadPng(out, image, error)) << error;
  EXPECT_EQ(Grey(image, 320, 240), 0);
}

TEST_F(MaptoolRender, SaysWhatWentWrongAndExitsWithOneOrTwo) {
  std::string map = CubeMap("cube.map"), out = Path("x.png");
  // The only lattice, the root, cut short: nothing of the map can be shown.
  MapDraft lone;
  lone.hdr[8] = 1;
  lone.lattices = {BlockDraft(1, 1, 1)};
  std::vector<uint8_t> bytes = MapBytes(lone);
  bytes.resize(bytes.size() - 20);
  std::string cut = Path("cut.map");
  std::ofstream(cut, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  struct Case {
    const char* what;
    std::string args;
    int status;
    std::string said;  // part of the message on standard error
  };
  const Case cases[] = {
      {"a map that does not open", "render '" + Path("none.map") + "' -o '" + out + "'", 1,
       "maptool: " + Path("none.map") + ": "},
      {"a PNG that cannot be written", "render '" + map + "' -o '" + Path("no/dir/x.png") + "'",
       1, "maptool: " + Path("no/dir/x.png") + ": "},
      {"a map damaged with nothing to show", "render '" + cut + "' -o '" + out + "'", 1,
       "maptool: " + cut + ": nothing of it can be shown; no picture is written\n"},
      {"no output named", "render '" + map + "'", 2, "--output"},
      {"an output that is not a PNG", "render '" + map + "' -o '" + Path("x.ppm") + "'", 2,
       "must end in .png"},
      {"a size without a height", "render '" + map + "' -o '" + out + "' --size 640", 2, "WxH"},
      {"a size of zero", "render '" + map + "' -o '" + out + "' --size 0x480", 2, "WxH"},
      {"an oversized picture", "render '" + map + "' -o '" + out + "' --size 640x9000", 2, "WxH"},
      {"a camera of three numbers", "render '" + map + "' -o '" + out + "' --camera 1,2,3", 2,
       "X,Y,Z,RX,RY,RZ"},
      {"a camera with a word in it", "render '" + map + "' -o '" + out + "' --camera 0,0,5o,0,0,0",
       2, "X,Y,Z,RX,RY,RZ"},
  };
  for (const Case& c : cases) {
    Captured run = Maptool(c.args);
    EXPECT_EQ(run.status, c.status) << c.what << ": " << run.err;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << c.what << ": " << run.err;
  }
  EXPECT_NE(access(out.c_str(), F_OK), 0) << "no picture is written for a usage error";
  EXPECT_NE(access(Path("x.ppm").c_str(), F_OK), 0);
}

TEST_F(MaptoolRender, RefusesAnOutputThatIsTheMapItself) {
  std::string map = CubeMap("scene.png");
  std::string before = Bytes(map);
  ASSERT_EQ(link(map.c_str(), Path("hard.png").c_str()), 0);
  ASSERT_EQ(symlink("scene.png", Path("soft.png").c_str()), 0);
  for (const std::string& out : {map, dir + "/./scene.png", Path("hard.png"), Path("soft.png")}) {
    Captured run = Maptool("render '" + map + "' -o '" + out + "'");
    EXPECT_EQ(run.status, 2) << out;
    EXPECT_EQ(run.err, "maptool: " + out + ": the output is the map file itself; nothing is written\n");
  }
  EXPECT_EQ(Bytes(map), before);
  EXPECT_EQ(Names(), (std::vector<std::string>{"hard.png", "scene.png", "soft.png"}));
}

TEST_F(MaptoolRender, AFailedWriteLeavesTheEarlierPictureAndNoStrayFile) {
  std::string map = CubeMap("cube.map"), out = Path("cube.png");
  ASSERT_EQ(Maptool("render '" + map + "' -o '" + out + "'").status, 0);
  std::string good = Bytes(out);
  ASSERT_GT(good.size(), 1024u) << "the limit below must cut the new picture short";
  // A file size limit of 512 bytes stands in for a full disk; the signal it raises is ignored,
  // so the write itself fails, as on a full disk.
  Captured run = Maptool("render '" + map + "' -o '" + out + "' --camera 0,0,40,0,0.1,0",
                        {.file_size = 512});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.rfind("maptool: " + out + ": ", 0), 0u) << run.err;
  EXPECT_NE(run.err.find(std::strerror(EFBIG)), std::string::npos) << run.err;
  EXPECT_EQ(Bytes(out), good);
  EXPECT_EQ(Names(), (std::vector<std::string>{"cube.map", "cube.png"}));

  // Without the limit the new picture replaces the old one, which keeps its permission bits.
  ASSERT_EQ(chmod(out.c_str(), 0640), 0);
  EXPECT_EQ(Maptool("render '" + map + "' -o '" + out + "' --camera 0,0,40,0,0.1,0").status, 0);
  EXPECT_NE(Bytes(out), good);
  struct stat st {};
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(Names(), (std::vector<std::string>{"cube.map", "cube.png"}));
}

// The picture of a tree deeper than the viewer draws is the viewer's first frame all the same: it
// is written, said once, and a success (a thumbnailer drops a picture whose command failed).
TEST_F(MaptoolRender, SaysOnceThatATreeIsTooDeepToDrawAndWritesThePictureAsASuccess) {
  for (int n : {40, 30000}) {
    SCOPED_TRACE(std::to_string(n) + " levels");
    // Unit cubes, each the only child of the one before and one step further right.
    MapDraft draft;
    draft.hdr[8] = 1;
    for (int i = 1; i <= n; ++i) {
      LatticeDraft lat = BlockDraft(1, 1, 1);
      lat.pos[0] = i == 1 ? -20.0f : 1.0f;
      if (i < n) lat.tlat = {i + 1};
      draft.lattices.push_back(lat);
    }
    std::string map = Path("deep.map"), out = Path("deep.png"), error;
    std::remove(out.c_str());
    ASSERT_TRUE(WriteMap(map.c_str(), draft, &error)) << error;
    Captured run = Maptool("render '" + map + "' -o '" + out + "'");
    EXPECT_EQ(run.status, 0);
    const std::string head = "maptool: " + map + ": ";
    EXPECT_EQ(run.err.rfind(head, 0), 0u) << run.err;
    EXPECT_EQ(run.err.find(head, 1), std::string::npos) << "said once: " << run.err;
    RgbImage image;
    ASSERT_TRUE(ReadPng(out, image, error)) << error;
    EXPECT_NEAR(Grey(image, 320 - 230, 240), 128, 1) << "the root is drawn";
  }
}

TEST_F(MaptoolRender, RefusesAFrameThatWouldDrawASharedTreeExponentiallyOften) {
  // Forty unit cubes, each listing the next twice: a frame would draw 2^31 - 1 of them (as deep
  // as the matrix stack goes), which takes hours, from a file of a few kilobytes.
  MapDraft draft;
  draft.hdr[8] = 1;
  for (int i = 1; i <= 40; ++i) {
    LatticeDraft lat = BlockDraft(1, 1, 1);
    if (i < 40) lat.tlat = {i + 1, i + 1};
    draft.lattices.push_back(lat);
  }
  std::string map = Path("shared.map"), out = Path("shared.png"), error;
  ASSERT_TRUE(WriteMap(map.c_str(), draft, &error)) << error;
  Captured run = Maptool("render '" + map + "' -o '" + out + "'");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "maptool: " + map +
                         ": cannot draw it: its lattices would be drawn once for every path from "
                         "the root to them: 25769803764 triangles, more than 2000000 and over 8 "
                         "times the 480 distinct ones\n");
  EXPECT_NE(access(out.c_str(), F_OK), 0);
}

TEST_F(MaptoolRender, UnderAnAddressSpaceLimitDrawsTheSamePictureOrSaysSoWithinAMinute) {
  if (!AddressSpaceLimitWorks()) GTEST_SKIP() << "AddressSanitizer cannot run under RLIMIT_AS";
  const std::string map = CubeMap("cube.map");
  const std::string args = "render '" + map + "' -o '" + Path("out.png") + "'";
  ASSERT_EQ(Maptool(args).status, 0);
  const std::string unlimited = Bytes(Path("out.png"));
  for (int mb = 200; mb <= 600; mb += 50) {
    SCOPED_TRACE(std::to_string(mb) + " MB");
    std::remove(Path("out.png").c_str());
    // The thread count is the program's to choose under the limit; a hang is killed (-1).
    RunOptions limited;
    limited.before = "unset LP_NUM_THREADS;";
    limited.address_space = static_cast<rlim_t>(mb) << 20;
    limited.seconds = 60;
    const Captured o = Maptool(args, limited);
    if (o.status == 0) {
      EXPECT_EQ(o.err, "");
      EXPECT_TRUE(Bytes(Path("out.png")) == unlimited) << "another picture";
    } else {
      // Refused before the context, or out of memory inside it: either way said in one line.
      EXPECT_EQ(o.status, 1);
      EXPECT_EQ(o.err.rfind("maptool: " + map + ": not enough memory", 0), 0u) << o.err;
      EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
      EXPECT_FALSE(std::ifstream(Path("out.png")).good());
    }
  }
}

TEST_F(MaptoolRender, SaysPlainlyWhenNoOpenGLContextCanBeHad) {
  std::string map = CubeMap("cube.map"), out = Path("none.png");
  // With no EGL driver to be found there is no display, hence no context.
  const std::string vendor = "__EGL_VENDOR_LIBRARY_FILENAMES=" + Path("no-such-vendor.json");
  Captured run = Maptool("render '" + map + "' -o '" + out + "'", {.before = vendor});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "maptool: " + map +
                         ": cannot draw it: no OpenGL context can be had (no EGL display)\n");
  EXPECT_NE(access(out.c_str(), F_OK), 0);
}


TEST_F(MaptoolRender, FramingAFlatMapWithoutAnglesLooksFromThreeQuarterAbove) {
  MapDraft draft;
  draft.hdr[8] = 1;
  LatticeDraft slab = BlockDraft(16, 1, 16);
  draft.lattices = {slab};
  const std::string map = Path("flat.map");
  std::string error;
  ASSERT_TRUE(WriteMap(map.c_str(), draft, &error)) << error;
  auto render = [&](const std::string& name, const std::string& options) {
    Captured run = Maptool("render '" + map + "' -o '" + Path(name) + "' " + options);
    EXPECT_EQ(run.status, 0) << options << ": " << run.err;
    return Bytes(Path(name));
  };
  const std::string fit = render("fit.png", "--fit");
  EXPECT_EQ(fit, render("view.png", "--view three-quarter"));
  // Angles given are kept: the slab edge-on, a thin band across the picture.
  const std::string kept = render("kept.png", "--fit --camera 0,0,50,0,0,0");
  EXPECT_NE(kept, fit);
  RgbImage image;
  ASSERT_TRUE(ReadPng(Path("kept.png"), image, error)) << error;
  int rows = 0;
  for (int y = 0; y < image.height; ++y) rows += Grey(image, image.width / 2, y) != 0;
  EXPECT_LT(rows, image.height / 10);

  struct Bad {
    const char* options;
  } const bad[] = {{"--view sideways"}, {"--light sun"}, {"--samples 17"}, {"--samples -1"}};
  for (const Bad& b : bad)
    EXPECT_EQ(Maptool("render '" + map + "' -o '" + Path("bad.png") + "' " + b.options).status, 2)
        << b.options;
  EXPECT_EQ(Maptool("render '" + map + "' -o '" + Path("all.png") +
                    "' --view top --light studio --edges --grid --axes --samples 4")
                .status,
            0);
}

}  // namespace
