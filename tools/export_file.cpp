// Exporting into files through the atomic outputs.
#include "tools/export_file.h"

#include <cerrno>
#include <cstring>

#include "sys/output.h"

// Opens a temporary output for the target and, for glTF, a second one for the buffer beside it,
// then lets ExportScene write into their streams. Unless that reports kExportWritten, both
// temporaries are dropped. On success the buffer is put in place before the file at `path`, so new
// JSON does not appear ahead of the buffer it names.
ExportResult ExportFile(Lattice* root, const std::string& path, ExportFormat format, bool zup,
                        ExportCounts& counts, std::string& error) {
  counts = {};
  OutputFile out;
  OutputFile bin;
  std::string why;
  if (!BeginOutput(out, path, why)) {
    error = "cannot write: " + why;
    return kExportFailed;
  }
  ExportStreams to;
  to.out = out.file;
  if (format == kExportGltf) {
    const std::string binpath = GltfBinPath(path);
    if (!BeginOutput(bin, binpath, why)) {
      AbandonOutput(out);
      error = "cannot write its buffer " + binpath + ": " + why;
      return kExportFailed;
    }
    to.bin = bin.file;
    const std::size_t slash = binpath.find_last_of('/');
    // Only the last path component goes into the JSON, because the URI is resolved from the JSON's
    // own folder: "out/my map.bin" becomes "my%20map.bin".
    to.binuri = UriEscape(slash == std::string::npos ? binpath : binpath.substr(slash + 1));
  }
  const ExportResult result = ExportScene(root, format, zup, to, counts, error);
  // Both files are complete before either replaces its target, so that a full disk cannot leave
  // a new buffer beside an old JSON.
  if (result == kExportWritten && bin.file != nullptr &&
      (std::fflush(bin.file) != 0 || std::ferror(bin.file))) {
    AbandonOutput(out);
    AbandonOutput(bin);
    // AbandonOutput clears the stream and the temporary name but leaves `path`, so bin.path can
    // still be named here.
    error = "cannot write its buffer " + bin.path + ": " + std::strerror(errno != 0 ? errno : EIO);
    return kExportFailed;
  }
  if (result != kExportWritten) {
    AbandonOutput(out);
    AbandonOutput(bin);
    return result;
  }
  if (bin.file != nullptr && !FinishOutput(bin, why)) {
    AbandonOutput(out);
    error = "cannot write its buffer " + bin.path + ": " + why;
    return kExportFailed;
  }
  if (!FinishOutput(out, why)) {
    error = "cannot write: " + why;
    return kExportFailed;
  }
  return kExportWritten;
}
