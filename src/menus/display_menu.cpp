// The display settings menu: resolution presets, screen mode, image fit, refresh rate and picture quality,
// written to the port settings. Image fit and screen mode act on the running game; the rest applies at the next
// launch.
#include <string>

#include "config/port_settings.h"
#include "menus/menu_run.h"
#include "menus/settings_menus.h"

#include <SDL.h>

namespace {

// Shown whenever a save fails, even after a quiet save, because a lost choice would otherwise go
// unnoticed until the next launch.
constexpr const char* kSaveFailed = "Could not save settings. Check that this game folder is writable.";
constexpr const char* kSaved =
    "Saved. Resolution, refresh rate and filtering apply next time you launch this game.\nYour current game will "
    "keep running.";

// Changes the settings in memory. Each branch that uses it must still end in a save, or the value
// is gone when the program exits.
void set_key(const char* key, const std::string& value) { port_settings().entries[key] = value; }

// Takes the button count from the array's own size, so adding a choice cannot leave a stale count
// behind. The last button counts too: five strings, "Cancel" among them, give N = 5 and possible
// results -1 to 4.
template <int N>
int32_t run(const char* title, const char* message, const char* const (&choices)[N]) {
  return menu_run_choice(title, choices, N, message);
}

// The button index is also the row in kPresets, so both tables must keep the same order. Button 2,
// "1440p 21:9", stores 1440p, 3440, 1440 and 21:9. The four keys are written together so that size
// and aspect cannot disagree.
void resolution_preset() {
  static const char* const kChoices[] = {"1080p 16:9", "1440p 16:9", "1440p 21:9", "4K 16:9", "Cancel"};
  struct Preset {
    const char *resolution, *width, *height, *aspect;
  };
  static constexpr Preset kPresets[] = {{"1080p", "1920", "1080", "16:9"},
                                        {"1440p", "2560", "1440", "16:9"},
                                        {"1440p", "3440", "1440", "21:9"},
                                        {"4k", "3840", "2160", "16:9"}};
  const int32_t c = run("Resolution preset", "Choose render resolution and presentation ratio. Applies next launch.",
                        kChoices);
  // -1 is a box closed without a choice and 4 is "Cancel"; both leave before any key is touched.
  if (c < 0 || c > 3) return;
  set_key("resolution", kPresets[c].resolution);
  set_key("width", kPresets[c].width);
  set_key("height", kPresets[c].height);
  set_key("aspect", kPresets[c].aspect);
  // Done before the save, so the exported values follow the new choice even when writing the
  // settings fails.
  port_settings_export_env();
  settings_save_and_notify(true);
}

// Button indices are the host's mode numbers: 0 windowed, 1 borderless, 2 exclusive. Reordering
// the buttons would switch to the wrong mode.
void screen_mode() {
  static const char* const kChoices[] = {"Windowed", "Borderless fullscreen", "Exclusive fullscreen", "Cancel"};
  const int32_t m = run("Screen mode", "Choose screen mode", kChoices);
  if (m < 0 || m > 2) return;
  const MenuHost& host = menu_host;
  // The switch is tried first. If it is refused, neither the hotkey's preference nor the stored
  // setting changes, so the next launch does not start in a mode that just failed.
  if (host.set_display_mode(m) != 0) {
    menu_show_info(SDL_GetError());
    return;
  }
  host.set_fullscreen_preference(m);
  set_key("fullscreen", std::to_string(m));
  settings_save_quietly();
}

// Maps one choice onto two keys. "Fit 16:9" (2) stores fill 0 and aspect 16:9, while "Fill Screen"
// (0) stores fill 1 alone.
void image_fit() {
  static const char* const kChoices[] = {"Fill Screen", "Original proportions", "Fit 16:9", "Fit 21:9", "Cancel"};
  static const char* const kAspects[] = {nullptr, "native", "16:9", "21:9"};
  const int32_t m = run("Image fit",
                        "Fill Screen covers the full window and can stretch the picture.\nAspect fit preserves the "
                        "selected presentation ratio.\nThese choices apply immediately.",
                        kChoices);
  if (m < 0 || m > 3) return;
  set_key("fill", m == 0 ? "1" : "0");
  // The null entry for "Fill Screen" leaves the stored aspect as it was; it also must not reach
  // set_key, which would build a string from a null pointer.
  if (kAspects[m]) set_key("aspect", kAspects[m]);
  port_settings_export_env();
  settings_save_quietly();
}

// kRates runs parallel to the buttons before "Cancel". "144 Hz" is index 3 and stores refresh 144
// together with fullscreen 2.
void refresh_rate() {
  static const char* const kChoices[] = {"Desktop", "60 Hz",  "120 Hz", "144 Hz", "165 Hz",
                                         "180 Hz",  "200 Hz", "240 Hz", "Cancel"};
  static const char* const kRates[] = {"0", "60", "120", "144", "165", "180", "200", "240"};
  const int32_t c = run("Refresh rate",
                        "Custom rates require exclusive fullscreen. Unsupported modes fall back to desktop refresh. "
                        "Applies next launch.",
                        kChoices);
  if (c < 0 || c > 7) return;
  set_key("refresh", kRates[c]);
  // A custom rate needs exclusive fullscreen, so it overrides the stored screen mode. "Desktop"
  // keeps whatever mode was stored, and the running window is not switched in either case.
  if (c != 0) set_key("fullscreen", "2");
  settings_save_and_notify(true);
}

// One picture-quality value menu: its choices end with "Cancel"; the values belong to the choices before it.
struct QualityMenu {
  const char* title;
  const char* key;
  const char* choices[5];
  const char* values[3];
  // Needed because the arrays are larger than some menus: unused slots are null and must not be
  // offered as buttons or stored as values.
  int32_t count;  // choices including "Cancel"
};
// Rows follow the order of the buttons in picture_quality, whose index selects the row. Values are
// stored text rather than indices: "xBR" is button 2 but stores 3.
constexpr QualityMenu kQuality[] = {
    {"Antialiasing", "aa", {"Off", "FXAA", "FXAA high quality", "Cancel"}, {"off", "fxaa", "fxaa_hq"}, 4},
    {"Texture filtering", "filter", {"Nearest", "Bilinear", "xBR", "Cancel"}, {"0", "1", "3"}, 4},
    {"VSync", "vsync", {"Off", "On", "Adaptive", "Cancel"}, {"0", "1", "-1"}, 4},
    {"Color style", "style", {"Neutral", "Crisp and vibrant", "Cancel"}, {"neutral", "vibrant"}, 3},
    {"Bloom", "bloom", {"Off", "Subtle", "Medium", "Cancel"}, {"0", "0.1", "0.25"}, 4},
};

void picture_quality() {
  static const char* const kChoices[] = {"Antialiasing", "Texture filtering", "VSync", "Color style", "Bloom",
                                         "Back"};
  const int32_t c = run("Picture quality", "These settings apply next launch.", kChoices);
  if (c < 0 || c > 4) return;
  const QualityMenu& q = kQuality[c];
  const int32_t v = menu_run_choice(q.title, q.choices, q.count, "Choose");
  // The last button is "Cancel" and has no value. For "Color style" count is 3, so 0 and 1 are
  // stored and 2 leaves here, before the null values[2] could be read.
  if (v < 0 || v >= q.count - 1) return;
  set_key(q.key, q.values[v]);
  settings_save_and_notify(true);
}

}  // namespace

