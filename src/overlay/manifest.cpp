/*
 * Turns the text beside a library into a checked list of functions, and derives facts from library
 * names and directory names. Lines are read in order into a local manifest that is moved to the
 * caller only after the last check, so a failed parse leaves the output untouched. A segment line
 * must precede the first function, and a range belongs to the nearest function line above it.
 * After the last line, each function must pass the completeness test and have an entry of its own.
 * The name and path helpers work on strings alone and open no file.
 */
#include "overlay/manifest.h"

#include <cstring>
#include <unordered_set>

#include "base/file_read.h"

namespace {

// The prefix is 31 characters long with its final blank. The parser's literal 30, 31 and 40 depend
// on that, 40 being the prefix plus a nine-character tag.
constexpr char kProvenance[] = "# corvaline overlay provenance ";
constexpr char kLibraryExtension[] = ".so";

bool blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One number of 1..max_digits hex digits after blanks; false when missing or too long.
bool read_hex(const std::string& line, size_t* pos, int max_digits, uint64_t* value) {
  size_t i = *pos;
  while (i < line.size() && blank(line[i])) ++i;
  uint64_t v = 0;
  int digits = 0;
  while (i < line.size() && hex_value(line[i]) >= 0) {
    v = (v << 4) | static_cast<uint64_t>(hex_value(line[i]));
    ++digits;
    ++i;
  }
  // The whole run of digits is consumed before its length is judged, so nine digits where eight
  // are allowed is an error, not a number followed by a leftover digit. On failure pos and value
  // stay unchanged.
  if (digits == 0 || digits > max_digits) return false;
  *pos = i;
  *value = v;
  return true;
}

bool rest_blank(const std::string& line, size_t pos) {
  for (size_t i = pos; i < line.size(); ++i) {
    if (!blank(line[i])) return false;
  }
  return true;
}

bool fail(std::string* error, const std::string& why, int line_no) {
  if (error != nullptr) *error = "line " + std::to_string(line_no) + ": " + why;
  return false;
}

// Compares physical addresses because entry and ranges may name different segments: entry
// 0xA0010008 lies in a range at 0x80010000 of length 0x10, since 8 is below 0x10.
bool physical_ranges_hold_entry(const ManifestCandidate& c) {
  const uint32_t p = c.entry & 0x1FFFFFFFu;
  for (int i = 0; i < c.nranges; ++i) {
    const uint32_t s = c.range_start[i] & 0x1FFFFFFFu;
    if (p >= s && p - s < c.range_len[i]) return true;
  }
  return false;
}

}  // namespace

bool overlay_manifest_candidate_complete(const ManifestCandidate& c) {
  if (c.present == 0 || c.nranges < 1 || c.nranges > OVERLAY_MAX_RANGES) return false;
  const uint32_t seg = c.entry & 0xE0000000u;
  if (seg != 0 && seg != 0x80000000u && seg != 0xA0000000u) return false;
  if ((c.entry & 3u) != 0 || (c.entry & 0x1FFFFFFFu) >= 0x800000u) return false;
  for (int i = 0; i < c.nranges; ++i) {
    const uint32_t s = c.range_start[i], n = c.range_len[i];
    if (s < 0x80000000u || s >= 0x80800000u || (s & 3u) != 0 || n < 4 || (n & 3u) != 0) return false;
    // Summed in 64 bits so that a huge length cannot wrap. A start of 0x807FFFFC with length 8
    // reaches 0x800004 and is refused.
    if (static_cast<uint64_t>(s - 0x80000000u) + n > 0x800000u) return false;
    for (int j = 0; j < i; ++j) {
      const uint32_t t = c.range_start[j], m = c.range_len[j];
      // Ranges are half-open, so one may begin exactly where another ends. Both have passed the
      // bounds test by now, so neither sum wraps.
      if (s < t + m && t < s + n) return false;
    }
  }
  return physical_ranges_hold_entry(c);
}

