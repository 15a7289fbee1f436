// The built-in feature packages: native plugins that ship with the runtime and register their activation
// callbacks in the hook registry when it is first used. Each runs only when the activation pass finds a loaded
// mod with its id.
#pragma once

// "psx.fast-loading" and "psx.cd-speed".
void builtin_register_loading_features();
// "psx.pgxp".
void builtin_register_pgxp();
// "psx.bezel".
void builtin_register_bezel();
// "psx.8mb-ram".
void builtin_register_8mb_ram();
// "psx.hd-textures".
void builtin_register_hd_textures();
// All of the above, in that order.
void builtin_features_register();
