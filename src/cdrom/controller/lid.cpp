// The lid as the guest sees it (STAT 0x11, INT5 with 0x08, closing two seconds later), the multi-disc list
// and disc changes through a lid cycle.
#include <string>
#include <vector>

#include "cdrom/controller.h"
#include "cdrom/controller/controller_state.h"
#include "core/savestate_requests.h"
#include "spu/spu_ports.h"

namespace {

CdromController& c = cdrom_ctl;

constexpr size_t kMaxDiscs = 8;
// Paths of any length: a limit would move later entries up and a disc number would name another disc.
std::vector<std::string> g_discs;
// Counts from 1, as the disc numbers in this file do; 0 means that no disc of the list is current.
int32_t g_current = 0;

// Stops reading and audio before STAT is set, so 0x11 is what remains. The pending mark is set
// before the check, which lets INT5 go out at once if no interrupt is waiting.
void open_lid() {
  cd_moved();
  cd_stop_reading();
  cd_stop_audio();
  cd_xa_reset();
  spu_cd_audio_clear();
  c.stat = 0x11;
  c.lid_close_due = cd_now() + CD_LID_CLOSE_DELAY;
  c.lid_open = 1;
  c.shell_opened = 1;
  c.lid_irq_pending = 1;
  cdrom_lid_irq_check();
  cdrom_trace_record('O', static_cast<int32_t>(CD_LID_CLOSE_DELAY), 0, 0);
}

}  // namespace

// Sends the lid's INT5 when the guest has acknowledged the previous interrupt; until then it stays
// pending and this must be called again.
void cdrom_lid_irq_check() {
  if (c.lid_irq_pending && c.irq_flag == 0) {
    c.stat = 0x11;
    const uint8_t r[2] = {0x11, 0x08};
    c.lid_irq_pending = 0;
    cd_answer(r, 2, 5);
  }
}

void cd_lid_close_check() {
  // The lid stays open past its due time until INT5 has been sent, so the guest cannot miss the
  // opening.
  if (c.lid_irq_pending || !c.lid_open || cd_now() < c.lid_close_due) return;
  c.lid_open = 0;
  c.lid_close_due = 0;
  // Keeps bits 1 to 3, clears the error bit and leaves the shell bit set: 0x11 with a disc present
  // becomes 0x12.
  c.stat = static_cast<uint8_t>((c.stat & 0x0E) | 0x10 | (c.disc ? 0x02 : 0x00));
  cdrom_trace_record('w', c.disc ? 1 : 0, 0, 0);
}

void cdrom_lid_cycle() { open_lid(); }

void cdrom_set_disc_list(const char* const* paths, uint32_t count, int32_t current_index) {
  g_discs.clear();
  g_current = 0;
  if (!paths) return;
  for (uint32_t i = 0; i < count && i < kMaxDiscs; ++i) {
    // Null paths are skipped and take no number, so current_index refers to the shortened list.
    if (paths[i]) g_discs.emplace_back(paths[i]);
  }
  if (current_index >= 1 && current_index <= static_cast<int32_t>(g_discs.size())) g_current = current_index;
}

int32_t cdrom_disc_list_count() { return static_cast<int32_t>(g_discs.size()); }

int32_t cdrom_current_disc_index() { return g_current; }

const char* cdrom_disc_list_path(int32_t n) {
  if (n < 1 || n > static_cast<int32_t>(g_discs.size())) return nullptr;
  return g_discs[static_cast<size_t>(n - 1)].c_str();
}

uint32_t cdrom_current_disc_leadout() { return c.disc ? cdrom_disc_leadout(c.disc) : 0; }

int32_t cdrom_current_disc_track_count() { return c.disc ? cdrom_disc_track_count(c.disc) : 0; }

bool cdrom_select_disc(int32_t n) {
  if (n < 1 || n > static_cast<int32_t>(g_discs.size()) || g_discs[static_cast<size_t>(n - 1)].empty()) return false;
  open_lid();
  cdrom_disc_close(c.disc);
  c.disc = cdrom_disc_open(g_discs[static_cast<size_t>(n - 1)].c_str());
  // On failure the lid cycle still runs, and the drive ends up without a disc.
  if (!c.disc) {
    g_current = 0;
    return false;
  }
  for (CdromSlot& s : c.slots) s.size = s.read_pos = 0;
  c.current_slot = c.last_slot = 0;
  c.request &= 0x7F;
  c.last_lba = -1;
  c.last_size = 0;
  c.setloc_lba = -1;
  cd_warm_route_reset_matching();
  g_current = n;
  savestate_set_disc_suffix(g_discs.size() >= 2 ? n : 0);
  cdrom_trace_record('M', n, 1, 0);
  return true;
}
