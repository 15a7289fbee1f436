// ISO9660 directories and files on a cooked image, plus boot-text serial scanning.
#include <string>
#include <vector>

#include "cdrom/disc_identity.h"
#include "cdrom/iso9660.h"
#include "fuzz_common.h"

// Feeds the same bytes to the directory parser and the boot-text scanner directly, then as an
// image file, so the parsers are reached even when the image would not open.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    iso9660_parse_directory(data, size, uint32_t(size));
    disc_serial_from_boot_text(data, size);
    const std::string path = fuzz_write("f.iso", data, size);
    DiscImage img;
    if (img.open(path)) {
        for (const IsoDirEntry& e : iso9660_list_directory(img, "")) {
            (void)e;
        }
        iso9660_list_directory(img, "DATA");
        std::vector<uint8_t> buf(8192);
        img.read_file("SYSTEM.CNF", buf.data(), buf.size());
        img.read_file("DATA/X.BIN", buf.data(), buf.size());
        IsoDirEntry e;
        img.find_file("\\PSX.EXE", e);
    }
    // Outside the if, so files that DiscImage refuses are inspected too.
    disc_inspect(path, "SLUS-00001", 0, false, false, nullptr);
    return 0;
}
