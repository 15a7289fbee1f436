// Cue sheets against two small track files: the parser, the sector map and reads through it.
#include <cstring>
#include <string>

#include "cdrom/cue_sheet.h"
#include "cdrom/disc_image.h"
#include "cdrom/disc_mount.h"
#include "fuzz_common.h"

// Sends the input through the text parser, the mount planner and DiscImage in turn. The two track
// files are written once and reused, as only the sheet changes between runs.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        std::string a(2352 * 6, '\0'), b(2048 * 3, 'b');
        // The sync pattern contains zero bytes, so its length is given explicitly; it makes a.bin
        // start like a raw sector.
        std::memcpy(&a[0], "\x00\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x00", 12);
        fuzz_write("a.bin", reinterpret_cast<const uint8_t*>(a.data()), a.size());
        fuzz_write("b.iso", reinterpret_cast<const uint8_t*>(b.data()), b.size());
        ready = true;
    }
    const std::string text(reinterpret_cast<const char*>(data), size);
    cue_sheet_parse_text(text, fuzz_scratch_dir());
    const std::string path = fuzz_write("f.cue", data, size);
    disc_resolve_mount(path);
    DiscImage img;
    if (img.open(path)) {
        uint8_t buf[2352];
        const uint32_t lead = img.leadout_lba();
        // With a lead-out of 0, lead - 1 wraps to 0xFFFFFFFF, which tests the range check as well.
        for (uint32_t lba : {0u, 1u, 5u, 16u, lead / 2, lead - 1, lead, 0x7FFFFFFFu}) {
            img.read_raw_sector(lba, buf);
            img.read_user_sector(lba, buf);
            SubchannelQ q;
            uint8_t valid = 0;
            img.read_subq(lba, &q, &valid);
        }
    }
    return 0;
}
