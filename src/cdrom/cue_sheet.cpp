/*
 * Turns the text of a cue sheet into lists of files and tracks, and answers a few questions about
 * the result. cue_sheet_parse reads the file under a size cap and hands its text to
 * cue_sheet_parse_text, which walks it once, line by line. State flows downwards: a FILE line sets
 * the file that later tracks belong to, a TRACK line opens a pending track, INDEX 00 and PREGAP
 * add to it, and INDEX 01 turns it into a CueTrack. The order of the lines therefore decides the
 * result. The functions after the parser only read a finished sheet.
 */
#include "cdrom/cue_sheet.h"

#include <cctype>
#include <cstring>
#include <sstream>
#include <system_error>

#include "base/file_read.h"

namespace fs = std::filesystem;

namespace {

// Changes only a to z, whatever the locale, and keeps the length, so an offset found in the
// upper-cased copy of a line is also valid in the line itself. The parser relies on this.
std::string upper_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// A tiny scanner over one line with scanf-like rules: blanks in the pattern match any run of blanks, numbers
// are non-negative decimals checked for overflow (a sheet has no business with signs or huge values).
struct LineScan {
  // Held by reference: the scanned string must outlive the scanner and stay unchanged while it is
  // in use.
  const std::string& s;
  size_t p = 0;
  void skip_blanks() {
    while (p < s.size() && is_blank(s[p])) ++p;
  }
  // Matches a prefix, not a whole word, so "TRACK01" passes as TRACK with the number right behind
  // it. On failure only the blanks have been consumed.
  bool literal(const char* word) {
    skip_blanks();
    size_t q = p;
    for (const char* w = word; *w; ++w, ++q)
      if (q >= s.size() || s[q] != *w) return false;
    p = q;
    return true;
  }
  // A signed decimal, as track and index numbers may be written; out of range is malformed.
  bool signed_number(int64_t& out) {
    skip_blanks();
    const bool negative = p < s.size() && s[p] == '-';
    if (negative) ++p;
    if (!number(out)) return false;
    if (negative) out = -out;
    return true;
  }
  // On failure `out` is untouched, but the position may already have moved past blanks, a plus
  // sign or digits, so a caller gives up on the line instead of trying another pattern with the
  // same scanner.
  bool number(int64_t& out) {
    skip_blanks();
    if (p < s.size() && s[p] == '+') ++p;
    // The cast matters: std::isdigit is undefined for negative values, which bytes above 127
    // become where char is signed.
    if (p >= s.size() || !std::isdigit(static_cast<unsigned char>(s[p]))) return false;
    int64_t v = 0;
    while (p < s.size() && std::isdigit(static_cast<unsigned char>(s[p]))) {
      v = v * 10 + (s[p] - '0');
      // Tested after each digit, so v is at most 0x7FFFFFFF before the next multiplication and
      // cannot overflow 64 bits. 2147483647 is accepted and 2147483648 is not.
      if (v > 0x7FFFFFFF) return false;
      ++p;
    }
    out = v;
    return true;
  }
  // The colon must touch the number before it, while blanks may follow it: "00: 02:00" reads, "00
  // :02:00" does not.
  bool number_after_colon(int64_t& out) {
    if (p >= s.size() || s[p] != ':') return false;
    ++p;
    return number(out);
  }
  // Takes at most `max` bytes; the rest of a longer word stays unread. Fails only when nothing but
  // blanks is left.
  bool word(std::string& out, size_t max) {
    skip_blanks();
    size_t q = p;
    while (q < s.size() && !is_blank(s[q]) && q - p < max) ++q;
    if (q == p) return false;
    out = s.substr(p, q - p);
    p = q;
    return true;
  }
  // mm:ss:ff, computed in 64 bits; seconds past 59, frames past 74 or a time past the largest frame count
  // make a malformed line.
  bool time(int64_t& frames) {
    int64_t m, sec, f;
    if (!number(m) || !number_after_colon(sec) || !number_after_colon(f)) return false;
    if (sec >= 60 || f >= 75) return false;
    // There are 75 frames in a second and 60 * 75 = 4500 in a minute, so 00:02:00 gives 150 and
    // 01:00:05 gives 4505.
    frames = m * 4500 + sec * 75 + f;
    return frames <= kCueMaxFrames;
  }
};

// The error_code overloads keep a failed lookup from throwing; it counts as no file. Whatever
// exists and is not a directory passes.
bool path_is_file(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) && !fs::is_directory(p, ec);
}

bool equal_nocase(const std::string& a, const std::string& b) { return upper_ascii(a) == upper_ascii(b); }

}  // namespace

