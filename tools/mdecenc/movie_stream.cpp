/*
 * Lays encoded frames and XA audio out as the sectors of a movie file. It first cuts the frames
 * into a flat list of video sectors, then deals that list into rows behind one audio sector each,
 * until both video and audio are used up. The output list is cleared only once the checks have
 * passed, so a failed call leaves it as it was.
 */
#include "movie_stream.h"

#include <cstring>

#include "xa_interleave.h"

namespace {

void put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  put16(p, v);
  put16(p + 2, v >> 16);
}

}  // namespace

bool movie_build(const std::vector<MovieFrame>& frames, uint32_t width, uint32_t height,
                 const std::vector<XaSectorSound>& audio, std::vector<Mode2Unit>& out, std::string& error) {
  if (width == 0 || height == 0 || width % 16 || height % 16 || width > 640 || height > 480) {
    error = "movie frames are 16..640 x 16..480 pixels in multiples of 16";
    return false;
  }
  // The video sectors, frame after frame.
  std::vector<Mode2Unit> video;
  for (size_t f = 0; f < frames.size(); ++f) {
    const size_t bytes = frames[f].codes.size() * 2;
    // Rounds up: 5000 bytes take 3 sectors. A frame without codes still gets one, so its number
    // appears in the stream.
    const size_t count = bytes == 0 ? 1 : (bytes + kMoviePayload - 1) / kMoviePayload;
    if (count > 0xFFFF) {
      error = "a frame is too large";
      return false;
    }
    for (size_t s = 0; s < count; ++s) {
      Mode2Unit u;
      u.set_subheader(1, 0, kSubData | kSubRealTime, 0);
      uint8_t* d = u.data();
      put16(d, 0x0160);
      put16(d + 2, 0x8001);
      put16(d + 4, uint32_t(s));
      put16(d + 6, uint32_t(count));
      put32(d + 8, uint32_t(f + 1));
      put32(d + 12, uint32_t(bytes));
      put16(d + 16, width);
      put16(d + 18, height);
      for (size_t i = 0; i < kMoviePayload / 2; ++i) {
        // A sector holds 1008 codes, so sector 1 starts at code 1008.
        const size_t at = s * (kMoviePayload / 2) + i;
        if (at < frames[f].codes.size()) put16(d + kMovieSectorHeader + 2 * i, frames[f].codes[at]);
      }
      video.push_back(u);
    }
  }
  const XaFormat format{37800, true};
  // Seven video slots per row, rounded up: 8 sectors need 2 rows.
  const size_t rows_video = (video.size() + kMovieRow - 2) / (kMovieRow - 1);
  const size_t rows = rows_video > audio.size() ? rows_video : audio.size();
  out.clear();
  const XaSectorSound silence{};
  size_t v = 0;
  for (size_t r = 0; r < rows; ++r) {
    out.push_back(xa_audio_unit(r < audio.size() ? audio[r] : silence, format, 1, 0, r + 1 == rows));
    for (uint32_t k = 1; k < kMovieRow; ++k) {
      if (v < video.size()) {
        out.push_back(video[v++]);
      } else {
        Mode2Unit filler;
        filler.set_subheader(1, 0, kSubData | kSubRealTime, 0);
        put16(filler.data(), 0x0160);
        put16(filler.data() + 2, 0x8001);
        out.push_back(filler);
      }
    }
  }
  // The subheader's four bytes are stored twice, so the submode flags set at byte 2 are copied to
  // byte 6 to keep both copies equal.
  uint8_t* last = out.back().subheader();
  last[2] |= kSubEndOfFile | kSubEndOfRecord;
  last[6] = last[2];
  return true;
}
