// The table of the viewer's keys and mouse actions, and its two layouts.
#include "app/keys.h"

#include <cstring>
#include <iterator>

namespace {

// Each row holds the keys, the brief text for KeyHelpText and the full text for KeyMarkdownTable;
// a null full text means that the brief one serves both. Rows are printed in the order they stand
// in. The table is text only: what a key does is decided in app/input.cpp and app/controls.cpp, so
// a changed key needs its row changed here as well.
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
    {"C", "frame the whole scene (a flat one seen edge-on from three-quarter above)",
     "frame the whole scene (the angles stay, the camera backs off until it fits; from the start "
     "angles, a flat scene they would show edge-on is framed from three-quarter above, 45° round "
     "and 30° down; a scene wider than the view reaches shows its middle), or say why it cannot"},
    {"O", "fly, or orbit round a point (the one under the cursor where a drag starts)",
     "fly, or orbit round a point: the one under the cursor where a drag starts, else the picked "
     "point, else the scene's centre"},
    {"+, -", "double, halve every step: keys, wheel and drags (main row or keypad)",
     "double, halve every step (main row or keypad): keys, wheel and drags (the status panel "
     "shows the speed)"},
    {"Keypad 1, 3, 7", "view from the front, right, top (with Ctrl the opposite side), framed",
     "look from the front, the right, the top, the scene framed (with Ctrl from the back, the "
     "left, the bottom)"},
    {"Keypad 5", "perspective or orthographic", nullptr},
    {"V", "the next view: front, right, back, left, top, bottom, three-quarter",
     "the next view, framed: front, right, back, left, top, bottom, three-quarter"},
    {"L", "the viewer's light or a studio light fixed to the world",
     "the light fixed to the viewer, or a studio light fixed to the world (each face direction "
     "its own shade)"},
    {"T", "show or hide the edges of the cell faces", nullptr},
    {"G", "show or hide a ground grid", "show or hide a ground grid under the scene"},
    {"X", "show or hide the axes (x red, y green, z blue)",
     "show or hide the axes (x red, y green, z blue) in the lower left corner"},
    {"A", "anti-aliasing (multisampling) on or off",
     "anti-aliasing (4 samples) on or off, where the context offers it (else it says so)"},
    {"B", "black background or a grey gradient", nullptr},
    {"F12", "screenshot mapview-YYYYMMDD-HHMMSS.png in the working directory",
     "write the scene (no panels, no tint) to `mapview-YYYYMMDD-HHMMSS.png` in the working "
     "directory, never over a file (`-2`, `-3`, ... then), and print its name"},
    {"F5", "load the map again (also by itself once its file changes)",
     "load the map again, keeping the camera (also by itself once its file changes)"},
    {"Escape", "quit (exit status 27)", nullptr},
};

// The wheel's brief text holds a line break, which KeyHelpText indents. KeyMarkdownTable copies
// texts as they are, and a line break would end its table row, so a row with a broken brief text
// needs a full text too.
constexpr KeyAction kMouse[] = {
    {"left drag",
     "turn the view (a quarter turn across the window); orbiting, turn round the point",
     "turn the view, a quarter turn across the window's width; orbiting, turn round the point"},
    {"right or middle drag",
     "slide the camera in its own plane; orbiting, with the point under the cursor",
     "slide the camera in its own plane; orbiting, so that the point follows the cursor"},
    {"wheel",
     "move forward, back by a share of the distance to what is under the cursor\n"
     "(orbiting: to the point it turns round)",
     "move forward and back along the view, by an eighth of the distance to what is under the "
     "cursor a notch (else of the scene's size); orbiting, of the distance to the point"},
    {"left click", "pick a lattice and show it in the status; on empty space, clear it",
     "pick the lattice under the cursor: the status panel names it, its parents, cells, "
     "triangles, placement and the cell face hit, and it is tinted; a click on empty space "
     "clears it"},
    {"drop a file", "open that map instead",
     "a map file dropped on the window opens in place of the shown one (a dropped name with a "
     "zero byte, `%00`, is refused)"},
};

// The column the brief lines start at, unless the keys are too long for it.
constexpr size_t kBriefColumn = 16;

}  // namespace

// Each group points at its rows and carries their number, as the bare pointer no longer knows the
// array's size. std::size takes the number from the array itself, so an added row is counted
// without a change here.
const KeyGroup kKeyGroups[] = {
    {"keys (moving ones act while held, at the display's pace, more when frames are slower):",
     kKeys, static_cast<int>(std::size(kKeys))},
    {"mouse:", kMouse, static_cast<int>(std::size(kMouse))},
};
const int kNKeyGroups = static_cast<int>(std::size(kKeyGroups));

// Gives each group's heading on its own line, then its rows indented by two blanks. The text ends
// in a line break, so FlagText can append its closing sentence directly.
std::string KeyHelpText() {
  std::string text;
  for (const KeyGroup& group : kKeyGroups) {
    text += group.heading;
    text += '\n';
    for (int i = 0; i < group.nrows; ++i) {
      const KeyAction& row = group.rows[i];
      std::string line = std::string("  ") + row.keys;
      // Pads to column 16 where that leaves at least three blanks, else adds just three. `I` makes
      // a line of 3 characters and gets 13 blanks; `Shift, Ctrl` makes 13 and gets 3, the last
      // length that fits; `Keypad 1, 3, 7` makes 16, so its text starts at column 19.
      line.append(line.size() + 3 <= kBriefColumn ? kBriefColumn - line.size() : 3, ' ');
      // A brief text of more lines goes on in the column of the first.
      for (const char* p = row.brief; *p != '\0'; ++p) {
        line += *p;
        // The indent is always 16, whatever column the first line began at, so the lines of a
        // broken text align only where the keys take at most 11 characters, as `wheel` does.
        if (*p == '\n') line.append(kBriefColumn, ' ');
      }
      text += line + '\n';
    }
  }
  return text;
}

// Both groups run into one table, without their headings. Texts go in unescaped, so a vertical bar
// in a row would be read as a column border.
std::string KeyMarkdownTable() {
  std::string text = "| key or mouse | does |\n|---|---|\n";
  for (const KeyGroup& group : kKeyGroups)
    for (int i = 0; i < group.nrows; ++i) {
      const KeyAction& row = group.rows[i];
      // The parentheses are needed because + binds tighter than the conditional. Home has no full
      // text, so its row reads `| Home | back to the start camera |`.
      text += std::string("| ") + row.keys + " | " + (row.full ? row.full : row.brief) + " |\n";
    }
  return text;
}
