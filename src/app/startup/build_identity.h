// The build identity digest: 64 lower-case hexadecimal digits fixed when the program is built.
#pragma once

const char* build_identity_digest();
