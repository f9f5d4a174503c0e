// The retained drawing path: the immediate path's walk and lighting, with each lattice's corners in
// a vertex buffer and each instance's colours in a colour buffer that is lit again only on a turn.
#include "render/retained.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <unordered_map>

#include "geom/budget.h"
#include "geom/mesh.h"
#include "map/loader.h"
#include "render/walk.h"
#include "sys/machine.h"
#include "sys/memlimit.h"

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
// Triangles to light for each thread a frame uses: starting a thread costs some tens of
// microseconds, what lighting a few thousand triangles takes, so a share of this many keeps the
// start small beside the work.
constexpr int64_t kLightShare = 65536;

constexpr float kMeshRgb[3] = {kMeshColor, kMeshColor, kMeshColor};

// The marks of a block in RetainedScene::marks: in view this frame (kBlockInView), drawn this
// frame, found hidden by the last frame that tested it (cleared out of view), put back this frame.
constexpr uint8_t kMarkDrawn = 2;
constexpr uint8_t kMarkOccluded = 4;
constexpr uint8_t kMarkLate = 8;
constexpr uint8_t kMarkLit = 16;  // its colours hold what the instance's `rows` give
// Not drawn this frame but for its triangles seen edge-on (the instance's `extras`).
constexpr uint8_t kMarkEdge = 32;
constexpr uint8_t kMarkShown = kMarkDrawn | kMarkEdge;

struct Preparing {
  RetainedScene& scene;
  const Progress* progress;
  int64_t instances;  // of the whole scene, for `progress`
  bool defer;         // the buffers are made later
  bool failed = false;
};

// A buffer of `size` bytes bound to GL_ARRAY_BUFFER, or 0 when the driver cannot hold it (then
// every later instance is drawn in immediate mode).
GLuint NewBuffer(RetainedScene& scene, int64_t size, GLenum usage) {
  if (scene.starved) return 0;
  GLuint buffer = 0;
  scene.calls.GenBuffers(1, &buffer);
  scene.calls.BindBuffer(GL_ARRAY_BUFFER, buffer);
  scene.calls.BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(size), nullptr, usage);
  if (glGetError() != GL_NO_ERROR) {
    scene.calls.BindBuffer(GL_ARRAY_BUFFER, 0);
    scene.calls.DeleteBuffers(1, &buffer);
    scene.starved = true;
    return 0;
  }
  scene.buffers.push_back(buffer);
  scene.bytes += size;
  return buffer;
}

