// Mutated manifests read from a package folder that holds a payload file and a delta file beside them.
#include <string>

#include "cdrom/fuzz/fuzz_common.h"
#include "mods/mod_package_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        const std::string payload = "overlay payload bytes\n";
        fuzz_write("payload.bin", reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
        fuzz_write("empty.bin", nullptr, 0);
        fuzz_write("delta.vcdiff", reinterpret_cast<const uint8_t*>("VCD"), 3);
        ready = true;
    }
    const std::string path = fuzz_write("manifest.toml", data, size);
    CorvalineV4::ModPackage package;
    std::string error;
    const bool ok = CorvalineV4::ModPackageManager::read_manifest(path, package, &error);
    if (ok != error.empty()) __builtin_trap();
    return 0;
}
