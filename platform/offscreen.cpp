// What both offscreen back-ends share: the size check before either is asked, and giving up.
#include "platform/offscreen_backend.h"

Offscreen* CreateOffscreen(int width, int height, std::string& error) {
  if (width < 1 || height < 1) {
    error = "the picture must be at least 1 x 1 pixels";
    return nullptr;
  }
  return MakeOffscreen(width, height, error);
}

Offscreen* FailOffscreen(Offscreen* target, std::string& error, const char* what) {
  error = what;
  DestroyOffscreen(target);
  return nullptr;
}
