// Lattices and triangles built by hand for the renderer's tests, alive as long as the record.
#pragma once

#include <deque>
#include <utility>
#include <vector>

#include "map/records.h"

// Owns every lattice, triangle and child array it hands out; deques keep their addresses put.
struct SceneStore {
  std::deque<Lattice> lats;
  std::deque<Triangle> tris;
  std::deque<std::vector<Lattice*>> children;

  // A new lattice at `pos` (x, y, z), every other field zero.
  Lattice* Add(float x = 0, float y = 0, float z = 0) {
    Lattice& lat = lats.emplace_back();
    lat = Lattice{};
    lat.pos[0] = x;
    lat.pos[1] = y;
    lat.pos[2] = z;
    return &lat;
  }
  // A new all-zero triangle put at the head of `lat`'s list.
  Triangle& Prepend(Lattice* lat) {
    Triangle& t = tris.emplace_back();
    t = Triangle{};
    t.next = lat->tris;
    lat->tris = &t;
    return t;
  }
  // Makes `kids` the children of `lat`, in that order.
  void Children(Lattice* lat, std::vector<Lattice*> kids) {
    std::vector<Lattice*>& held = children.emplace_back(std::move(kids));
    lat->nlat = static_cast<int32_t>(held.size());
    lat->child = held.data();
  }
};