// A failed save does not undo the change in memory, so the session goes on with the new values and
// a later save can still write them.
bool settings_save_and_notify(bool show_saved) {
  if (!port_settings_save(port_settings())) {
    menu_show_info(kSaveFailed);
    return false;
  }
  if (show_saved) menu_show_info(kSaved);
  return true;
}

bool settings_save_quietly() { return settings_save_and_notify(false); }

// Comes back to this box after each branch, until "Back" or closing the box ends the loop.
void display_settings_menu() {
  static const char* const kChoices[] = {"Resolution preset", "Screen mode",     "Image fit",
                                         "Refresh rate",      "Picture quality", "Back"};
  // Indexed by the button, so the order must match kChoices; "Back" has no entry and is caught by
  // the range check.
  static void (*const kBranches[])() = {resolution_preset, screen_mode, image_fit, refresh_rate, picture_quality};
  for (;;) {
    // Read afresh on each pass, so the message shows a fill change just made in image_fit. A
    // missing or empty value counts as off, and the empty test must come before fill[0].
    std::string fill;
    const bool on = port_settings_env_value("PS1_TREVAND_FILL_SCREEN", fill) && !fill.empty() && fill[0] == '1';
    const std::string message = std::string("Fill Screen: ") + (on ? "On" : "Off") +
                                "\nFill Screen stretches the active image to the entire window.\nAspect fit can "
                                "leave bars. Resolution does not change the game camera.";
    const int32_t c = run("Display settings", message.c_str(), kChoices);
    if (c < 0 || c > 4) return;
    kBranches[c]();
  }
}
