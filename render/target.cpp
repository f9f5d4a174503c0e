// The drawing target: the buffers-or-immediate choice, made once.
#include "render/target.h"

#include "sys/machine.h"

bool PrepareTarget(DrawTarget& target, const MapData& map, SceneMesh& mesh, bool immediate,
                   const Progress* progress, int64_t instances, bool defer) {
  // Releasing first lets the same target be prepared again. It also clears `mesh` and
  // `from_buffers`, so both must be set after it.
  ReleaseTarget(target);
  target.mesh = &mesh;
  // With `immediate` true the && stops before PrepareRetained, so `retained` stays released. If
  // PrepareRetained fails, `from_buffers` is false too and both cases share the fallback below.
  target.from_buffers =
      !immediate && PrepareRetained(target.retained, map, &mesh, &mesh, progress, instances, defer);
  // Drawn in immediate mode after all, the lattices need their lists.
  if (!target.from_buffers && !mesh.records)
    return BuildSceneMesh(mesh, map.root, WorkThreads(), nullptr, true);
  // True does not tell which path was chosen: it also covers immediate mode with `mesh.records`
  // already present.
  return true;
}

void RenderTarget(DrawTarget& target, const MapData& map, const TransRot& trot,
                  RenderOptions* options) {
  if (target.from_buffers) RenderRetained(target.retained, map, trot, options);
  else RenderScene(map, trot, target.mesh, options);
}

void DrawTargetFrame(HDC hdc, DrawTarget& target, const MapData& map, const TransRot& trot,
                     RenderOptions* options) {
  RenderTarget(target, map, trot, options);
  SwapBuffers(hdc);
}

void UploadRestOf(DrawTarget& target) {
  if (target.from_buffers) UploadRest(target.retained);
}

void ReleaseTarget(DrawTarget& target) {
  // Needs the context that holds the buffers to be current.
  ReleaseRetained(target.retained);
  target.mesh = nullptr;
  target.from_buffers = false;
}
