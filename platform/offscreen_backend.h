// Inside platform/ only: what each offscreen back-end (EGL, WGL) gives CreateOffscreen and takes
// from it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/offscreen.h"

// Creates the back-end's target of width × height (both at least 1: CreateOffscreen checks), as
// CreateOffscreen promises; null with `error` set on failure.
Offscreen* MakeOffscreen(int width, int height, std::string& error);

// Sets `error` to `what`, releases `target` (DestroyOffscreen) and returns null, for a back-end
// whose set-up failed half-way.
Offscreen* FailOffscreen(Offscreen* target, std::string& error, const char* what);

// ReadOffscreenCoverage's reading, once the target's context is current and its frame finished:
// from the alpha channel where there is an 8-bit one, else from the depth buffer.
void ReadCoverage(int width, int height, std::vector<uint8_t>& drawn);
