// Exporting into files: the scene written whole or not at all, beside any earlier file.
#pragma once

#include <string>

#include "map/records.h"
#include "tools/export/export.h"

// ExportScene of `root`, meshed in `mesh`, into the file at `path` and the SidePath(path, format)
// beside it (a .gltf's buffer, an .obj's materials), each written whole or not at all
// (sys/output.h): unless the result is kExportWritten, every file keeps what it held before.
// The instances written, of `instances` (the scene count's), go to `progress`.
ExportResult ExportFile(Lattice* root, const SceneMesh& mesh, const std::string& path,
                        ExportFormat format, bool zup, ExportCounts& counts, std::string& error,
                        const Progress* progress = nullptr, int64_t instances = 0);
