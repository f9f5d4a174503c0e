// The retained drawing path: DrawScene's frame, pixel for pixel, from vertex buffers uploaded once
// per lattice and colour buffers that are lit again only for instances whose rotation changed.
//
// A frame first walks the tree as DrawScene does (the same matrix calls), recording for each
// instance the modelview matrix it meets and whether it is in view and needs its colours lit
// again. The colour buffers of those that do are mapped, lit by up to RetainedScene::threads
// threads (which only write that memory) and unmapped on the calling thread, which draws the
// instances in the walk's order meanwhile, each under glLoadMatrixf of its recorded matrix (the
// same floats) as soon as its colours are done. No OpenGL call is made off the calling thread.
//
// With occlusion culling (render/occlusion.h), the instances in view that the last frame found
// hidden are left out, or, in a frame with no such guess, those found hidden behind the nearest;
// once the frame is drawn the box of every instance in view is tested against its depth, and when
// one that was left out shows after all, it is drawn over the frame when none of its fragments lies
// at exactly the depth drawn there (tested with a query), else the depth buffer is cleared and the
// frame drawn again with it, in the walk's order: the picture is always that of drawing everything.
//
// OpenGL state within a frame, beyond what DrawScene touches: after the walk, one matrix more is
// pushed on the modelview stack, loaded per instance and popped at the end; the vertex and colour
// client arrays are enabled, GL_ARRAY_BUFFER is bound to each instance's buffers in turn and the
// two array pointers point into them; each instance's first triangle is drawn with the flat shade
// model and the rest with the smooth one; glFlush follows an instance once 65536 triangles have
// been drawn since the last. Before SwapBuffers no buffer is mapped, both arrays are disabled,
// GL_ARRAY_BUFFER is bound to 0, both pointers are set back to their initial values (4 floats,
// stride 0, null), the shade model is smooth and the modelview stack holds the camera as DrawScene
// leaves it, so the frame ends with that state as OpenGL starts. The current colour is left
// undefined (OpenGL says so after drawing with a colour array); nothing reads it between frames.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "geom/mesh.h"
#include "geom/walk.h"
#include "render/gl_buffers.h"
#include "render/look.h"
#include "render/occlusion.h"
#include "render/render.h"
#include "sys/progress.h"

// One drawing of a lattice: there is one for every path from the root that the walk reaches.
struct RetainedInstance {
  const Lattice* lat = nullptr;
  const LatticeMesh* mesh = nullptr;  // its scene mesh's, for culling; null: never culled
  // The lattice's first normals, 3 floats a triangle, from its compact copy: lit with the mesher's
  // colour and terms (kMeshColor, kMeshAmbient, kMeshDiffuse). Null: lit from its records.
  const float* normals = nullptr;
  GLuint vertices = 0;  // the lattice's corners, 3 floats each, shared by all its instances
  GLuint colors = 0;    // this instance's lit colours, 3 floats per corner
  GLsizei corners = 0;  // 3 × the lattice's triangles; 0 draws nothing and has no buffers
  // With corners but no colour buffer (0), the driver could not hold the buffers: the instance is
  // drawn in immediate mode.
  float rows[9] = {};   // the rotation rows the colours are lit for
  bool lit = false;     // the colours hold what `rows` give
  // Its buffers are not made yet: they are, before it is drawn, by the first frame that finds it in
  // view (or by UploadRest).
  bool deferred = false;
  // Within a frame, from the walk on: the modelview matrix there, as OpenGL holds it, and how the
  // instance is drawn.
  enum Frame : uint8_t {
    kHidden,     // left out: no triangles, outside the view, or not reached by the walk
    kReady,      // from its buffers, whose colours are right
    kLighting,   // from its buffers once the colours being lit into `mapped` are done
    kImmediate,  // in immediate mode: the driver could not hold or map its colours
  };
  float matrix[16] = {};
  Frame frame = kHidden;
  float* mapped = nullptr;  // its colour buffer's memory while that is mapped for lighting
  // The last frame that had it in view found it strictly hidden behind what that frame drew: this
  // frame leaves it out unless its box shows once the rest is drawn. Cleared out of view.
  bool occluded = false;
  Frame wanted = kHidden;  // how this frame would draw it, were it not left out
  bool late = false;       // put back once the rest of the frame was drawn
  // A lattice cut into blocks: where the marks of its blocks start in RetainedScene::marks, and how
  // many it has (0: drawn whole). A frame draws its first triangle and the blocks it marks drawn.
  uint32_t mark_at = 0;
  uint32_t nblocks = 0;
  // Its lattice's corners going up block by block as frames first draw them: its entry in
  // RetainedScene::sends, or -1 once they are all in its vertex buffer (or went up at once).
  int32_t send = -1;
  bool first_late = false;  // put back whole: its first triangle is drawn with the late blocks
  // Within a frame: the triangles of its blocks left out that are drawn all the same, being seen
  // edge-on (their fragments may stray in front of the block's box), in order.
  std::vector<uint32_t> extras;
  std::vector<uint32_t> lit_extras;  // the extras its colours were last lit for
  bool edge_only = false;  // drawn in immediate mode for its extras alone (kImmediate)
};

