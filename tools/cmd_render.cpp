// maptool render: draws the viewer's first frame of a map offscreen and writes it as a PNG.
#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "sys/machine.h"
#include "platform/offscreen.h"
#include "render/bounds.h"
#include "render/look.h"
#include "render/render.h"
#include "render/views.h"
#include "tools/commands.h"
#include "tools/common.h"
#include "tools/offscreen_frame.h"
#include "sys/output.h"
#include "render/png.h"

// Large enough for any screen, small enough that the read-back buffer stays modest.
constexpr long kMaxSide = 8192;

bool ParseSize(const std::string& text, int& width, int& height) {
  const char* p = text.c_str();
  char* end = nullptr;
  errno = 0;
  long w = std::strtol(p, &end, 10);
  if (end == p || (*end != 'x' && *end != 'X') || errno != 0) return false;
  p = end + 1;
  long h = std::strtol(p, &end, 10);
  if (end == p || *end != '\0' || errno != 0) return false;
  if (!std::isdigit(static_cast<unsigned char>(text[0])) ||
      !std::isdigit(static_cast<unsigned char>(*p)))
    return false;
  if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide) return false;
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  return true;
}

void AddSizeOption(CLI::App* sub, std::string& size) {
  sub->add_option("--size", size, "picture size in pixels, WxH (each 1 to 8192)")
      ->capture_default_str()
      ->check(CLI::Validator(
          [](std::string& text) {
            int w = 0, h = 0;
            return ParseSize(text, w, h) ? std::string()
                                         : "expected WxH, each side 1 to 8192: " + text;
          },
          "WxH"));
}

CLI::App* AddMapCommand(CLI::App& app, const char* name, const std::string& description,
                        std::string& map) {
  CLI::App* sub = app.add_subcommand(name, description);
  sub->add_option("MAP", map, "the map file")->required();
  return sub;
}

void AddDrawFlags(CLI::App* sub, bool& immediate, bool& no_cull, bool& no_occlusion) {
  sub->add_flag("--immediate", immediate,
                "draw each triangle in immediate mode instead of from buffers");
  sub->add_flag("--no-cull", no_cull,
                "draw every lattice, also those wholly outside the view or hidden (the same pixels, slower)");
  sub->add_flag("--no-occlusion", no_occlusion,
                "draw the lattices hidden behind others too (the same pixels, slower)");
}

