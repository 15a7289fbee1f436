// Load acceleration: the speed divisor, instant mode and warm CD routes. Only plain data reading speeds up;
// XA streams and whole-sector reads keep the drive's own timing.
#include <algorithm>

#include "cdrom/controller.h"
#include "cdrom/controller/controller_state.h"

namespace {

// Shortens the drive's delays and matches the guest's seek targets against the warm-route table.
// cd_warm_route_setloc takes one target at a time, in the guest's order: an arming sector followed
// by a route's first sector makes that route active. While it is, cd_accelerated_period takes its
// period from the route's rate; otherwise the divisor or the instant rate decides through
// cdrom_scaled_delay. All of this state lives in cdrom_ctl.
CdromController& c = cdrom_ctl;
WarmRouteState& w = cdrom_ctl.warm;

int32_t clamp_rate(int32_t r) { return r < 2 ? 1 : std::min(r, 4096); }

}  // namespace

int32_t cdrom_scaled_delay(int32_t base) {
  // Divisor 0 selects the instant rate and ignores `base`: rate 32 gives 564480 / 32 = 17640
  // cycles, while rate 4096 gives 137, which the next line raises to 500.
  const int32_t d = c.speed_divisor != 0 ? base / c.speed_divisor : CD_FRAME_SPAN / clamp_rate(c.instant_rate);
  return std::max(d, 500);
}

bool cd_warm_route_active() { return w.active != 0; }

int32_t cd_accelerated_period(int32_t normal) {
  if (w.active) {
    const int32_t rate = (w.active_route >= 0 && w.active_route < w.routes) ? w.routes_table[w.active_route].rate : 32;
    return std::max(CD_FRAME_SPAN / clamp_rate(rate), 500);
  }
  return cdrom_scaled_delay(normal);
}

void cd_warm_route_reset_matching() {
  cd_moved();
  w.armed = 0;
  w.armed_lba = -1;
  w.active = 0;
  w.active_route = -1;
  w.next_entry = 0;
  w.route_lba = -1;
}

void cd_warm_route_clear_all() {
  w = WarmRouteState{};
  cd_warm_route_reset_matching();
}

void cd_warm_route_setloc(int32_t t) {
  if (!w.configured || !w.enabled) return;
  // Arming sectors are tested first, so one of them restarts the matching even in the middle of an
  // active route.
  for (int32_t i = 0; i < w.routes; ++i) {
    if (w.routes_table[i].arm_lba == t) {
      w.armed = 1;
      w.armed_lba = t;
      w.active = 0;
      w.active_route = -1;
      w.next_entry = 0;
      w.route_lba = t;
      return;
    }
  }
  if (w.active) {
    // Setting the same target again keeps the place in the route.
    if (t == w.route_lba) return;
    // After the last listed sector next_entry equals count, so the next new target falls through
    // and ends the route.
    if (w.active_route >= 0 && w.active_route < w.routes && w.next_entry < w.routes_table[w.active_route].count &&
        w.next_entry >= 0 && t == w.routes_table[w.active_route].lbas[w.next_entry]) {
      w.route_lba = t;
      ++w.next_entry;
      return;
    }
    cd_warm_route_reset_matching();
    ++w.mismatches;
    return;
  }
  if (w.armed) {
    for (int32_t i = 0; i < w.routes; ++i) {
      // Routes may share an arming sector; the first one whose first sector also fits wins.
      if (w.routes_table[i].arm_lba == w.armed_lba && w.routes_table[i].lbas[0] == t) {
        w.armed = 0;
        w.armed_lba = -1;
        w.active = 1;
        w.active_route = i;
        w.next_entry = 1;
        w.route_lba = t;
        ++w.matches;
        return;
      }
    }
    w.armed = 0;
    w.armed_lba = -1;
    ++w.mismatches;
  }
}

void cdrom_set_default_speed_divisor(int32_t divisor) { c.default_speed_divisor = divisor; }

int32_t cdrom_restore_speed_divisor() {
  cd_moved();
  c.speed_divisor = c.default_speed_divisor;
  return c.speed_divisor;
}

void cdrom_set_speed_divisor(int32_t divisor) {
  cd_moved();
  c.speed_divisor = divisor;
}

void cdrom_set_instant_rate(int32_t rate) { c.instant_rate = clamp_rate(rate); }

int32_t cdrom_get_instant_rate() { return c.instant_rate; }

void cdrom_warm_route_add(int32_t arm_lba, const int32_t* lbas, uint32_t count, int32_t rate) {
  // Matching reads lbas[0] of each row, so an empty list is refused.
  if (w.routes >= CD_MAX_ROUTES || count < 1 || count > CD_ROUTE_LBAS || arm_lba < 0 || !lbas) return;
  CdWarmRouteRow& r = w.routes_table[w.routes++];
  r = CdWarmRouteRow{};
  r.arm_lba = arm_lba;
  for (uint32_t i = 0; i < count; ++i) r.lbas[i] = lbas[i];
  r.count = static_cast<int32_t>(count);
  r.rate = clamp_rate(rate);
  w.configured = 1;
  w.enabled = 1;
  cd_warm_route_reset_matching();
}

void cdrom_warm_route_enable(bool enabled) {
  w.enabled = enabled ? 1 : 0;
  if (!enabled) cd_warm_route_reset_matching();
}

bool cdrom_data_read_active() { return c.reading && !c.xa_stream_active; }
