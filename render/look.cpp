// The frame's options beyond the plain picture: studio light, backgrounds, grid, edges, axes and
// the multisampled target, drawn around the scene by either drawing path.
#define GL_GLEXT_PROTOTYPES 1
#include "render/look.h"

#include "platform/win32.h"  // before GL/gl.h, which needs it on Windows

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "geom/mesh.h"
#include "geom/place.h"
#include "platform/gl_entry.h"
#include "render/gl_buffers.h"
#include "render/walk.h"

namespace {

constexpr float kEdgeGrey = 0.08f;
constexpr float kGridGrey = 0.38f;
constexpr float kGradientTop = 0.42f, kGradientBottom = 0.10f;

void DropTarget(Look& look, const GlCalls& f) {
  for (uint32_t* fb : {&look.framebuffer, &look.resolve_framebuffer})
    if (*fb != 0) f.DeleteFramebuffers(1, fb);
  for (uint32_t* rb : {&look.color_buffer, &look.depth_buffer, &look.resolve_buffer})
    if (*rb != 0) f.DeleteRenderbuffers(1, rb);
  look.framebuffer = look.color_buffer = look.depth_buffer = 0;
  look.resolve_framebuffer = look.resolve_buffer = 0;
  look.target_width = look.target_height = look.target_samples = 0;
  look.target_alpha = false;
}

// A framebuffer object with `color` (and `depth` when not 0) attached, each `samples` deep (0: one
// sample); false when it is not complete.
bool MakeFramebuffer(const GlCalls& f, uint32_t& framebuffer, uint32_t& color, uint32_t* depth,
                     GLenum depth_format, int32_t samples, int32_t width, int32_t height) {
  f.GenFramebuffers(1, &framebuffer);
  f.GenRenderbuffers(1, &color);
  f.BindRenderbuffer(GL_RENDERBUFFER, color);
  f.RenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_RGBA8, width, height);
  if (depth != nullptr) {
    f.GenRenderbuffers(1, depth);
    f.BindRenderbuffer(GL_RENDERBUFFER, *depth);
    f.RenderbufferStorageMultisample(GL_RENDERBUFFER, samples, depth_format, width, height);
  }
  f.BindRenderbuffer(GL_RENDERBUFFER, 0);
  f.BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  f.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color);
  if (depth != nullptr)
    f.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, *depth);
  const bool complete = f.CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  f.BindFramebuffer(GL_FRAMEBUFFER, 0);
  return complete;
}

// Binds a target of the viewport's size, made or remade as needed: multisampled when the look asks
// for it, and with an alpha channel of its own when `alpha` (the drawing buffer has none, and a
// transparent background needs one). False when the context cannot give it; `refused` says why
// multisampling is not done, when it was asked for.
bool BindTarget(Look& look, bool alpha) {
  GlCalls f;
  const bool multisampled = look.samples >= 2;
  if (!LoadFramebufferCalls(f)) {
    if (multisampled)
      look.refused = "this OpenGL context has no framebuffer objects (OpenGL 3.0), so no multisampling";
    return false;
  }
  int32_t samples = 0;
  if (multisampled) {
    GLint most = 0;
    glGetIntegerv(GL_MAX_SAMPLES, &most);
    if (most < 2) {
      look.refused = "this OpenGL context offers no multisampling";
      // Without multisampling, a target of one sample still keeps the alpha.
      if (!alpha) return false;
    } else {
      samples = std::min<int32_t>(look.samples, most);
    }
  }
  GLint viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, viewport);
  const int32_t width = viewport[0] + viewport[2], height = viewport[1] + viewport[3];
  if (width < 1 || height < 1) return false;
  if (look.framebuffer == 0 || look.target_width != width || look.target_height != height ||
      look.target_samples != samples || look.target_alpha != alpha) {
    DropTarget(look, f);
    // Multisampled, a 16-bit depth buffer; in place of the drawing buffer, one as deep as its own,
    // so that the same faces win on the same pixels.
    GLint depth_bits = 16;
    if (samples < 2) glGetIntegerv(GL_DEPTH_BITS, &depth_bits);
    const GLenum depth_format = depth_bits > 24   ? GL_DEPTH_COMPONENT32
                                : depth_bits > 16 ? GL_DEPTH_COMPONENT24
                                                  : GL_DEPTH_COMPONENT16;
    bool complete = MakeFramebuffer(f, look.framebuffer, look.color_buffer, &look.depth_buffer,
                                    depth_format, samples, width, height);
    // A multisampled picture is resolved into one sample a pixel, where its alpha is read.
    if (complete && alpha && samples >= 2)
      complete = MakeFramebuffer(f, look.resolve_framebuffer, look.resolve_buffer, nullptr, 0, 0,
                                 width, height);
    if (!complete) {
      DropTarget(look, f);
      if (multisampled) look.refused = "this OpenGL context cannot make a multisampled picture of this size";
      return false;
    }
    look.target_width = width;
    look.target_height = height;
    look.target_samples = samples;
    look.target_alpha = alpha;
  }
  f.BindFramebuffer(GL_FRAMEBUFFER, look.framebuffer);
  return true;
}

