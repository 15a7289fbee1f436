// One run of the default title, in-process through the program's entry point, from a fresh folder that holds
// what lies beside the executable (bios/, game.toml, the disc, an empty card folder), with a clean environment,
// the software renderer and no window. A frame observer takes checkpoints in the middle of the title's still
// scenes: the SHA-256 of VRAM, a CRC-32 of the SPU output since the previous checkpoint and the displayed picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace demo_e2e {

// Where a checkpoint lies: `offset` host frames after the frame in which the title printed "scene <scene>".
struct CheckpointPlace {
  int scene;
  int offset;
};
// The checkpoints every run takes, in order.
const std::vector<CheckpointPlace>& checkpoint_places();

struct Checkpoint {
  CheckpointPlace place;
  uint64_t frame = 0;
  std::string vram_sha256;   // hex
  uint32_t spu_crc32 = 0;    // of the frames the audio pump delivered since the previous checkpoint
  uint64_t spu_frames = 0;
  bool still = false;        // VRAM was the same 15 frames before and 14 frames after
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;  // the displayed picture, width * height * 3 bytes
};

enum class DiscForm { cue, chd };

struct RunResult;

struct RunOptions {
  DiscForm disc = DiscForm::cue;
  bool force_interp = false;
  std::string hold_pads;  // the value of "PSX_HOLD_PADS", empty for none
  size_t checkpoints = 0;  // ends the run (a requested exit) once this many checkpoints are taken; 0: the whole title
  // Called after every host frame with the frame (counted from the run's start) and the results so far.
  std::function<void(uint64_t frame, const RunResult& so_far)> on_frame = {};
  // 16:9 set after the game's entry through the display layout: 0 none, 1 X squash, 2 native-wide (pictures
  // then come from the wide surface when the frame is widened).
  int widescreen = 0;
  // At or above 0: the debug port starts (on a port the kernel picks) from the first host frame's observer, and
  // the port's number is written to this descriptor as a line, which is then closed.
  int debug_port_fd = -1;
  // The text of a stand-in "overlay_toolchain/python/python3" beside the executable (durable capture history on);
  // empty: no toolchain. While a compile run is busy each host frame waits for it.
  std::string overlay_toolchain = {};
  // Called with the run's folder before it is removed.
  std::function<void(const std::filesystem::path&)> inspect = {};
  // Called with the run's folder (what lies beside the executable) once it is made, before start-up: a test
  // adds files there (a mods folder).
  std::function<void(const std::filesystem::path& folder)> prepare = {};
  // When set, this folder of native overlay libraries becomes the run folder's "cache" (the overlay cache).
  std::filesystem::path overlay_cache = {};
  bool overlay_diff = false;  // "PSX_OVERLAY_DIFF": each native overlay function's first calls compared
  // When set, this toolchain folder (the build's "overlay_toolchain") is copied beside the executable, links as
  // links, with durable capture history on: the default compile command line runs it. While a compile run is busy
  // each host frame waits for it.
  std::filesystem::path real_overlay_toolchain = {};
  // When set, the run takes place in this folder, made by an earlier run that kept it, and keeps it again.
  std::filesystem::path reuse_folder = {};
  bool keep_folder = false;  // the folder stays after the run (its path in RunResult::folder)
  bool window = false;  // a hidden window under SDL's dummy video driver in place of "--headless"
  std::vector<std::string> extra_args = {};  // appended to the command line
  // The OpenGL renderer in a window (the environment names the display) in place of the headless software run.
  bool opengl_window = false;
  // Variables set in the run's clean environment (name, value).
  std::vector<std::pair<std::string, std::string>> environment = {};
  // The first checkpoint taken (a run resumed from a state never sees the scene lines of earlier checkpoints).
  size_t first_checkpoint = 0;
  // When above 0: the host frame of that first checkpoint, in place of its scene line's frame plus its offset.
  uint64_t first_checkpoint_frame = 0;
};

