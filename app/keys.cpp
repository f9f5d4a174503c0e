// The table of the viewer's keys and mouse actions, and its two layouts.
#include "app/keys.h"

#include <cstring>
#include <iterator>

namespace {

constexpr KeyAction kKeys[] = {
    {"Up, Down", "tilt the view up, down (0.05 radian a frame)", nullptr},
    {"Left, Right", "turn left, right (0.05 radian a frame)", nullptr},
    {"E, D", "move forward, back (1 unit a frame)", nullptr},
    {"S, F", "move left, right", nullptr},
    {"R, W", "move up, down", nullptr},
    {"Shift, Ctrl", "held: four times faster, four times slower (keys and mouse)", nullptr},
    {"H, F1", "show or hide this help", "show or hide the help panel of every key and mouse action"},
    {"I", "show or hide the status: frame rate, triangles, map, camera, pick",
     "show or hide the status panel: frames a second, ms a frame, triangles drawn, the map, the "
     "camera as `--camera X,Y,Z,RX,RY,RZ` for `maptool render`, the picked lattice, the last "
     "message"},
    {"P", "print the status on standard output, the camera as maptool render takes it",
     "print the status panel's lines on standard output"},
    {"Home", "back to the start camera", nullptr},
    {"C", "frame the whole scene",
     "frame the whole scene (the angles stay, the camera backs off until it fits)"},
    {"F12", "screenshot mapview-YYYYMMDD-HHMMSS.png in the working directory",
     "write the scene (no panels, no tint) to `mapview-YYYYMMDD-HHMMSS.png` in the working "
     "directory, never over a file (`-2`, `-3`, ... then), and print its name"},
    {"F5", "load the map again (also by itself once its file changes)",
     "load the map again, keeping the camera (also by itself once its file changes)"},
    {"Escape", "quit (exit status 27)", nullptr},
};

constexpr KeyAction kMouse[] = {
    {"left drag", "turn the view (a quarter turn across the window)",
     "turn the view, a quarter turn across the window's width"},
    {"right or middle drag", "slide the camera in its own plane", nullptr},
    {"wheel", "move forward, back along the view", nullptr},
    {"left click", "pick a lattice and show it in the status; on empty space, clear it",
     "pick the lattice under the cursor: the status panel names it, its parents, cells, "
     "triangles, placement and the cell face hit, and it is tinted; a click on empty space "
     "clears it"},
    {"drop a file", "open that map instead",
     "a map file dropped on the window opens in place of the shown one"},
};

// The column the brief lines start at, unless the keys are too long for it.
constexpr size_t kBriefColumn = 16;

}  // namespace

const KeyGroup kKeyGroups[] = {
    {"keys (moving ones act while held, at the display's pace, more when frames are slower):",
     kKeys, static_cast<int>(std::size(kKeys))},
    {"mouse:", kMouse, static_cast<int>(std::size(kMouse))},
};
const int kNKeyGroups = static_cast<int>(std::size(kKeyGroups));

std::string KeyHelpText() {
  std::string text;
  for (const KeyGroup& group : kKeyGroups) {
    text += group.heading;
    text += '\n';
    for (int i = 0; i < group.nrows; ++i) {
      const KeyAction& row = group.rows[i];
      std::string line = std::string("  ") + row.keys;
      line.append(line.size() + 3 <= kBriefColumn ? kBriefColumn - line.size() : 3, ' ');
      text += line + row.brief + '\n';
    }
  }
  return text;
}

std::string KeyMarkdownTable() {
  std::string text = "| key or mouse | does |\n|---|---|\n";
  for (const KeyGroup& group : kKeyGroups)
    for (int i = 0; i < group.nrows; ++i) {
      const KeyAction& row = group.rows[i];
      text += std::string("| ") + row.keys + " | " + (row.full ? row.full : row.brief) + " |\n";
    }
  return text;
}