// A lattice's vertex buffer, shared by its instances, once `made`; corners 0: no triangles.
struct RetainedLattice {
  const Lattice* lat = nullptr;
  const LatticeMesh* mesh = nullptr;  // null: a list made without a scene mesh
  GLuint vertices = 0;
  GLsizei corners = 0;
  const float* normals = nullptr;  // the compact copy's; null: lit from its records
  bool made = false;
  int32_t send = -1;  // RetainedInstance::send
};

// A deferred lattice cut into blocks whose vertex buffer is filled as its blocks are first drawn,
// from its compact copy's corners: which of its runs are in the buffer, and how many are not.
struct RetainedSend {
  const Lattice* lat = nullptr;
  const LatticeMesh* mesh = nullptr;
  GLuint vertices = 0;
  std::vector<uint8_t> sent;  // one a run
  size_t unsent = 0;
};

// A rectangle of pixels, [x0, x1) by [y0, y1).
struct PixelRect {
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool Empty() const { return x0 >= x1 || y0 >= y1; }
  bool Meets(const PixelRect& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
  bool Covers(const PixelRect& o) const {
    return !Empty() && x0 <= o.x0 && y0 <= o.y0 && x1 >= o.x1 && y1 >= o.y1;
  }
  void Take(const PixelRect& o) {  // grows to hold `o` as well
    if (o.Empty()) return;
    if (Empty()) {
      *this = o;
      return;
    }
    x0 = o.x0 < x0 ? o.x0 : x0, y0 = o.y0 < y0 ? o.y0 : y0;
    x1 = o.x1 > x1 ? o.x1 : x1, y1 = o.y1 > y1 ? o.y1 : y1;
  }
};

// Of an instance put back (its index), one block, or all that drawing back draws of it (-1).
struct TiePiece {
  uint32_t index = 0;
  int32_t block = -1;
};

// Everything the retained path keeps between frames, for one map in one context.
struct RetainedScene {
  GlCalls calls;
  const Lattice* root = nullptr;
  // The scene mesh the lattices are drawn from, borrowed; and, when its owner lets corners go once
  // they are in a vertex buffer, the same mesh to drop them from (null: they are kept).
  const SceneMesh* mesh = nullptr;
  SceneMesh* spend = nullptr;
  // Records of the lattices without a list that are drawn in immediate mode because the driver
  // could not hold their buffers (their bytes are in `bytes`); records made again for one lattice
  // within a frame.
  std::unordered_map<const Lattice*, std::vector<Triangle>> records;
  std::vector<Triangle> copy;
  std::vector<RetainedInstance> instances;  // in the order the walk draws them
  std::vector<GLuint> buffers;              // every buffer made, to release them
  std::vector<uint8_t> scratch;             // one chunk of corners on its way up
  DrawnWalk walk;                           // the frames' walk, its stack kept from frame to frame
  int64_t bytes = 0;                        // buffers, scratch and the records here
  // The lattices drawn, while some instance's buffers are still to be made; how many instances
  // those are; and whether the driver has refused a buffer (then no more are asked for: memory
  // that ran out once rarely comes back).
  std::unordered_map<const Lattice*, RetainedLattice> lattices;
  int64_t deferred = 0;
  bool starved = false;
  // How many threads may light colours in a frame: WorkThreads() when prepared. A frame uses
  // fewer when it has little to light.
  int32_t threads = 1;
  // Within a frame: the next instance the walk meets, the corners drawn since the last glFlush,
  // and whether the tree has left the order PrepareRetained recorded (then the rest of the frame,
  // from the walk's visit `cursor` on, is drawn in immediate mode).
  size_t cursor = 0;
  int64_t unflushed = 0;
  // Under a limit, the batch of triangles flushed last, which the next flush waits for (null when
  // none is being drawn or the context has no sync objects).
  GLsync drawing = nullptr;
  bool astray = false;
  // The instances whose colours this frame lights, in the walk's order, and for each whether its
  // colours are done (room for every instance is made when prepared).
  std::vector<uint32_t> lighting;
  std::unique_ptr<std::atomic<uint8_t>[]> lit_flags;
  // The light the colours were lit by: a frame with another lights every instance again.
  Shading shading;
  // The occlusion test's queries, and the frame's instances in view as it takes them.
  Occlusion occlusion;
  std::vector<OcclusionItem> items;
  std::vector<uint32_t> guessed;  // within a frame: the items the last frame's answers leave out
  // Within a frame: the ranges of one instance (first corner, corners) going to one call.
  std::vector<GLint> firsts;
  std::vector<GLsizei> counts;
  std::vector<GLuint> indices;  // the corners of short ones that follow one another
  bool history = false;  // the last frame tested every instance in view: its answers are a guess
  // Within a frame: the instances left out that showed once the rest was drawn, and those drawn
  // before them (room for every instance is made when prepared).
  std::vector<uint32_t> back;
  std::vector<uint32_t> skipped;
  std::vector<uint32_t> unmarked;  // within a frame: blocks drawn that a second drawing leaves out
  // Within a frame: what drawing back draws, in pieces tested one by one for ties; the columns and
  // rows a piece with a tie is tested in again; a mark for each block of one instance (its marks
  // with one block's alone, or whether each meets the pixels drawn again).
  std::vector<TiePiece> pieces;
  std::vector<PixelRect> tiles;
  std::vector<uint8_t> only_block;
  // Within a frame: what a second drawing may take, and of it the blocks drawn but for their
  // triangles seen edge-on.
  std::vector<OcclusionItem> within;
  std::vector<const OcclusionItem*> edge_of;
  // Within a frame: the instances whose triangles seen edge-on a second drawing takes only some
  // of, and all of them meanwhile.
  std::vector<uint32_t> aside_of;
  std::vector<std::vector<uint32_t>> aside;
  // The marks of every instance's blocks (kMark…), and a frame's test of one lattice's blocks.
  std::vector<uint8_t> marks;
  std::vector<uint8_t> in_view;
  bool back_pass = false;  // within a frame: drawing what Recheck put back
  // The lattices whose corners go up as their blocks are first drawn (prepared with `defer`).
  std::vector<RetainedSend> sends;
  bool defer = false;
};

// Uploads the corners of every lattice drawn from `map`'s root into one vertex buffer each and makes
// a colour buffer for every instance, in the current context, with the walk's depth cut as it is
// now. Call it once `mesh` (borrowed until ReleaseRetained; null for lists made without one) holds
// the meshes of `map`'s root, with the modelview stack as DrawScene will find it, and only for a
// frame the scene budget allows. Compact copies are uploaded as they are, lists are read; nothing
// of the mesh is changed, but that with `spend` (the same mesh, from its owner) each compact copy's
// corners are dropped from it once uploaded (DropCorners), so that the scene holds no second copy
// of them. False, with `scene` empty but for `mesh`, when the context has no buffer objects or a
// lattice has too many triangles for one draw: RenderRetained then draws the lattices' lists, so
// the owner gives them some (the records form of the scene mesh). A buffer the driver cannot hold
// (GL_OUT_OF_MEMORY) is not an error: that instance and every later one are drawn in immediate
// mode by DrawRetained, from records the scene makes for them here. Releases what `scene` held
// before. The instances made so far, of `instances` (the scene count's), go to `progress`.
//
// With `defer`, no buffer is made here: each instance's are made by the first frame that finds it
// in view, before that frame draws it, or by UploadRest. A buffer the driver refuses then is met
// as above: that instance and every one made after it are drawn in immediate mode (from records
// made for them, or, when memory runs out for those, made again in each frame).
bool PrepareRetained(RetainedScene& scene, const MapData& map, const SceneMesh* mesh = nullptr,
                     SceneMesh* spend = nullptr, const Progress* progress = nullptr,
                     int64_t instances = 0, bool defer = false);

// Makes the buffers of every instance whose buffers were deferred, in the walk's order, in the
// context `scene` was prepared in; nothing when there are none. Bytes then hold what they would
// have held had nothing been deferred, but for the room kept for the buffer names.
void UploadRest(RetainedScene& scene);

// Draws and presents one frame of `map` from `trot` exactly as DrawScene does (the walk's matrix
// calls, depth cut, report through `options` and pixels), each instance with one glDrawArrays for
// its first triangle and one for the rest. `scene` must have been prepared for `map` in the current context.
// Allocates nothing but what starting the lighting threads takes, in a frame that uses more than
// one, what the buffers of instances deferred and now in view take, and a compact lattice's
// records when one must be drawn in immediate mode (the tree has left the recorded order, or its
// colour buffer could not be mapped); when memory runs out for those, that lattice is left out of
// the frame.
void DrawRetained(HDC hdc, RetainedScene& scene, const MapData& map, const TransRot& trot,
                  RenderOptions* options = nullptr);

// DrawRetained's frame without SwapBuffers: the picture stays in the back buffer, for what is drawn
// over it before it is presented. The options' `look` draws it as RenderScene does with that look.
void RenderRetained(RetainedScene& scene, const MapData& map, const TransRot& trot,
                    RenderOptions* options = nullptr);

// Deletes the buffers in the current context (which must be the one they were made in), frees the
// records made for immediate drawing, and empties `scene`; the scene mesh is not touched.
void ReleaseRetained(RetainedScene& scene);