namespace {

struct RenderArgs {
  std::string map;
  std::string out;
  std::string size = "640x480";
  std::string camera = "0,0,50,0,0,0";
  bool immediate = false;
  bool no_cull = false;
  bool no_occlusion = false;
  bool fit = false;
  bool camera_given = false;
  std::string light = "viewer";
  bool edges = false;
  bool grid = false;
  bool axes = false;
  int samples = 0;
  std::string view;
  std::string background = "black";
};

// What the options give the frame beyond the plain picture.
Look LookOf(const RenderArgs& args) {
  Look look;
  look.light = args.light == "studio" ? LightKind::kStudio : LightKind::kViewer;
  look.edges = args.edges;
  look.grid = args.grid;
  look.axes = args.axes;
  look.samples = args.samples;
  ParseBackdrop(args.background, look);  // checked by the option
  return look;
}

// Six finite numbers separated by commas: x, y, z, rx, ry, rz.
bool ParseCamera(const std::string& text, TransRot& trot) {
  float* fields[6] = {&trot.x, &trot.y, &trot.z, &trot.rx, &trot.ry, &trot.rz};
  const char* p = text.c_str();
  for (int i = 0; i < 6; ++i) {
    char* end = nullptr;
    float value = std::strtof(p, &end);
    if (end == p || !std::isfinite(value)) return false;
    if (*end != (i == 5 ? '\0' : ',')) return false;
    *fields[i] = value;
    p = end + 1;
  }
  return true;
}

// True when `path` ends in ".png", in any case.
bool EndsWithPng(const std::string& path) {
  if (path.size() < 4) return false;
  std::string tail = path.substr(path.size() - 4);
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".png";
}

int RunRender(RenderArgs args, ToolRun& run) {
  int width = 0, height = 0;
  TransRot trot{};
  // Checked before any file is touched; CLI11 has already refused malformed text.
  if (!ParseSize(args.size, width, height) || !ParseCamera(args.camera, trot)) return 2;

  // Written over, the map would be lost; refused before anything is read or written.
  if (SameFile(args.out, args.map)) {
    ToolError(run, args.out, "the output is the map file itself; nothing is written");
    return 2;
  }

  Scene scene;
  bool damaged = false, nothing = false;
  OpenAsk ask = ToolAsk(run, Purpose::kDraw, !args.immediate);
  ask.pixels = int64_t{width} * height;
  // With the camera known before meshing, the lattices no instance of which can reach the view are
  // left unmeshed. Framing needs every lattice's triangles, and so do the grid's scale and a frame
  // without culling.
  ViewChoice choice;
  choice.all = args.fit || !args.view.empty() || args.no_cull || args.grid;
  if (!choice.all)
    ask.choose = [&](const Lattice* root) -> const LatticeSet* {
      choice = ChooseInView(root, trot, width, height);
      return choice.all ? nullptr : &choice.shown;
    };
  if (!OpenForTool(run, scene, args.map, ask, &damaged, &nothing)) {
    // As the viewer refuses it: a picture of nothing would pass for the map's.
    if (nothing) ToolError(run, args.map, "nothing of it can be shown; no picture is written");
    return ReleaseScene(scene), 1;
  }
  const MapData& map = scene.map;
  const SceneMesh* mesh = &scene.mesh;
  // A named view, or framing without angles given that would show the scene edge-on, turns the
  // camera first; framing then places it.
  ViewName view{};
  if (!args.view.empty() && ParseView(args.view, view)) {
    SetViewAngles(view, trot);
    args.fit = true;
  } else if (args.fit && !args.camera_given && ShowsEdgeOn(SceneBounds(map.root, mesh), trot)) {
    SetViewAngles(ViewName::kThreeQuarter, trot);
  }
  if (args.fit && scene.count.drawn > 0) {
    // Asked to show the scene, a picture that does not would pass for a map with nothing in it.
    const char* why = nullptr;
    const bool framed = FrameScene(map.root, width, height, trot, mesh, &why);
    if (!framed || !SceneInView(map.root, trot, width, height, mesh)) {
      const std::string reason = !framed       ? why
                                 : why != nullptr ? std::string(why) + ", and nothing is in its middle"
                                                  : "nothing of it is in view even when framed";
      ToolError(run, args.map, "cannot frame it: " + reason + "; no picture is written");
      ReleaseScene(scene);
      return 1;
    }
    if (why != nullptr) ToolError(run, args.map, std::string(why) + ": only its middle is framed");
  } else if (!SceneInView(map.root, trot, width, height, mesh) &&
             (choice.left_drawn || !IsEmpty(SceneBounds(map.root, mesh)))) {
    // A black picture would pass for a map with nothing in it.
    ToolError(run, args.map, "nothing of the map is in view from the camera: use --fit to frame it");
  }

  OffscreenFrame frame;
  frame.options.culling = !args.no_cull;
  frame.options.occlusion = !args.no_occlusion;
  if (!OpenFrame(run, scene, width, height, args.immediate, frame, true))
    return ReleaseScene(scene), 1;
  Look look = LookOf(args);
  frame.options.phases = "maptool";
  DrawOffscreenFrame(frame, trot, &look);
  frame.options.phases = nullptr;
  if (!look.refused.empty())
    ToolError(run, args.map, look.refused + "; the picture is drawn without it");
  // Where the drawing buffer has no alpha, the look kept it in a target of its own. Drawn there
  // without multisampling, the colours may round otherwise than in the drawing buffer, so they are
  // drawn once more as always.
  std::vector<uint8_t> drawn;
  const bool alpha_read = ReadLookAlpha(look, width, height, drawn);
  if (alpha_read && look.target_samples < 2) {
    look.keep_alpha = false;
    DrawOffscreenFrame(frame, trot, &look);
  }
  ReleaseLook(look);
  std::vector<uint8_t> rgba;
  ReadOffscreenPixels(frame.context, rgba);
  if (look.background == Backdrop::kTransparent && !alpha_read)
    ReadOffscreenCoverage(frame.context, drawn);
  PhaseDone("maptool", "first frame");
  // Lattices deeper than the viewer draws are left out of its picture as of its window, and said
  // so; the picture is still the viewer's first frame, so writing it is a success.
  CloseFrame(frame);
  ReleaseScene(scene);

  RgbImage picture = FromBottomUpRgba(width, height, rgba);
  if (!drawn.empty()) {
    picture.alpha.resize(drawn.size());
    const size_t row = static_cast<size_t>(width);
    for (int y = 0; y < height; ++y)
      std::copy_n(&drawn[static_cast<size_t>(height - 1 - y) * row], row,
                  &picture.alpha[static_cast<size_t>(y) * row]);
  }
  std::string error;
  if (!WritePng(args.out, picture, error)) {
    ToolError(run, args.out, error);
    return 1;
  }
  return damaged ? 1 : 0;
}

}  // namespace

