// Movie files: MDEC frames in Form 1 data sectors, with XA audio interleaved. The file is rows of eight
// sectors: an XA sector (file 1, channel 0; 37800 Hz stereo plays one in eight at double speed) then seven
// video sectors (file 1, channel 0, submode data + real time). Each video sector carries a 32-byte header
// and 2016 bytes of the frame's run-level codes:
//   +0 u16 0x0160, +2 u16 0x8001, +4 u16 sector within the frame, +6 u16 sectors of the frame,
//   +8 u32 frame number (from 1; 0 marks a filler sector), +12 u32 bytes of codes in the frame,
//   +16 u16 width, +18 u16 height, +20..31 zero.
// Frames follow one another in the video slots; when the audio outlasts the frames, filler video sectors
// keep the pattern. The last sector of the file carries end of file and end of record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sector_stream.h"
#include "xa_encoder.h"

constexpr uint32_t kMovieSectorHeader = 32;
constexpr uint32_t kMoviePayload = 2016;
constexpr uint32_t kMovieRow = 8;

struct MovieFrame {
  std::vector<uint16_t> codes;
};

bool movie_build(const std::vector<MovieFrame>& frames, uint32_t width, uint32_t height,
                 const std::vector<XaSectorSound>& audio, std::vector<Mode2Unit>& out, std::string& error);
