/*
 * Parsing walks the text line by line: each line is cut into fields, the first field picks the
 * statement, and the rest fill the volume names or append an entry to the file or track list.
 * Reading from disk is the same parse with the layout file's own folder as base. A failure returns
 * false with a message that gains the line number in the parser and the path in the reader. The
 * output is reset when a parse starts, so after a failure it may hold the statements accepted so
 * far.
 */
#include "disc_layout.h"

#include <cstdlib>
#include <sstream>

#include "file_bytes.h"

namespace {

// A quote or '#' is special only where a field starts: A#1 stays one field, and a quote inside a
// word is an ordinary character. "" gives an empty field, which still counts towards the
// statement's field total.
bool split_fields(const std::string& line, std::vector<std::string>& fields, std::string& error) {
  fields.clear();
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    if (i >= line.size() || line[i] == '#') break;
    std::string f;
    if (line[i] == '"') {
      const size_t end = line.find('"', i + 1);
      if (end == std::string::npos) {
        error = "unterminated quote";
        return false;
      }
      f = line.substr(i + 1, end - i - 1);
      i = end + 1;
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') f += line[i++];
    }
    fields.push_back(f);
  }
  return true;
}

std::string resolve(const std::string& base, const std::string& p) {
  if (p.empty() || p[0] == '/' || base.empty()) return p;
  return base + "/" + p;
}

bool parse_u32(const std::string& s, uint32_t& out) {
  // Nine digits reach at most 999999999, which fits 32 bits, so the conversion cannot overflow.
  // Signs and blanks fail the digit test.
  if (s.empty() || s.size() > 9) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  out = uint32_t(std::strtoul(s.c_str(), nullptr, 10));
  return true;
}

}  // namespace

bool disc_layout_parse(const std::string& text, const std::string& base_dir, DiscLayout& out, std::string& error) {
  out = DiscLayout{};
  std::istringstream in(text);
  std::string line;
  int number = 0;
  std::vector<std::string> f;
  while (std::getline(in, line)) {
    ++number;
    auto fail = [&](const std::string& why) {
      error = "line " + std::to_string(number) + ": " + why;
      return false;
    };
    if (!split_fields(line, f, error)) return fail(error);
    if (f.empty()) continue;
    const std::string& op = f[0];
    if ((op == "volume" || op == "publisher") && f.size() == 2) {
      (op == "volume" ? out.volume : out.publisher) = f[1];
    } else if ((op == "file" || op == "stream") && f.size() == 3) {
      LayoutFile lf;
      lf.kind = op == "file" ? LayoutFileKind::Plain : LayoutFileKind::Stream;
      lf.iso_path = f[1];
      lf.sources.push_back(resolve(base_dir, f[2]));
      out.files.push_back(lf);
    } else if (op == "xa" && f.size() >= 5) {
      LayoutFile lf;
      lf.kind = LayoutFileKind::Xa;
      lf.iso_path = f[1];
      if (!parse_u32(f[2], lf.xa.rate) || !xa_format_valid(lf.xa)) return fail("XA rate must be 37800 or 18900");
      if (f[3] != "stereo" && f[3] != "mono") return fail("XA channels must be stereo or mono");
      lf.xa.stereo = f[3] == "stereo";
      for (size_t i = 4; i < f.size(); ++i) lf.sources.push_back(resolve(base_dir, f[i]));
      out.files.push_back(lf);
    } else if (op == "audio" && (f.size() == 2 || f.size() == 4)) {
      LayoutTrack t;
      t.wav = resolve(base_dir, f[1]);
      if (f.size() == 4) {
        if (f[2] != "pregap" && f[2] != "index0") return fail("expected pregap or index0");
        // 75 * 60 is 4500 frames, one minute at 75 frames a second. Zero is accepted and means no
        // gap.
        if (!parse_u32(f[3], t.gap_frames) || t.gap_frames > 75 * 60) return fail("bad gap length");
        t.gap_in_file = f[2] == "index0";
      }
      out.tracks.push_back(t);
    } else {
      return fail("unknown or malformed statement '" + op + "'");
    }
  }
  if (out.files.empty()) {
    error = "the layout names no file";
    return false;
  }
  // The data track is track 1, so 98 audio tracks end at 99, the highest track number a CD can
  // have.
  if (out.tracks.size() > 98) {
    error = "at most 98 audio tracks";
    return false;
  }
  return true;
}

bool disc_layout_read(const std::string& path, DiscLayout& out, std::string& error) {
  std::vector<uint8_t> bytes;
  if (!tool_read_file(path, bytes, error)) return false;
  const size_t slash = path.rfind('/');
  const std::string base = slash == std::string::npos ? "." : path.substr(0, slash);
  if (!disc_layout_parse(std::string(bytes.begin(), bytes.end()), base, out, error)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}
