// Where a scene is drawn from: vertex and colour buffers when the context can hold them and they
// are asked for, the lattices' lists in immediate mode otherwise. The choice is made here once.
#pragma once

#include <cstdint>

#include "geom/mesh.h"
#include "render/render.h"
#include "render/retained.h"
#include "sys/progress.h"

struct DrawTarget {
  RetainedScene retained;
  const SceneMesh* mesh = nullptr;  // the scene mesh drawn, borrowed
  bool from_buffers = false;        // frames go through `retained`, else immediate mode
};

// Prepares drawing `map`, meshed into `mesh`, in the current context: from buffers unless
// `immediate` (each compact copy's corners dropped from `mesh` once uploaded), deferring every
// instance's buffers with `defer`. Where the buffers cannot be had, `mesh` is made again as the
// lattices' lists for the immediate path (false when memory ran out for them: some lattices are
// then left out). Preparing shows on `progress` as a share of `instances` (the scene count's).
bool PrepareTarget(DrawTarget& target, const MapData& map, SceneMesh& mesh, bool immediate,
                   const Progress* progress = nullptr, int64_t instances = 0, bool defer = false);

// Draws one frame of `map` from `trot` into the back buffer by the path PrepareTarget chose, with
// `options` (null: a default RenderOptions' frame).
void RenderTarget(DrawTarget& target, const MapData& map, const TransRot& trot,
                  RenderOptions* options = nullptr);

// RenderTarget, then SwapBuffers(hdc).
void DrawTargetFrame(HDC hdc, DrawTarget& target, const MapData& map, const TransRot& trot,
                     RenderOptions* options = nullptr);

// Makes what buffers were deferred (UploadRest); nothing in immediate mode.
void UploadRestOf(DrawTarget& target);

// Releases the buffers in their context and empties `target`; the scene mesh is not touched.
void ReleaseTarget(DrawTarget& target);