struct RunResult {
  int status = -1;
  uint64_t frames = 0;
  std::string tty;  // everything the guest printed
  std::vector<Checkpoint> checkpoints;
  std::vector<uint64_t> scene_frames;  // host frame of each "scene N" line (N = index)
  uint32_t text_start = 0, text_size = 0;  // the program's text as its header loads it
  uint32_t text_words_interpreted = 0;     // words of that text the interpreter ran
  double seconds = 0;      // wall clock
  double cpu_seconds = 0;  // processor time of the process during the run
  uint64_t overlay_native_calls = 0;  // guest calls that ran in a native overlay library
  uint64_t overlay_loads = 0;         // overlay libraries loaded
  uint64_t overlay_shadow_calls = 0, overlay_divergences = 0, overlay_skipped_device = 0;  // of the comparisons
  std::filesystem::path folder;  // the run's folder when kept
};

// The host frame of checkpoint `i` in a run so far, or 0 while its scene has not begun.
uint64_t checkpoint_frame(const RunResult& so_far, size_t i);

// Runs the title once in a fresh folder under `root`; the folder is removed afterwards. A run cut short by
// `checkpoints` ends with status 0 and its checkpoints, without the title's closing lines.
RunResult run_demo(const std::filesystem::path& root, const RunOptions& options);

// The recorded values (checkpoints/values.txt beside the tests): one line per checkpoint.
struct Recorded {
  CheckpointPlace place;
  std::string vram_sha256;
  uint32_t spu_crc32;
};
std::vector<Recorded> read_recorded(const std::filesystem::path& file, std::string* error);
// Rewrites the values file and the pictures from a run (CV_DEMO_RECORD=1).
bool record_run(const std::filesystem::path& folder, const RunResult& run, std::string* error);

// A mod package built by Python's zipfile (make_mod_package.py beside the tests), installed into the mods folder of
// a run's folder (RunOptions::prepare) and selected before start-up: "patches" (a RAM patch of the greeting, a
// disc patch of the interrupt line), "derived" (a derived disc whose program greets otherwise), "overlay" (a disc
// overlay range), "bezel" (the bezel built-in and the plugin "demo.frames"), "loading" (the named `features` of
// its two loading built-ins) or "hooks" (the plugin "demo.hooks", whose hooks the test registers). A failure is
// the calling test's.
void install_mod(const std::filesystem::path& folder, const std::string& mode,
                 const std::vector<std::string>& features = {});

// Runs a shell command line: its standard output in *out (may be null); true when it exited with status 0.
bool run_command(const std::string& command, std::string* out);

// The title's P4 texture: 64 x 64 texels at (640, 0), 16 halfwords a row, its 16 colours at (640, 480).
struct TitleP4 {
  static constexpr int x = 640, y = 0, halfwords = 16, rows = 64, clut_x = 640, clut_y = 480;
  std::vector<uint16_t> texture, clut;  // as VRAM holds them
  // Whether texel (u, v) is transparent (its colour 0).
  bool clear(int u, int v) const;
};
// The P4 texture as VRAM holds it now.
TitleP4 take_title_p4();
// The name Python gives a hash-list replacement of the P4 texture: "<crc>-<crc>.png" of zlib.crc32 over the
// texture's and the CLUT's halfwords, each low byte first (written to files in `scratch`); empty on failure.
std::string hashlist_name_of(const TitleP4& p4, const std::filesystem::path& scratch);
// Pillow writes an opaque picture of one colour (PNG, or lossless WebP, by the file's extension).
bool write_one_colour(const std::filesystem::path& file, int width, int height, const uint8_t rgb[3]);
// A picture's size as Pillow reads it.
bool picture_size(const std::filesystem::path& file, int* width, int* height);

// SHA-256 (hex) of the RGB bytes of a PNG file and its size, as Pillow reads them; empty on failure.
std::string png_rgb_sha256(const std::filesystem::path& png, int* width, int* height);
std::string rgb_sha256(const std::vector<uint8_t>& rgb);

}  // namespace demo_e2e
