// The configuration identity.
#include "config/game_config.h"

uint32_t GameConfig::canonicalize() const { return 0; }

void game_config_fingerprint_list(uint32_t&, const char*, std::vector<uint32_t>) {}
