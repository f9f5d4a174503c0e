// Framing, the view test and picking on a scene whose records the drawing path did not keep: the
// same answers as on the records, from the boxes the mesher kept and the triangles it rebuilds.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "geom/mesh.h"
#include "map/writer.h"
#include "render/bounds.h"
#include "render/pick.h"
#include "tests/support/maps.h"

namespace {

constexpr int kWidth = 64, kHeight = 48;

// A turned root 3 × 2 × 2 block with one cell hollowed out, a child drawn twice (once under
// itself placed apart), and a grandchild.
MapDraft Scene() {
  MapDraft draft;
  draft.hdr[8] = 1;
  draft.lattices = {BlockDraft(3, 2, 2), BlockDraft(1, 2, 1), BlockDraft(2, 1, 1)};
  draft.lattices[0].cell[3] = 0;
  draft.lattices[0].rot[1] = 0.5f;
  draft.lattices[0].tlat = {2, 3, 2};
  draft.lattices[1].pos[0] = 3;
  draft.lattices[1].rot[0] = 0.25f;
  draft.lattices[1].tlat = {3};
  draft.lattices[2].pos[1] = -3;
  return draft;
}

bool SameBits(const TransRot& a, const TransRot& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(CompactScene, FramesSeesAndPicksAsItsRecordsDo) {
  LoadReport report;
  MapData records{}, compact{};
  LoadBytes(MapBytes(Scene()), records, report);
  LoadBytes(MapBytes(Scene()), compact, report);
  ASSERT_NE(records.root, nullptr);
  SceneMesh lists, copies;
  BuildMesh(records.root, lists);
  ASSERT_TRUE(BuildSceneMesh(copies, compact.root, 1));
  // As after its upload: nothing of the mesh is left but the counts, the boxes and the normals.
  for (const LatticeLink *a = records.lats, *b = compact.lats; a != nullptr && b != nullptr;
       a = a->next, b = b->next) {
    DropCorners(copies, b->data);
    EXPECT_EQ(b->data->tris, nullptr);
    const LatticeMesh* ma = MeshOf(lists, a->data);
    const LatticeMesh* mb = MeshOf(copies, b->data);
    ASSERT_EQ(ma == nullptr, mb == nullptr);
    if (ma != nullptr) {
      EXPECT_EQ(ma->ntris, mb->ntris);
    }
  }

  const TransRot cameras[] = {{0, 0, 30, 0, 0, 0},      {2, -1, 12, 0.3f, -0.4f, 0},
                              {0, 0, 0.5f, 0, 0, 0},    {40, 0, 0, 0, 1.2f, 0},
                              {0, 0, -30, 0, 3.1f, 0}};
  int hits = 0;
  for (const TransRot& start : cameras) {
    TransRot want = start, got = start;
    EXPECT_EQ(FrameScene(compact.root, kWidth, kHeight, got, &copies),
              FrameScene(records.root, kWidth, kHeight, want, &lists));
    EXPECT_TRUE(SameBits(got, want));
    EXPECT_EQ(SceneInView(compact.root, start, kWidth, kHeight, &copies),
              SceneInView(records.root, start, kWidth, kHeight, &lists));
    for (const TransRot& trot : {start, want}) {
      for (int y = 0; y < kHeight; y += 3) {
        for (int x = 0; x < kWidth; x += 3) {
          const PickHit a = PickAt(records.root, trot, x, y, kWidth, kHeight, &lists);
          const PickHit b = PickAt(compact.root, trot, x, y, kWidth, kHeight, &copies);
          ASSERT_EQ(a.path.size(), b.path.size()) << x << "," << y;
          if (a.path.empty()) continue;
          ++hits;
          for (size_t k = 0; k < a.path.size(); ++k) EXPECT_EQ(a.path[k]->id, b.path[k]->id);
          EXPECT_EQ(a.triangle, b.triangle);
          EXPECT_EQ(a.distance, b.distance);
          ASSERT_NE(b.copy, nullptr);
          EXPECT_EQ(std::memcmp(a.tri->v, b.tri->v, sizeof a.tri->v), 0);
        }
      }
    }
  }
  EXPECT_GT(hits, 100);
  int64_t normals = 0;
  for (const LatticeMesh& m : copies.lats)
    normals += m.ntris * static_cast<int64_t>(kCompactNormal + kCompactOffset);
  EXPECT_EQ(CompactBytesHeld(copies), normals);
  ReleaseSceneMesh(copies);
  EXPECT_EQ(CompactBytesHeld(copies), 0);
  FreeMap(records);
  FreeMap(compact);
}

}  // namespace
