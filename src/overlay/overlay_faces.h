// What core calls of the overlay system lives in core as its faces (core/native_overlay.h,
// core/data_shard_tracing.h, core/capture_hooks.h); start-up points their slots at the bodies here, before the
// guest runs. Until then native dispatch serves nothing, data shards note nothing and nothing is captured.
#pragma once

void overlay_install_faces();
