// The viewer's fly camera and command-line handling: plain functions, testable without a window.
#pragma once

#include <cstdint>
#include <string>

#include "render/render.h"

// Moves `trot` one iteration by the keys held in `key` (256 flags by virtual-key code): the arrows
// turn it 0.05 radian, then the pitch is clamped to ±1.5708 and the yaw wrapped into 0 to 6.2832,
// then E, D, S, F move it 1.0 along or across the heading and W, R down and up. Each update is
// worked out in double from the stored float and stored back as a float at once.
void CameraStep(TransRot& trot, const uint8_t key[256]);

// Removes every double quote from the zero-terminated `tail` in place; nothing else changes.
void RemoveQuotes(char* tail);

// The command-line tail main hands WinMain: the arguments after the program's name joined by
// single spaces; empty when there are none.
std::string CommandTail(int argc, char** argv);

// What the viewer prints on standard output instead of opening `path` when it is "--help" or
// "-h" (the usage with the key table) or "--version", and no file of that name exists; null
// otherwise, and for a file really named so.
const char* FlagText(const char* path);
