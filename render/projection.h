// The viewport and perspective projection that follow the drawing area's size.
#pragma once

// The perspective: vertical field of view in degrees, near and far planes.
constexpr double kFieldOfView = 45.0;
constexpr double kNearPlane = 1.0;
constexpr double kFarPlane = 1000.0;

// The width ÷ height ResizeScene gives the perspective for a drawing area of that size: a side
// below 1 counts as 1.
double ProjectionAspect(int width, int height);

// Sets the viewport to width × height and the projection to a 45° perspective (near 1, far 1000)
// for that aspect ratio in the current context, then leaves the modelview matrix current and at
// identity. A height below 1 counts as 1. A width below 1 gives an empty viewport and the
// projection for a width of 1, so nothing fails and the next size restores the picture.
void ResizeScene(int width, int height);

// Sets the viewport to width × height and an orthographic projection showing `half_height` map
// units above and below the view's middle (the aspect ratio as ResizeScene's, the same near and
// far planes), then leaves the modelview matrix current and at identity. A half height that is not
// positive counts as 1.
void OrthoScene(int width, int height, double half_height);

// The half height OrthoScene needs to show a point `depth` in front of the camera at the size the
// perspective shows it.
double OrthoHalfHeight(double depth);

// What a context needs before its first frame: ResizeScene(width, height), then the depth test on.
void SetupScene(int width, int height);
