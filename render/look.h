// How a frame looks beyond the plain picture: a light fixed to the world, cell edges, a ground
// grid, an axes gizmo, multisampling and the background. Every option is off in a default Look,
// and a frame drawn with it (or with none) is the plain picture, call for call.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "map/records.h"
#include "geom/walk.h"
#include "render/bounds.h"

struct TransRot;
struct RenderOptions;

enum class LightKind : uint8_t {
  kViewer,  // the light fixed to the viewer, from the top of the picture
  kStudio,  // a key, a fill and an ambient term fixed to the world
};

enum class Backdrop : uint8_t {
  kBlack,        // cleared to black, alpha 0
  kGradient,     // a grey gradient, lighter at the top
  kColor,        // cleared to Look::color, alpha 0
  kTransparent,  // cleared to black, alpha 0: a picture written with alpha shows it as clear
};

// The options of a frame, and what the renderer keeps for them between frames (the caller owns
// it, one per context; ReleaseLook frees what it made in that context).
struct Look {
  LightKind light = LightKind::kViewer;
  bool edges = false;   // the outline of every cell face
  bool grid = false;    // a ground grid under the scene, scaled to it, where no lattice is drawn
  bool axes = false;    // the world's axes seen from the camera, in the lower left corner
  int32_t samples = 0;  // multisampling with this many samples per pixel; below 2, none
  Backdrop background = Backdrop::kBlack;
  float color[3] = {0, 0, 0};  // kColor's red, green and blue, 0 to 1
  // With kTransparent on a drawing buffer without alpha: draw in a target of the look's that keeps
  // it (ReadLookAlpha). Such a target's colours may round a level apart from the drawing buffer's
  // where no multisampling resolves them into it.
  bool keep_alpha = true;

  // Kept by the renderer. The scene the grid and the edges were made for, its box, each lattice's
  // face outlines (pairs of corners, 3 floats each), and the multisampled target.
  const Lattice* root = nullptr;
  WorldBox box = kEmptyBox;
  std::unordered_map<const Lattice*, std::vector<float>> outlines;
  DrawnWalk walk;  // the edges' walk, its stack kept from frame to frame
  // The target drawn in instead of the drawing buffer when multisampling, or when a transparent
  // background needs an alpha channel the drawing buffer lacks (the Windows pixel buffer's); a
  // multisampled one with alpha is resolved into the one-sample `resolve_framebuffer` first.
  uint32_t framebuffer = 0, color_buffer = 0, depth_buffer = 0;
  uint32_t resolve_framebuffer = 0, resolve_buffer = 0;
  int32_t target_width = 0, target_height = 0, target_samples = 0;
  bool target_alpha = false;
  bool alpha_kept = false;  // the last frame's alpha is in the target, for ReadLookAlpha
  // Why multisampling is not done, once asked for and not possible in this context; empty
  // otherwise. Said by the caller.
  std::string refused;
};

// True when every option is off: the frame is the plain one.
bool IsPlain(const Look* look);

// The light of one frame in eye coordinates, for LitShade: with `studio` false the viewer's light.
struct Shading {
  bool studio = false;
  float key[3] = {0, 0, 0};   // the key light's direction times its strength
  float fill[3] = {0, 0, 0};  // the fill light's, the same
  float ambient = 0;
};

// Whether two frames' shadings light every triangle alike.
bool SameShading(const Shading& a, const Shading& b);

// The studio light in world coordinates: a key from above the front right, a weaker fill from the
// back left, and an ambient term. Each of the six axis directions gets its own shade of white
// (1, 0.82, 0.68, 0.52, 0.40, 0.28 for +y, +z, +x, −x, −z, −y).
constexpr float kStudioKey[3] = {0.40f, 0.62f, 0.54f};
constexpr float kStudioFill[3] = {-0.24f, 0.10f, -0.12f};
constexpr float kStudioAmbient = 0.28f;

// The shading of a frame whose camera matrix is the current modelview matrix; with the viewer's
// light (or no look) no OpenGL call is made.
Shading FrameShading(const Look* look);

// min(1, ambient + max(0, n·key) + max(0, n·fill)) for the eye-space normal `n`.
float StudioIntensity(const Shading& shading, const float* n);

// Before the scene: binds the multisampled target when asked for and possible, clears colour and
// depth as the background says, draws the gradient, and pushes faces back for the edges. With no
// look, or a plain one, exactly the plain frame's glClear. The grid is placed under the scene's
// bounds, from `mesh` (the scene mesh of `map`; null for lists made without one).
void BeginLook(Look* look, const MapData& map, const SceneMesh* mesh);

// After the scene, with the camera's matrix current: the grid, the edges, the axes, and the
// multisampled picture resolved into the drawing buffer. Nothing with no look or a plain one.
// The edges are culled by the bounds of `mesh` and their walk's cut reported as `options` say
// (null: culled, not said).
void FinishLook(Look* look, const MapData& map, const TransRot& trot, const SceneMesh* mesh,
                RenderOptions* options = nullptr);

// The last frame's alpha, bottom row first, width × height bytes, when it was kept in a target of
// the look's (a transparent background on a drawing buffer without alpha); false otherwise, and
// then the drawing buffer holds it. With the frame's context current, before ReleaseLook.
bool ReadLookAlpha(const Look& look, int32_t width, int32_t height, std::vector<uint8_t>& alpha);

// Frees the multisampled target (in the context it was made in) and the outlines.
void ReleaseLook(Look& look);

// Parses "black", "gradient", "transparent" or "#RRGGBB" into `look`; false for anything else.
bool ParseBackdrop(const std::string& text, Look& look);

// The spacing of the ground grid for a scene whose larger horizontal side is `size`: a power of
// ten, times 1, 2 or 5, giving about ten to twenty-five lines across it.
double GridStep(double size);

// The outline of each cell face of `tris` (consecutive pairs of triangles that share an edge, as
// the mesher makes them): the four sides, not the diagonal, as pairs of corners. A triangle
// without a partner gives its three sides.
std::vector<float> FaceOutlines(const Triangle* tris);
