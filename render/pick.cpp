// Picking along a pixel's ray, and the tint of the picked lattice.
#include "render/pick.h"

#include <algorithm>
#include <cmath>

#include "geom/affine.h"
#include "geom/mesh.h"
#include "geom/walk.h"
#include "render/bounds.h"
#include "render/projection.h"
#include "render/walk.h"

namespace {

struct Ray {
  double from[3];
  double along[3];  // scaled so that its length along the view is 1: the parameter is the depth
};

// The ray of pixel (x, y) in world coordinates; parallel to the view, from the pixel's place on
// the camera's plane, for an orthographic half height above 0. Either way a distance along it
// is a depth in front of the camera.
Ray PixelRay(const TransRot& trot, int x, int y, int width, int height, double ortho_half) {
  const double t = ortho_half > 0 ? ortho_half : std::tan(kFieldOfView / 2 * (3.14159265358979323846 / 180.0));
  const double across[2] = {(2.0 * (x + 0.5) / std::max(width, 1) - 1.0) * t * ProjectionAspect(width, height),
                            (1.0 - 2.0 * (y + 0.5) / std::max(height, 1)) * t};
  const double eye[3] = {ortho_half > 0 ? 0.0 : across[0], ortho_half > 0 ? 0.0 : across[1], -1.0};
  // The view turns the world by Rx·Ry·Rz; its transpose turns the eye's ray back.
  const Affine view = Mul(Mul(Turn({0, Degrees(trot.rx)}), Turn({1, Degrees(trot.ry)})),
                          Turn({2, Degrees(trot.rz)}));
  Ray ray{{trot.x, trot.y, trot.z}, {0, 0, 0}};
  for (int i = 0; i < 3; i++) {
    ray.along[i] = view.m[0][i] * eye[0] + view.m[1][i] * eye[1] + view.m[2][i] * eye[2];
    if (ortho_half > 0) ray.from[i] += view.m[0][i] * across[0] + view.m[1][i] * across[1];
  }
  return ray;
}

// The ray in the frame of a lattice placed by `p`, a rigid map: its inverse is its transpose.
Ray InFrame(const Ray& ray, const Affine& p) {
  // The translation is taken off the start only, since a direction has no place. A rigid map keeps
  // lengths, so a parameter found in this frame is also valid on the world ray and comparable
  // between lattices.
  Ray local{};
  double d[3];
  for (int i = 0; i < 3; i++) d[i] = ray.from[i] - p.m[i][3];
  for (int i = 0; i < 3; i++) {
    local.from[i] = p.m[0][i] * d[0] + p.m[1][i] * d[1] + p.m[2][i] * d[2];
    local.along[i] = p.m[0][i] * ray.along[0] + p.m[1][i] * ray.along[1] + p.m[2][i] * ray.along[2];
  }
  return local;
}

// Narrows the depth range from the near plane to `nearest` by the stretch in which the ray is
// between each pair of faces. From z = 0 along -1, faces at -12 and -10 give 12 and 10, swapped to
// 10 and 12.
bool MeetsBox(const Ray& ray, const WorldBox& box, double nearest) {
  // Needed because the swap below would turn the reversed corners of an empty box into a valid
  // range.
  if (IsEmpty(box)) return false;
  double lo = kNearPlane, hi = nearest;
  for (int i = 0; i < 3; i++) {
    // A ray parallel to these faces has no crossing to divide for; it passes if it starts between
    // them.
    if (std::fabs(ray.along[i]) < 1e-300) {
      if (ray.from[i] < box.lo[i] || ray.from[i] > box.hi[i]) return false;
      continue;
    }
    double a = (box.lo[i] - ray.from[i]) / ray.along[i], b = (box.hi[i] - ray.from[i]) / ray.along[i];
    if (a > b) std::swap(a, b);
    lo = std::max(lo, a), hi = std::min(hi, b);
    // Equality passes, so the box of a flat lattice, with no thickness on one axis, can still be
    // met.
    if (lo > hi) return false;
  }
  return true;
}

// The ray's parameter where it meets `t` (both windings), or a negative number.
double MeetsTriangle(const Ray& ray, const Triangle& t) {
  double e1[3], e2[3], p[3], q[3], s[3];
  for (int i = 0; i < 3; i++) {
    e1[i] = double{t.v[1][i]} - t.v[0][i];
    e2[i] = double{t.v[2][i]} - t.v[0][i];
    s[i] = ray.from[i] - t.v[0][i];
  }
  auto cross = [](const double* a, const double* b, double* out) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
  };
  auto dot = [](const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
  cross(ray.along, e2, p);
  const double det = dot(e1, p);
  // The ray runs parallel to the plane or the triangle has no area. The -1 is below the near
  // plane, so Walk drops it.
  if (std::fabs(det) < 1e-300) return -1;
  const double u = dot(s, p) / det;
  if (u < 0 || u > 1) return -1;
  cross(s, e1, q);
  const double v = dot(ray.along, q) / det;
  if (v < 0 || u + v > 1) return -1;
  return dot(e2, q) / det;
}

struct Search {
  Ray ray;
  BoxCache boxes;
  PickHit best;
};

// The triangles of the instance that `ray` meets nearer than the best hit so far.
void TryInstance(Search& s, const DrawnInstance& in) {
  const Lattice* lat = in.lat;
  const Ray local = InFrame(s.ray, in.world);
  const double nearest = s.best.path.empty() ? kFarPlane : s.best.distance;
  if (!MeetsBox(local, *in.box, nearest)) return;
  auto copy = std::make_shared<std::vector<Triangle>>();
  int64_t n = 0;
  for (const Triangle* t = TrianglesOf(lat, *copy); t != nullptr; t = t->next, n++) {
    const double d = MeetsTriangle(local, *t);
    if (d < kNearPlane || d > (s.best.path.empty() ? kFarPlane : s.best.distance)) continue;
    s.best.path.assign(in.path, in.path + in.depth);
    s.best.tri = t;
    s.best.triangle = n;
    s.best.distance = d;
    s.best.copy = copy->empty() ? nullptr : copy;
    for (int i = 0; i < 3; i++) s.best.point[i] = s.ray.from[i] + d * s.ray.along[i];
  }
}

}  // namespace

