// The export's entry points: which format a name asks for, and one writer per format.
#include "tools/export/export.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "sys/machine.h"
#include "tools/export/writers.h"

namespace {

// Settles an export's format from its path, names the file beside it and hands already opened
// streams to that format's writer. ExportFormatOf's answer feeds SidePath and ExportScene.
// ExportScene resets counts and error, runs one writer, and turns its outcome or a std::bad_alloc
// into a result; writers report misses through counts, from which the nothing-to-export message is
// chosen.
std::string Lower(std::string s) {
  for (char& c : s) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return s;
}

// The size test comes first because the unsigned subtraction would wrap for a string shorter than
// the tail.
bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// Reads errno, so call it before anything else can change it; EIO stands in when the failure left
// errno at zero.
std::string WriteFailure() {
  return std::string("cannot write: ") + std::strerror(errno != 0 ? errno : EIO);
}

bool ExportFormatOf(const std::string& path, ExportFormat& format) {
  const std::string low = Lower(path);
  const struct {
    const char* tail;
    ExportFormat format;
  } kTails[] = {
      {".obj", kExportObj}, {".ply", kExportPly}, {".glb", kExportGlb}, {".gltf", kExportGltf}};
  for (const auto& t : kTails) {
    // Strictly longer, so a bare ".obj" names no format while "a.OBJ" does.
    if (low.size() > std::strlen(t.tail) && EndsWith(low, t.tail)) {
      format = t.format;
      return true;
    }
  }
  return false;
}

std::string SidePath(const std::string& path, ExportFormat format) {
  if (format != kExportGltf && format != kExportObj) return "";
  const char* tail = format == kExportGltf ? ".bin" : ".mtl";
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  // A dot before the last slash belongs to a directory: for OBJ, "v1.2/scene" gives
  // "v1.2/scene.mtl", not "v1.mtl".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + tail;
  return path.substr(0, dot) + tail;
}

ExportResult ExportScene(Lattice* root, const SceneMesh& mesh, ExportFormat format, bool zup,
                         const ExportStreams& to, ExportCounts& counts, std::string& error) {
  counts = {};
  error.clear();
  const bool gltf = format == kExportGlb || format == kExportGltf;
  if (gltf && zup) {
    error = "glTF is y up by definition; --up z is for OBJ and PLY";
    return kExportRefused;
  }
  // The batches' faces, weldings and text come and go on up to eight threads: with a fixed bound
  // their heaps give back what a batch let go, which a small mesh would otherwise notice. A
  // piece's text and most lattices' faces stay under it, and are reused rather than mapped anew.
  MapAllocationsFrom(std::size_t{4} << 20);
  // Cleared so that a later failure is not explained by a stale error.
  errno = 0;
  ExportResult result = kExportFailed;
  try {
    if (format == kExportObj) {
      result = WriteObj(root, mesh, zup, to, counts, error);
    } else if (format == kExportPly) {
      result = WritePly(root, mesh, zup, to, counts, error);
    } else {
      ExportStreams streams = to;
      // A null bin is what makes WriteGltf produce a single .glb.
      if (format == kExportGlb) streams.bin = nullptr;
      result = WriteGltf(root, mesh, streams, counts, error);
    }
  } catch (const std::bad_alloc&) {
    error = "not enough memory to export it";
    return kExportFailed;
  }
  if (result == kExportNothing) {
    if (root == nullptr) {
      error = "nothing to export: the map has no root lattice";
    } else if (counts.skipped + counts.overflowed + counts.nonfinite == 0) {
      error = "nothing to export: no lattice drawn from the root has a triangle";
    } else if (counts.overflowed == 0) {
      error = "nothing to export: every triangle drawn has no area or a non-finite corner";
    } else {
      error = "nothing to export: every triangle drawn has no area, a normal that overflowed or a "
              "non-finite corner";
    }
    return kExportNothing;
  }
  // Buffered bytes may fail only when flushed, and ferror catches an earlier failure that a
  // successful flush would hide.
  if (result == kExportWritten && (std::fflush(to.out) != 0 || std::ferror(to.out))) {
    error = WriteFailure();
    return kExportFailed;
  }
  return result;
}

std::string UriEscape(const std::string& name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri;
  for (const char c : name) {
    // Plain char may be signed; a negative value shifted below would index outside kHex.
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' ||
        u == '.' || u == '_' || u == '~') {
      uri += c;
    } else {
      // The high four bits come first: a space, 0x20, becomes "%20".
      uri += '%';
      uri += kHex[u >> 4];
      uri += kHex[u & 15];
    }
  }
  return uri;
}
