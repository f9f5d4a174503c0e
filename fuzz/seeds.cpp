// The fuzz targets' seed maps: small maps of every shape the loader knows, as drafts for our own
// writer.
#include "fuzz/seeds.h"

#include <cstddef>

std::vector<SeedMap> SeedMaps() {
  std::vector<SeedMap> maps;
  MapDraft two;
  two.hdr[8] = 3;
  two.strings = {"alpha", "", "gamma"};
  two.entities = {{'e', '1', 0, 0}, {'e', '2'}};
  two.lattices = {BlockDraft(2, 1, 1), BlockDraft(1, 1, 1)};
  two.lattices[0].tlat = {4};
  maps.push_back({"two_entities_two_lattices", two});

  MapDraft longform = two;
  longform.long_varints = true;
  maps.push_back({"long_varints", longform});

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
  maps.push_back({"tree_with_cycle", tree});

  MapDraft shortarrays = tree;
  shortarrays.lattices[0].cell.resize(5);
  shortarrays.lattices[1].height.resize(2);
  shortarrays.lattices[2].xend.clear();
  shortarrays.lattices[2].zend.clear();
  maps.push_back({"short_arrays", shortarrays});

  MapDraft noentities;
  TypeDraft land;
  land.name = "LandFrameStore";
  land.word[2] = 2;
  noentities.types = {land};
  noentities.nstrs = 1;
  noentities.strings = {"s", "junk before the first marker"};
  noentities.hdr[8] = 2;
  noentities.lattices = {BlockDraft(1, 1, 1), BlockDraft(2, 2, 1)};
  maps.push_back({"no_entity_type", noentities});

  MapDraft moves = two;
  moves.hdr[1] = 16;
  moves.nstrs = -2;
  moves.strings.clear();
  maps.push_back({"header_word1_16_negative_nstrs", moves});

  MapDraft empty;
  TypeDraft ent;
  ent.name = "DetailEntityStore";
  ent.word[2] = 1;
  land.word[2] = 0;
  empty.types = {ent, land};
  empty.entities = {{'x'}};
  maps.push_back({"no_lattices", empty});

  // Sharing: the root draws its first child three times, which draws its own child twice each.
  MapDraft shared;
  shared.hdr[8] = 1;
  shared.lattices = {BlockDraft(2, 2, 2), BlockDraft(1, 1, 1), BlockDraft(3, 1, 2)};
  shared.lattices[0].tlat = {2, 2, 2, 3};
  shared.lattices[1].tlat = {3, 3};
  shared.lattices[1].pos[0] = 4.0f;
  shared.lattices[1].rot[1] = 0.5f;
  maps.push_back({"shared_children", shared});

  // Every face exposed: a checkerboard of cells on uneven ground and shifted layers.
  MapDraft checker;
  checker.hdr[8] = 1;
  checker.lattices = {BlockDraft(4, 3, 4)};
  LatticeDraft& board = checker.lattices[0];
  for (std::size_t k = 0; k < board.cell.size(); ++k) board.cell[k] = static_cast<int32_t>(k % 2);
  for (std::size_t k = 0; k < board.height.size(); ++k)
    board.height[k] = 0.125f * static_cast<float>(k % 3);
  board.xstart[2] = -0.5f;
  board.zend[1] = 0.75f;
  board.scale[1] = 2.0f;
  maps.push_back({"checkerboard", checker});

  return maps;
}
