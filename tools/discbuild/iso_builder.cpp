/*
 * Lays out a volume in two passes. The first turns the input paths into a directory tree, numbers
 * it, counts the sectors each directory needs and gives every directory and file its LBA. The
 * second writes path tables, directories, file units and descriptors, which can then refer to any
 * place on the disc. Both passes must agree on record lengths, entry order and sector breaks, or
 * directories would outgrow the space reserved for them.
 */
#include "iso_builder.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace {

// Directories can start at a fixed place because each path table takes exactly one sector;
// iso_build refuses a tree whose table would be larger.
constexpr uint32_t kFirstDirectoryLba = 20;

// Nodes refer to one another by index, since the vector holding them grows while paths are read.
// The number, LBA and sector count are filled in only once the tree is complete.
struct DirNode {
  std::string name;     // "" for the root
  std::string path;     // full path, "" for the root
  int parent = 0;       // index in the directory list (root: itself)
  uint32_t number = 0;  // path-table number, 1-based
  uint32_t lba = 0;
  uint32_t sectors = 1;
  std::vector<int> subdirs;
  std::vector<int> files;  // indices into the input files
};

// Stores the value little-endian and then big-endian, as ISO9660 asks: 0x12345678 becomes 78 56 34
// 12 12 34 56 78.
void put_both32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    p[i] = uint8_t(v >> (8 * i));
    p[7 - i] = uint8_t(v >> (8 * i));
  }
}
void put_both16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
// Pads with spaces to the field's width and silently cuts longer text.
void put_text(uint8_t* p, size_t width, const std::string& s) {
  std::memset(p, ' ', width);
  std::memcpy(p, s.data(), std::min(width, s.size()));
}

// A file name needs exactly one dot, which counts towards its 30 characters, and a directory name
// has none. So README is refused as a file, and lower-case letters are refused in both.
bool valid_name(const std::string& s, bool file) {
  if (s.empty() || s.size() > (file ? 30u : 31u)) return false;
  int dots = 0;
  for (char c : s) {
    if (c == '.') ++dots;
    else if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return file ? dots == 1 : dots == 0;
}

// The fixed recording time: 2026-01-01 00:00:00 GMT.
void put_record_time(uint8_t* p) {
  const uint8_t t[7] = {126, 1, 1, 0, 0, 0, 0};
  std::memcpy(p, t, 7);
}
void put_volume_time(uint8_t* p, bool set) {
  std::memcpy(p, set ? "2026010100000000" : "0000000000000000", 16);
  // The time is 16 digits followed by one binary byte, the offset from GMT, which is zero here.
  p[16] = 0;
}

// One directory record; returns its length. `name` raw (0x00 / 0x01 for the dot entries).
size_t directory_record(uint8_t* out, const std::string& name, uint32_t lba, uint32_t size, bool dir,
                        uint16_t attributes, uint8_t file_number) {
  // The name is padded so that the 14-byte XA field starts at an even offset. README.TXT;1 has 12
  // characters: 33 + 12 = 45, padded to 46, plus 14 gives 60.
  const size_t name_len = name.size();
  size_t len = 33 + name_len;
  if (len & 1) ++len;
  const size_t xa_at = len;
  len += 14;
  std::memset(out, 0, len);
  out[0] = uint8_t(len);
  put_both32(out + 2, lba);
  put_both32(out + 10, size);
  put_record_time(out + 18);
  out[25] = dir ? 0x02 : 0x00;
  put_both16(out + 28, 1);
  out[32] = uint8_t(name_len);
  std::memcpy(out + 33, name.data(), name_len);
  // The XA attributes are big-endian only, unlike the both-endian numbers earlier in the record.
  out[xa_at + 4] = uint8_t(attributes >> 8);
  out[xa_at + 5] = uint8_t(attributes);
  out[xa_at + 6] = 'X';
  out[xa_at + 7] = 'A';
  out[xa_at + 8] = file_number;
  return len;
}

constexpr uint16_t kAttrForm1File = 0x0D55;
constexpr uint16_t kAttrStreamFile = 0x3D55;  // Form 1 and Form 2, interleaved
constexpr uint16_t kAttrDirectory = 0x8D55;

Mode2Unit form1_unit(const uint8_t* data, size_t n, uint8_t submode) {
  Mode2Unit u;
  u.set_subheader(0, 0, submode, 0);
  if (n) std::memcpy(u.data(), data, n);
  return u;
}

}  // namespace

