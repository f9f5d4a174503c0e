// Exporting into files: the scene written whole or not at all, beside any earlier file.
#pragma once

#include <string>

#include "map/records.h"
#include "tools/export/export.h"

// ExportScene into the file at `path` and, for kExportGltf, GltfBinPath(path) beside it, each
// written whole or not at all (tools/output.h): unless the result is kExportWritten, every file
// keeps what it held before.
ExportResult ExportFile(Lattice* root, const std::string& path, ExportFormat format, bool zup,
                        ExportCounts& counts, std::string& error);