// An exact match wins. Otherwise the parent folder is searched for the same file name in another
// ASCII case, so "GAME.BIN" finds "game.bin" on a case-sensitive file system; folder names get no
// such help. When nothing matches, the path first tried is returned, so the caller must still
// check that it exists.
fs::path cue_resolve_file_path(const std::string& name, const fs::path& directory) {
  std::string n = name;
  // Sheets written on Windows may separate folders with backslashes, which other systems take as
  // part of a file name.
  for (char& c : n)
    if (c == '\\') c = '/';
  fs::path p(n);
  if (!p.is_absolute()) p = directory / p;
  std::error_code ec;
  if (fs::exists(p, ec)) return p;
  const fs::path parent = p.parent_path();
  if (!parent.empty() && fs::is_directory(parent, ec)) {
    const std::string want = p.filename().string();
    fs::directory_iterator it(parent, ec), end;
    while (!ec && it != end) {
      if (equal_nocase(it->path().filename().string(), want)) return it->path();
      it.increment(ec);
    }
  }
  return p;
}

CueSheet cue_sheet_parse_text(const std::string& text, const fs::path& directory) {
  CueSheet sheet;
  sheet.opened = 1;
  // cur_track is the track waiting for its INDEX 01, or -1 for none. last_indexed is the track
  // completed last, which a POSTGAP line may still reach.
  int64_t cur_track = -1, last_indexed = -1;
  // Kept aside because the CueTrack is built only at INDEX 01, after these lines have gone by.
  int64_t pending_index0 = 0, pending_pregap = 0;
  uint8_t has_index0 = 0, audio = 0;
  uint32_t sector_size = 0;

  std::istringstream in(text);
  std::string line;
  for (uint64_t line_number = 0; std::getline(in, line); ++line_number) {
    // std::getline removes only the line feed, so a sheet with CR LF line ends leaves the carriage
    // return behind.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string up = upper_ascii(line);
    // Text editors on some systems open a UTF-8 file with a byte-order mark; it is no part of the first keyword.
    const size_t start = line_number == 0 && line.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    // A last line without its newline that its keyword cannot read whole: the sheet was cut there.
    const bool last_unended = in.eof();
    const auto note_cut = [&](bool whole) {
      if (whole || !last_unended) return;
      sheet.cut_line = line_number + 1;
      sheet.cut_text = line.substr(0, kCueCutTextShown);
    };

    // A last line that stops inside its keyword.
    if (last_unended) {
      LineScan head{up, start};
      head.skip_blanks();
      // This takes the whole rest of the line, so any blank in it means the keyword had ended and
      // the line is left to the code below. A last line "IND" is a proper prefix of INDEX and is
      // noted; a complete "INDEX" is noted later, when its number cannot be read.
      const std::string word = up.substr(head.p);
      if (!word.empty() && word.find_first_of(" \t") == std::string::npos)
        for (const char* k : {"FILE", "TRACK", "INDEX", "PREGAP", "POSTGAP"})
          if (word.size() < std::strlen(k) && std::string(k).compare(0, word.size(), word) == 0) note_cut(false);
    }

    // FILE is a line's first word; a word that merely holds the letters (TITLE "Profile") is something else.
    LineScan key{up, start};
    key.skip_blanks();
    const size_t file_at = key.p;
    const bool file_line = up.compare(file_at, 4, "FILE") == 0 &&
                           (file_at + 4 == up.size() || is_blank(up[file_at + 4]) || up[file_at + 4] == '"');
    if (file_line) {
      size_t j = file_at + 4;
      std::string name;
      bool have = false;
      size_t begin = 0;
      const size_t q = line.find('"', j);
      if (q != std::string::npos) {
        const size_t close = line.find('"', q + 1);
        // An empty or unclosed pair of quotes names no file, and nothing is added to the list.
        if (close != std::string::npos && close > q + 1) {
          name = line.substr(q + 1, close - q - 1);
          have = true;
          // Counted from the opening quote: in FILE "a.bin" BINARY the name field runs from 5 up
          // to, but not including, 12.
          begin = q;
        }
        if (close != std::string::npos) j = close + 1;
      } else {
        LineScan sc{line, j};
        if (sc.word(name, std::string::npos)) {
          have = true;
          begin = line.find(name, j);
          j = begin + name.size();
        }
      }
      bool typed = false;
      if (have) {
        CueFile f;
        f.name = name;
        f.line = line_number;
        f.name_begin = begin;
        f.name_end = j;
        std::string type;
        LineScan sc{line, std::min(j, line.size())};
        typed = sc.word(type, std::string::npos);
        if (typed) f.binary = upper_ascii(type) == "BINARY";
        f.path = cue_resolve_file_path(name, directory);
        f.exists = path_is_file(f.path);
        sheet.files.push_back(std::move(f));
      }
      note_cut(have && typed);
      // Ends the open track, so a track needs its TRACK line after the FILE line it belongs to; an
      // INDEX with no TRACK in between is ignored.
      cur_track = -1;
      last_indexed = -1;
      pending_index0 = 0;
      has_index0 = 0;
      pending_pregap = 0;
      continue;
    }

    LineScan sc{up, start};
    int64_t num = 0;
    std::string mode;
    if (sc.literal("TRACK")) {
      const bool whole = sc.signed_number(num) && sc.word(mode, 31);
      note_cut(whole);
      if (!whole) continue;
      // A disc holds tracks 1 to 99; any other number ends the current track and starts none.
      cur_track = num >= 1 && num <= kCueMaxTrack ? num : -1;
      audio = mode.find("AUDIO") != std::string::npos;
      sector_size = 0;
      if (audio) {
        sector_size = 2352;
      } else {
        // "MODE2/2352" has its slash at 5 and yields 2352. A missing or different size leaves
        // sector_size at 0.
        const size_t slash = mode.find('/');
        if (slash != std::string::npos) {
          LineScan ns{mode, slash + 1};
          int64_t sz = 0;
          // The digit test comes first because number() would also accept a plus sign.
          if (ns.p < mode.size() && std::isdigit(static_cast<unsigned char>(mode[ns.p])) && ns.number(sz) &&
              (sz == 2048 || sz == 2336 || sz == 2352))
            sector_size = uint32_t(sz);
        }
      }
      pending_index0 = 0;
      has_index0 = 0;
      pending_pregap = 0;
      last_indexed = -1;
      continue;
    }
    int64_t frames = 0;
    LineScan pre{up, start};
    if (pre.literal("PREGAP")) {
      const bool whole = pre.time(frames);
      note_cut(whole);
      if (whole && cur_track > 0) pending_pregap = frames;
      continue;
    }
    LineScan post{up, start};
    if (post.literal("POSTGAP")) {
      const bool whole = post.time(frames);
      note_cut(whole);
      // Only the track just completed can take a postgap: TRACK and FILE lines clear last_indexed,
      // so the value cannot land on an earlier track.
      if (whole && last_indexed >= 0 && !sheet.tracks.empty() &&
          sheet.tracks.back().number == last_indexed)
        sheet.tracks.back().postgap = int32_t(frames);
      continue;
    }
    LineScan ix{up, start};
    int64_t idx = 0;
    if (ix.literal("INDEX")) {
      const bool whole = ix.signed_number(idx) && ix.time(frames);
      note_cut(whole);
      if (whole && cur_track > 0 && !sheet.files.empty()) {
        if (idx == 0) {
          pending_index0 = frames;
          has_index0 = 1;
        } else if (idx == 1) {
          CueTrack t;
          t.number = int32_t(cur_track);
          t.audio = audio;
          t.file_index = sheet.files.size() - 1;
          t.index1 = uint32_t(frames);
          t.index0 = uint32_t(pending_index0);
          // Tells an INDEX 00 at 00:00:00 from one that was never given, since index0 is 0 in both
          // cases.
          t.has_index0 = has_index0;
          t.pregap = int32_t(pending_pregap);
          t.postgap = 0;
          t.sector_size = sector_size;
          sheet.tracks.push_back(t);
          last_indexed = cur_track;
          // The track is complete; a second INDEX 01 under the same TRACK line adds nothing.
          cur_track = -1;
        }
      }
    }
  }
  // A track still waiting for its INDEX 01 when the sheet ends never reaches the disc.
  if (cur_track > 0) sheet.unindexed_track = int32_t(cur_track);
  return sheet;
}

