/* Disc boot through ISO9660: the primary volume descriptor, the directory walk along the path that SYSTEM.CNF
 * names after "BOOT = cdrom:", and the PS-X EXE loaded straight to its text address. Any missing piece
 * (no descriptor, no SYSTEM.CNF, no BOOT line, a bad header) returns to the caller, which ends the run. */
#include "kernel_cdrom.h"

static u8 sector[CD_SECTOR] __attribute__((aligned(4)));

static u32 le32(const u8 *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((u32)p[3] << 24); }

static u32 upper(u32 c) { return (c >= 'a' && c <= 'z') ? c - 32u : c; }

/* Compares a directory record's identifier with `name` (length n); a missing ";1" on either side matches. */
static u32 name_matches(const u8 *id, u32 id_len, const char *name, u32 n) {
  u32 i = 0;
  for (; i < n && i < id_len; i++) {
    if (upper(id[i]) != upper((u8)name[i])) return 0;
  }
  if (i == id_len && i == n) return 1;
  if (i == n && i < id_len && id[i] == ';') return 1;
  if (i == id_len && i < n && name[i] == ';') return 1;
  return 0;
}

/* Looks `name` up in the directory at `lba` of `size` bytes; fills the entry's extent and size. */
static u32 find_entry(u32 lba, u32 size, const char *name, u32 n, u32 *out_lba, u32 *out_size) {
  u32 sectors = (size + CD_SECTOR - 1u) / CD_SECTOR;
  if (sectors > 64u) sectors = 64u; /* a directory never spans more on a console disc */
  for (u32 s = 0; s < sectors; s++) {
    if (!cd_read_sectors(lba + s, 1, (u32)sector)) return 0;
    u32 off = 0;
    while (off + 33u <= CD_SECTOR) {
      u32 len = sector[off];
      if (len == 0) break; /* the rest of this sector is padding */
      if (len < 33u || off + len > CD_SECTOR) break;
      u32 id_len = sector[off + 32u];
      if (33u + id_len <= len && name_matches(&sector[off + 33u], id_len, name, n)) {
        *out_lba = le32(&sector[off + 2u]);
        *out_size = le32(&sector[off + 10u]);
        return 1;
      }
      off += len;
    }
  }
  return 0;
}

/* Walks a path like "DIR\\NAME.EXE;1" from the root directory. */
static u32 find_path(const char *path, u32 *lba, u32 *size) {
  if (!cd_read_sectors(16u, 1, (u32)sector)) return 0;
  if (sector[0] != 1u || sector[1] != 'C' || sector[2] != 'D' || sector[3] != '0' || sector[4] != '0' ||
      sector[5] != '1') {
    return 0;
  }
  u32 dir_lba = le32(&sector[156u + 2u]), dir_size = le32(&sector[156u + 10u]);
  for (;;) {
    while (*path == '\\' || *path == '/') path++;
    u32 n = 0;
    while (path[n] && path[n] != '\\' && path[n] != '/') n++;
    if (n == 0) return 0;
    if (!find_entry(dir_lba, dir_size, path, n, &dir_lba, &dir_size)) return 0;
    if (!path[n]) break;
    path += n;
  }
  *lba = dir_lba;
  *size = dir_size;
  return 1;
}

static u32 is_space(u32 c) { return c == ' ' || c == '\t'; }

/* Finds "BOOT = cdrom:PATH" in SYSTEM.CNF and copies PATH (up to the line end) into `out`. */
static u32 boot_path(const u8 *cnf, u32 size, char *out, u32 cap) {
  for (u32 i = 0; i + 4u <= size; i++) {
    if ((i != 0 && cnf[i - 1u] != '\n') || upper(cnf[i]) != 'B' || upper(cnf[i + 1u]) != 'O' ||
        upper(cnf[i + 2u]) != 'O' || upper(cnf[i + 3u]) != 'T') {
      continue;
    }
    u32 p = i + 4u;
    while (p < size && is_space(cnf[p])) p++;
    if (p >= size || cnf[p] != '=') continue;
    p++;
    while (p < size && is_space(cnf[p])) p++;
    const char *dev = "cdrom:";
    u32 k = 0;
    while (k < 6u && p + k < size && upper(cnf[p + k]) == upper((u8)dev[k])) k++;
    if (k != 6u) return 0;
    p += 6u;
    u32 n = 0;
    while (p < size && n + 1u < cap && cnf[p] != '\r' && cnf[p] != '\n' && !is_space(cnf[p]) && cnf[p] != 0) {
      out[n++] = (char)cnf[p++];
    }
    out[n] = 0;
    return n != 0;
  }
  return 0;
}

static u32 in_range(u32 lo, u32 hi, u32 a, u32 b) { return a >= lo && b <= hi && a <= b; }

void disc_boot(void) {
  if (!cd_drive_init()) return;
  u32 lba, size;
  if (!find_path("SYSTEM.CNF;1", &lba, &size)) return;
  if (!cd_read_sectors(lba, 1, (u32)sector)) return;
  char path[96];
  if (!boot_path(sector, size < CD_SECTOR ? size : CD_SECTOR, path, sizeof path)) return;
  if (!find_path(path, &lba, &size)) return;
  if (size < CD_SECTOR || !cd_read_sectors(lba, 1, (u32)sector)) return;
  const u8 *h = sector;
  if (le32(h) != 0x582D5350u || le32(h + 4u) != 0x45584520u) return; /* "PS-X EXE" */
  u32 pc = le32(h + 16u), gp = le32(h + 20u), t_addr = le32(h + 24u), t_size = le32(h + 28u);
  u32 b_addr = le32(h + 40u), b_size = le32(h + 44u), s_addr = le32(h + 48u), s_size = le32(h + 52u);
  u32 dst = (t_addr & 0x1FFFFFFFu) | 0x80000000u;
  u32 bss = (b_addr & 0x1FFFFFFFu) | 0x80000000u;
  u32 entry = (pc & 0x1FFFFFFFu) | 0x80000000u;
  u32 bad = (t_addr & 3u) || (pc & 3u) || (t_addr & 0x1FFFFFFFu) >= 0x00200000u || t_size > size - CD_SECTOR ||
            t_size > K_RAM_END - K_USER_LO || !in_range(K_USER_LO, K_RAM_END, dst, dst + t_size) ||
            !in_range(K_USER_LO, K_RAM_END, entry, entry);
  if (b_size != 0) {
    bad |= (b_addr & 0x1FFFFFFFu) >= 0x00200000u || b_size > K_RAM_END - K_USER_LO ||
           !in_range(K_USER_LO, K_RAM_END, bss, bss + b_size);
  }
  if (bad) {
    kernel_status_set(KS_BAD_EXE, 0, 0, lba);
    kernel_halt();
  }
  u32 whole = t_size / CD_SECTOR, rest = t_size % CD_SECTOR;
  if (whole && !cd_read_sectors(lba + 1u, whole, dst)) return;
  if (rest) {
    if (!cd_read_sectors(lba + 1u + whole, 1, (u32)sector)) return;
    for (u32 i = 0; i < rest; i++) *(volatile u8 *)(dst + whole * CD_SECTOR + i) = sector[i];
  }
  for (u32 i = 0; i < b_size; i++) *(volatile u8 *)(bss + i) = 0;
  u32 sp = s_addr != 0 ? s_addr + s_size : K_DEFAULT_STACK;
  KWORD(K_STATUS + ST_EXE_PC) = pc;
  kernel_status_set(KS_EXE_RUNNING, 0, 0, pc);
  exe_start(pc, gp, sp);
}
