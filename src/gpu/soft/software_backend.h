// The software rasteriser's renderer table, the one in force unless start-up picks another.
#pragma once

#include "gpu/renderer_backend.h"

const RendererBackend* sw_backend_ops();
