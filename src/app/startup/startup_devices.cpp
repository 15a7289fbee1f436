/*
 * Brings up the presentation, the devices, the disc drive, the memory cards and the hotkeys from
 * the state that earlier start-up steps filled in. Values are mostly layered the same way: the
 * game file's value first, then the user's setting over it, with the command line or a mod
 * overriding where one applies. The presentation step reads the requested renderer and internal
 * scale that belong to the renderer choice, so `startup_gpu_power_on` comes before it. The drive
 * step may correct `disc_index`, which the CPU set-up uses later.
 */
#include "app/startup/startup_devices.h"

#include <cctype>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#include "app/frame/host_video_setup.h"
#include "app/paths.h"
#include "app/startup/disc_choice.h"
#include "app/startup/frontend_config.h"
#include "app/startup/frontend_defaults.h"
#include "app/startup/launch_resets.h"
#include "app/startup/internal_scale.h"
#include "app/startup/renderer_choice.h"
#include "app/startup/startup_state.h"
#include "app/startup/text_guard_setup.h"
#include "cdrom/controller.h"
#include "cdrom/disc_mount.h"
#include "core/dma.h"
#include "core/irq.h"
#include "core/root_counters.h"
#include "core/timing.h"
#include "gpu/gpu_ports.h"
#include "gpu/renderer.h"
#include "host_input/hotkeys.h"
#include "host_input/input_binding.h"
#include "input/memcard.h"
#include "input/sio_port.h"
#include "mdec/mdec.h"
#include "mods/mod_runtime.h"
#include "spu/spu_ports.h"

namespace fs = std::filesystem;

namespace {

// A player's device name: 0 none, 1 keyboard, 2 gamepad.
int device_kind(const std::string& name) {
  // Trimming and lowering make " Keyboard " match. Any other non-empty name counts as a gamepad,
  // so a misspelt "none" connects a pad.
  std::string n = str_trim(name);
  for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (n.empty() || n == "none") return 0;
  if (n == "keyboard") return 1;
  return 2;
}

// Mode 0 gives a DualShock with analog off, 1 a DualShock with analog on, and 2 neither.
void connect_pad(uint32_t port, const std::string& device, int mode) {
  const bool connected = device_kind(device) != 0;
  pad_set_connected(port, connected);
  pad_set_analog(port, mode == 1, 128, 128, 128, 128);
  pad_set_dualshock(port, mode != 2);
}

}  // namespace

// `player` is 0 or 1 and indexes the settings arrays. With nothing configured, the first player
// gets the keyboard and the second gets nothing. The "given" flags matter because a device given
// as empty text stays empty, and `device_kind` reads that as no device.
std::string startup_player_device(const StartupState& s, int player) {
  const RuntimeOptions& rt = s.game->runtime;
  std::string dev = player == 0 ? (rt.p1_device_given ? rt.p1_device : "keyboard")
                                : (rt.p2_device_given ? rt.p2_device : "none");
  if (s.settings.player_device_set[player]) dev = s.settings.player_device[player];
  return dev;
}

bool startup_player_has_device(const StartupState& s, int player) {
  return device_kind(startup_player_device(s, player)) != 0;
}

int startup_gpu_power_on(const StartupState& s) { return startup_renderer_choice(s); }

int startup_host_presentation(const StartupState& s) {
  // The pad bindings ("input.ini" beside the executable, its default written when absent) come before SDL
  // opens the gamepads they name.
  input_load_ini(executable_dir(s.argv0 ? s.argv0 : "").string());
  const FrontendConfig& c = frontend_config();
  const FrontendFlags& f = frontend_flags();
  HostVideoOptions o;
  o.headless = f.headless;
  o.hidden_opengl = f.hidden_opengl;
  o.hidden_window = f.hidden_window;
  o.renderer = video_env().requested_renderer;
  o.scale = internal_scale();
  o.fullscreen_mode = c.fullscreen;
  o.antialiasing = c.antialiasing;
  o.texture_filter = c.texture_filtering != 0;
  o.window_width = c.window_width;
  o.aspect_num = c.aspect_width;
  o.aspect_den = c.aspect_height;
  o.vsync_mode = c.vsync;
  // The title and shader path are borrowed pointers into the frontend configuration, so those
  // strings must not change while the options are in use.
  o.window_title = c.window_title.c_str();
  o.argv0 = s.argv0;
  o.audio_frequency = c.audio_frequency;
  o.internal_resolution = internal_resolution_target();
  o.reference_lines = c.resolution_reference_lines;
  o.supersample = c.supersample;
  o.dynamic_resolution = c.dynamic_resolution;
  o.aa_mode = c.antialiasing_mode;
  o.bloom = c.bloom;
  o.post_shader = c.post_shader.c_str();
  o.interpolation = c.frame_interpolation;
  o.interpolation_rate = c.frame_interpolation_fps;
  return host_presentation_setup(o);
}

