// Opening a map to be drawn, written or listed, the one way both programs do it: loading it,
// counting what it would draw, the budget, the memory rule and meshing, with what each step has
// to say and the refusals that end it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "geom/budget.h"
#include "geom/mesh.h"
#include "map/records.h"
#include "sys/progress.h"

// A map opened: its records, what drawing it costs, and its meshes. Released with ReleaseScene.
struct Scene {
  std::string path;      // the map file as it was named
  MapData map{};
  SceneCount count{};    // at the cut the opening asked for
  SceneMesh mesh;        // of map.root, in the form the opening asked for
};

// What the opened scene is for: what is refused, and what the command holds beside the meshes.
enum class Purpose : uint8_t {
  kDraw,    // a frame from buffers (compact copies) or in immediate mode (lists)
  kExport,  // every instance written out, with no depth cut
  kList,    // each lattice's triangles listed once: nothing drawn is refused
};

// How to open a scene.
struct OpenAsk {
  const char* program = "maptool";  // what the phases are timed as (PhaseDone)
  const char* log = nullptr;        // the load log to write; null writes none
  Purpose purpose = Purpose::kDraw;
  bool compact = false;       // mesh compact copies for buffers, rather than lists
  bool probe = false;         // first make sure the path opens as a regular file, waiting on nothing
  bool damage_refuses = false;  // a file with any damage is not opened (a reload: the scene shown
                                // is the better picture)
  int64_t beside = 0;         // bytes held beside the new scene while it is made (a shown scene)
  int64_t pixels = 0;         // a frame's, when the context to draw it is made after meshing
  const Progress* progress = nullptr;  // loading, then meshing; its stop flag ends the opening
  // Asked once the scene is counted and not refused, just before meshing: the lattices to mesh,
  // the rest being left without a mesh; null meshes them all. The memory rule counts them all.
  std::function<const LatticeSet*(const Lattice* root)> choose;
};

// What opening said, and how it ended.
struct Opened {
  // Every line to tell, in order: "PATH: ..." for what concerns the file, or a sentence of its own
  // (the load log's); a refusal among them.
  std::vector<std::string> lines;
  // Why the scene is not ready, one of `lines`; empty when it is. `scene` then holds only what is
  // to be released.
  std::string refusal;
  // The load's own problems, the load log's first, as the loader put them (without the path).
  std::vector<std::string> problems;
  bool loaded = false;    // the file was read as a map: its records are in `scene.map`
  bool damaged = false;   // the load reported a problem of the file or of its log
  bool nothing = false;   // refused because a damaged file kept no root: nothing can be shown
  bool stopped = false;   // refused because the progress's stop flag was raised
};

// Loads `path` into `scene` (empty before) as `ask` says, writing the load log. Refused when the
// file does not open or is not a map at all, when it has damage and `ask.damage_refuses`, and,
// for drawing, when it is damaged and kept no root. A sound map whose root id names no lattice is
// said, for drawing, and opens (it draws the cleared background).
Opened LoadScene(Scene& scene, const std::string& path, const OpenAsk& ask);

// Counts and meshes what LoadScene loaded, adding to `said`: the scene is refused when it draws
// far more than it holds (SceneRefusal: "PATH: cannot draw it: ..." or "cannot export it"), when
// all the command would hold (SceneNeeds: the meshes, what it holds beside them and, with
// `ask.pixels`, the driver's) exceeds what the machine gives (MeshScene's sentence), or when
// meshing runs out of memory.
void MeshLoaded(Scene& scene, const OpenAsk& ask, Opened& said);

// LoadScene, then MeshLoaded unless it was refused.
Opened OpenScene(Scene& scene, const std::string& path, const OpenAsk& ask);

// What a drawn scene holds beside its meshes at its peak, for `purpose` and the meshes' form:
// colour buffers when drawn from compact copies, a share of the meshes for an export.
int64_t HeldBeside(const SceneCount& count, Purpose purpose, bool compact);

// The bytes `scene` holds now: its meshes (lists, or the compact copies left).
int64_t SceneBytes(const Scene& scene);

// Frees the meshes and the records of `scene` and empties it.
void ReleaseScene(Scene& scene);

// Before the first frame of `path`, of `pixels`: fits the drawing threads to the address-space
// limit, and has `program` end with "PROGRAM: PATH: the first frame made no progress for N s"
// unless FirstFrameDone is called in time. False with the line to tell ("PATH: ...") in `error`
// when the limit leaves too little room to draw (FitDrawingToMemoryLimit).
bool GuardFirstFrame(const char* program, const std::string& path, std::string& error,
                     int64_t pixels);
