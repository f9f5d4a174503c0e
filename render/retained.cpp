// The retained drawing path: the immediate path's walk and lighting, with each lattice's corners in
// a vertex buffer and each instance's colours in a colour buffer that is lit again only on a turn.
#include "render/retained.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <unordered_map>

#include "geom/budget.h"
#include "geom/mesh.h"
#include "map/loader.h"
#include "render/walk.h"
#include "sys/machine.h"

namespace {

// Triangles per upload: small enough that the scratch chunk costs well under a byte a triangle of
// a large scene, large enough that the calls cost nothing beside the work.
constexpr int64_t kChunk = 4096;
constexpr size_t kCornerBytes = 3 * sizeof(float);
constexpr int64_t kFlushCorners = 3 * 65536;
// Float colours, as glColor3fv hands them over: at a value on a rounding tie (white at ambient
// 0.5 is 127.5) the immediate path's per-pixel interpolation rounds either way, and only the same
// floats through the same interpolation give the same pixels; bytes would not.
constexpr size_t kColorBytes = 3 * sizeof(float);

struct LatticeBuffer {
  GLuint vertices;
  GLsizei corners;
  const float* normals;  // taken from a compact lattice; null: lit from its records
};

constexpr float kMeshRgb[3] = {kMeshColor, kMeshColor, kMeshColor};

struct Preparing {
  RetainedScene& scene;
  const Progress* progress;
  int64_t instances;  // of the whole scene, for `progress`
  std::unordered_map<const Lattice*, LatticeBuffer> made;
  bool failed = false;
  bool starved = false;  // the driver could not hold a buffer: no more are asked for
};

// A buffer of `size` bytes bound to GL_ARRAY_BUFFER, or 0 when the driver cannot hold it (then
// every later instance is drawn in immediate mode: memory that ran out once rarely comes back).
GLuint NewBuffer(Preparing& p, int64_t size, GLenum usage) {
  if (p.starved) return 0;
  RetainedScene& scene = p.scene;
  GLuint buffer = 0;
  scene.calls.GenBuffers(1, &buffer);
  scene.calls.BindBuffer(GL_ARRAY_BUFFER, buffer);
  scene.calls.BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(size), nullptr, usage);
  if (glGetError() != GL_NO_ERROR) {
    scene.calls.BindBuffer(GL_ARRAY_BUFFER, 0);
    scene.calls.DeleteBuffers(1, &buffer);
    p.starved = true;
    return 0;
  }
  scene.buffers.push_back(buffer);
  scene.bytes += size;
  return buffer;
}