// The target's picture into the drawing buffer (colour only: its depth buffer is not ours to
// match), through the one-sample target where the alpha is kept.
void ResolveTarget(Look& look) {
  GlCalls f;
  if (look.framebuffer == 0 || !LoadFramebufferCalls(f)) return;
  GLint bound = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
  if (static_cast<GLuint>(bound) != look.framebuffer) return;
  auto copy = [&](uint32_t from, uint32_t to) {
    f.BindFramebuffer(GL_READ_FRAMEBUFFER, from);
    f.BindFramebuffer(GL_DRAW_FRAMEBUFFER, to);
    f.BlitFramebuffer(0, 0, look.target_width, look.target_height, 0, 0, look.target_width,
                      look.target_height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  };
  if (look.resolve_framebuffer != 0) {
    copy(look.framebuffer, look.resolve_framebuffer);
    copy(look.resolve_framebuffer, 0);
  } else {
    copy(look.framebuffer, 0);
  }
  f.BindFramebuffer(GL_FRAMEBUFFER, 0);
}

// True when the picture is to have alpha and the drawing buffer (bound now) keeps none: it is then
// drawn in a target of ours.
bool NeedsAlphaTarget(const Look* look) {
  if (look == nullptr || look->background != Backdrop::kTransparent || !look->keep_alpha)
    return false;
  GLint bits = 0;
  glGetIntegerv(GL_ALPHA_BITS, &bits);
  return bits < 8;
}

// A quad over the whole viewport with identity matrices, lighter at the top.
void DrawGradient() {
  glDisable(GL_DEPTH_TEST);
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  glBegin(GL_QUADS);
  glColor3f(kGradientBottom, kGradientBottom, kGradientBottom);
  glVertex3f(-1, -1, 0);
  glVertex3f(1, -1, 0);
  glColor3f(kGradientTop, kGradientTop, kGradientTop);
  glVertex3f(1, 1, 0);
  glVertex3f(-1, 1, 0);
  glEnd();
  glPopMatrix();
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glEnable(GL_DEPTH_TEST);
}

// What follows is drawn only where nothing of the scene is: at the far end of the depth range,
// passing only where the depth is still as cleared.
void BehindEverything() {
  glDepthRange(1.0, 1.0);
  glDepthFunc(GL_LEQUAL);
  glDepthMask(GL_FALSE);
}

void BackToPlainDepth() {
  glDepthRange(0.0, 1.0);
  glDepthFunc(GL_LESS);
  glDepthMask(GL_TRUE);
}

// Forgets what was kept for an earlier scene.
void FollowScene(Look& look, const MapData& map, const SceneMesh* mesh) {
  if (look.root == map.root) return;
  look.root = map.root;
  look.box = SceneBounds(map.root, mesh);
  look.outlines.clear();
}

void DrawGrid(const Look& look) {
  if (IsEmpty(look.box)) return;
  const double dx = double{look.box.hi[0]} - look.box.lo[0];
  const double dz = double{look.box.hi[2]} - look.box.lo[2];
  const double size = std::max({dx, dz, 1e-3});
  const double step = GridStep(size);
  // The grid reaches a side's length beyond the scene on every side.
  const double cx = look.box.lo[0] + dx / 2, cz = look.box.lo[2] + dz / 2;
  const double reach = std::ceil(1.5 * size / step) * step;
  const double x0 = std::floor((cx - reach) / step) * step, x1 = std::ceil((cx + reach) / step) * step;
  const double z0 = std::floor((cz - reach) / step) * step, z1 = std::ceil((cz + reach) / step) * step;
  const float y = look.box.lo[1];
  BehindEverything();
  glColor3f(kGridGrey, kGridGrey, kGridGrey);
  glBegin(GL_LINES);
  for (double x = x0; x <= x1 + step / 2; x += step) {
    glVertex3f(static_cast<float>(x), y, static_cast<float>(z0));
    glVertex3f(static_cast<float>(x), y, static_cast<float>(z1));
  }
  for (double z = z0; z <= z1 + step / 2; z += step) {
    glVertex3f(static_cast<float>(x0), y, static_cast<float>(z));
    glVertex3f(static_cast<float>(x1), y, static_cast<float>(z));
  }
  glEnd();
  BackToPlainDepth();
}

const std::vector<float>& OutlinesOf(Look& look, const Lattice* lat) {
  auto found = look.outlines.find(lat);
  if (found != look.outlines.end()) return found->second;
  std::vector<Triangle> copy;
  return look.outlines.emplace(lat, FaceOutlines(TrianglesOf(lat, copy))).first->second;
}

void DrawEdges(Look& look, const MapData& map, const SceneMesh* mesh, RenderOptions* options) {
  if (map.root == nullptr) return;
  glDepthFunc(GL_LEQUAL);
  glColor3f(kEdgeGrey, kEdgeGrey, kEdgeGrey);
  glEnableClientState(GL_VERTEX_ARRAY);
  GLint stack = 0;
  const GLint room = StackRoom(stack);
  ViewCull view;
  view.options = options;
  auto draw = [&look, &view, mesh](const Lattice* lat, const float* rows) {
    if (mesh != nullptr && LeftOut(*mesh, lat)) return;  // wholly out of view: never meshed
    if (OutsideView(mesh != nullptr ? MeshOf(*mesh, lat) : nullptr, rows, view)) return;
    const std::vector<float>& lines = OutlinesOf(look, lat);
    if (lines.empty()) return;
    glVertexPointer(3, GL_FLOAT, 0, lines.data());
    glDrawArrays(GL_LINES, 0, static_cast<GLsizei>(lines.size() / 3));
  };
  WalkMatrices(look.walk, map.root, room, stack, options, draw);
  glDisableClientState(GL_VERTEX_ARRAY);
  glVertexPointer(4, GL_FLOAT, 0, nullptr);
  glDepthFunc(GL_LESS);
}

// Three lines from the origin along x (red), y (green) and z (blue), turned as the camera turns
// the world, in a square in the lower left corner.
void DrawAxes(const TransRot& trot) {
  GLint viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, viewport);
  const GLint side = std::clamp<GLint>(std::min(viewport[2], viewport[3]) / 5, 32, 160);
  glViewport(viewport[0] + side / 8, viewport[1] + side / 8, side, side);
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  glOrtho(-1.2, 1.2, -1.2, 1.2, -2.0, 2.0);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  glRotatef(Degrees(trot.rx), 1.0f, 0.0f, 0.0f);
  glRotatef(Degrees(trot.ry), 0.0f, 1.0f, 0.0f);
  glRotatef(Degrees(trot.rz), 0.0f, 0.0f, 1.0f);
  BehindEverything();
  glLineWidth(2.0f);
  glBegin(GL_LINES);
  const float tint[3][3] = {{0.95f, 0.25f, 0.2f}, {0.3f, 0.85f, 0.3f}, {0.3f, 0.5f, 1.0f}};
  for (int a = 0; a < 3; ++a) {
    glColor3fv(tint[a]);
    glVertex3f(0, 0, 0);
    glVertex3f(a == 0 ? 1.0f : 0.0f, a == 1 ? 1.0f : 0.0f, a == 2 ? 1.0f : 0.0f);
  }
  glEnd();
  glLineWidth(1.0f);
  BackToPlainDepth();
  glPopMatrix();
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
}

