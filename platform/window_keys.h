// Inside platform/ and its tests: how the window system's key events become the viewer's
// messages. Plain functions of GLFW's key, action and modifier codes, so they run without a display.
#pragma once

#include "platform/win32.h"

// The virtual-key code of a GLFW key code; 0 for a key that has none (GLFW_KEY_UNKNOWN included).
// Both Shift, Control and Alt keys share VK_SHIFT, VK_CONTROL and VK_MENU.
int VirtualKeyFromGlfw(int key);

// The message for one GLFW key event: WM_KEYDOWN for a press or repeat, WM_KEYUP for a release,
// the system-key forms instead while Alt is among `mods` and for Alt and F10 themselves. wParam is
// the virtual-key code; lParam packs a repeat count of 1, the scan code's low byte (bits 16-23),
// Alt held (bit 29), the key down before (bit 30) and a release (bit 31). FALSE, leaving `msg`
// alone, for a key without a virtual-key code or an unknown action.
BOOL KeyEventMessage(int key, int scancode, int action, int mods, MSG& msg);

// The character TranslateMessage posts for a key-down of `vk` with `shift` held; 0 for a key
// that gives none.
int KeyCharacter(int vk, bool shift);
