// [video] offer_vulkan, [data_shards] and [load_accel.vsync_query].
#include "config/config_values.h"
#include "config/game_config_sections.h"

// Both tables are optional, and a missing table or key leaves the matching field of gc as it was.
void video_offer_and_data_shards_read(GameConfig& gc, const toml::value& root) {
  if (config_has(root, "video")) {
    config_read_bool(config_at(root, "video"), "offer_vulkan", gc.offer_vulkan);
  }
  if (config_has(root, "data_shards")) {
    const toml::value& ds = config_at(root, "data_shards");
    if (config_has(ds, "funcs")) {
      gc.data_shards_funcs = config_hex_list(config_at(ds, "funcs"), "data_shards.funcs");
    }
  }
}

void load_accel_read(GameConfig& gc, const toml::value& root) {
  if (!config_has(root, "load_accel")) return;
  const toml::value& la = config_at(root, "load_accel");
  if (!config_has(la, "vsync_query")) return;
  const toml::value& vq = config_at(la, "vsync_query");
  (void)vq.as_table();
  // The order here must match the fields array below, because one index picks both the key and its
  // destination.
  static constexpr const char* kKeys[] = {"func", "counter_addr", "gpustat_ptr_addr", "timer1_ptr_addr",
                                          "timer1_cache_addr"};
  int present = 0;
  for (const char* key : kKeys) present += config_has(vq, key) ? 1 : 0;
  // None of the five set means the feature is not configured, and the event_horizon keys are not
  // read either. A partial set is refused: func and counter_addr alone give present == 2, which
  // fails below.
  if (present == 0) return;
  if (present != 5) {
    config_fail(
        "{}: [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and "
        "timer1_cache_addr must be set together",
        gc.config_path);
  }
  // Each pointer sits at the position of its key in kKeys. A new mandatory key needs an entry in
  // both arrays, and the literal 5 changed in the check above and the loop below.
  uint32_t* const fields[] = {&gc.vsync_query_func, &gc.vsync_query_counter_addr, &gc.vsync_query_gpustat_ptr_addr,
                              &gc.vsync_query_timer1_ptr_addr, &gc.vsync_query_timer1_cache_addr};
  for (size_t i = 0; i < 5; ++i) {
    *fields[i] = config_hex_field(config_at(vq, kKeys[i]), std::string("load_accel.vsync_query.") + kKeys[i]);
  }
  if (config_has(vq, "event_horizon_sites")) {
    gc.event_horizon_sites =
        config_hex_list(config_at(vq, "event_horizon_sites"), "load_accel.vsync_query.event_horizon_sites");
  }
  if (config_has(vq, "event_horizon_extra_sites")) {
    gc.event_horizon_extra_sites =
        config_hex_list(config_at(vq, "event_horizon_extra_sites"), "load_accel.vsync_query.event_horizon_extra_sites");
  }
  config_read_bool(vq, "event_horizon_any", gc.event_horizon_any);
}