void startup_device_resets(const StartupState& s) {
  dma_reset();
  mdec_reset();
  timers_reset();
  irq_reset();
  sio_reset();
  timing_read_conservative_env();
  // The two players' devices and pad modes: settings over the game's [controller] values.
  const RuntimeOptions& rt = s.game->runtime;
  // Modes are layered separately from devices, so a user may override one and keep the game's
  // value for the other.
  int mode[2] = {rt.p1_mode, rt.p2_mode};
  for (int p = 0; p < 2; ++p) {
    if (s.settings.player_mode_set[p]) mode[p] = s.settings.player_mode[p];
  }
  if (s.options.netplay.enabled) {
    // A session connects both pads its own way.
    sio_pads_reconnect(2);
  } else {
    for (int p = 0; p < 2; ++p) connect_pad(static_cast<uint32_t>(p), startup_player_device(s, p), mode[p]);
  }
  const bool hq = frontend_config().spu_hq;
  spu_set_shadow_default(hq);
  if (hq) std::fprintf(stderr, "corvaline: SPU float-shadow enabled (verified-enhancement)\n");
  spu_reset();
}

// Expects the disc choice to be made already. An empty `s.disc` is a valid start with no disc,
// passed on as null; only a chosen disc that does not mount returns 1.
int startup_cdrom(StartupState& s) {
  const std::string mount = s.disc.empty() ? std::string() : disc_mount_path_for_mods(s.disc);
  cdrom_init(s.disc.empty() ? nullptr : mount.c_str());
  if (!s.disc.empty() && !cdrom_disc_present()) {
    const DiscMountPlan plan = disc_resolve_mount(mount);
    std::string text =
        "The disc image was found and verified, but the CD-ROM drive could not mount it, so the game would boot "
        "with an empty drive.\n\nSelected:\n" +
        mount;
    // The resolved path is shown only when it differs from the selected one, so the message does
    // not name the same file twice.
    if (!plan.mount_path.empty() && plan.mount_path != fs::path(mount)) text += "\nMounted as:\n" + plan.mount_path.string();
    if (!plan.notice.empty()) text += "\n\n" + plan.notice;
    text +=
        "\n\nIf this is a .cue, check that every FILE line it names exists next to it; selecting the .bin directly "
        "also works.";
    show_user_error("Disc Could Not Be Mounted", text);
    return 1;
  }
  // Multi-disc: every entry absolute and canonical, with the current disc's place.
  if (s.have_game && s.game->discs.size() >= 2) {
    std::vector<std::string> paths;
    for (const fs::path& d : s.game->discs) {
      std::error_code ec;
      fs::path p = fs::weakly_canonical(fs::absolute(disc_mount_file(d), ec), ec);
      // An entry whose path cannot be resolved stays in the list as the game file spells it, so
      // the positions of the other discs do not shift.
      paths.push_back(ec ? d.string() : p.string());
    }
    // Pointers are collected in a second pass because growing `paths` may move its strings and
    // leave earlier pointers dangling.
    std::vector<const char*> ptrs;
    for (const std::string& p : paths) ptrs.push_back(p.c_str());
    const int idx = multidisc_index_of(s.game->discs, fs::path(mount));
    // The index found is zero-based and the disc number starts at 1, so the second entry gives 2.
    // A negative index keeps the number from the disc choice.
    s.disc_index = idx >= 0 ? idx + 1 : s.disc_index;
    cdrom_set_disc_list(ptrs.data(), static_cast<uint32_t>(ptrs.size()), s.disc_index);
  }
  for (const WarmCdRoute& r : s.game->runtime.warm_cd_routes) {
    std::vector<int32_t> lbas(r.lbas.begin(), r.lbas.end());
    cdrom_warm_route_add(static_cast<int32_t>(r.arm_lba), lbas.data(), static_cast<uint32_t>(lbas.size()),
                         static_cast<int32_t>(r.instant_max_per_frame));
    std::printf("corvaline: warm CD route armed at LBA %d (%zu entries, %d sectors/frame)\n",
                static_cast<int>(r.arm_lba), lbas.size(), static_cast<int>(r.instant_max_per_frame));
  }
  bool pal = false;
  if (!s.disc.empty()) {
    const std::string expected = s.have_game ? disc_expected_game_id(s.disc, s.game->id) : std::string();
    const DiscInspection ins = disc_inspect(mount, expected, 0, false, false, nullptr);
    const char* region = nullptr;
    if (ins.region == "PAL") {
      region = "SCEE";
      pal = true;
    } else if (ins.region == "NTSC-J") {
      region = "SCEI";
    } else if (ins.region == "NTSC-U") {
      region = "SCEA";
    }
    // A region outside the three known ones leaves the drive's region string untouched and the
    // video standard at non-PAL.
    if (region) cdrom_set_region_string(region);
    if (!ins.serial.empty()) std::printf("corvaline: disc region %s (serial %s)\n", ins.region.c_str(), ins.serial.c_str());
  }
  gpu_set_pal(pal ? 1 : 0);
  if (s.have_game) text_image_guard_setup(s.game->exe_path.string(), s.game->load_address, mount);
  mod_disc_plan_arm();
  const std::string& speed = s.game->runtime.disc_speed;
  // "instant" becomes 0, "4x" 4 and "2x" 2; any other text, including an empty one, means normal
  // speed, 1.
  int divisor = speed == "instant" ? 0 : speed == "4x" ? 4 : speed == "2x" ? 2 : 1;
  if (s.game->runtime.instant_max_per_frame > 0) {
    cdrom_set_instant_rate(static_cast<int32_t>(s.game->runtime.instant_max_per_frame));
  }
  // The disc-speed built-in's choice, stored during the activation pass, outranks the game file's.
  const LaunchModOverrides& mods = launch_mod_overrides();
  // Zero is a real choice here (instant), so only a negative value means that no mod chose a
  // speed. The mod's rate replaces the game's only when it is positive.
  if (mods.disc_speed >= 0) {
    divisor = mods.disc_speed;
    if (mods.instant_rate > 0) cdrom_set_instant_rate(mods.instant_rate);
  }
  cdrom_set_default_speed_divisor(divisor);
  if (divisor != 1) {
    std::printf("corvaline: disc speed divisor=%d (applied post-BIOS, instant budget %d/frame)\n", divisor,
                static_cast<int>(cdrom_get_instant_rate()));
  }
  return 0;
}

