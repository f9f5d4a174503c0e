// SwapBuffers for every kind of device context.
#include "platform/device_context.h"

BOOL SwapBuffers(HDC hdc) {
  if (hdc == nullptr || hdc->swap == nullptr) return FALSE;
  hdc->swap(hdc);
  return TRUE;
}
