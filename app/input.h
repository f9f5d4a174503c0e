// What the viewer's loop makes of the keyboard and the mouse: held keys, drags, the wheel and the
// keys that ask for something once. Plain functions of messages, testable without a window.
#pragma once

#include <cstdint>

#include "platform/win32.h"
#include "render/render.h"

// What a key press or a click asks for, once per press (a held key's repeats ask nothing more).
enum ViewerAction : uint32_t {
  kActHelp = 1u << 0,    // H or F1: show or hide the help panel
  kActStatus = 1u << 1,  // I: show or hide the status panel
  kActHome = 1u << 2,    // Home: the start camera
  kActFrame = 1u << 3,   // C: frame the whole scene
  kActShot = 1u << 4,    // F12: a screenshot
  kActReload = 1u << 5,  // F5: load the map again
  kActPose = 1u << 6,    // P: print the camera pose on standard output
  kActPick = 1u << 7,    // a left click without a drag, at (pickx, picky)
  kActOrbit = 1u << 8,        // O: orbit round a pivot, or fly
  kActFaster = 1u << 9,       // + (main row or keypad): every step twice as long
  kActSlower = 1u << 10,      // − (main row or keypad): every step half as long
  kActFront = 1u << 11,       // keypad 1: the view from the front (with Ctrl from the back)
  kActRight = 1u << 12,       // keypad 3: from the right (with Ctrl from the left)
  kActTop = 1u << 13,         // keypad 7: from the top (with Ctrl from the bottom)
  kActProjection = 1u << 14,  // keypad 5: perspective or orthographic
  kActNextView = 1u << 15,    // V: the next view
  kActLight = 1u << 16,       // L: the viewer's light or the studio light
  kActEdges = 1u << 17,       // T: cell edges
  kActGrid = 1u << 18,        // G: the ground grid
  kActAxes = 1u << 19,        // X: the axes
  kActSamples = 1u << 20,     // A: multisampling
  kActBackground = 1u << 21,  // B: black or a grey gradient
};

// The input between two camera steps. All zero at start.
struct ViewerInput {
  uint8_t key[256];      // held, as the latest key messages say
  uint8_t pressed[256];  // went down since the last step: a tap shorter than a frame moves once
  bool left;             // the left button is held
  bool slide;            // the right or the middle button is held
  bool dragged;          // the left button moved beyond a click since it went down
  int32_t downx, downy;  // where the left button went down, in client pixels
  int32_t lastx, lasty;  // the cursor at the last mouse message
  // Since the last step, each move times the speed held when it came (HeldSpeed), so that a
  // Shift released in the same frame as the drag still counts for the drag:
  double turnx, turny;    // pixels dragged with the left button
  double slidex, slidey;  // pixels dragged with the right or middle button
  double wheel;           // wheel delta, WHEEL_DELTA a notch
  uint32_t actions;      // ViewerAction bits asked for since the loop last took them
  uint8_t presses[32];   // presses of each of those bits since then, for TakeAgain
  int32_t pickx, picky;  // the cursor of the last kActPick
  bool opposite;         // Control was held when a keypad view key was pressed
  bool began;            // a button went down since the last step, at (lastx, lasty) then
  int32_t beganx, begany;
};

// How ApplyInput moves the camera beyond the keys: fly (the default) or round a pivot, at a speed.
struct CameraMode {
  bool orbit = false;          // a left drag orbits round `pivot`, a right drag pans at its depth
  double pivot[3] = {0, 0, 0};
  double speed = 1.0;          // + and −: times every step, keys, drags and wheel
  // Fly: what the wheel moves by a share of (the distance to what is under the cursor, or the
  // scene's size); 0 for the fixed step of 2 units a notch.
  double reach = 0;
  int height = 1;              // the drawing area's height in pixels
};

// The actions that act once more for each further press that came in the same frame: the
// switches, the speed and the views. (Home, C, P, F5, F12 and a click once a frame.)
constexpr uint32_t kActRepeatable =
    kActHelp | kActStatus | kActOrbit | kActFaster | kActSlower | kActFront | kActRight | kActTop |
    kActProjection | kActNextView | kActLight | kActEdges | kActGrid | kActAxes | kActSamples |
    kActBackground;

// After the loop acted on `actions`: those of `repeatable` pressed again since, each with one
// press taken off, for the loop to act on again until this gives 0, so that presses of one key
// that met in one slow frame act as often as they came (V twice, two views on). Clears the counts
// of the others.
uint32_t TakeAgain(ViewerInput& input, uint32_t repeatable);

// Takes one key or mouse message into `input`; other messages change nothing. True for the
// key-down of Escape, after which the loop takes no more messages that iteration.
bool TakeInput(ViewerInput& input, const MSG& msg);

// The display's refresh periods in `elapsed` nanoseconds, rounded, from 1 up to 30: how many
// steps a held key makes in a frame that took that long, so that speed holds when frames are slow.
int PeriodsPassed(int64_t elapsed, int64_t period);

// How many times faster than normal the camera moves: 4 with Shift held (or pressed since the last
// step), 1/4 with Control.
double SpeedFactor(const ViewerInput& input);

// The same for the mouse, from the keys held now, as the messages taken so far say.
double HeldSpeed(const ViewerInput& input);

// Moves `trot` by what `input` gathered: held and pressed keys make `periods` × SpeedFactor
// steps (exactly the key table's step at 1 and no modifier); a left drag turns it a quarter turn
// across `width` pixels, a right or middle drag slides it in its own plane, the wheel moves it
// along its view direction, each as scaled when it was taken. Clears the presses, drags and wheel
// it used; the actions stay for the loop. With a `mode` the moves are as it says (speed, orbit,
// reach); null moves as a default CameraMode does.
void ApplyInput(ViewerInput& input, TransRot& trot, int periods, int width,
                const CameraMode* mode = nullptr);