bool overlay_manifest_parse_text(const std::string& text, OverlayManifest* out, std::string* error) {
  OverlayManifest m;
  bool seen_segment = false, seen_provenance = false;
  ManifestCandidate* cur = nullptr;
  size_t start = 0;
  int line_no = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    ++line_no;
    // Removed before the length test, so a CRLF file may also use all 128 characters.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > OVERLAY_MANIFEST_LINE_MAX) return fail(error, "longer than 128 characters", line_no);
    for (unsigned char c : line) {
      if (c == 0 || c >= 0x80) return fail(error, "byte outside printable ASCII", line_no);
    }
    if (line.size() > 30 && line.compare(0, sizeof kProvenance - 1, kProvenance) == 0) {
      int p = -1;
      if (!seen_provenance && line.size() == 40) {
        const std::string tail = line.substr(31);
        if (tail == "hosted-v1") p = 1;
        if (tail == "orphan-v1") p = 2;
      }
      // A second provenance line gives -1 even if it repeats the first, and -1 keeps the library
      // from being matched as a duplicate pair.
      m.provenance = seen_provenance ? -1 : p;
      seen_provenance = true;
      continue;
    }
    size_t i = 0;
    while (i < line.size() && blank(line[i])) ++i;
    if (i >= line.size()) continue;
    const char word = line[i];
    // Lines that do not start with one of these letters standing alone are skipped, not rejected.
    // strchr would also find the terminating zero, which is why zero bytes have to be refused
    // above.
    if (std::strchr("SFRP", word) == nullptr || (i + 1 < line.size() && !blank(line[i + 1]))) continue;
    size_t pos = i + 1;
    uint64_t a = 0, b = 0;
    if (word == 'P') {
      if (m.has_pair_id) return fail(error, "second pair id", line_no);
      if (!read_hex(line, &pos, 16, &a) || !rest_blank(line, pos)) return fail(error, "bad pair id", line_no);
      m.pair_id = a;
      m.has_pair_id = true;
      continue;
    }
    if (word == 'S') {
      if (seen_segment || !m.candidates.empty()) return fail(error, "segment repeated or after an entry", line_no);
      if (!read_hex(line, &pos, 8, &a) || !rest_blank(line, pos)) return fail(error, "bad segment", line_no);
      if (a != 0 && a != 0x80000000u && a != 0xA0000000u)
        return fail(error, "segment not 0, 80000000 or A0000000", line_no);
      m.segment = static_cast<uint32_t>(a);
      seen_segment = true;
      continue;
    }
    if (!read_hex(line, &pos, 8, &a) || !read_hex(line, &pos, 8, &b) || !rest_blank(line, pos)) {
      return fail(error, "expected two hex numbers", line_no);
    }
    if (word == 'F') {
      // Without a segment line the default 0x80000000 applies, so an entry of 0xA0010000 then
      // fails here.
      if ((a & 0xE0000000u) != m.segment) return fail(error, "entry outside the manifest's segment", line_no);
      m.candidates.push_back(ManifestCandidate{});
      // Growing the vector can move its elements, so cur is taken afresh after every push.
      cur = &m.candidates.back();
      cur->entry = static_cast<uint32_t>(a);
      cur->crc = static_cast<uint32_t>(b);
      cur->present = 1;
      continue;
    }
    if (cur == nullptr) continue;  // "R" before any "F"
    if (b == 0) return fail(error, "range of length 0", line_no);
    if (cur->nranges == OVERLAY_MAX_RANGES) return fail(error, "more than 16 ranges", line_no);
    cur->range_start[cur->nranges] = static_cast<uint32_t>(a);
    cur->range_len[cur->nranges] = static_cast<uint32_t>(b);
    ++cur->nranges;
  }
  if (m.candidates.empty()) return fail(error, "no function", line_no);
  std::unordered_set<uint32_t> entries;
  entries.reserve(m.candidates.size());
  for (size_t k = 0; k < m.candidates.size(); ++k) {
    const ManifestCandidate& c = m.candidates[k];
    if (!overlay_manifest_candidate_complete(c))
      return fail(error, "incomplete function " + std::to_string(k), line_no);
    // Two entries that differ only in segment bits would count as one function here.
    if (!entries.insert(c.entry & 0x1FFFFFFFu).second) return fail(error, "two functions at one entry", line_no);
  }
  *out = std::move(m);
  return true;
}

bool overlay_manifest_parse(const std::string& path, OverlayManifest* out, std::string* error) {
  std::string text;
  if (const FileReadResult r = file_read_capped(path, OVERLAY_MANIFEST_CAP, text); !r.ok) {
    if (error != nullptr) *error = r.message;
    return false;
  }
  return overlay_manifest_parse_text(text, out, error);
}

bool overlay_library_name_parse(const std::string& name, uint32_t* region, uint32_t* key) {
  const size_t ext = sizeof kLibraryExtension - 1;
  // Two fields of eight digits with one underscore make 17 characters, three fields make 26.
  // Adding 1 and dividing by 9 turns these into 2 and 3. The third field must be valid hex but its
  // value is not returned.
  if (name.size() != 17 + ext && name.size() != 26 + ext) return false;
  if (name.compare(name.size() - ext, ext, kLibraryExtension) != 0) return false;
  const size_t fields = (name.size() - ext + 1) / 9;
  uint32_t v[3] = {0, 0, 0};
  for (size_t f = 0; f < fields; ++f) {
    for (size_t d = 0; d < 8; ++d) {
      const int h = hex_value(name[f * 9 + d]);
      if (h < 0) return false;
      v[f] = (v[f] << 4) | static_cast<uint32_t>(h);
    }
    if (f + 1 < fields && name[f * 9 + 8] != '_') return false;
  }
  *region = v[0];
  *key = v[1];
  return true;
}

std::string overlay_library_sibling(const std::string& library_path, const char* extension) {
  const size_t ext = sizeof kLibraryExtension - 1;
  if (library_path.size() >= ext && library_path.compare(library_path.size() - ext, ext, kLibraryExtension) == 0) {
    return library_path.substr(0, library_path.size() - ext) + extension;
  }
  // A path without the ".so" ending keeps its whole name and gets the extension appended.
  return library_path + extension;
}

uint32_t overlay_directory_segment(const std::string& directory) {
  // Trailing slashes and letter case do not matter: "cache/SEG-KSEG1/" yields 0xA0000000.
  std::string d = directory;
  while (!d.empty() && d.back() == '/') d.pop_back();
  const size_t slash = d.rfind('/');
  std::string last = slash == std::string::npos ? d : d.substr(slash + 1);
  for (char& c : last) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (last == "seg-kuseg") return 0;
  if (last == "seg-kseg1") return 0xA0000000u;
  return 0x80000000u;
}
