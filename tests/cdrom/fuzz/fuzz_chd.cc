// CHD files: header, map, metadata and hunk decoding, then reads across the disc.
#include <string>

#include "cdrom/disc_image.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz_write("f.chd", data, size);
    DiscImage img;
    if (img.open(path)) {
        uint8_t buf[2352];
        const uint32_t lead = img.leadout_lba();
        for (uint32_t lba = 0; lba < lead && lba < 64; ++lba) {
            img.read_raw_sector(lba, buf);
            img.read_user_sector(lba, buf);
        }
        img.read_raw_sector(lead ? lead - 1 : 0, buf);
        img.read_raw_sector(lead, buf);
    }
    return 0;
}