CueSheet cue_sheet_parse(const fs::path& path) {
  std::string text;
  const FileReadResult read = file_read_capped(path, CUE_SHEET_CAP, text);
  if (!read.ok) {
    CueSheet refused;
    refused.read_failure = read.failure;
    refused.message = read.message;
    return refused;
  }
  fs::path dir = path.parent_path();
  return cue_sheet_parse_text(text, dir);
}

std::string cue_sheet_cut_notice(const CueSheet& sheet, const std::string& sheet_name) {
  std::string text;
  if (sheet.cut_line != 0)
    text = "The cue sheet " + sheet_name + " ends in the middle of line " + std::to_string(sheet.cut_line) + " (\"" +
           sheet.cut_text + "\"): it was cut short.";
  if (sheet.unindexed_track != 0) {
    if (!text.empty()) text += " ";
    text += "Track " + std::to_string(sheet.unindexed_track) + " of the cue sheet " + sheet_name +
            " has no INDEX 01 line, so it is missing from the disc.";
  }
  return text;
}

// The empty list is refused up front, because the loop alone would accept a sheet that names no
// files.
bool cue_sheet_all_files_usable(const CueSheet& sheet) {
  if (!sheet.opened || sheet.files.empty()) return false;
  for (const CueFile& f : sheet.files)
    if (!f.binary || !f.exists) return false;
  return true;
}

bool cue_sheet_has_non_binary_file(const CueSheet& sheet) {
  for (const CueFile& f : sheet.files)
    if (!f.binary) return true;
  return false;
}

// Returns 0 both for a data track in the first file and when there is no data track, so a caller
// must check that `files` is not empty before using the index.
uint64_t cue_sheet_first_data_file_index(const CueSheet& sheet) {
  for (const CueTrack& t : sheet.tracks)
    if (!t.audio && t.file_index < sheet.files.size()) return t.file_index;
  return 0;
}
