// The demo map that the build makes: it loads cleanly and holds every feature it is there to show.
#include <gtest/gtest.h>

#include "geom/mesh.h"
#include "map/loader.h"

namespace {

int Count(const Triangle* t) {
  int n = 0;
  for (; t != nullptr; t = t->next) n++;
  return n;
}

TEST(DemoMap, LoadsWithoutProblemsAsATreeOfFourMeshedLattices) {
  MapData map{};
  LoadReport report;
  LoadMap(MAPVIEW_DEMO_MAP, map, report, nullptr);
  ASSERT_TRUE(report.opened) << report.error;
  EXPECT_TRUE(report.problems.empty()) << report.problems.front();
  ASSERT_NE(map.root, nullptr);
  SceneMesh lists;
  BuildMesh(map.root, lists);

  const Lattice* terrain = map.root;
  ASSERT_EQ(terrain->nlat, 2);
  const Lattice* ramp = terrain->child[0];
  const Lattice* tower = terrain->child[1];
  ASSERT_NE(ramp, nullptr);
  ASSERT_NE(tower, nullptr);
  ASSERT_EQ(tower->nlat, 1);
  const Lattice* roof = tower->child[0];
  ASSERT_NE(roof, nullptr);

  // Height offsets on the terrain, slanted boundaries on the ramp and the roof, a turned tower.
  bool hilly = false;
  for (int k = 0; k < terrain->nheight; k++) hilly = hilly || terrain->height[k] != 0.0f;
  EXPECT_TRUE(hilly);
  EXPECT_NE(ramp->xstart[ramp->ny], 0.0f);
  EXPECT_NE(roof->xend[roof->ny], 0.0f);
  EXPECT_NE(tower->rot[1], 0.0f);

  // Holes add inner faces: more triangles than the six sides of a full block would give.
  EXPECT_GT(Count(terrain->tris), 2 * 2 * (terrain->nx * terrain->ny + terrain->ny * terrain->nz +
                                           terrain->nx * terrain->nz));
  EXPECT_GT(Count(tower->tris), 2 * 2 * (tower->nx * tower->ny + tower->ny * tower->nz +
                                         tower->nx * tower->nz));
  EXPECT_GT(Count(ramp->tris), 0);
  EXPECT_GT(Count(roof->tris), 0);
  FreeMap(map);
}

}  // namespace