// Gives a compact lattice its records in the pool, for drawing it in immediate mode; false when
// memory ran out.
bool KeepRecords(Lattice* lat) {
  if (!lat->compact || lat->tris != nullptr) return true;
  DropCompact(lat);
  try {
    MeshLattice(lat);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Fills the bound vertex buffer from a compact lattice's corners, then frees them and takes its
// normals over.
const float* UploadCompact(RetainedScene& scene, Lattice* lat) {
  const int64_t count = lat->ntris;
  for (int64_t done = 0; done < count; done += kChunk) {
    const int64_t n = std::min(kChunk, count - done);
    scene.calls.BufferSubData(GL_ARRAY_BUFFER, static_cast<GLintptr>(done * 3 * kCornerBytes),
                              static_cast<GLsizeiptr>(n * 3 * kCornerBytes),
                              lat->corners + 9 * done);
  }
  FreeCorners(lat);
  scene.normals.push_back({lat->normals, count});
  scene.normal_bytes += count * static_cast<int64_t>(kCompactNormal);
  const float* normals = lat->normals;
  lat->normals = nullptr;
  return normals;
}

// The lattice's vertex buffer, made and filled at its first instance; corners 0: no triangles.
LatticeBuffer VertexBuffer(Preparing& p, Lattice* lat) {
  auto found = p.made.find(lat);
  if (found != p.made.end()) return found->second;
  const int64_t count = ListLength(lat);
  LatticeBuffer made{0, 0, nullptr};
  if (count > INT_MAX / 3) {
    p.failed = true;  // more corners than one glDrawArrays can take
  } else if (count > 0) {
    RetainedScene& scene = p.scene;
    made.corners = static_cast<GLsizei>(count * 3);
    // Prepared before, its corners and normals went to that scene: the mesher makes them again.
    if (lat->compact && lat->tris == nullptr &&
        (lat->corners == nullptr || lat->normals == nullptr)) {
      DropCompact(lat);
      try {
        MeshCompact(lat);
      } catch (const std::bad_alloc&) {
        p.failed = true;
        return made;
      }
    }
    made.vertices = NewBuffer(p, made.corners * static_cast<int64_t>(kCornerBytes), GL_STATIC_DRAW);
    if (made.vertices == 0) {
      if (!KeepRecords(lat)) p.failed = true;
    } else if (lat->compact && lat->tris == nullptr) {
      made.normals = UploadCompact(scene, lat);
    }
    int64_t done = 0;
    const Triangle* t = made.vertices != 0 && made.normals == nullptr ? lat->tris : nullptr;
    while (t != nullptr) {
      uint8_t* out = scene.scratch.data();
      int64_t n = 0;
      for (; t != nullptr && n < kChunk; t = t->next, ++n) {
        std::memcpy(out, t->v, sizeof t->v);
        out += sizeof t->v;
      }
      scene.calls.BufferSubData(GL_ARRAY_BUFFER, static_cast<GLintptr>(done * 3 * kCornerBytes),
                                static_cast<GLsizeiptr>(n * 3 * kCornerBytes), scene.scratch.data());
      done += n;
    }
  }
  p.made.emplace(lat, made);
  return made;
}

// WalkTree's order and depth cut, making the buffers instead of drawing; no OpenGL matrix call is
// made.
void PrepareTree(Preparing& p, Lattice* lat, GLint room) {
  if (lat == nullptr || room < 1 || p.failed) return;
  // Past this many colour buffers the frame is drawn in immediate mode; the scene budget lets
  // more through only for a map with millions of distinct lattices.
  if (static_cast<int64_t>(p.scene.instances.size()) >= kDrawnFloor) {
    p.failed = true;
    return;
  }
  Advance(p.progress, static_cast<int64_t>(p.scene.instances.size()), p.instances);
  const LatticeBuffer lattice = VertexBuffer(p, lat);
  RetainedInstance instance;
  instance.lat = lat;
  instance.vertices = lattice.vertices;
  instance.corners = lattice.corners;
  instance.normals = lattice.normals;
  if (lattice.vertices != 0)
    instance.colors = NewBuffer(p, lattice.corners * static_cast<int64_t>(kColorBytes), GL_DYNAMIC_DRAW);
  // Drawn in immediate mode, it needs its records.
  if (instance.corners > 0 && instance.colors == 0 && !KeepRecords(lat)) p.failed = true;
  p.scene.instances.push_back(instance);
  for (int32_t k = 0; k < lat->nlat; ++k) PrepareTree(p, lat->child[k], room - 1);
}

void Relight(RetainedScene& scene, RetainedInstance& in, const float* mvmat) {
  scene.calls.BindBuffer(GL_ARRAY_BUFFER, in.colors);
  int64_t done = 0;
  if (in.normals != nullptr) {
    const int64_t count = in.corners / 3;
    while (done < count) {
      uint8_t* out = scene.scratch.data();
      const int64_t n = std::min(kChunk, count - done);
      for (int64_t i = done; i < done + n; ++i) {
        float color[3];
        LitShade(in.normals + 3 * i, kMeshRgb, kMeshAmbient, kMeshDiffuse, mvmat, color);
        for (int c = 0; c < 3; ++c, out += kColorBytes) std::memcpy(out, color, kColorBytes);
      }
      scene.calls.BufferSubData(GL_ARRAY_BUFFER, static_cast<GLintptr>(done * 3 * kColorBytes),
                                static_cast<GLsizeiptr>(n * 3 * kColorBytes), scene.scratch.data());
      done += n;
    }
    return;
  }
  const Triangle* t = in.lat->tris;
  while (t != nullptr) {
    uint8_t* out = scene.scratch.data();
    int64_t n = 0;
    for (; t != nullptr && n < kChunk; t = t->next, ++n) {
      float color[3];
      LitColor(*t, mvmat, color);
      for (int i = 0; i < 3; ++i, out += kColorBytes) std::memcpy(out, color, kColorBytes);
    }
    scene.calls.BufferSubData(GL_ARRAY_BUFFER, static_cast<GLintptr>(done * 3 * kColorBytes),
                              static_cast<GLsizeiptr>(n * 3 * kColorBytes), scene.scratch.data());
    done += n;
  }
}

void DrawInstance(RetainedScene& scene, const Lattice* lat, const float* mvmat, ViewCull& view) {
  if (!scene.astray &&
      (scene.cursor >= scene.instances.size() || scene.instances[scene.cursor].lat != lat))
    scene.astray = true;
  if (scene.astray) {
    // The tree no longer matches the recorded instances.
    if (!OutsideView(lat, mvmat, view)) DrawLitTriangles(TrianglesOf(lat, scene.copy), mvmat);
    return;
  }
  RetainedInstance& in = scene.instances[scene.cursor++];
  // Left out, its colours stay as they were lit and are lit again once it is back in view.
  if (in.corners == 0 || OutsideView(lat, mvmat, view)) return;
  if (in.colors == 0) {
    // The driver could not hold its buffers: its triangles go the immediate way, with the array
    // state of the retained path set aside for them.
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    DrawLitTriangles(lat->tris, mvmat);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    return;
  }
  // The colours depend on the matrix only through these nine elements: while they stay the same
  // bit for bit, as they do while the camera only moves, the colours stay right.
  const float rows[9] = {mvmat[0], mvmat[1], mvmat[2], mvmat[4], mvmat[5],
                         mvmat[6], mvmat[8], mvmat[9], mvmat[10]};
  if (!in.lit || std::memcmp(rows, in.rows, sizeof rows) != 0) {
    Relight(scene, in, mvmat);
    std::memcpy(in.rows, rows, sizeof rows);
    in.lit = true;
  }
  scene.calls.BindBuffer(GL_ARRAY_BUFFER, in.vertices);
  glVertexPointer(3, GL_FLOAT, 0, nullptr);
  scene.calls.BindBuffer(GL_ARRAY_BUFFER, in.colors);
  glColorPointer(3, GL_FLOAT, 0, nullptr);
  // Measured on Mesa: in immediate mode the first triangle after a matrix change takes its colour
  // as a constant, exact at every pixel, while the later ones carry it per corner and interpolate
  // it, which at a rounding tie tips some pixels one step. Flat shading gives the first the same
  // constant; the rest are drawn as the immediate path has them.
  glShadeModel(GL_FLAT);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glShadeModel(GL_SMOOTH);
  if (in.corners > 3) glDrawArrays(GL_TRIANGLES, 3, in.corners - 3);
  // A software renderer rasterizes what it was given on its own threads once it is flushed; a
  // flush every so many triangles lets that overlap the lighting and vertex work of the next
  // instances here (measured: 7% off a turning frame of a million triangles under llvmpipe).
  scene.unflushed += in.corners;
  if (scene.unflushed >= kFlushCorners) {
    glFlush();
    scene.unflushed = 0;
  }
}

// Drains errors left by earlier calls, so that the next glGetError speaks of ours alone. Bounded:
// without a context the error may never clear.
void ClearErrors() {
  for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; ++i) {
  }
}

}  // namespace

