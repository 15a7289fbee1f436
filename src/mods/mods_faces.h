// What lower layers call of the mod runtime lives below it as its faces (cdrom/mod_disc_layer.h); start-up
// points their slots at the bodies here, before the disc is mounted. Until then the drive reads the disc
// unchanged.
#pragma once

void mods_install_faces();