PickHit PickAt(const Lattice* root, const TransRot& trot, int x, int y, int width, int height,
               const SceneMesh* mesh, double ortho_half) {
  Search s;
  s.boxes.mesh = mesh;
  s.ray = PixelRay(trot, x, y, width, height, ortho_half);
  WalkOptions options;
  options.boxes = &s.boxes;
  WalkDrawn(root, options, [&s](const DrawnInstance& in) { TryInstance(s, in); });
  return s.best;
}

void DrawTint(const TransRot& trot, const PickHit& hit) {
  if (hit.path.empty()) return;
  // Attributes do not include the matrix, which is why it is pushed separately below. The
  // modelview matrix must be current on entry, as ResizeScene leaves it, since PlaceCamera
  // overwrites whichever matrix is current.
  glPushAttrib(GL_ENABLE_BIT | GL_CURRENT_BIT | GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT |
               GL_POLYGON_BIT);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  // The same corners under the same transforms give the depths already in the buffer; a strict
  // less-than test would reject them.
  glDepthFunc(GL_LEQUAL);
  glDepthMask(GL_FALSE);
  glPushMatrix();
  PlaceCamera(trot);
  for (const Lattice* lat : hit.path) PlaceLattice(lat);
  glColor4f(1.0f, 0.75f, 0.1f, 0.45f);
  glBegin(GL_TRIANGLES);
  // Without a copy the records come from the lattice itself, so the tree must still be alive and
  // unchanged since the pick.
  const Triangle* tris = hit.copy != nullptr ? hit.copy->data() : hit.path.back()->tris;
  for (const Triangle* t = tris; t != nullptr; t = t->next)
    for (int c = 0; c < 3; c++) glVertex3fv(t->v[c]);
  glEnd();
  glPopMatrix();
  glPopAttrib();
}
