// demo_assets: writes the default title's source assets, all made here from formulas: its music (37800 Hz
// stereo, for the XA track of the movie), a CD-DA track (44100 Hz stereo), two SPU instruments (a looping
// tone and a one-shot drum), three texture images (few colours for 4-bit, more for 8-bit, a gradient for
// 15-bit) and the movie's frames.
//   demo_assets OUT_DIR FRAMES
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ppm_image.h"
#include "wav_file.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

int16_t sat(double v) { return int16_t(v > 32767 ? 32767 : (v < -32768 ? -32768 : std::lround(v))); }

// A short tune: notes of a pentatonic scale, each with a soft attack and decay, plus a bass line.
WavData tune(uint32_t rate, double seconds, double tempo, int transpose) {
  static const int scale[] = {0, 2, 4, 7, 9, 12, 14, 16};
  static const int melody[] = {0, 2, 4, 5, 4, 2, 3, 1, 0, 4, 6, 7, 6, 4, 2, 0};
  WavData w;
  w.rate = rate;
  w.channels = 2;
  const size_t frames = size_t(rate * seconds);
  const double note_len = 60.0 / tempo;
  for (size_t i = 0; i < frames; ++i) {
    const double t = double(i) / rate;
    const int n = int(t / note_len);
    const double in_note = t - n * note_len;
    const double f = 261.63 * std::pow(2.0, (scale[melody[n % 16]] + transpose) / 12.0);
    const double env = std::min(1.0, in_note * 50) * std::exp(-in_note * 3);
    const double lead = std::sin(2 * kPi * f * t) + 0.3 * std::sin(4 * kPi * f * t);
    const double bass_f = 65.41 * std::pow(2.0, (scale[(n / 4) % 4] + transpose) / 12.0);
    const double bass = std::sin(2 * kPi * bass_f * t);
    w.samples.push_back(sat(9000 * env * lead + 5000 * bass));
    w.samples.push_back(sat(6000 * env * lead + 7000 * bass * std::cos(t)));
  }
  return w;
}

bool write_tone(const std::string& path, std::string& error) {
  // 441 Hz at 22050 Hz: 50 samples a period, so 700 samples (25 blocks) loop seamlessly.
  WavData w;
  w.rate = 22050;
  w.channels = 1;
  for (int i = 0; i < 700 * 2; ++i) w.samples.push_back(sat(12000 * std::sin(2 * kPi * i / 50.0) + 3000 * std::sin(6 * kPi * i / 50.0)));
  return wav_write(path, w, error);
}

bool write_drum(const std::string& path, std::string& error) {
  WavData w;
  w.rate = 11025;
  w.channels = 1;
  uint32_t x = 0x1234567;
  for (int i = 0; i < 2800; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    const double t = double(i) / 11025;
    const double noise = double(int32_t(x >> 16) - 32768) / 32768.0;
    w.samples.push_back(sat(std::exp(-t * 18) * (14000 * noise + 16000 * std::sin(2 * kPi * 90 * t))));
  }
  return wav_write(path, w, error);
}

RgbImage texture(int kind) {
  RgbImage img;
  img.width = 64;
  img.height = 64;
  img.rgb.resize(64 * 64 * 3);
  for (uint32_t y = 0; y < 64; ++y)
    for (uint32_t x = 0; x < 64; ++x) {
      uint8_t* p = img.at(x, y);
      if (kind == 4) {
        // 15 colours and a transparent black border: a checker of coloured tiles.
        const int tile = int((x / 8 + y / 8) % 15) + 1;
        const bool border = x < 2 || y < 2 || x > 61 || y > 61;
        p[0] = border ? 0 : uint8_t(tile * 17);
        p[1] = border ? 0 : uint8_t(255 - tile * 16);
        p[2] = border ? 0 : uint8_t((tile * 97) & 0xF8);
      } else if (kind == 8) {
        // Rings of 200-odd colours.
        const int dx = int(x) - 32, dy = int(y) - 32;
        const int r = int(std::sqrt(double(dx * dx + dy * dy)) * 4);
        p[0] = uint8_t((r * 5) & 0xF8);
        p[1] = uint8_t((r * 3 + 64) & 0xF8);
        p[2] = uint8_t((255 - r * 2) & 0xF8);
      } else {
        p[0] = uint8_t(x * 4);
        p[1] = uint8_t(y * 4);
        p[2] = uint8_t(255 - (x + y) * 2);
      }
    }
  return img;
}

// A frame of the movie: moving colour plasma with a bright disc crossing it.
RgbImage frame(int n) {
  RgbImage img;
  img.width = 160;
  img.height = 112;
  img.rgb.resize(160 * 112 * 3);
  const double t = n / 15.0;
  const double bx = 20 + std::fmod(t * 40, 120), by = 56 + 30 * std::sin(t * 2);
  for (uint32_t y = 0; y < 112; ++y)
    for (uint32_t x = 0; x < 160; ++x) {
      const double v = std::sin(x / 16.0 + t) + std::sin(y / 11.0 - t * 1.3) + std::sin((x + y) / 23.0 + t * 0.7);
      double r = 128 + 60 * v, g = 128 + 60 * std::sin(v * 2 + 1), b = 128 - 50 * v;
      if ((x - bx) * (x - bx) + (y - by) * (y - by) < 15 * 15) r = g = b = 235;
      uint8_t* p = img.at(x, y);
      p[0] = uint8_t(std::min(255.0, std::max(0.0, r)));
      p[1] = uint8_t(std::min(255.0, std::max(0.0, g)));
      p[2] = uint8_t(std::min(255.0, std::max(0.0, b)));
    }
  return img;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: demo_assets OUT_DIR FRAMES\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int frames = std::atoi(argv[2]);
  if (frames < 1 || frames > 600) {
    std::fprintf(stderr, "demo_assets: FRAMES must be 1..600\n");
    return 2;
  }
  mkdir(dir.c_str(), 0755);
  std::string error;
  bool ok = wav_write(dir + "/music.wav", tune(37800, frames / 15.0 + 0.5, 240, 0), error) &&
            wav_write(dir + "/cdda.wav", tune(44100, 4.0, 180, 5), error) && write_tone(dir + "/tone.wav", error) &&
            write_drum(dir + "/drum.wav", error);
  for (int k : {4, 8, 16})
    if (ok) ok = ppm_write(dir + "/tex" + std::to_string(k) + ".ppm", texture(k), error);
  for (int n = 0; ok && n < frames; ++n) {
    char name[32];
    std::snprintf(name, sizeof(name), "/frame%03d.ppm", n);
    ok = ppm_write(dir + name, frame(n), error);
  }
  if (!ok) {
    std::fprintf(stderr, "demo_assets: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
