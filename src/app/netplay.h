// Netplay queries. The netplay library is not part of this build, so every query answers "no session".
#pragma once

bool netplay_active();
bool netplay_is_host();
