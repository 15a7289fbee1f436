// A disc's layout, read from a small text file, one statement a line ('#' starts a comment; fields are
// separated by blanks, a field with blanks goes in double quotes; relative source paths are taken against
// the layout file's folder):
//   volume NAME                    volume identifier (default CORVALINE)
//   publisher NAME                 publisher identifier
//   file DIR/NAME.EXT SOURCE       a file of Form 1 sectors holding SOURCE's bytes
//   stream DIR/NAME.EXT SOURCE     a file of Mode 2 sectors taken whole from a sector stream (2336-byte units)
//   xa DIR/NAME.EXT RATE stereo|mono WAV...   an XA file: each WAV encoded as one stream, channels 0, 1...
//   audio WAV [pregap FRAMES | index0 FRAMES] a CD-DA track after the data track; its gap (default 150
//                                  frames) is a PREGAP the image leaves out, or with index0 silence stored
//                                  in the track's file before INDEX 01
// Files appear on the disc in the order listed; directories are made as the paths need them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "xa_encoder.h"

enum class LayoutFileKind { Plain, Stream, Xa };

struct LayoutFile {
  LayoutFileKind kind = LayoutFileKind::Plain;
  std::string iso_path;              // upper-case, '/' separated
  std::vector<std::string> sources;  // one, or the WAVs of an XA file
  XaFormat xa;
};

struct LayoutTrack {
  std::string wav;
  uint32_t gap_frames = 150;
  bool gap_in_file = false;  // INDEX 00 form
};

struct DiscLayout {
  std::string volume = "CORVALINE";
  std::string publisher;
  std::vector<LayoutFile> files;
  std::vector<LayoutTrack> tracks;
};

bool disc_layout_parse(const std::string& text, const std::string& base_dir, DiscLayout& out, std::string& error);
bool disc_layout_read(const std::string& path, DiscLayout& out, std::string& error);
