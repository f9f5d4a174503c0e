// The retained drawing path: DrawScene's frame, pixel for pixel, from vertex buffers uploaded once
// per lattice and colour buffers that are lit again only for instances whose rotation changed.
//
// OpenGL state within a frame, beyond what DrawScene touches: the vertex and colour client arrays
// are enabled, GL_ARRAY_BUFFER is bound to each instance's buffers in turn and the two array
// pointers point into them; each instance's first triangle is drawn with the flat shade model and
// the rest with the smooth one; glFlush follows an instance once 65536 triangles have been drawn
// since the last. Before SwapBuffers both arrays are disabled, GL_ARRAY_BUFFER is
// bound to 0, both pointers are set back to their initial values (4 floats, stride 0, null) and
// the shade model is smooth, so the frame ends with that state as OpenGL starts. The current
// colour is left undefined (OpenGL says so after drawing with a colour array); nothing reads it
// between frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "render/gl_buffers.h"
#include "render/render.h"
#include "sys/progress.h"

// One drawing of a lattice: there is one for every path from the root that the walk reaches.
struct RetainedInstance {
  const Lattice* lat = nullptr;
  // The lattice's first normals, 3 floats a triangle, when its records were not kept: lit with the
  // mesher's colour and terms (kMeshColor, kMeshAmbient, kMeshDiffuse). Null: lit from its records.
  const float* normals = nullptr;
  GLuint vertices = 0;  // the lattice's corners, 3 floats each, shared by all its instances
  GLuint colors = 0;    // this instance's lit colours, 3 floats per corner
  GLsizei corners = 0;  // 3 × the lattice's triangles; 0 draws nothing and has no buffers
  // With corners but no colour buffer (0), the driver could not hold the buffers: the instance is
  // drawn in immediate mode.
  float rows[9] = {};   // the rotation rows the colours were lit for
  bool lit = false;     // colours lit at least once
};

// A compact lattice's normals, which its scene frees.
struct TakenNormals {
  float* normals;
  int64_t count;
};

// Everything the retained path keeps between frames, for one map in one context.
struct RetainedScene {
  GlBufferCalls calls;
  const Lattice* root = nullptr;
  // The normals taken over from compact lattices, each with its triangle count, to free them, and
  // their bytes; records rebuilt for a frame that left the recorded order.
  std::vector<TakenNormals> normals;
  int64_t normal_bytes = 0;
  std::vector<Triangle> copy;
  std::vector<RetainedInstance> instances;  // in the order the walk draws them
  std::vector<GLuint> buffers;              // every buffer made, to release them
  std::vector<uint8_t> scratch;             // one chunk of corners or colours on its way up
  int64_t bytes = 0;                        // buffers, scratch and instance records
  // Within a frame: the next instance the walk meets, the corners drawn since the last glFlush,
  // and whether the tree has left the order PrepareRetained recorded (then the rest of the frame
  // is drawn in immediate mode).
  size_t cursor = 0;
  int64_t unflushed = 0;
  bool astray = false;
};

// Uploads the corners of every lattice drawn from `map`'s root into one vertex buffer each and makes
// a colour buffer for every instance, in the current context, with the walk's depth cut as it is
// now. Call it after BuildMesh (or BuildMeshOn with `compact`), with the modelview stack as
// DrawScene will find it, and only for a frame the scene budget allows. A compact lattice's corners
// are freed once uploaded and its normals are taken over by `scene`, so the scene holds no second
// copy of its mesh; lists are read and left as they are. False, with `scene` empty, when the
// context has no buffer objects or a lattice has too many triangles for one draw: every compact
// lattice has then been given its records again (RebuildAsRecords), so draw with DrawScene. A
// buffer the driver cannot hold (GL_OUT_OF_MEMORY) is not an error: that instance and every later
// one are drawn in immediate mode by DrawRetained, from records the mesher builds for them here.
// Releases what `scene` held before. The instances made so far, of `instances` (the scene
// count's), go to `progress`.
bool PrepareRetained(RetainedScene& scene, const MapData& map, const Progress* progress = nullptr,
                     int64_t instances = 0);

// Draws and presents one frame of `map` from `trot` exactly as DrawScene does (the same matrix calls,
// depth cut, report and pixels), each instance with one glDrawArrays for its first triangle and one
// for the rest. `scene` must have been
// prepared for `map` in the current context. Allocates nothing, unless the tree has left the
// recorded order and a compact lattice's records must be rebuilt to draw it.
void DrawRetained(HDC hdc, RetainedScene& scene, const MapData& map, const TransRot& trot);

// DrawRetained's frame without SwapBuffers: the picture stays in the back buffer, for what is drawn
// over it before it is presented.
void RenderRetained(RetainedScene& scene, const MapData& map, const TransRot& trot);

// Deletes the buffers in the current context (which must be the one they were made in), frees the
// normals taken over, and empties `scene`.
void ReleaseRetained(RetainedScene& scene);

// Frees all that one map's scene holds, so that another map can be loaded in the same process
// with nothing of this one left: the buffers and normals (ReleaseRetained, in their context), every
// triangle the mesher built (ReleaseTriangles), any compact copy not yet uploaded
// (DropCompactMeshes) and the map's records (FreeMap: `map` is left empty).
void ReleaseScene(RetainedScene& scene, MapData& map);