std::vector<Mode2Unit> iso_form1_units(const std::vector<uint8_t>& bytes) {
  std::vector<Mode2Unit> units;
  // An empty file still gets one unit, so that it has an LBA of its own. Otherwise the count
  // rounds up: one byte more than kForm1DataBytes gives two units, the second holding a single
  // byte.
  const size_t count = bytes.empty() ? 1 : (bytes.size() + kForm1DataBytes - 1) / kForm1DataBytes;
  for (size_t i = 0; i < count; ++i) {
    const size_t at = i * kForm1DataBytes;
    const size_t n = at < bytes.size() ? std::min(kForm1DataBytes, bytes.size() - at) : 0;
    const bool last = i + 1 == count;
    units.push_back(form1_unit(bytes.data() + at, n, uint8_t(kSubData | (last ? kSubEndOfRecord | kSubEndOfFile : 0))));
  }
  return units;
}

bool iso_build(const IsoVolumeInfo& info, const std::vector<IsoInputFile>& files, std::vector<Mode2Unit>& sectors,
               std::string& error) {
  // Entry 0 is the root, its own parent; by_path finds it under the empty path.
  std::vector<DirNode> dirs(1);
  std::map<std::string, int> by_path{{"", 0}};
  std::map<std::string, bool> seen;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& p = files[i].path;
    if (seen[p]) {
      error = "the path " + p + " is listed twice";
      return false;
    }
    seen[p] = true;
    int parent = 0;
    size_t start = 0;
    int depth = 0;
    for (;;) {
      const size_t slash = p.find('/', start);
      const std::string part = p.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
      if (slash == std::string::npos) {
        if (!valid_name(part, true)) {
          error = "bad file name in " + p + " (A-Z, 0-9, _ and one dot)";
          return false;
        }
        dirs[size_t(parent)].files.push_back(int(i));
        break;
      }
      // Seven levels below the root make eight with it, the ISO9660 limit.
      if (!valid_name(part, false) || ++depth > 7) {
        error = "bad directory in " + p;
        return false;
      }
      // The key is the whole prefix, so A/X and B/X stay separate directories. A/B/C.TXT looks up
      // A and then A/B, creating whichever is new.
      const std::string dpath = p.substr(0, slash);
      auto it = by_path.find(dpath);
      if (it == by_path.end()) {
        DirNode d;
        d.name = part;
        d.path = dpath;
        d.parent = parent;
        dirs.push_back(d);
        const int idx = int(dirs.size() - 1);
        dirs[size_t(parent)].subdirs.push_back(idx);
        it = by_path.emplace(dpath, idx).first;
      }
      parent = it->second;
      start = slash + 1;
    }
    if (files[i].units.empty()) {
      error = p + " has no sectors";
      return false;
    }
  }
  // The version suffix is part of the recorded name, so it is added before sorting and before
  // lengths are measured.
  auto name_of_file = [&](int i) {
    const std::string& p = files[size_t(i)].path;
    const size_t slash = p.rfind('/');
    return (slash == std::string::npos ? p : p.substr(slash + 1)) + ";1";
  };
  // Path-table order: level by level, by parent number, then by name.
  std::vector<int> order{0};
  // The list is its own queue: children are appended while it is being walked, so each parent
  // comes before its children and gets the lower number.
  for (size_t k = 0; k < order.size(); ++k) {
    std::vector<int> kids = dirs[size_t(order[k])].subdirs;
    std::sort(kids.begin(), kids.end(), [&](int a, int b) { return dirs[size_t(a)].name < dirs[size_t(b)].name; });
    order.insert(order.end(), kids.begin(), kids.end());
  }
  for (size_t k = 0; k < order.size(); ++k) dirs[size_t(order[k])].number = uint32_t(k + 1);

  // Directory contents: the dot entries, then subdirectories and files together, sorted by name.
  struct Entry {
    std::string name;
    int dir = -1;
    int file = -1;
  };
  auto entries_of = [&](const DirNode& d) {
    std::vector<Entry> e;
    for (int s : d.subdirs) e.push_back({dirs[size_t(s)].name, s, -1});
    for (int f : d.files) e.push_back({name_of_file(f), -1, f});
    // No two names in a directory can be equal, because repeated paths are refused and only file
    // names carry a dot, so the order does not depend on the input.
    std::sort(e.begin(), e.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return e;
  };
  // Must give the same length as directory_record, since the sector counts below rest on it.
  auto record_len = [](size_t name_len) { return ((33 + name_len + 1) & ~size_t(1)) + 14; };
  uint32_t lba = kFirstDirectoryLba;
  for (int idx : order) {
    DirNode& d = dirs[size_t(idx)];
    // Starts with the two dot entries, whose names are one byte long: 34 + 14 = 48 bytes each, 96
    // together.
    size_t used = 2 * record_len(1);
    uint32_t count = 1;
    for (const Entry& e : entries_of(d)) {
      const size_t len = record_len(e.name.size());
      // A record may not cross a sector boundary, so one that does not fit opens a new sector and
      // the rest of the old one stays unused.
      if (used + len > kForm1DataBytes) {
        ++count;
        used = 0;
      }
      used += len;
    }
    d.lba = lba;
    d.sectors = count;
    lba += count;
  }
  std::vector<uint32_t> file_lba(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    file_lba[i] = lba;
    lba += uint32_t(files[i].units.size());
  }
  const uint32_t total = lba;

  sectors.assign(total, Mode2Unit{});
  for (uint32_t i = 0; i < 16; ++i) sectors[i].set_subheader(0, 0, kSubData, 0);

  // Path tables.
  std::vector<uint8_t> lt, mt;
  for (int idx : order) {
    const DirNode& d = dirs[size_t(idx)];
    // The root's name is recorded as a single zero byte. Its parent is itself, so its parent
    // number is 1.
    const std::string name = idx == 0 ? std::string(1, '\0') : d.name;
    const uint16_t parent = uint16_t(dirs[size_t(d.parent)].number);
    uint8_t head[8] = {uint8_t(name.size()), 0};
    for (int b = 0; b < 4; ++b) head[2 + b] = uint8_t(d.lba >> (8 * b));
    head[6] = uint8_t(parent);
    head[7] = uint8_t(parent >> 8);
    lt.insert(lt.end(), head, head + 8);
    // The same header is reused for the big-endian table; the length byte stays, and only the LBA
    // and parent number are rewritten.
    for (int b = 0; b < 4; ++b) head[2 + b] = uint8_t(d.lba >> (24 - 8 * b));
    head[6] = uint8_t(parent >> 8);
    head[7] = uint8_t(parent);
    mt.insert(mt.end(), head, head + 8);
    lt.insert(lt.end(), name.begin(), name.end());
    mt.insert(mt.end(), name.begin(), name.end());
    // An odd-length name gets a padding byte so that the next entry starts at an even offset.
    if (name.size() & 1) {
      lt.push_back(0);
      mt.push_back(0);
    }
  }
  if (lt.size() > kForm1DataBytes) {
    error = "too many directories for a one-sector path table";
    return false;
  }
  sectors[18] = form1_unit(lt.data(), lt.size(), kSubData | kSubEndOfRecord | kSubEndOfFile);
  sectors[19] = form1_unit(mt.data(), mt.size(), kSubData | kSubEndOfRecord | kSubEndOfFile);

  // Directories.
  for (int idx : order) {
    const DirNode& d = dirs[size_t(idx)];
    const DirNode& parent = dirs[size_t(d.parent)];
    std::vector<uint8_t> buf(size_t(d.sectors) * kForm1DataBytes, 0);
    size_t at = 0;
    uint8_t rec[256];
    auto add = [&](size_t len) {
      // Moves to the next sector under the same rule as the counting pass. A 60-byte record at
      // offset 2000 would end at 2060, so it goes to 2048 and the gap stays zero.
      if ((at % kForm1DataBytes) + len > kForm1DataBytes) at = (at / kForm1DataBytes + 1) * kForm1DataBytes;
      std::memcpy(buf.data() + at, rec, len);
      at += len;
    };
    // Every record is built in the shared rec buffer and copied by add before the next one
    // overwrites it.
    add(directory_record(rec, std::string(1, '\0'), d.lba, d.sectors * 2048, true, kAttrDirectory, 0));
    add(directory_record(rec, std::string(1, '\1'), parent.lba, parent.sectors * 2048, true, kAttrDirectory, 0));
    for (const Entry& e : entries_of(d)) {
      if (e.dir >= 0) {
        const DirNode& s = dirs[size_t(e.dir)];
        add(directory_record(rec, e.name, s.lba, s.sectors * 2048, true, kAttrDirectory, 0));
      } else {
        const IsoInputFile& f = files[size_t(e.file)];
        add(directory_record(rec, e.name, file_lba[size_t(e.file)], f.size, false,
                             f.mode2_stream ? kAttrStreamFile : kAttrForm1File, f.mode2_stream ? 1 : 0));
      }
    }
    for (uint32_t s = 0; s < d.sectors; ++s) {
      const bool last = s + 1 == d.sectors;
      sectors[d.lba + s] = form1_unit(buf.data() + size_t(s) * kForm1DataBytes, kForm1DataBytes,
                                      uint8_t(kSubData | (last ? kSubEndOfRecord | kSubEndOfFile : 0)));
    }
  }
  // File units are copied whole, so the subheaders their makers set reach the disc unchanged.
  for (size_t i = 0; i < files.size(); ++i)
    std::copy(files[i].units.begin(), files[i].units.end(), sectors.begin() + file_lba[i]);

  // Volume descriptors.
  uint8_t pvd[2048] = {};
  pvd[0] = 1;
  std::memcpy(pvd + 1, "CD001", 5);
  pvd[6] = 1;
  put_text(pvd + 8, 32, "PLAYSTATION");
  put_text(pvd + 40, 32, info.volume);
  // Counts the sectors laid out here, not any that a caller appends afterwards.
  put_both32(pvd + 80, total);
  put_both16(pvd + 120, 1);
  put_both16(pvd + 124, 1);
  put_both16(pvd + 128, 2048);
  put_both32(pvd + 132, uint32_t(lt.size()));
  // Each table's LBA is a 4-byte field in one byte order: the little-endian one at 140 has its low
  // byte first, the big-endian one at 148 has it last, at 151.
  pvd[140] = 18;  // L path table, little-endian LBA
  pvd[151] = 19;  // M path table, big-endian LBA
  const DirNode& root = dirs[0];
  // directory_record writes 48 bytes, so the length is cut back to 34 and the 14 XA bytes are
  // cleared. This must come before the text field at 190, which starts where those bytes lie.
  directory_record(pvd + 156, std::string(1, '\0'), root.lba, root.sectors * 2048, true, kAttrDirectory, 0);
  pvd[156] = 34;  // the root record in the descriptor has no system-use field
  std::memset(pvd + 156 + 34, 0, 14);
  put_text(pvd + 190, 128, "");
  put_text(pvd + 318, 128, info.publisher);
  put_text(pvd + 446, 128, "CORVALINE DISCBUILD");
  put_text(pvd + 574, 128, "PLAYSTATION");
  put_text(pvd + 702, 37, "");
  put_text(pvd + 739, 37, "");
  put_text(pvd + 776, 37, "");
  put_volume_time(pvd + 813, true);
  put_volume_time(pvd + 830, true);
  put_volume_time(pvd + 847, false);
  put_volume_time(pvd + 864, false);
  pvd[881] = 1;
  std::memcpy(pvd + 1024, "CD-XA001", 8);
  // Only the terminator carries end-of-file, so the two descriptors read as one run ending there.
  sectors[16] = form1_unit(pvd, sizeof(pvd), kSubData | kSubEndOfRecord);
  uint8_t term[2048] = {};
  term[0] = 255;
  std::memcpy(term + 1, "CD001", 5);
  term[6] = 1;
  sectors[17] = form1_unit(term, sizeof(term), kSubData | kSubEndOfRecord | kSubEndOfFile);
  return true;
}
