// Inside tools/export only: one writer per format, each fed by WalkScene.
#pragma once

#include <string>

#include "map/records.h"
#include "tools/export/export.h"

// Each writes the scene drawn from `root`, meshed in `mesh`, into `to` as ExportScene describes,
// filling `counts`.
// kExportNothing when no triangle is kept (nothing has reached the streams then), kExportFailed
// with `error` set when memory ran out or a write failed.
ExportResult WriteObj(const Lattice* root, const SceneMesh& mesh, bool zup, const ExportStreams& to,
                      ExportCounts& counts, std::string& error);
ExportResult WritePly(const Lattice* root, const SceneMesh& mesh, bool zup, const ExportStreams& to,
                      ExportCounts& counts, std::string& error);
// glTF: a .glb into to.out when to.bin is null, else the JSON into to.out and its buffer into to.bin.
ExportResult WriteGltf(const Lattice* root, const SceneMesh& mesh, const ExportStreams& to,
                       ExportCounts& counts, std::string& error);

// "cannot write: " and the system's reason for the last failed write.
std::string WriteFailure();