bool SameCorner(const float* a, const float* b) { return std::memcmp(a, b, 3 * sizeof(float)) == 0; }

void AddLine(std::vector<float>& out, const float* a, const float* b) {
  out.insert(out.end(), a, a + 3);
  out.insert(out.end(), b, b + 3);
}

}  // namespace

bool IsPlain(const Look* look) {
  return look == nullptr ||
         (look->light == LightKind::kViewer && !look->edges && !look->grid && !look->axes &&
          look->samples < 2 && look->background != Backdrop::kGradient &&
          look->background != Backdrop::kColor);
}

Shading FrameShading(const Look* look) {
  Shading s;
  if (look == nullptr || look->light != LightKind::kStudio) return s;
  float m[16];
  glGetFloatv(GL_MODELVIEW_MATRIX, m);
  s.studio = true;
  s.ambient = kStudioAmbient;
  // The camera's turn applied to the world's light directions: eye_i = Σ_j m[4j + i] · w_j.
  for (int i = 0; i < 3; ++i) {
    double key = 0, fill = 0;
    for (int j = 0; j < 3; ++j) {
      key += double{m[4 * j + i]} * kStudioKey[j];
      fill += double{m[4 * j + i]} * kStudioFill[j];
    }
    s.key[i] = static_cast<float>(key);
    s.fill[i] = static_cast<float>(fill);
  }
  return s;
}

