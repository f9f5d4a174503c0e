// Exporting into files through the atomic outputs: the export and the file beside it, both or
// neither.
#include "tools/export_file.h"

#include <cerrno>
#include <cstring>

#include "sys/output.h"
#include "sys/stops.h"

ExportResult ExportFile(Lattice* root, const SceneMesh& mesh, const std::string& path,
                        ExportFormat format, bool zup, ExportCounts& counts, std::string& error,
                        const Progress* progress, int64_t instances) {
  counts = {};
  OutputFile out;
  OutputFile side;
  std::string why;
  if (!BeginOutput(out, path, why)) {
    error = "cannot write: " + why;
    return kExportFailed;
  }
  const std::string sidepath = SidePath(path, format);
  // What the messages call the file beside the export.
  const std::string sidename = format == kExportGltf ? "its buffer " : "its materials ";
  ExportStreams to;
  to.out = out.file;
  to.progress = progress;
  to.instances = instances;
  if (!sidepath.empty()) {
    if (!BeginOutput(side, sidepath, why)) {
      AbandonOutput(out);
      error = "cannot write " + sidename + sidepath + ": " + why;
      return kExportFailed;
    }
    const std::size_t slash = sidepath.find_last_of('/');
    const std::string name = slash == std::string::npos ? sidepath : sidepath.substr(slash + 1);
    if (format == kExportGltf) {
      to.bin = side.file;
      to.binuri = UriEscape(name);
    } else {
      to.mtl = side.file;
      to.mtlname = name;
    }
  }
  const ExportResult result = ExportScene(root, mesh, format, zup, to, counts, error);
  // Both files are complete before either replaces its target, so that a full disk cannot leave
  // a new buffer beside an old JSON.
  if (result == kExportWritten && side.file != nullptr &&
      (std::fflush(side.file) != 0 || std::ferror(side.file))) {
    AbandonOutput(out);
    AbandonOutput(side);
    error = "cannot write " + sidename + side.path + ": " + std::strerror(errno != 0 ? errno : EIO);
    return kExportFailed;
  }
  if (result != kExportWritten) {
    AbandonOutput(out);
    AbandonOutput(side);
    return result;
  }
  // A stop waits until both are in place, so that it never leaves a new side file beside an old
  // main one.
  StopsHeld hold;
  if (side.file != nullptr && !FinishOutput(side, why)) {
    AbandonOutput(out);
    error = "cannot write " + sidename + side.path + ": " + why;
    return kExportFailed;
  }
  if (!FinishOutput(out, why)) {
    error = "cannot write: " + why;
    return kExportFailed;
  }
  return kExportWritten;
}
