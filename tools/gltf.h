// glTF 2.0 output: shared meshes placed by a node tree, as a .glb or as .gltf JSON and a .bin.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// One mesh: a single triangle list drawn with the scene's one material.
struct GltfMesh {
  std::string name;
  // Its arrays, one after the other: the float32 x, y, z of each vertex, the float32 unit
  // normal of each vertex, the uint32 corners of each triangle.
  std::vector<uint8_t> bytes;
  uint32_t nvert = 0;
  uint32_t ntri = 0;
  float lo[3] = {0, 0, 0};  // the box of the positions
  float hi[3] = {0, 0, 0};
};

// One node, placed in its parent's frame: a vertex of its mesh is turned by `rotation`, then
// moved by `translation`.
struct GltfNode {
  std::string name;
  double translation[3] = {0, 0, 0};
  double rotation[4] = {0, 0, 0, 1};  // unit quaternion x, y, z, w
  int32_t mesh = -1;                  // index into the scene's meshes, -1 for none
  std::vector<int32_t> children;      // indices into the scene's nodes
};

// A whole scene: y up, one unit one metre.
struct GltfScene {
  std::vector<GltfMesh> meshes;  // their arrays, in this order, are the one buffer
  std::vector<GltfNode> nodes;
  std::vector<int32_t> roots;  // the nodes of the scene's top level
  std::string generator;       // asset.generator
};

// Appends a mesh of `positions` and `normals` (three floats per vertex each, the same count) and
// `indices` (three per triangle, each below the vertex count) to `scene`; returns its index.
int32_t AddGltfMesh(GltfScene& scene, const std::string& name, const std::vector<float>& positions,
                    const std::vector<float>& normals, const std::vector<uint32_t>& indices);

// Writes `scene` as glTF 2.0 with one white matte material, "cell". With `bin` null, a binary
// .glb into `out`; otherwise the JSON into `out` and the buffer's bytes into `bin`, which the JSON
// names by the relative URI `binuri`. Either stream may be any stdio stream, open_memstream's
// included. False with `error` set when the scene is too large for a .glb or a write failed.
bool WriteGltf(const GltfScene& scene, std::FILE* out, std::FILE* bin, const std::string& binuri,
               std::string& error);

// `name` as a relative URI reference: every byte outside A–Z, a–z, 0–9 and "-._~" as %XX.
std::string UriEscape(const std::string& name);