bool SameShading(const Shading& a, const Shading& b) {
  if (a.studio != b.studio) return false;
  return !a.studio || (std::memcmp(a.key, b.key, sizeof a.key) == 0 &&
                       std::memcmp(a.fill, b.fill, sizeof a.fill) == 0 && a.ambient == b.ambient);
}

float StudioIntensity(const Shading& s, const float* n) {
  const double key = double{s.key[0]} * n[0] + double{s.key[1]} * n[1] + double{s.key[2]} * n[2];
  const double fill = double{s.fill[0]} * n[0] + double{s.fill[1]} * n[1] + double{s.fill[2]} * n[2];
  const double sum = s.ambient + std::max(0.0, key) + std::max(0.0, fill);
  return static_cast<float>(std::min(1.0, sum));
}

void BeginLook(Look* look, const MapData& map, const SceneMesh* mesh) {
  const bool alpha = NeedsAlphaTarget(look);
  if (look != nullptr) look->alpha_kept = false;
  if (IsPlain(look) && !alpha) {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    return;
  }
  FollowScene(*look, map, mesh);
  if (look->samples >= 2 || alpha) look->alpha_kept = BindTarget(*look, alpha) && alpha;
  if (look->background == Backdrop::kColor)
    glClearColor(look->color[0], look->color[1], look->color[2], 0.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  if (look->background == Backdrop::kGradient) DrawGradient();
  if (look->edges) {
    glEnable(GL_POLYGON_OFFSET_FILL);
    glPolygonOffset(1.0f, 1.0f);
  }
}

void FinishLook(Look* look, const MapData& map, const TransRot& trot, const SceneMesh* mesh,
                RenderOptions* options) {
  if (IsPlain(look) && !(look != nullptr && look->alpha_kept)) return;
  if (look->edges) glDisable(GL_POLYGON_OFFSET_FILL);
  if (look->grid) DrawGrid(*look);
  if (look->edges) DrawEdges(*look, map, mesh, options);
  if (look->axes) DrawAxes(trot);
  if (look->samples >= 2 || look->alpha_kept) ResolveTarget(*look);
}

bool ReadLookAlpha(const Look& look, int32_t width, int32_t height, std::vector<uint8_t>& alpha) {
  GlCalls f;
  if (!look.alpha_kept || look.framebuffer == 0 || look.target_width != width ||
      look.target_height != height || !LoadFramebufferCalls(f))
    return false;
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  std::vector<uint8_t> rgba(n * 4);
  f.BindFramebuffer(GL_READ_FRAMEBUFFER,
                    look.resolve_framebuffer != 0 ? look.resolve_framebuffer : look.framebuffer);
  // Rows of four bytes a pixel are whole words: no packing alignment matters.
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  f.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  alpha.resize(n);
  for (size_t i = 0; i < n; ++i) alpha[i] = rgba[i * 4 + 3];
  return true;
}

void ReleaseLook(Look& look) {
  GlCalls f;
  if (look.framebuffer != 0 && LoadFramebufferCalls(f)) DropTarget(look, f);
  look.root = nullptr;
  look.box = kEmptyBox;
  look.outlines.clear();
}

bool ParseBackdrop(const std::string& text, Look& look) {
  if (text == "black") look.background = Backdrop::kBlack;
  else if (text == "gradient") look.background = Backdrop::kGradient;
  else if (text == "transparent") look.background = Backdrop::kTransparent;
  else {
    if (text.size() != 7 || text[0] != '#') return false;
    for (size_t i = 1; i < 7; ++i)
      if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    for (int c = 0; c < 3; ++c)
      look.color[c] =
          static_cast<float>(std::strtol(text.substr(1 + 2 * c, 2).c_str(), nullptr, 16)) / 255.0f;
    look.background = Backdrop::kColor;
  }
  return true;
}

double GridStep(double size) {
  if (!(size > 0) || !std::isfinite(size)) return 1.0;
  const double rough = size / 10;
  const double decade = std::pow(10.0, std::floor(std::log10(rough)));
  for (double m : {1.0, 2.0, 5.0})
    if (size / (decade * m) <= 25) return decade * m;
  return decade * 10;
}

std::vector<float> FaceOutlines(const Triangle* tris) {
  std::vector<float> out;
  for (const Triangle* t = tris; t != nullptr;) {
    const Triangle* u = t->next;
    // The edge both triangles of a face share is its diagonal; their other four are its sides.
    int shared_t = -1, shared_u = -1;
    if (u != nullptr)
      for (int i = 0; i < 3 && shared_t < 0; ++i)
        for (int j = 0; j < 3; ++j) {
          const float* a = t->v[i];
          const float* b = t->v[(i + 1) % 3];
          if (SameCorner(a, u->v[(j + 1) % 3]) && SameCorner(b, u->v[j])) {
            shared_t = i, shared_u = j;
            break;
          }
          if (SameCorner(a, u->v[j]) && SameCorner(b, u->v[(j + 1) % 3])) {
            shared_t = i, shared_u = j;
            break;
          }
        }
    for (int i = 0; i < 3; ++i)
      if (i != shared_t) AddLine(out, t->v[i], t->v[(i + 1) % 3]);
    if (shared_t < 0) {
      t = u;
      continue;
    }
    for (int j = 0; j < 3; ++j)
      if (j != shared_u) AddLine(out, u->v[j], u->v[(j + 1) % 3]);
    t = u->next;
  }
  return out;
}