// The command line's folder shuts out the folder and card paths from the settings, but the two
// enable switches still apply to it.
void startup_memcards(const StartupState& s) {
  std::string dir = s.writable_dir.string();
  std::string card[2];
  int32_t enabled[2] = {1, 1};
  const UserSettings& st = s.settings;
  // The command line's folder holds both cards under their default names.
  if (!s.options.memcard_dir) {
    try {
      // Paths are resolved in order: folder, first card, second card. A filesystem error skips the
      // rest and keeps what was already resolved; a card without a path of its own is passed on as
      // an empty string.
      if (st.memcard_dir.set && !st.memcard_dir.value.empty()) {
        dir = resolve_from_exe_dir(s.argv0, st.memcard_dir.value).string();
      }
      if (st.memcard_card1.set && !st.memcard_card1.value.empty()) {
        card[0] = resolve_from_exe_dir(s.argv0, st.memcard_card1.value).string();
      }
      if (st.memcard_card2.set && !st.memcard_card2.value.empty()) {
        card[1] = resolve_from_exe_dir(s.argv0, st.memcard_card2.value).string();
      }
    } catch (const fs::filesystem_error&) {
    }
  }
  if (st.memcard_enable1.set) enabled[0] = st.memcard_enable1.value ? 1 : 0;
  if (st.memcard_enable2.set) enabled[1] = st.memcard_enable2.value ? 1 : 0;
  // The options only point into `card`, which must stay alive and unchanged through the call
  // below.
  const MemcardOpenOptions options{card[0].c_str(), enabled[0], card[1].c_str(), enabled[1]};
  memcard_open(dir.c_str(), &options);
}

// The first file found wins: the one beside the executable, then one in the working directory. A
// lookup error counts as not found, and null is passed when neither exists.
void startup_hotkeys(const StartupState& s) {
  std::error_code ec;
  const fs::path beside = s.exe_dir / "config.ini";
  if (fs::exists(beside, ec)) {
    host_keymap(beside.c_str());
  } else if (fs::exists("config.ini", ec)) {
    host_keymap("config.ini");
  } else {
    host_keymap(nullptr);
  }
}