bool PrepareRetained(RetainedScene& scene, const MapData& map, const Progress* progress,
                     int64_t instances) {
  ReleaseRetained(scene);
  if (!LoadGlBufferCalls(scene.calls)) {
    RebuildAsRecords(map.root, WorkThreads());
    return false;
  }
  scene.root = map.root;
  if (map.root == nullptr) return true;
  scene.scratch.assign(static_cast<size_t>(kChunk) * 3 * kCornerBytes, 0);
  ClearErrors();
  Preparing p{scene, progress, instances, {}, false};
  GLint stack = 0;
  PrepareTree(p, map.root, StackRoom(stack));
  scene.calls.BindBuffer(GL_ARRAY_BUFFER, 0);
  scene.bytes += static_cast<int64_t>(scene.scratch.size() +
                                      scene.instances.capacity() * sizeof(RetainedInstance) +
                                      scene.buffers.capacity() * sizeof(GLuint));
  if (p.failed || glGetError() != GL_NO_ERROR) {
    ReleaseRetained(scene);
    RebuildAsRecords(map.root, WorkThreads());
    return false;
  }
  return true;
}

void RenderRetained(RetainedScene& scene, const MapData& map, const TransRot& trot) {
  if (scene.calls.BindBuffer == nullptr) {
    RenderScene(map, trot);  // never prepared, or preparing failed
    return;
  }
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  PlaceCamera(trot);
  if (map.root != nullptr) {
    scene.cursor = 0;
    scene.unflushed = 0;
    scene.astray = map.root != scene.root;
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    GLint stack = 0;
    const GLint room = StackRoom(stack);
    ViewCull view;
    auto draw = [&scene, &view](const Lattice* lat, const float* mvmat) {
      DrawInstance(scene, lat, mvmat, view);
    };
    WalkTree(map.root, room, stack, draw);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    scene.calls.BindBuffer(GL_ARRAY_BUFFER, 0);
    glVertexPointer(4, GL_FLOAT, 0, nullptr);
    glColorPointer(4, GL_FLOAT, 0, nullptr);
  }
}

void DrawRetained(HDC hdc, RetainedScene& scene, const MapData& map, const TransRot& trot) {
  RenderRetained(scene, map, trot);
  SwapBuffers(hdc);
}

void ReleaseRetained(RetainedScene& scene) {
  if (!scene.buffers.empty() && scene.calls.DeleteBuffers != nullptr)
    scene.calls.DeleteBuffers(static_cast<GLsizei>(scene.buffers.size()), scene.buffers.data());
  for (const TakenNormals& taken : scene.normals) FreeNormals(taken.normals, taken.count);
  scene = RetainedScene{};
}

void ReleaseScene(RetainedScene& scene, MapData& map) {
  ReleaseRetained(scene);
  ReleaseTriangles();
  DropCompactMeshes(map);
  FreeMap(map);
}
