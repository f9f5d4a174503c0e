// The viewport and perspective projection that follow the drawing area's size.
#pragma once

// Sets the viewport to width × height and the projection to a 45° perspective (near 1, far 1000)
// for that aspect ratio in the current context, then leaves the modelview matrix current and at
// identity. A height below 1 counts as 1. A width below 1 gives an empty viewport and the
// projection for a width of 1, so nothing fails and the next size restores the picture.
void ResizeScene(int width, int height);