// Gives a lattice without a list records of the scene's own, for drawing it in immediate mode;
// false when memory ran out.
bool KeepRecords(RetainedScene& scene, const Lattice* lat) {
  if (lat->tris != nullptr || scene.records.count(lat) != 0) return true;
  try {
    std::vector<Triangle> made = MeshCopy(lat);
    scene.bytes += static_cast<int64_t>(made.capacity() * sizeof(Triangle));
    scene.records.emplace(lat, std::move(made));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Fills the bound vertex buffer, `scene.scratch` a chunk at a time, from the corners of `tris`.
void UploadRecords(RetainedScene& scene, const Triangle* tris) {
  int64_t done = 0;
  for (const Triangle* t = tris; t != nullptr;) {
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

// Fills the bound vertex buffer from a compact copy's corners.
void UploadCompact(RetainedScene& scene, const LatticeMesh& m) {
  for (int64_t done = 0; done < m.ntris; done += kChunk) {
    const int64_t n = std::min(kChunk, m.ntris - done);
    scene.calls.BufferSubData(GL_ARRAY_BUFFER, static_cast<GLintptr>(done * 3 * kCornerBytes),
                              static_cast<GLsizeiptr>(n * 3 * kCornerBytes), m.corners + 9 * done);
  }
}

// Makes and fills the lattice's vertex buffer; false when memory ran out for its corners or its
// records.
bool MakeVertices(RetainedScene& scene, RetainedLattice& made) {
  made.made = true;
  const Lattice* lat = made.lat;
  if (made.corners == 0) return true;
  made.vertices = NewBuffer(scene, made.corners * static_cast<int64_t>(kCornerBytes), GL_STATIC_DRAW);
  if (made.vertices == 0) return KeepRecords(scene, lat);
  const LatticeMesh* m = made.mesh;
  made.normals = m != nullptr ? m->normals : nullptr;
  // Under an address-space limit the buffer and the copy are never held side by side: the budget
  // counts the corners once.
  static const bool limited = AddressSpaceLimited();
  if (scene.defer && !limited && m != nullptr && m->corners != nullptr && !m->blocks.empty() &&
      scene.sends.size() < INT32_MAX) {
    // Its blocks go up as frames first draw them (SendDrawn); what no frame draws never does.
    made.send = static_cast<int32_t>(scene.sends.size());
    RetainedSend send;
    send.lat = lat;
    send.mesh = m;
    send.vertices = made.vertices;
    send.sent.assign(m->runs.size(), 0);
    send.unsent = m->runs.size();
    scene.sends.push_back(std::move(send));
    return true;
  }
  if (m != nullptr && m->corners != nullptr) {
    UploadCompact(scene, *m);
    // In the buffer now: the scene mesh's owner may have let it go.
    if (scene.spend != nullptr) DropCorners(*scene.spend, lat);
    return true;
  }
  if (lat->tris != nullptr) {
    UploadRecords(scene, lat->tris);
    return true;
  }
  // Its corners went to an earlier buffer: the mesher makes them again, for this upload only.
  try {
    const std::vector<Triangle> again = MeshCopy(lat);
    UploadRecords(scene, again.empty() ? nullptr : again.data());
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Makes the buffers of an instance with triangles, and its lattice's vertex buffer at the first;
// false when memory ran out for the lattice's corners or records.
bool MakeBuffers(RetainedScene& scene, RetainedInstance& in) {
  in.deferred = false;
  RetainedLattice& made = scene.lattices.at(in.lat);
  bool ok = made.made || MakeVertices(scene, made);
  in.vertices = made.vertices;
  in.send = made.send;
  in.normals = made.normals;
  if (in.vertices != 0)
    in.colors = NewBuffer(scene, in.corners * static_cast<int64_t>(kColorBytes), GL_DYNAMIC_DRAW);
  // Drawn in immediate mode, it needs its records.
  if (in.colors == 0 && !KeepRecords(scene, made.lat)) ok = false;
  return ok;
}

// The walk's visit of `lat` while preparing: records the instance and makes its buffers unless
// they are deferred. False once preparing has failed, which ends the walk.
bool PrepareInstance(Preparing& p, const Lattice* lat) {
  RetainedScene& scene = p.scene;
  // Past this many colour buffers the frame is drawn in immediate mode; the scene budget lets
  // more through only for a map with millions of distinct lattices.
  if (static_cast<int64_t>(scene.instances.size()) >= kDrawnFloor) {
    p.failed = true;
    return false;
  }
  Advance(p.progress, static_cast<int64_t>(scene.instances.size()), p.instances);
  auto [found, first] = scene.lattices.try_emplace(lat);
  RetainedLattice& made = found->second;
  if (first) {
    made.lat = lat;
    made.mesh = scene.mesh != nullptr ? MeshOf(*scene.mesh, lat) : nullptr;
    int64_t count = 0;
    if (made.mesh != nullptr) {
      count = made.mesh->ntris;
    } else {
      for (const Triangle* t = lat->tris; t != nullptr; t = t->next) ++count;
    }
    if (count > INT_MAX / 3) {
      p.failed = true;  // more corners than one glDrawArrays can take
      return false;
    }
    made.corners = static_cast<GLsizei>(count * 3);
  }
  RetainedInstance instance;
  instance.lat = lat;
  instance.mesh = made.mesh;
  instance.corners = made.corners;
  if (made.mesh != nullptr && !made.mesh->blocks.empty()) {
    instance.mark_at = static_cast<uint32_t>(scene.marks.size());
    instance.nblocks = static_cast<uint32_t>(made.mesh->blocks.size());
    scene.marks.resize(scene.marks.size() + instance.nblocks, 0);
  }
  instance.deferred = instance.corners > 0;
  if (instance.deferred && !p.defer && !MakeBuffers(scene, instance)) p.failed = true;
  if (instance.deferred) ++scene.deferred;
  scene.instances.push_back(instance);
  return !p.failed;
}

// Records the instances the frames will draw, in the walk's order and with its depth cut for the
// `room` the modelview stack has; no OpenGL matrix call is made.
void PrepareTree(Preparing& p, const Lattice* root, GLint room) {
  WalkOptions options;
  options.levels = room;
  options.place = false;
  WalkDrawn(root, options, [&p](const DrawnInstance& in) { return PrepareInstance(p, in.lat); });
}

// Drains errors left by earlier calls, so that the next glGetError speaks of ours alone. Bounded:
// without a context the error may never clear.
void ClearErrors() {
  for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; ++i) {
  }
}

// Makes a deferred instance's buffers. An upload the driver refused leaves it, and every one made
// after it, to immediate mode; so does memory running out for its lattice's corners, and when it
// runs out for the records as well they are made again whenever it is drawn.
void MakeLate(RetainedScene& scene, RetainedInstance& in) {
  const bool ok = MakeBuffers(scene, in);
  --scene.deferred;
  if (glGetError() != GL_NO_ERROR) {
    scene.starved = true;
    in.colors = 0;  // its buffers stay listed, to be released with the rest
  }
  if (!ok || in.colors == 0) {
    in.colors = 0;
    KeepRecords(scene, in.lat);
  }
}

// Once no instance waits for its buffers, what was kept for making them goes.
void Settle(RetainedScene& scene) {
  scene.calls.BindBuffer(GL_ARRAY_BUFFER, 0);
  if (scene.deferred == 0) std::unordered_map<const Lattice*, RetainedLattice>().swap(scene.lattices);
}

// Makes the buffers of the instances this frame finds in view for the first time, in the walk's
// order, before any colours are mapped: being deferred, each is among those to light. One left to
// immediate mode leaves the lighting.
void MakeInView(RetainedScene& scene) {
  if (scene.deferred == 0) return;
  bool made = false;
  size_t kept = 0;
  for (uint32_t index : scene.lighting) {
    RetainedInstance& in = scene.instances[index];
    if (in.deferred) {
      if (!made) ClearErrors();
      made = true;
      MakeLate(scene, in);
      if (in.colors == 0) {
        in.frame = RetainedInstance::kImmediate;
        continue;
      }
    }
    scene.lighting[kept++] = index;
  }
  scene.lighting.resize(kept);
  if (made) Settle(scene);
}

// The lighting kernel: `in`'s colours lit for its rows, three floats per corner into `out`. It reads
// only the instance's normals or its lattice's triangles and writes only `out`, so instances can be
// lit on any thread.
void LightInstance(const RetainedInstance& in, const uint8_t* marks, float* out, const Shading* shading) {
  const float* r = in.rows;
  const float rows[16] = {r[0], r[1], r[2], 0, r[3], r[4], r[5], 0, r[6], r[7], r[8], 0, 0, 0, 0, 0};
  if (in.nblocks > 0 && in.normals != nullptr) {
    // Of a lattice cut into blocks, the first triangle, those of the blocks drawn and those seen
    // edge-on.
    ForRangesWith(*in.mesh, marks + in.mark_at, kMarkDrawn, true, in.extras, false, [&](uint32_t first, uint32_t count) {
      float* at = out + 9 * static_cast<size_t>(first);
      for (uint32_t i = first; i < first + count; ++i) {
        float color[3];
        LitShade(in.normals + 3 * static_cast<size_t>(i), kMeshRgb, kMeshAmbient, kMeshDiffuse, rows,
                 color, shading);
        for (int c = 0; c < 3; ++c, at += 3) std::memcpy(at, color, kColorBytes);
      }
    });
    return;
  }
  if (in.normals != nullptr) {
    const int64_t count = in.corners / 3;
    for (int64_t i = 0; i < count; ++i) {
      float color[3];
      LitShade(in.normals + 3 * i, kMeshRgb, kMeshAmbient, kMeshDiffuse, rows, color, shading);
      for (int c = 0; c < 3; ++c, out += 3) std::memcpy(out, color, kColorBytes);
    }
    return;
  }
  for (const Triangle* t = in.lat->tris; t != nullptr; t = t->next) {
    float color[3];
    LitColor(*t, rows, color, shading);
    for (int i = 0; i < 3; ++i, out += 3) std::memcpy(out, color, kColorBytes);
  }
}

// Marks the blocks of `in` in view (drawn unless the occlusion test leaves them out); those out of
// view forget that they were hidden. False when none is in view. True for one drawn whole.
bool BlocksShown(RetainedScene& scene, const RetainedInstance& in, const float* rows, ViewCull& view) {
  if (in.nblocks == 0) return true;
  scene.in_view.resize(in.nblocks);
  const size_t shown = BlocksInView(*in.mesh, rows, view, scene.in_view.data());
  uint8_t* mark = scene.marks.data() + in.mark_at;
  for (uint32_t b = 0; b < in.nblocks; ++b)
    mark[b] = scene.in_view[b] != 0 ? (mark[b] & (kMarkOccluded | kMarkLit)) | kBlockInView | kMarkDrawn
                                    : mark[b] & kMarkLit;
  return shown > 0;
}

// Whether a block of `in` has `bit`.
bool AnyMarked(const RetainedScene& scene, const RetainedInstance& in, uint8_t bit) {
  const uint8_t* mark = scene.marks.data() + in.mark_at;
  for (uint32_t b = 0; b < in.nblocks; ++b)
    if ((mark[b] & bit) != 0) return true;
  return false;
}

// Whether a frame draws any block of `in`; true for one drawn whole.
bool AnyDrawn(const RetainedScene& scene, const RetainedInstance& in) {
  if (in.nblocks == 0) return true;
  const uint8_t* mark = scene.marks.data() + in.mark_at;
  for (uint32_t b = 0; b < in.nblocks; ++b)
    if ((mark[b] & kMarkShown) != 0) return true;
  return false;
}

// The walk's visit of `lat` under the rows ReadNormalRows gave there, `rows`: what the frame does with the next recorded instance.
void RecordInstance(RetainedScene& scene, const Lattice* lat, const float* rows, ViewCull& view) {
  if (scene.astray) return;
  if (scene.cursor >= scene.instances.size() || scene.instances[scene.cursor].lat != lat) {
    scene.astray = true;  // the tree no longer matches the recorded instances
    return;
  }
  const uint32_t index = static_cast<uint32_t>(scene.cursor++);
  RetainedInstance& in = scene.instances[index];
  in.frame = RetainedInstance::kHidden;
  in.extras.clear();
  in.edge_only = false;
  // Left out, its colours stay as they were lit and are lit again once it is back in view.
  uint8_t* mark = scene.marks.data() + in.mark_at;
  if (in.corners == 0 || OutsideView(in.mesh, rows, view) || !BlocksShown(scene, in, rows, view)) {
    in.occluded = false;
    for (uint32_t b = 0; b < in.nblocks; ++b) mark[b] &= kMarkLit;
    return;
  }
  // Back to OpenGL's order: ReadNormalRows transposed the upper-left block.
  std::memcpy(in.matrix, rows, sizeof in.matrix);
  TransposeUpperLeft(in.matrix);
  if (in.colors == 0 && !in.deferred) {
    in.frame = RetainedInstance::kImmediate;  // the driver could not hold its buffers
    return;
  }
  // The colours depend on the matrix only through these nine elements: while they stay the same
  // bit for bit, as they do while the camera only moves, the colours stay right.
  const float turn[9] = {rows[0], rows[1], rows[2], rows[4], rows[5],
                         rows[6], rows[8], rows[9], rows[10]};
  in.frame = RetainedInstance::kReady;
  if (!in.lit || std::memcmp(turn, in.rows, sizeof turn) != 0) {
    std::memcpy(in.rows, turn, sizeof turn);
    in.lit = false;
    in.frame = RetainedInstance::kLighting;
    scene.lighting.push_back(index);
  }
}

// Maps the colour buffer of every instance to be lit, each for writing only. One the driver cannot
// map is drawn in immediate mode this frame and lit once more in the next.
void MapColours(RetainedScene& scene) {
  size_t kept = 0;
  for (uint32_t index : scene.lighting) {
    RetainedInstance& in = scene.instances[index];
    const GLsizeiptr size = static_cast<GLsizeiptr>(in.corners) * static_cast<GLsizeiptr>(kColorBytes);
    scene.calls.BindBuffer(GL_ARRAY_BUFFER, in.colors);
    void* memory = scene.calls.MapBufferRange != nullptr
                       ? scene.calls.MapBufferRange(GL_ARRAY_BUFFER, 0, size,
                                                    GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT)
                       : scene.calls.MapBuffer(GL_ARRAY_BUFFER, GL_WRITE_ONLY);
    in.mapped = static_cast<float*>(memory);
    if (in.mapped == nullptr) {
      in.frame = RetainedInstance::kImmediate;
      continue;
    }
    scene.lit_flags[kept].store(0, std::memory_order_relaxed);
    scene.lighting[kept++] = index;
    // Its blocks drawn (and the triangles seen edge-on) are lit now; the others' colours are lost
    // with the buffer's old contents.
    uint8_t* mark = scene.marks.data() + in.mark_at;
    const bool some = in.normals != nullptr;  // else lit whole, from its records
    for (uint32_t b = 0; b < in.nblocks; ++b)
      mark[b] = (!some || (mark[b] & kMarkDrawn) != 0) ? mark[b] | kMarkLit
                                                       : mark[b] & static_cast<uint8_t>(~kMarkLit);
    in.lit_extras = in.extras;
  }
  scene.lighting.resize(kept);
}

// The block of triangle `t` of a lattice cut into blocks (its runs cover every triangle in order).
uint32_t BlockOf(const LatticeMesh& m, uint32_t t) {
  auto run = std::upper_bound(m.runs.begin(), m.runs.end(), t,
                              [](uint32_t v, const MeshRun& r) { return v < r.first; });
  return run == m.runs.begin() ? m.runs.front().block : std::prev(run)->block;
}

// Whether every triangle of `in`'s extras has its colours: lit with the extras, or in a block lit.
bool ExtrasLit(const RetainedInstance& in, const uint8_t* mark) {
  for (uint32_t t : in.extras) {
    if (std::binary_search(in.lit_extras.begin(), in.lit_extras.end(), t)) continue;
    if ((mark[BlockOf(*in.mesh, t)] & kMarkLit) == 0) return false;
  }
  return true;
}

// An instance whose colours are right for its rows but not lit for a block it draws now (or for a
// triangle seen edge-on) is lit again: `lighting` becomes every instance to light, in the walk's
// order.
void LightWhatIsDrawn(RetainedScene& scene) {
  scene.lighting.clear();
  for (size_t i = 0; i < scene.cursor; ++i) {
    RetainedInstance& in = scene.instances[i];
    if (in.frame == RetainedInstance::kReady && in.nblocks > 0) {
      const uint8_t* mark = scene.marks.data() + in.mark_at;
      for (uint32_t b = 0; b < in.nblocks; ++b)
        if ((mark[b] & (kMarkDrawn | kMarkLit)) == kMarkDrawn) {
          in.frame = RetainedInstance::kLighting;
          break;
        }
      if (!std::includes(in.lit_extras.begin(), in.lit_extras.end(), in.extras.begin(), in.extras.end()) &&
          !ExtrasLit(in, mark))
        in.frame = RetainedInstance::kLighting;
    }
    if (in.frame == RetainedInstance::kLighting) scene.lighting.push_back(static_cast<uint32_t>(i));
  }
}

// What the threads of one frame share: the instances to light, taken in order by whichever thread
// comes first.
struct Lighting {
  RetainedScene& scene;
  std::atomic<size_t> next{0};
};

// Lights the next instance no thread has taken; false when none is left.
bool LightNext(Lighting& l) {
  const size_t count = l.scene.lighting.size();
  if (l.next.load(std::memory_order_relaxed) >= count) return false;
  const size_t k = l.next.fetch_add(1, std::memory_order_relaxed);
  if (k >= count) return false;
  RetainedInstance& in = l.scene.instances[l.scene.lighting[k]];
  LightInstance(in, l.scene.marks.data(), in.mapped, &l.scene.shading);
  l.scene.lit_flags[k].store(1, std::memory_order_release);
  return true;
}

// The triangles of `lat` as records: its list, those kept for it, or, made again into `scene.copy`,
// the mesher's; null, drawing nothing, when memory ran out for them.
const Triangle* RecordsOf(RetainedScene& scene, const Lattice* lat) {
  const auto kept = scene.records.find(lat);
  if (kept != scene.records.end()) return kept->second.empty() ? nullptr : kept->second.data();
  try {
    return TrianglesOf(lat, scene.copy);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void Queued(RetainedScene& scene, int64_t corners);

// An instance drawn only for its first triangle and those seen edge-on (`edge_only`), before it has
// buffers: those triangles from its compact copy, in immediate mode as DrawImmediate draws records,
// so that no buffer is made for so few.
void DrawEdgeImmediate(RetainedScene& scene, const RetainedInstance& in) {
  const LatticeMesh& m = *in.mesh;
  const float* r = in.rows;
  const float rows[16] = {r[0], r[1], r[2], 0, r[3], r[4], r[5], 0, r[6], r[7], r[8], 0, 0, 0, 0, 0};
  glDisableClientState(GL_COLOR_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
  auto draw = [&](uint32_t t) {
    float color[3];
    LitShade(m.normals + 3 * static_cast<size_t>(t), kMeshRgb, kMeshAmbient, kMeshDiffuse, rows, color,
             &scene.shading);
    glColor3fv(color);
    const float* v = m.corners + 9 * static_cast<size_t>(t);
    glBegin(GL_TRIANGLES);
    glVertex3fv(v);
    glVertex3fv(v + 3);
    glVertex3fv(v + 6);
    glEnd();
  };
  draw(0);
  for (uint32_t t : in.extras)
    if (t != 0) draw(t);
  Queued(scene, 3 * static_cast<int64_t>(1 + in.extras.size()));
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_COLOR_ARRAY);
}

void DrawImmediate(RetainedScene& scene, const RetainedInstance& in) {
  // Its triangles go the immediate way, with the array state of the retained path set aside for
  // them, under the rows ReadNormalRows would give.
  float rows[16];
  std::memcpy(rows, in.matrix, sizeof rows);
  TransposeUpperLeft(rows);
  glDisableClientState(GL_COLOR_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
  DrawLitTriangles(RecordsOf(scene, in.lat), rows, &scene.shading);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_COLOR_ARRAY);
}

// Whether the driver's queue is kept short: under an address-space limit. Mesa bins every
// triangle it is given until its rasterizer threads have drawn it, so a frame that gives triangles
// faster than they are drawn holds more the larger the scene (1.3 GB more for a scene of 119 M
// triangles on one rasterizer thread). Bounded, the triangles go in batches of kFlushCorners
// corners at most (Batched), and a flushed batch is not followed by another until the one before
// it is drawn (Queued): no more than two batches are queued at once.
bool QueueBounded() {
  static const bool bounded = AddressSpaceLimited();
  return bounded;
}

// The corners of one draw call of `left` still to draw, which bounded are no more than its batch
// has room for: the same triangles in the same order, split or not, give the same pixels.
GLsizei Batched(const RetainedScene& scene, GLsizei left) {
  if (!QueueBounded()) return left;
  return static_cast<GLsizei>(std::min<int64_t>(left, kFlushCorners - scene.unflushed));
}

// Waits until the batch flushed last is drawn.
void WaitDrawn(RetainedScene& scene) {
  if (scene.drawing == nullptr) return;
  constexpr GLuint64 kSecond = 1000000000;
  while (scene.calls.ClientWaitSync(scene.drawing, GL_SYNC_FLUSH_COMMANDS_BIT, kSecond) ==
         GL_TIMEOUT_EXPIRED) {
  }
  scene.calls.DeleteSync(scene.drawing);
  scene.drawing = nullptr;
}

// Counts `corners` given to the driver: once kFlushCorners are, flushes them. Bounded, it then
// waits until the batch before them is drawn, so that they are drawn while the next batch is
// given. Waiting for these too (glFinish, still the way without sync objects) leaves the
// rasterizer threads idle while the caller gives the next batch and the caller idle while they
// draw: measured on a scene of 119 M triangles and one rasterizer thread, its first frame took
// 24 s so and 15 s this way.
void Queued(RetainedScene& scene, int64_t corners) {
  scene.unflushed += corners;
  if (scene.unflushed < kFlushCorners) return;
  scene.unflushed = 0;
  FrameProgress();
  if (!QueueBounded()) {
    glFlush();
    return;
  }
  GLsync batch = nullptr;
  if (scene.calls.FenceSync != nullptr)
    batch = scene.calls.FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  if (batch == nullptr) {
    WaitDrawn(scene);
    glFinish();
    return;
  }
  glFlush();
  WaitDrawn(scene);
  scene.drawing = batch;
}

// Triangles between two runs to send that are sent with them, so that one call sends both.
constexpr uint32_t kSendGap = 4096;

// Sends into the lattice's vertex buffer the corners of the runs of `in`'s blocks with `bit` (and
// of its first triangle, and of the runs holding its `extras`) that are not there yet, in spans of
// runs near one another; once all are there, the compact copy's corners go (with `spend`). Leaves
// GL_ARRAY_BUFFER bound to the buffer when it sent some.
void SendDrawn(RetainedScene& scene, RetainedInstance& in, uint8_t bit) {
  if (in.send < 0) return;
  RetainedSend& send = scene.sends[static_cast<size_t>(in.send)];
  if (send.unsent == 0) {
    in.send = -1;
    return;
  }
  const LatticeMesh& m = *send.mesh;
  const uint8_t* mark = scene.marks.data() + in.mark_at;
  auto wanted = [&](size_t k) {
    const MeshRun& run = m.runs[k];
    if ((mark[run.block] & bit) != 0 || k == 0) return true;
    const auto at = std::lower_bound(in.extras.begin(), in.extras.end(), run.first);
    return at != in.extras.end() && *at < run.first + run.count;
  };
  bool bound = false;
  size_t r = 0;
  while (r < m.runs.size()) {
    if (send.sent[r] != 0 || !wanted(r)) {
      ++r;
      continue;
    }
    // A span from run r to the last run to send that follows within kSendGap triangles.
    size_t last = r;
    for (size_t k = r + 1; k < m.runs.size(); ++k) {
      if (m.runs[k].first > m.runs[last].first + m.runs[last].count + kSendGap) break;
      if (send.sent[k] == 0 && wanted(k)) last = k;
    }
    const uint32_t first = m.runs[r].first;
    const uint32_t end = m.runs[last].first + m.runs[last].count;
    if (!bound) scene.calls.BindBuffer(GL_ARRAY_BUFFER, send.vertices);
    bound = true;
    scene.calls.BufferSubData(GL_ARRAY_BUFFER, static_cast<GLintptr>(first * 3 * kCornerBytes),
                              static_cast<GLsizeiptr>((end - first) * 3 * kCornerBytes),
                              m.corners + 9 * static_cast<size_t>(first));
    for (size_t k = r; k <= last; ++k) {
      if (send.sent[k] == 0) --send.unsent;
      send.sent[k] = 1;
    }
    r = last + 1;
  }
  if (send.unsent == 0) {
    std::vector<uint8_t>().swap(send.sent);
    if (scene.spend != nullptr) DropCorners(*scene.spend, send.lat);
    in.send = -1;
  }
}

// Sends what every instance the frame draws from its buffers draws and is not there yet.
void SendFrame(RetainedScene& scene) {
  if (scene.sends.empty()) return;
  const uint8_t bit = scene.back_pass ? kMarkLate : kMarkDrawn;
  for (size_t i = 0; i < scene.cursor; ++i) {
    RetainedInstance& in = scene.instances[i];
    if (in.frame == RetainedInstance::kReady || in.frame == RetainedInstance::kLighting)
      SendDrawn(scene, in, bit);
  }
}

// Draws corners [first, first + count) of the bound arrays, split as the queue is kept short.
void DrawCorners(RetainedScene& scene, GLsizei first, GLsizei count) {
  for (GLsizei done = 0; done < count;) {
    const GLsizei n = Batched(scene, count - done);
    glDrawArrays(GL_TRIANGLES, first + done, n);
    Queued(scene, n);
    done += n;
  }
}

// The first triangle of an instance: measured on Mesa, in immediate mode the first triangle after a
// matrix change takes its colour as a constant, exact at every pixel, while the later ones carry it
// per corner and interpolate it, which at a rounding tie tips some pixels one step. Flat shading
// gives the first the same constant; the rest are drawn as the immediate path has them.
void DrawFirst(RetainedScene& scene) {
  glShadeModel(GL_FLAT);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glShadeModel(GL_SMOOTH);
  Queued(scene, 3);
}

// Ranges of at most this many corners (the triangles seen edge-on come one or a few at a time,
// between the ranges of the blocks drawn) go by index.
constexpr GLsizei kShortCorners = 3 * 4;

// Draws the ranges gathered in scene.firsts and scene.counts, in order, as many at once as the
// queue has room for (Batched): long ones that follow one another in one glMultiDrawArrays, which
// is a glDrawArrays of each in turn at a fraction of the driver's cost a call, and short ones that
// follow one another in one glDrawElements of their corners, the same triangles in the same order
// (llvmpipe still spends on each range of a glMultiDrawArrays as on a draw of its own).
void DrawGathered(RetainedScene& scene) {
  const std::vector<GLint>& firsts = scene.firsts;
  const std::vector<GLsizei>& counts = scene.counts;
  size_t k = 0;
  while (k < firsts.size()) {
    const int64_t room = kFlushCorners - scene.unflushed;
    const bool few = counts[k] <= kShortCorners;
    size_t end = k;
    int64_t corners = 0;
    while (end < firsts.size() && (counts[end] <= kShortCorners) == few && corners + counts[end] <= room)
      corners += counts[end++];
    if (end - k < 2 || (!few && scene.calls.MultiDrawArrays == nullptr)) {
      DrawCorners(scene, firsts[k], counts[k]);
      ++k;
      continue;
    }
    if (few) {
      std::vector<GLuint>& indices = scene.indices;
      indices.clear();
      for (size_t j = k; j < end; ++j)
        for (GLsizei c = 0; c < counts[j]; ++c) indices.push_back(static_cast<GLuint>(firsts[j] + c));
      glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(indices.size()), GL_UNSIGNED_INT, indices.data());
    } else {
      scene.calls.MultiDrawArrays(GL_TRIANGLES, firsts.data() + k, counts.data() + k,
                                  static_cast<GLsizei>(end - k));
    }
    Queued(scene, corners);
    k = end;
  }
  scene.firsts.clear();
  scene.counts.clear();
}

// Draws the triangles of a lattice cut into blocks whose block has `bit`, in order, and its first
// triangle with `first_too` (else never); with them its `extras`, or with `minus` less them.
void DrawBlocks(RetainedScene& scene, const RetainedInstance& in, uint8_t bit, bool first_too,
                bool minus) {
  const uint8_t* mark = scene.marks.data() + in.mark_at;
  // Triangles seen edge-on come one or a few at a time: their ranges go in one call.
  const bool gather = !minus && !in.extras.empty();
  ForRangesWith(*in.mesh, mark, bit, first_too, in.extras, minus, [&](uint32_t first, uint32_t count) {
    if (first == 0) {
      if (first_too) DrawFirst(scene);
      first = 1, --count;
    }
    if (count == 0) return;
    if (gather) {
      scene.firsts.push_back(static_cast<GLint>(3 * first));
      scene.counts.push_back(static_cast<GLsizei>(3 * count));
    } else {
      DrawCorners(scene, static_cast<GLsizei>(3 * first), static_cast<GLsizei>(3 * count));
    }
  });
  if (gather) DrawGathered(scene);
}

void DrawBuffers(RetainedScene& scene, const RetainedInstance& in) {
  scene.calls.BindBuffer(GL_ARRAY_BUFFER, in.vertices);
  glVertexPointer(3, GL_FLOAT, 0, nullptr);
  scene.calls.BindBuffer(GL_ARRAY_BUFFER, in.colors);
  glColorPointer(3, GL_FLOAT, 0, nullptr);
  if (in.nblocks > 0) {
    // Drawing what was put back, the blocks put back but for what was drawn of them (seen
    // edge-on); else those drawn, what is seen edge-on of the others, and the first triangle.
    if (scene.back_pass) DrawBlocks(scene, in, kMarkLate, in.first_late, true);
    else DrawBlocks(scene, in, kMarkDrawn, true, false);
    return;
  }
  DrawFirst(scene);
  if (in.corners > 3) DrawCorners(scene, 3, in.corners - 3);
}

// The calling thread's share of a frame: every instance the walk recorded, in its order, each
// under its own matrix; one whose colours are being lit waits for them (lighting others that no
// thread has taken meanwhile) and is unmapped first.
void DrawRecorded(Lighting& l) {
  RetainedScene& scene = l.scene;
  size_t waiting = 0;  // the next instance of `lighting` to be drawn
  for (size_t i = 0; i < scene.cursor; ++i) {
    RetainedInstance& in = scene.instances[i];
    if (in.frame == RetainedInstance::kHidden) continue;
    if (in.frame == RetainedInstance::kLighting) {
      while (scene.lit_flags[waiting].load(std::memory_order_acquire) == 0) {
        if (!LightNext(l)) YieldCore();
      }
      ++waiting;
      scene.calls.BindBuffer(GL_ARRAY_BUFFER, in.colors);
      // False: the contents were lost while mapped (a mode change can do that).
      in.lit = scene.calls.UnmapBuffer(GL_ARRAY_BUFFER) == GL_TRUE;
      in.mapped = nullptr;
      in.frame = in.lit ? RetainedInstance::kReady : RetainedInstance::kImmediate;
    }
    glLoadMatrixf(in.matrix);
    if (in.frame == RetainedInstance::kImmediate) {
      if (in.edge_only) DrawEdgeImmediate(scene, in);
      else DrawImmediate(scene, in);
      continue;
    }
    // A software renderer rasterizes what it was given on its own threads once it is flushed; a
    // flush every so many triangles lets that overlap the lighting and vertex work of the next
    // instances here (measured: 7% off a turning frame of a million triangles under llvmpipe).
    DrawBuffers(scene, in);
  }
}

void LightOrDraw(int32_t k, void* arg) {
  Lighting& l = *static_cast<Lighting*>(arg);
  if (k == 0) {
    DrawRecorded(l);
    return;
  }
  while (LightNext(l)) {
  }
}

// Draws what the walk recorded, lighting the colours that need it on up to scene.threads threads:
// one more for each kLightShare triangles to light.
void LightAndDraw(RetainedScene& scene) {
  LightWhatIsDrawn(scene);
  MakeInView(scene);
  SendFrame(scene);
  MapColours(scene);
  int64_t triangles = 0;
  for (uint32_t index : scene.lighting) triangles += scene.instances[index].corners / 3;
  const int64_t wanted = 1 + triangles / kLightShare;
  const int32_t threads = static_cast<int32_t>(std::min<int64_t>(
      std::min<int64_t>(scene.threads, wanted), static_cast<int64_t>(scene.lighting.size())));
  Lighting l{scene};
  glPushMatrix();
  if (threads > 1) RunOnThreads(threads, LightOrDraw, &l);
  else DrawRecorded(l);
  glPopMatrix();
}

// The rest of a frame whose tree left the recorded order: the walk again, drawing in immediate
// mode from the visit where it left.
void DrawAstray(RetainedScene& scene, const Lattice* root, GLint room, GLint stack, ViewCull& view) {
  size_t visit = 0;
  const size_t from = scene.cursor;
  auto draw = [&scene, &visit, from, &view](const Lattice* lat, const float* rows) {
    const LatticeMesh* m = scene.mesh != nullptr ? MeshOf(*scene.mesh, lat) : nullptr;
    if (visit++ >= from && !OutsideView(m, rows, view))
      DrawLitTriangles(RecordsOf(scene, lat), rows, &scene.shading);
  };
  WalkMatrices(scene.walk, root, room, stack, view.options, draw);
}

// Makes a deferred instance's buffers for drawing its depth; false when it is drawn in immediate
// mode instead.
bool MadeForDepth(RetainedScene& scene, RetainedInstance& in) {
  if (!in.deferred) return true;
  ClearErrors();
  MakeLate(scene, in);
  if (in.colors != 0) return true;
  in.frame = RetainedInstance::kImmediate;
  return false;
}

// Draws an instance into the depth buffer for the occlusion test, from its vertex buffer, making
// its buffers first when they were deferred (then it is one to light).
void DepthOfInstance(void* context, const OcclusionItem& item) {
  RetainedScene& scene = *static_cast<RetainedScene*>(context);
  RetainedInstance& in = scene.instances[item.index];
  if (!MadeForDepth(scene, in)) return;
  if (in.send >= 0) {
    // The block's corners, or those drawing back will draw, go up first.
    if (item.block >= 0) {
      uint8_t& mark = scene.marks[in.mark_at + static_cast<uint32_t>(item.block)];
      const uint8_t was = mark;
      mark |= kMarkLate;
      SendDrawn(scene, in, kMarkLate);
      mark = was;
    } else {
      SendDrawn(scene, in, kMarkLate);
    }
  }
  scene.calls.BindBuffer(GL_ARRAY_BUFFER, in.vertices);
  glVertexPointer(3, GL_FLOAT, 0, nullptr);
  if (in.nblocks == 0) {
    DrawCorners(scene, 0, in.corners);
  } else if (item.block >= 0) {
    // The block's runs; only depth is written, so their order does not matter.
    const MeshBlock& block = in.mesh->blocks[static_cast<size_t>(item.block)];
    for (uint32_t k = 0; k < block.nruns; ++k) {
      const MeshRun& run = in.mesh->runs[in.mesh->by_block[block.first_run + k]];
      DrawCorners(scene, static_cast<GLsizei>(3 * run.first), static_cast<GLsizei>(3 * run.count));
    }
  } else {
    // What drawing back will draw of it (TiesOfBack).
    const uint8_t* mark = scene.marks.data() + in.mark_at;
    ForRangesWith(*in.mesh, mark, kMarkLate, in.first_late, in.extras, true,
                  [&](uint32_t first, uint32_t count) {
      if (first == 0 && !in.first_late) first = 1, --count;
      if (count > 0) DrawCorners(scene, static_cast<GLsizei>(3 * first), static_cast<GLsizei>(3 * count));
    });
  }
}

// Draws into the depth buffer what drawing back draws of block `b` of an instance put back: the
// block less its triangles drawn already (seen edge-on), with the instance's first triangle when
// that is in `b` and still to be drawn. False when the instance is drawn in immediate mode instead.
bool DepthOfBackBlock(RetainedScene& scene, RetainedInstance& in, uint32_t b) {
  if (!MadeForDepth(scene, in)) return false;
  SendDrawn(scene, in, kMarkLate);
  scene.calls.BindBuffer(GL_ARRAY_BUFFER, in.vertices);
  glVertexPointer(3, GL_FLOAT, 0, nullptr);
  const uint8_t* mark = scene.marks.data() + in.mark_at;
  std::vector<uint8_t>& only = scene.only_block;
  only.assign(in.nblocks, 0);
  only[b] = mark[b] & kMarkLate;
  const bool first_too = in.first_late && in.mesh->runs[0].block == b;
  ForRangesWith(*in.mesh, only.data(), kMarkLate, first_too, in.extras, true,
                [&](uint32_t first, uint32_t count) {
    if (first == 0 && !in.first_late) first = 1, --count;  // drawn already
    if (count > 0) DrawCorners(scene, static_cast<GLsizei>(3 * first), static_cast<GLsizei>(3 * count));
  });
  return true;
}

// Drops from the frame's lighting the instances it no longer draws as kLighting.
void KeepLighting(RetainedScene& scene) {
  size_t kept = 0;
  for (uint32_t index : scene.lighting)
    if (scene.instances[index].frame == RetainedInstance::kLighting) scene.lighting[kept++] = index;
  scene.lighting.resize(kept);
}

// Leaves out of the frame the recorded instances in view that lie strictly behind others
// (render/occlusion.h), before any buffer of theirs is made or any colour lit: after a frame that
// tested them all, those it found hidden (Recheck tells whether they still are); else those
// FindVisible finds hidden behind the nearest. Expects the vertex array enabled and the colour
// array disabled. False when occlusion is off for the frame.
bool Occlude(RetainedScene& scene, RenderOptions* options, ViewCull& view) {
  const RenderOptions plain;  // what null options draw as
  const RenderOptions& o = options != nullptr ? *options : plain;
  if (!o.culling || !o.occlusion || scene.astray || scene.mesh == nullptr) {
    scene.history = false;
    return false;
  }
  scene.items.clear();
  int64_t triangles = 0;
  for (size_t i = 0; i < scene.cursor; ++i) {
    RetainedInstance& in = scene.instances[i];
    in.wanted = in.frame;
    if (in.frame == RetainedInstance::kHidden) continue;
    OcclusionItem item;
    std::memcpy(item.matrix, in.matrix, sizeof item.matrix);
    item.mesh = in.mesh;
    item.triangles = in.corners / 3;
    item.index = static_cast<uint32_t>(i);
    item.occluder = in.frame != RetainedInstance::kImmediate;
    if (in.nblocks == 0) {
      scene.items.push_back(item);
      triangles += item.triangles;
      continue;
    }
    // One item a block in view.
    const uint8_t* mark = scene.marks.data() + in.mark_at;
    for (uint32_t b = 0; b < in.nblocks; ++b) {
      if ((mark[b] & kBlockInView) == 0) continue;
      item.block = static_cast<int32_t>(b);
      item.triangles = in.mesh->blocks[b].ntris;
      scene.items.push_back(item);
      triangles += item.triangles;
    }
  }
  if (triangles < o.occlusion_from) {
    scene.history = false;
    return false;
  }
  ReadProjection(view);
  if (scene.history) {
    // Those found hidden, but for what this camera may see edge-on of them.
    std::vector<uint32_t>& guessed = scene.guessed;
    guessed.clear();
    for (size_t k = 0; k < scene.items.size(); ++k) {
      const OcclusionItem& item = scene.items[k];
      const RetainedInstance& in = scene.instances[item.index];
      const bool hidden = item.block < 0 ? in.occluded
                                         : (scene.marks[in.mark_at + static_cast<uint32_t>(item.block)] &
                                            kMarkOccluded) != 0;
      if (hidden) guessed.push_back(static_cast<uint32_t>(k));
    }
    FindEdgeOn(scene.occlusion, scene.items, guessed, view.proj);
    for (uint32_t k : guessed) {
      const OcclusionItem& item = scene.items[k];
      if (item.visible) continue;
      RetainedInstance& in = scene.instances[item.index];
      if (item.block < 0) in.frame = RetainedInstance::kHidden;
      else scene.marks[in.mark_at + static_cast<uint32_t>(item.block)] &= static_cast<uint8_t>(~kMarkDrawn);
    }
  } else {
    const int64_t deferred = scene.deferred;
    FindVisible(scene.occlusion, scene.items, view.proj, DepthOfInstance, &scene);
    if (scene.deferred != deferred) Settle(scene);
    for (const OcclusionItem& item : scene.items) {
      if (item.visible) continue;
      RetainedInstance& in = scene.instances[item.index];
      if (item.block < 0) in.frame = RetainedInstance::kHidden;
      else scene.marks[in.mark_at + static_cast<uint32_t>(item.block)] &= static_cast<uint8_t>(~kMarkDrawn);
    }
  }
  // Blocks left out but for their triangles seen edge-on: those are drawn, at their places.
  for (const OcclusionItem& item : scene.items) {
    if (item.block < 0 || item.visible || item.edge == nullptr) continue;
    RetainedInstance& in = scene.instances[item.index];
    scene.marks[in.mark_at + static_cast<uint32_t>(item.block)] |= kMarkEdge;
    in.extras.insert(in.extras.end(), item.edge->begin(), item.edge->end());
  }
  for (size_t i = 0; i < scene.cursor; ++i)
    if (!scene.instances[i].extras.empty())
      std::sort(scene.instances[i].extras.begin(), scene.instances[i].extras.end());
  // A lattice cut into blocks none of which is drawn is left out whole; one with none drawn but
  // triangles seen edge-on, whose buffers are not made yet, is drawn without them.
  for (const OcclusionItem& item : scene.items) {
    RetainedInstance& in = scene.instances[item.index];
    if (item.block < 0 || in.frame == RetainedInstance::kHidden || in.frame == RetainedInstance::kImmediate)
      continue;
    if (!AnyDrawn(scene, in)) {
      in.frame = RetainedInstance::kHidden;
    } else if (in.deferred && !in.extras.empty() && in.mesh->corners != nullptr &&
               in.mesh->normals != nullptr && !AnyMarked(scene, in, kMarkDrawn)) {
      in.frame = RetainedInstance::kImmediate;
      in.edge_only = true;
    }
  }
  KeepLighting(scene);
  return true;
}

// Once the frame is drawn: tests the box of every instance in view against its depth, for the next
// frame's guess. True when one that was left out shows: it is put back in the frame (into
// `scene.back`, in the walk's order) to be drawn after all.
bool Recheck(RetainedScene& scene, ViewCull& view) {
  glDisableClientState(GL_COLOR_ARRAY);
  const bool tested = TestBoxes(scene.occlusion, scene.items, view.proj);
  glEnableClientState(GL_COLOR_ARRAY);
  scene.history = tested;
  scene.back.clear();
  scene.lighting.clear();
  for (const OcclusionItem& item : scene.items) {
    RetainedInstance& in = scene.instances[item.index];
    if (item.block >= 0) {
      uint8_t& mark = scene.marks[in.mark_at + static_cast<uint32_t>(item.block)];
      mark = item.visible ? mark & static_cast<uint8_t>(~kMarkOccluded) : mark | kMarkOccluded;
      // Its box shows, or triangles seen edge-on that the frame did not draw (it draws the same
      // list as this test gives, for the same camera, whenever it drew any).
      const bool shows = item.visible || (item.edge != nullptr && (mark & kMarkEdge) == 0);
      if ((mark & kMarkDrawn) != 0 || !shows) continue;
      // Its items are taken together: the instance goes into `back` once.
      mark |= kMarkLate | kMarkDrawn;
      if (!scene.back.empty() && scene.back.back() == item.index) continue;
    } else {
      in.occluded = !item.visible;
      if (in.frame != RetainedInstance::kHidden || !item.visible) continue;
    }
    scene.back.push_back(item.index);
    if (in.edge_only) {
      // Drawn without buffers for its triangles seen edge-on: from its buffers from now on.
      in.edge_only = false;
      in.frame = RetainedInstance::kLighting;
      in.lit = false;
      scene.lighting.push_back(item.index);
    }
    in.first_late = in.frame == RetainedInstance::kHidden;
    if (!in.first_late) continue;  // partly drawn already, its colours lit
    in.frame = in.wanted;
    if (in.frame == RetainedInstance::kLighting) {
      in.lit = false;
      scene.lighting.push_back(item.index);
    }
  }
  return !scene.back.empty();
}

// The pixels of `viewport` (x, y, width, height), or of the current one.
PixelRect RectOfViewport(const GLint* viewport) {
  return PixelRect{viewport[0], viewport[1], viewport[0] + viewport[2], viewport[1] + viewport[3]};
}

PixelRect ViewportRect() {
  GLint viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, viewport);
  return RectOfViewport(viewport);
}

// The columns and rows of its rectangle a piece with a tie is tested in: at least this many pixels
// across, at most this many of each (each costs a drawing of the piece).
constexpr int32_t kTieTile = 8;
constexpr int32_t kTieTiles = 6;

// Pixels beyond the projected corners of a box that its triangles may still cover: their corners
// are snapped to a fraction of a pixel, and the driver projects them in float.
constexpr double kRectMargin = 3.0;

// The pixels of `viewport` that triangles within the box lo/hi may cover under the modelview
// `matrix` and the projection `proj` (column-major): the projected corners' rectangle, widened; the
// whole viewport for a box that reaches the near plane or is not finite.
PixelRect RectOfBox(const float* lo, const float* hi, const float* matrix, const double* proj,
                    const GLint* viewport) {
  const PixelRect all = RectOfViewport(viewport);
  const double dlo[3] = {lo[0], lo[1], lo[2]}, dhi[3] = {hi[0], hi[1], hi[2]};
  ProjectedBox box;
  if (!ProjectBox(dlo, dhi, matrix, proj, box)) return all;
  const double xmin = box.xmin, xmax = box.xmax, ymin = box.ymin, ymax = box.ymax;
  // Window coordinates, widened by the margin and by a share of the span for rounding.
  const double wx0 = viewport[0] + (xmin + 1) * 0.5 * viewport[2];
  const double wx1 = viewport[0] + (xmax + 1) * 0.5 * viewport[2];
  const double wy0 = viewport[1] + (ymin + 1) * 0.5 * viewport[3];
  const double wy1 = viewport[1] + (ymax + 1) * 0.5 * viewport[3];
  const double mx = kRectMargin + 1e-4 * (std::fabs(wx0) + std::fabs(wx1));
  const double my = kRectMargin + 1e-4 * (std::fabs(wy0) + std::fabs(wy1));
  if (!std::isfinite(wx0 - mx) || !std::isfinite(wx1 + mx) || !std::isfinite(wy0 - my) ||
      !std::isfinite(wy1 + my))
    return all;
  auto within = [](double v, int32_t from, int32_t to) {
    return static_cast<int32_t>(std::clamp(v, static_cast<double>(from), static_cast<double>(to)));
  };
  PixelRect r;
  r.x0 = within(std::floor(wx0 - mx), all.x0, all.x1);
  r.x1 = within(std::ceil(wx1 + mx), all.x0, all.x1);
  r.y0 = within(std::floor(wy0 - my), all.y0, all.y1);
  r.y1 = within(std::ceil(wy1 + my), all.y0, all.y1);
  return r;
}

// The pixels an instance's triangles may cover (the whole viewport for one without bounds).
PixelRect RectOfInstance(const RetainedInstance& in, const double* proj, const GLint* viewport) {
  if (in.mesh == nullptr || !in.mesh->bounded)
    return RectOfViewport(viewport);
  return RectOfBox(in.mesh->lo, in.mesh->hi, in.matrix, proj, viewport);
}

// Where an instance put back by Recheck may have a fragment at exactly the depth the frame holds
// at its pixel: drawn after the rest, it would then lose a tie that it wins in the walk's order (or
// win one it loses). Each piece of what drawing back draws (an instance drawn whole, or one block
// put back less what was drawn of it, with the instance's first triangle in its own block's piece)
// goes through the depth test for equality with no writes, under a query of its own; the pixels
// are those the pieces with a sample may cover. Empty when no piece has one; the whole viewport
// when an instance cannot be drawn from buffers.
PixelRect TiesOfBack(RetainedScene& scene, ViewCull& view) {
  GLint viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, viewport);
  const PixelRect all = RectOfViewport(viewport);
  for (uint32_t index : scene.back)
    if (scene.instances[index].frame == RetainedInstance::kImmediate) return all;
  ReadProjection(view);
  std::vector<TiePiece>& pieces = scene.pieces;
  pieces.clear();
  for (uint32_t index : scene.back) {
    const RetainedInstance& in = scene.instances[index];
    if (in.nblocks == 0) {
      pieces.push_back({index, -1});
      continue;
    }
    const uint8_t* mark = scene.marks.data() + in.mark_at;
    const uint32_t first_block = in.mesh->runs.empty() ? 0 : in.mesh->runs[0].block;
    for (uint32_t b = 0; b < in.nblocks; ++b)
      if ((mark[b] & kMarkLate) != 0 || (in.first_late && b == first_block))
        pieces.push_back({index, static_cast<int32_t>(b)});
  }
  Occlusion& occ = scene.occlusion;
  HaveQueries(occ, pieces.size());
  GLint func = GL_LESS;
  glGetIntegerv(GL_DEPTH_FUNC, &func);
  glDisableClientState(GL_COLOR_ARRAY);
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  glDepthMask(GL_FALSE);
  glDepthFunc(GL_EQUAL);
  const int64_t deferred = scene.deferred;
  bool immediate = false;
  auto depth_of = [&scene, &immediate](const TiePiece& piece) {
    RetainedInstance& in = scene.instances[piece.index];
    glLoadMatrixf(in.matrix);
    if (piece.block < 0) {
      OcclusionItem item;
      item.index = piece.index;  // block -1: what drawing back draws of it
      DepthOfInstance(&scene, item);
    } else if (in.frame != RetainedInstance::kImmediate) {
      DepthOfBackBlock(scene, in, static_cast<uint32_t>(piece.block));
    }
    immediate = immediate || in.frame == RetainedInstance::kImmediate;
  };
  glPushMatrix();
  for (size_t k = 0; k < pieces.size(); ++k) {
    occ.calls.BeginQuery(GL_SAMPLES_PASSED, occ.queries[k]);
    depth_of(pieces[k]);
    occ.calls.EndQuery(GL_SAMPLES_PASSED);
  }
  // A piece with a tie is drawn again under a query for each tile of the pixels it may cover, so
  // that only the tiles with a tie are drawn again.
  PixelRect rect;
  scene.tiles.clear();
  for (size_t k = 0; k < pieces.size() && !immediate; ++k) {
    GLuint samples = 1;
    occ.calls.GetQueryObjectuiv(occ.queries[k], GL_QUERY_RESULT, &samples);
    if (samples == 0) continue;
    const RetainedInstance& in = scene.instances[pieces[k].index];
    PixelRect around;
    if (pieces[k].block < 0) {
      around = RectOfInstance(in, view.proj, viewport);
    } else {
      const MeshBlock& block = in.mesh->blocks[static_cast<size_t>(pieces[k].block)];
      around = RectOfBox(block.lo, block.hi, in.matrix, view.proj, viewport);
    }
    if (around.Empty()) around = all;  // its samples say it reaches the viewport
    // Columns, then rows: the ties lie within the columns and the rows that have some.
    const int32_t across = std::clamp((around.x1 - around.x0) / kTieTile, 1, kTieTiles);
    const int32_t up = std::clamp((around.y1 - around.y0) / kTieTile, 1, kTieTiles);
    const size_t from = scene.tiles.size();
    for (int32_t i = 0; i < across; ++i) {
      PixelRect column = around;
      column.x0 = around.x0 + (around.x1 - around.x0) * i / across;
      column.x1 = around.x0 + (around.x1 - around.x0) * (i + 1) / across;
      scene.tiles.push_back(column);
    }
    for (int32_t j = 0; j < up; ++j) {
      PixelRect row = around;
      row.y0 = around.y0 + (around.y1 - around.y0) * j / up;
      row.y1 = around.y0 + (around.y1 - around.y0) * (j + 1) / up;
      scene.tiles.push_back(row);
    }
    // The tiles' queries come after the pieces', which are still to be read.
    HaveQueries(occ, pieces.size() + scene.tiles.size());
    glEnable(GL_SCISSOR_TEST);
    for (size_t t = from; t < scene.tiles.size(); ++t) {
      const PixelRect& tile = scene.tiles[t];
      glScissor(tile.x0, tile.y0, tile.x1 - tile.x0, tile.y1 - tile.y0);
      occ.calls.BeginQuery(GL_SAMPLES_PASSED, occ.queries[pieces.size() + t]);
      depth_of(pieces[k]);
      occ.calls.EndQuery(GL_SAMPLES_PASSED);
    }
    glDisable(GL_SCISSOR_TEST);
    PixelRect columns, rows;
    for (size_t t = from; t < scene.tiles.size(); ++t) {
      occ.calls.GetQueryObjectuiv(occ.queries[pieces.size() + t], GL_QUERY_RESULT, &samples);
      if (samples != 0) (t < from + static_cast<size_t>(across) ? columns : rows).Take(scene.tiles[t]);
    }
    // A piece whose ties went uncounted by its tiles (none should) keeps its whole rectangle.
    PixelRect ties = around;
    if (!columns.Empty() && !rows.Empty()) {
      ties.x0 = columns.x0, ties.x1 = columns.x1;
      ties.y0 = rows.y0, ties.y1 = rows.y1;
    }
    rect.Take(ties);
    scene.tiles.resize(from);
  }
  glPopMatrix();
  if (scene.deferred != deferred) Settle(scene);
  glDepthFunc(static_cast<GLenum>(func));
  glDepthMask(GL_TRUE);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glEnableClientState(GL_COLOR_ARRAY);
  if (immediate) {
    KeepLighting(scene);
    return all;
  }
  return rect;
}

// Draws the instances Recheck put back over the frame drawn without them: with no tie in depth
// (TiesOfBack), every pixel then shows what drawing them in the walk's order would have shown;
// where there are ties, DrawAgainWithin mends those pixels.
void DrawBack(RetainedScene& scene) {
  for (uint32_t index : scene.back) scene.instances[index].late = true;
  // What is drawn already is set aside for the second pass, its state kept in `wanted`.
  scene.skipped.clear();
  for (size_t i = 0; i < scene.cursor; ++i) {
    RetainedInstance& in = scene.instances[i];
    if (in.frame == RetainedInstance::kHidden || in.late) continue;
    scene.skipped.push_back(static_cast<uint32_t>(i));
    in.wanted = in.frame;
    in.frame = RetainedInstance::kHidden;
  }
  scene.back_pass = true;
  LightAndDraw(scene);
  scene.back_pass = false;
  for (uint32_t index : scene.skipped) scene.instances[index].frame = scene.instances[index].wanted;
  for (uint32_t index : scene.back) scene.instances[index].late = false;
}

// Where what Recheck put back may tie with the frame, once it is drawn back: the picture is drawn
// again within `rect` (TiesOfBack), from a cleared depth and in the walk's order, by what may have
// a fragment there at the nearest depth (the rest is set aside meanwhile). Outside `rect` nothing
// put back ties with the frame, so drawing back gave there what drawing everything in order gives;
// within it every fragment that may win or tie is drawn again, in its order.
void DrawAgainWithin(RetainedScene& scene, ViewCull& view, const PixelRect& rect) {
  ReadProjection(view);
  GLint viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, viewport);
  glScissor(rect.x0, rect.y0, rect.x1 - rect.x0, rect.y1 - rect.y0);
  glEnable(GL_SCISSOR_TEST);
  scene.skipped.clear();
  scene.unmarked.clear();
  scene.aside_of.clear();
  if (scene.unmarked.capacity() < scene.marks.size()) scene.unmarked.reserve(scene.marks.size());
  auto meets = [&](const MeshBlock& block, const RetainedInstance& in) {
    return RectOfBox(block.lo, block.hi, in.matrix, view.proj, viewport).Meets(rect);
  };
  auto skip = [&scene](RetainedInstance& in, uint32_t index) {
    scene.skipped.push_back(index);
    in.wanted = in.frame;
    in.frame = RetainedInstance::kHidden;
  };
  auto unmark = [&scene](const RetainedInstance& in, uint32_t b) {
    scene.marks[in.mark_at + b] &= static_cast<uint8_t>(~kMarkDrawn);
    scene.unmarked.push_back(in.mark_at + b);
  };
  // What may reach `rect`: the instances and the blocks drawn whose rectangles meet it.
  std::vector<OcclusionItem>& items = scene.within;
  items.clear();
  for (size_t i = 0; i < scene.cursor; ++i) {
    RetainedInstance& in = scene.instances[i];
    if (in.frame == RetainedInstance::kHidden) continue;
    if (!RectOfInstance(in, view.proj, viewport).Meets(rect)) {
      skip(in, static_cast<uint32_t>(i));
      continue;
    }
    if (in.edge_only) continue;
    OcclusionItem item;
    std::memcpy(item.matrix, in.matrix, sizeof item.matrix);
    item.mesh = in.mesh;
    item.index = static_cast<uint32_t>(i);
    if (in.nblocks == 0 || in.frame == RetainedInstance::kImmediate) {
      item.triangles = in.corners / 3;
      items.push_back(item);
      continue;
    }
    for (uint32_t b = 0; b < in.nblocks; ++b) {
      if ((scene.marks[in.mark_at + b] & kMarkDrawn) == 0) continue;
      if (!meets(in.mesh->blocks[b], in)) {
        unmark(in, b);
        continue;
      }
      item.block = static_cast<int32_t>(b);
      item.triangles = in.mesh->blocks[b].ntris;
      items.push_back(item);
    }
  }
  // Of those, what lies strictly behind the frame's depth within `rect` (its box tested as a frame
  // tests them, with the scissor on) has no fragment there at the nearest depth, so it can neither
  // win nor tie: it is set aside too, but for its triangles that may be seen edge-on, whose
  // fragments may stray nearer than its box (a lattice drawn whole that has some is kept whole).
  glDisableClientState(GL_COLOR_ARRAY);
  TestBoxes(scene.occlusion, items, view.proj);
  glEnableClientState(GL_COLOR_ARRAY);
  scene.edge_of.clear();
  for (const OcclusionItem& item : items) {
    if (item.visible) continue;
    RetainedInstance& in = scene.instances[item.index];
    const bool edge = item.edge != nullptr && !item.edge->empty();
    if (item.block < 0) {
      if (!edge) skip(in, item.index);
      continue;
    }
    // A block is drawn then but for its triangles seen edge-on, as a frame draws it.
    unmark(in, static_cast<uint32_t>(item.block));
    if (edge) scene.edge_of.push_back(&item);
  }
  size_t next = 0;  // of edge_of, which is in the instances' order
  for (size_t i = 0; i < scene.cursor; ++i) {
    RetainedInstance& in = scene.instances[i];
    const size_t from = next;
    while (next < scene.edge_of.size() && scene.edge_of[next]->index == i) ++next;
    if (in.frame == RetainedInstance::kHidden || in.nblocks == 0 || in.edge_only ||
        in.frame == RetainedInstance::kImmediate || (in.extras.empty() && from == next))
      continue;
    // Its triangles seen edge-on, but for those of blocks that do not meet `rect`, set aside; and
    // those of its blocks found hidden within `rect`.
    const size_t n = scene.aside_of.size();
    if (scene.aside.size() <= n) scene.aside.emplace_back();
    std::vector<uint32_t>& all = scene.aside[n];
    all.swap(in.extras);
    in.extras.clear();
    // Whether each block meets `rect`, worked out once a block (0: not yet, 1: yes, 2: no).
    std::vector<uint8_t>& met = scene.only_block;
    met.assign(in.nblocks, 0);
    for (uint32_t t : all) {
      const uint32_t b = BlockOf(*in.mesh, t);
      if (met[b] == 0) met[b] = meets(in.mesh->blocks[b], in) ? 1 : 2;
      if (met[b] == 1) in.extras.push_back(t);
    }
    if (from != next) {
      for (size_t k = from; k < next; ++k)
        in.extras.insert(in.extras.end(), scene.edge_of[k]->edge->begin(), scene.edge_of[k]->edge->end());
      std::sort(in.extras.begin(), in.extras.end());
      in.extras.erase(std::unique(in.extras.begin(), in.extras.end()), in.extras.end());
    }
    scene.aside_of.push_back(static_cast<uint32_t>(i));
  }
  glClear(GL_DEPTH_BUFFER_BIT);
  LightAndDraw(scene);
  for (uint32_t index : scene.skipped) scene.instances[index].frame = scene.instances[index].wanted;
  for (uint32_t at : scene.unmarked) scene.marks[at] |= kMarkDrawn;
  for (size_t n = 0; n < scene.aside_of.size(); ++n)
    scene.instances[scene.aside_of[n]].extras.swap(scene.aside[n]);
  glDisable(GL_SCISSOR_TEST);
}

// Once what Recheck put back is drawn, it is drawn as the rest.
void Settled(RetainedScene& scene) {
  for (uint32_t index : scene.back) {
    RetainedInstance& in = scene.instances[index];
    in.first_late = false;
    uint8_t* mark = scene.marks.data() + in.mark_at;
    for (uint32_t b = 0; b < in.nblocks; ++b) mark[b] &= static_cast<uint8_t>(~kMarkLate);
  }
}

}  // namespace

bool PrepareRetained(RetainedScene& scene, const MapData& map, const SceneMesh* mesh,
                     SceneMesh* spend, const Progress* progress, int64_t instances, bool defer) {
  ReleaseRetained(scene);
  scene.mesh = mesh;  // kept when preparing fails: the immediate path culls by it
  if (!LoadGlBufferCalls(scene.calls)) return false;
  scene.root = map.root;
  scene.spend = spend;
  if (map.root == nullptr) return true;
  scene.scratch.assign(static_cast<size_t>(kChunk) * 3 * kCornerBytes, 0);
  // Room for the deepest walk a frame makes, so that drawing a frame does not grow it.
  scene.walk.stack.reserve(kDrawLevels + 1);
  scene.walk.path.reserve(kDrawLevels + 1);
  ClearErrors();
  scene.defer = defer;
  Preparing p{scene, progress, instances, defer};
  GLint stack = 0;
  PrepareTree(p, map.root, StackRoom(stack));
  const size_t count = scene.instances.size();
  if (defer && !p.failed) {
    // Room for every buffer name and normals taken, so that a frame making buffers only fills it.
    size_t lattices = 0;
    for (const auto& [lat, made] : scene.lattices) lattices += made.corners > 0;
    scene.buffers.reserve(lattices + static_cast<size_t>(scene.deferred));
  }
  Settle(scene);
  scene.lighting.reserve(count);
  scene.back.reserve(count);
  scene.skipped.reserve(count);
  scene.lit_flags.reset(new std::atomic<uint8_t>[count]);
  scene.threads = WorkThreads();
  scene.bytes += static_cast<int64_t>(scene.scratch.size() +
                                      scene.instances.capacity() * sizeof(RetainedInstance) +
                                      scene.buffers.capacity() * sizeof(GLuint) +
                                      scene.lighting.capacity() * sizeof(uint32_t) +
                                      count * sizeof(std::atomic<uint8_t>));
  if (p.failed || glGetError() != GL_NO_ERROR) {
    ReleaseRetained(scene);
    scene.mesh = mesh;
    return false;
  }
  return true;
}

// The triangles the frame drew: of a lattice cut into blocks, those of its blocks drawn.
int64_t DrawnTriangles(const RetainedScene& scene) {
  int64_t drawn = 0;
  for (size_t i = 0; i < scene.cursor; ++i) {
    const RetainedInstance& in = scene.instances[i];
    if (in.frame == RetainedInstance::kHidden) continue;
    if (in.edge_only) {
      drawn += 1 + static_cast<int64_t>(in.extras.size());
      continue;
    }
    if (in.nblocks == 0 || in.frame == RetainedInstance::kImmediate) {
      drawn += in.corners / 3;
      continue;
    }
    const uint8_t* mark = scene.marks.data() + in.mark_at;
    for (uint32_t b = 0; b < in.nblocks; ++b)
      if ((mark[b] & kMarkDrawn) != 0) drawn += in.mesh->blocks[b].ntris;
    drawn += static_cast<int64_t>(in.extras.size());
  }
  return drawn;
}

// Takes the frame's light; colours lit by another are all lit again.
void TakeShading(RetainedScene& scene, const Shading& shading) {
  if (SameShading(shading, scene.shading)) return;
  scene.shading = shading;
  for (RetainedInstance& in : scene.instances) in.lit = false;
}

void RenderRetained(RetainedScene& scene, const MapData& map, const TransRot& trot,
                    RenderOptions* options) {
  if (scene.calls.BindBuffer == nullptr) {
    RenderScene(map, trot, scene.mesh, options);  // never prepared, or preparing failed
    return;
  }
  Look* look = options != nullptr ? options->look : nullptr;
  BeginLook(look, map, scene.mesh);
  PlaceCamera(trot);
  TakeShading(scene, FrameShading(look));
  if (map.root != nullptr) {
    scene.cursor = 0;
    scene.unflushed = 0;
    scene.astray = map.root != scene.root;
    scene.lighting.clear();
    GLint stack = 0;
    const GLint room = StackRoom(stack);
    ViewCull view;
    view.options = options;
    auto record = [&scene, &view](const Lattice* lat, const float* rows) {
      RecordInstance(scene, lat, rows, view);
    };
    WalkMatrices(scene.walk, map.root, room, stack, options, record);
    if (scene.cursor > 0) {
      glEnableClientState(GL_VERTEX_ARRAY);
      const bool occluding = Occlude(scene, options, view);
      if (options != nullptr && options->phases != nullptr) PhaseDone(options->phases, "visible");
      glEnableClientState(GL_COLOR_ARRAY);
      LightAndDraw(scene);
      if (occluding && Recheck(scene, view)) {
        const PixelRect ties = TiesOfBack(scene, view);
        if (ties.Covers(ViewportRect())) {
          glClear(GL_DEPTH_BUFFER_BIT);
          LightAndDraw(scene);
        } else {
          DrawBack(scene);
          if (!ties.Empty()) DrawAgainWithin(scene, view, ties);
        }
        Settled(scene);
      }
      if (options != nullptr) options->drawn = DrawnTriangles(scene);
      glDisableClientState(GL_COLOR_ARRAY);
      glDisableClientState(GL_VERTEX_ARRAY);
      scene.calls.BindBuffer(GL_ARRAY_BUFFER, 0);
      glVertexPointer(4, GL_FLOAT, 0, nullptr);
      glColorPointer(4, GL_FLOAT, 0, nullptr);
    }
    if (scene.astray) DrawAstray(scene, map.root, room, stack, view);
    WaitDrawn(scene);  // a frame begins with nothing of the last one queued
  }
  FinishLook(look, map, trot, scene.mesh, options);
}

void DrawRetained(HDC hdc, RetainedScene& scene, const MapData& map, const TransRot& trot,
                  RenderOptions* options) {
  RenderRetained(scene, map, trot, options);
  SwapBuffers(hdc);
}

void ReleaseRetained(RetainedScene& scene) {
  WaitDrawn(scene);
  ReleaseOcclusion(scene.occlusion);
  if (!scene.buffers.empty() && scene.calls.DeleteBuffers != nullptr)
    scene.calls.DeleteBuffers(static_cast<GLsizei>(scene.buffers.size()), scene.buffers.data());
  scene = RetainedScene{};
}

// Sends the corners of every block no frame has drawn yet.
void SendRest(RetainedScene& scene) {
  bool sent = false;
  for (RetainedSend& send : scene.sends) {
    if (send.unsent == 0) continue;
    scene.calls.BindBuffer(GL_ARRAY_BUFFER, send.vertices);
    UploadCompact(scene, *send.mesh);
    sent = true;
    send.unsent = 0;
    std::vector<uint8_t>().swap(send.sent);
    if (scene.spend != nullptr) DropCorners(*scene.spend, send.lat);
  }
  if (!sent) return;
  scene.calls.BindBuffer(GL_ARRAY_BUFFER, 0);
  for (RetainedInstance& in : scene.instances) in.send = -1;
}

void UploadRest(RetainedScene& scene) {
  if (scene.deferred == 0) {
    SendRest(scene);
    return;
  }
  ClearErrors();
  for (RetainedInstance& in : scene.instances) {
    if (in.deferred) MakeLate(scene, in);
  }
  Settle(scene);
  SendRest(scene);
}
