// Writes the fuzz target's seed corpus: small maps of every shape the loader knows, made by our
// own writer, into the directory given as the only argument.
#include <cstdio>
#include <string>

#include "map/run_guarded.h"
#include "map/writer.h"

static int Run(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds DIR\n");
    return 2;
  }
  std::string dir = argv[1];
  int written = 0;
  auto put = [&](const char* name, const MapDraft& m) {
    std::string path = dir + "/" + name + ".map";
    std::string error;
    if (!WriteMap(path.c_str(), m, &error)) {
      std::fprintf(stderr, "fuzz_seeds: %s: %s\n", path.c_str(), error.c_str());
      return;
    }
    ++written;
  };

  MapDraft two;
  two.hdr[8] = 3;
  two.strings = {"alpha", "", "gamma"};
  two.entities = {{'e', '1', 0, 0}, {'e', '2'}};
  two.lattices = {BlockDraft(2, 1, 1), BlockDraft(1, 1, 1)};
  two.lattices[0].tlat = {4};
  put("two_entities_two_lattices", two);

  MapDraft longform = two;
  longform.long_varints = true;
  put("long_varints", longform);

  MapDraft tree;
  tree.hdr[8] = 1;
  tree.lattices = {BlockDraft(3, 2, 2), BlockDraft(1, 3, 1), BlockDraft(2, 1, 2, 0), BlockDraft(1, 1, 1)};
  tree.lattices[0].tlat = {2, 3};
  tree.lattices[1].tlat = {4};
  tree.lattices[2].tlat = {4, 1};  // a link back to the root
  tree.lattices[1].list = {5, 300};
  tree.lattices[2].tail = {'C', 'T', 'N', 0};
  tree.lattices[3].flag = -1;
  tree.lattices[0].height[5] = 0.5f;
  tree.lattices[0].xstart[1] = 0.25f;
  put("tree_with_cycle", tree);

  MapDraft shortarrays = tree;
  shortarrays.lattices[0].cell.resize(5);
  shortarrays.lattices[1].height.resize(2);
  shortarrays.lattices[2].xend.clear();
  shortarrays.lattices[2].zend.clear();
  put("short_arrays", shortarrays);

  MapDraft noentities;
  TypeDraft land;
  land.name = "LandFrameStore";
  land.word[2] = 2;
  noentities.types = {land};
  noentities.nstrs = 1;
  noentities.strings = {"s", "junk before the first marker"};
  noentities.hdr[8] = 2;
  noentities.lattices = {BlockDraft(1, 1, 1), BlockDraft(2, 2, 1)};
  put("no_entity_type", noentities);

  MapDraft moves = two;
  moves.hdr[1] = 16;
  moves.nstrs = -2;
  moves.strings.clear();
  put("header_word1_16_negative_nstrs", moves);

  MapDraft empty;
  TypeDraft ent;
  ent.name = "DetailEntityStore";
  ent.word[2] = 1;
  land.word[2] = 0;
  empty.types = {ent, land};
  empty.entities = {{'x'}};
  put("no_lattices", empty);

  std::fprintf(stderr, "fuzz_seeds: %d maps in %s\n", written, dir.c_str());
  return written == 7 ? 0 : 1;
}

int main(int argc, char** argv) { return RunGuarded("fuzz_seeds", Run, argc, argv); }
