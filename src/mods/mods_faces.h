// What lower layers call of the mod runtime lives below it as its faces (core/mod_hooks.h,
// cdrom/mod_disc_layer.h, the guest value reads and stores of enhance/guest_transform.h); start-up points their slots at the bodies here, before the guest runs or the disc is
// mounted. Until then no hook, trigger or frame callback runs, no region answers and the drive reads the disc
// unchanged.
#pragma once

void mods_install_faces();
