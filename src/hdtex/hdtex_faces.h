// What the GPU tells the texture packs lives in gpu as its face (gpu/texpack_notices.h); start-up points its
// slots at the pack layer's tracking here, before the GPU is reset. Until then every notice is dropped.
#pragma once

void hdtex_install_faces();
