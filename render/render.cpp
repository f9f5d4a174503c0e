// The scene renderer's immediate-mode path: the camera, the lattice tree with nested transforms, and
// per-triangle light fixed to the viewer, with the walk and lighting the retained path shares.
#include "render/render.h"

#include <GL/gl.h>

#include <algorithm>
#include <cstdio>

#include "geom/place.h"
#include "geom/vec.h"
#include "render/walk.h"

namespace {

void (*report_hook)(const char* message) = nullptr;
bool reported = false;

}  // namespace

void ReportTooDeep(GLint stack) {
  if (reported) return;
  reported = true;
  if (report_hook == nullptr) return;
  char message[160];
  std::snprintf(message, sizeof message,
                "the lattice tree is nested deeper than OpenGL's modelview stack of %d matrices "
                "has room for beside the camera's; the lattices below that depth are not drawn",
                static_cast<int>(stack));
  report_hook(message);
}

// How many more matrices the modelview stack can take, and (in `stack`) how many it holds at most,
// both as if it held no more than the guaranteed kDrawLevels + 1.
GLint StackRoom(GLint& stack) {
  GLint depth = 0;
  stack = 0;
  glGetIntegerv(GL_MAX_MODELVIEW_STACK_DEPTH, &stack);
  glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth);
  stack = std::min<GLint>(stack, kDrawLevels + 1);
  return stack - depth;
}

void ReadNormalRows(float* mvmat) {
  glGetFloatv(GL_MODELVIEW_MATRIX, mvmat);
  SwapFloat(&mvmat[1], &mvmat[4]);
  SwapFloat(&mvmat[2], &mvmat[8]);
  SwapFloat(&mvmat[6], &mvmat[9]);
}

void LitColor(const Triangle& t, const float* mvmat, float* color) {
  const float ldir[3] = {0.0f, 1.0f, 0.0f};
  float normal[3] = {t.n[0][0], t.n[0][1], t.n[0][2]};
  MulRows(normal, &mvmat[0], &mvmat[4], &mvmat[8]);
  // The rounding points are part of the picture: the diffuse term is stored as a float before
  // it is clamped, and again after the ambient term is added.
  float intensity = static_cast<float>(Dot(ldir, normal) * t.diffuse);
  if (intensity < 0.0f) intensity = 0.0f;
  intensity = static_cast<float>(double{intensity} + t.ambient);
  if (intensity > 1.0f) intensity = 1.0f;
  for (int k = 0; k < 3; ++k) color[k] = static_cast<float>(double{intensity} * t.color[k]);
}

void DrawLitTriangles(const Triangle* tris, const float* mvmat) {
  for (const Triangle* t = tris; t != nullptr; t = t->next) {
    float color[3];
    LitColor(*t, mvmat, color);
    glColor3fv(color);
    glBegin(GL_TRIANGLES);
    glVertex3fv(t->v[0]);
    glVertex3fv(t->v[1]);
    glVertex3fv(t->v[2]);
    glEnd();
  }
}

void PlaceLattice(const Lattice* lat) {
  const Placement p = PlacementOf(*lat);
  glTranslatef(p.pos[0], p.pos[1], p.pos[2]);
  for (const AxisTurn& t : p.turns) {
    glRotatef(t.degrees, t.axis == 0 ? 1.0f : 0.0f, t.axis == 1 ? 1.0f : 0.0f,
              t.axis == 2 ? 1.0f : 0.0f);
  }
}

void PlaceCamera(const TransRot& trot) {
  glLoadIdentity();
  glRotatef(Degrees(trot.rx), 1.0f, 0.0f, 0.0f);
  glRotatef(Degrees(trot.ry), 0.0f, 1.0f, 0.0f);
  glRotatef(Degrees(trot.rz), 0.0f, 0.0f, 1.0f);
  glTranslatef(-trot.x, -trot.y, -trot.z);
}

void SetRenderReport(void (*report)(const char* message)) {
  report_hook = report;
  reported = false;
}

void DrawLattice(const Lattice* lat) {
  if (lat == nullptr) return;
  GLint stack = 0;
  const GLint room = StackRoom(stack);
  auto draw = [](const Lattice* l, const float* mvmat) { DrawLitTriangles(l->tris, mvmat); };
  WalkTree(lat, room, stack, draw);
}

void RenderScene(const MapData& map, const TransRot& trot) {
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  PlaceCamera(trot);
  DrawLattice(map.root);
}

void DrawScene(HDC hdc, const MapData& map, const TransRot& trot) {
  RenderScene(map, trot);
  SwapBuffers(hdc);
}