Command AddRenderCommand(CLI::App& app) {
  auto args = std::make_shared<RenderArgs>();
  CLI::App* sub = AddMapCommand(
      app, "render",
      "Draw the viewer's first frame of a map without a display and write it as a PNG", args->map);
  sub->add_option("-o,--output", args->out,
                  "the PNG file to write, ending in .png; replaced only once it is whole")
      ->required()
      ->check([](const std::string& out) {
        return EndsWithPng(out) ? std::string() : "must end in .png";
      });
  AddSizeOption(sub, args->size);
  sub->add_option("--camera", args->camera,
                  "camera position and angles in radians: X,Y,Z,RX,RY,RZ")
      ->capture_default_str()
      ->each([args](const std::string&) { args->camera_given = true; })
      ->check(CLI::Validator(
          [](std::string& text) {
            TransRot trot{};
            return ParseCamera(text, trot) ? std::string()
                                           : "expected six numbers X,Y,Z,RX,RY,RZ: " + text;
          },
          "X,Y,Z,RX,RY,RZ"));
  sub->add_flag("--fit", args->fit,
                "frame the whole scene: keep the camera's angles and move it back until every "
                "drawn lattice is in view; without --camera, a scene those angles would show "
                "edge-on is seen from three-quarter above (45 degrees round, 30 down)");
  sub->add_option("--view", args->view,
                  "look from that side and frame the scene: front, back, left, right, top, bottom "
                  "or three-quarter")
      ->check(CLI::IsMember({"front", "back", "left", "right", "top", "bottom", "three-quarter"}));
  sub->add_option("--light", args->light,
                  "viewer: the light fixed to the viewer; studio: a key, a fill and an ambient "
                  "light fixed to the world, a shade of its own for each face direction")
      ->capture_default_str()
      ->check(CLI::IsMember({"viewer", "studio"}));
  sub->add_flag("--edges", args->edges, "draw the outline of every cell face");
  sub->add_flag("--grid", args->grid, "draw a ground grid under the scene, scaled to it");
  sub->add_flag("--axes", args->axes, "draw the world's axes in the lower left corner");
  sub->add_option("--samples", args->samples,
                  "multisampling with N samples a pixel (2 to 16), where the context offers it")
      ->check(CLI::Range(0, 16));
  sub->add_option("--background", args->background,
                  "what is behind the scene: black; transparent (alpha 0 where nothing is drawn); "
                  "gradient (grey, lighter at the top); or a colour #RRGGBB")
      ->capture_default_str()
      ->check(CLI::Validator(
          [](std::string& text) {
            Look look;
            return ParseBackdrop(text, look)
                       ? std::string()
                       : "expected black, transparent, gradient or #RRGGBB: " + text;
          },
          "black|transparent|gradient|#RRGGBB"));
  AddDrawFlags(sub, args->immediate, args->no_cull, args->no_occlusion);
  return {sub, [args](ToolRun& run) { return RunRender(*args, run); }};
}
