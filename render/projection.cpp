// ResizeScene: viewport and projection, shared by the viewer's window procedure and maptool.
#include "render/projection.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <cmath>

// Sets OpenGL's viewport and projection for a drawing area, in perspective or orthographic form;
// both share one aspect ratio and one pair of clip planes, and OrthoHalfHeight matches their scale
// at a chosen depth.
double ProjectionAspect(int width, int height) {
  // A minimised window reports 0 × 0; an aspect ratio of 0 would leave no usable projection.
  return static_cast<double>(width < 1 ? 1 : width) / static_cast<double>(height < 1 ? 1 : height);
}

void ResizeScene(int width, int height) {
  glViewport(0, 0, width < 0 ? 0 : width, height < 1 ? 1 : height);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  gluPerspective(kFieldOfView, ProjectionAspect(width, height), kNearPlane, kFarPlane);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

void OrthoScene(int width, int height, double half_height) {
  // NaN fails both comparisons, so it becomes 1 as zero, negative and huge values do, and glOrtho
  // gets a finite extent that is not empty.
  const double half = half_height > 0 && half_height < 1e30 ? half_height : 1.0;
  const double aspect = ProjectionAspect(width, height);
  glViewport(0, 0, width < 0 ? 0 : width, height < 1 ? 1 : height);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(-half * aspect, half * aspect, -half, half, kNearPlane, kFarPlane);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

double OrthoHalfHeight(double depth) {
  // Dividing by 360 halves the angle while turning it to radians: tan 22.5° is about 0.414, so
  // depth 10 gives about 4.14.
  return std::max(depth, kNearPlane) * std::tan(kFieldOfView * 3.141592653589793 / 360.0);
}

void SetupScene(int width, int height) {
  ResizeScene(width, height);
  // Neither ResizeScene nor OrthoScene touches this switch, so later resizes keep it.
  glEnable(GL_DEPTH_TEST);
}
