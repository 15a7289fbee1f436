/*
 * Builds the image in stages: every layout file becomes a list of Mode 2 units, the ISO builder
 * places those in one volume, and the volume plus its tail is expanded to raw sectors and written.
 * Audio tracks follow one at a time, each to its own file, while the cue text grows beside them.
 * All data inputs are read and the volume is built before anything is written, so a bad data file
 * leaves no output. A bad WAV is found later, when the data track and earlier audio files already
 * exist.
 */
#include "disc_writer.h"

#include <cstdio>
#include <cstring>

#include "cdrom/sector.h"
#include "file_bytes.h"
#include "iso_builder.h"
#include "xa_interleave.h"

std::vector<uint8_t> disc_raw_data_track(const std::vector<Mode2Unit>& units, uint32_t first_lba) {
  std::vector<uint8_t> out(units.size() * kRawSectorBytes);
  for (size_t i = 0; i < units.size(); ++i) {
    const Mode2Unit& u = units[i];
    uint8_t* s = out.data() + i * kRawSectorBytes;
    if (u.form2()) sector_build_mode2_form2(s, first_lba + uint32_t(i), u.subheader(), u.data());
    else sector_build_mode2_form1(s, first_lba + uint32_t(i), u.subheader(), u.data());
  }
  return out;
}

bool disc_cdda_track(const WavData& wav, uint32_t silence_frames, std::vector<uint8_t>& out, std::string& error) {
  if (wav.rate != 44100 || wav.channels < 1 || wav.channels > 2) {
    error = "a CD-DA track needs a 44100 Hz WAV of one or two channels";
    return false;
  }
  const size_t frames = wav.frames();
  // Rounds up to whole sectors: 588 stereo samples of 4 bytes fill 2352 bytes, so 589 frames give
  // (589 + 587) / 588 = 2 sectors.
  const size_t sectors = silence_frames + (frames + 587) / 588;
  // An empty WAV without a gap still gets one sector. The zero fill supplies both the leading
  // silence and the padding after the last sample, so the loop writes only real samples.
  out.assign((sectors ? sectors : 1) * kRawSectorBytes, 0);
  uint8_t* p = out.data() + size_t(silence_frames) * kRawSectorBytes;
  for (size_t i = 0; i < frames; ++i) {
    const int16_t l = wav.samples[i * wav.channels];
    // With one channel the added offset is 0, so the right side repeats the left sample.
    const int16_t r = wav.samples[i * wav.channels + (wav.channels - 1)];
    p[4 * i] = uint8_t(l);
    p[4 * i + 1] = uint8_t(uint16_t(l) >> 8);
    p[4 * i + 2] = uint8_t(r);
    p[4 * i + 3] = uint8_t(uint16_t(r) >> 8);
  }
  return true;
}

std::string disc_msf_text(uint32_t frames) {
  char buf[16];
  // 4500 frames make a minute: 150 frames print as 00:02:00. Even the largest count needs only 12
  // characters, which fits the buffer.
  std::snprintf(buf, sizeof(buf), "%02u:%02u:%02u", frames / 4500, (frames / 75) % 60, frames % 75);
  return buf;
}

namespace {

// Fills one ISO input from a layout entry. Plain files are cut into Form 1 units and return early
// with their exact byte count; stream and XA files share the tail below, which refuses an empty
// result.
bool file_input(const LayoutFile& lf, IsoInputFile& f, std::string& error) {
  f.path = lf.iso_path;
  if (lf.kind == LayoutFileKind::Plain) {
    std::vector<uint8_t> bytes;
    if (!tool_read_file(lf.sources[0], bytes, error)) return false;
    if (bytes.size() > 0x7FFFFFFFu) {
      error = lf.sources[0] + " is too large";
      return false;
    }
    f.units = iso_form1_units(bytes);
    f.size = uint32_t(bytes.size());
    return true;
  }
  if (lf.kind == LayoutFileKind::Stream) {
    if (!sector_stream_read(lf.sources[0], f.units, error)) return false;
  } else {
    std::vector<XaStreamInput> streams;
    for (size_t i = 0; i < lf.sources.size(); ++i) {
      WavData wav;
      XaStreamInput s;
      if (!wav_read(lf.sources[i], wav, error) || !xa_encode(wav, lf.xa, s.sectors, error)) {
        error = lf.iso_path + ": " + error;
        return false;
      }
      streams.push_back(std::move(s));
    }
    if (!xa_interleave_streams(streams, lf.xa, 0, f.units, error)) return false;
  }
  if (f.units.empty()) {
    error = lf.sources[0] + " holds no sectors";
    return false;
  }
  // The recorded size counts kForm1DataBytes for each sector, whatever its form, so dividing it by
  // that constant gives back the sector count.
  f.size = uint32_t(f.units.size() * kForm1DataBytes);
  f.mode2_stream = true;
  return true;
}

}  // namespace

bool disc_write(const DiscLayout& layout, const std::string& out_dir, const std::string& stem, DiscOutput& out,
                std::string& error) {
  std::vector<IsoInputFile> inputs(layout.files.size());
  for (size_t i = 0; i < inputs.size(); ++i)
    if (!file_input(layout.files[i], inputs[i], error)) return false;
  IsoVolumeInfo info;
  info.volume = layout.volume;
  info.publisher = layout.publisher;
  std::vector<Mode2Unit> units;
  if (!iso_build(info, inputs, units, error)) return false;
  // The data track ends in a two-second run of empty Form 2 sectors, as mastered discs do before the next
  // track (and chdman needs more than a handful of sectors).
  Mode2Unit empty;
  empty.set_subheader(0, 0, kSubForm2, 0);
  // The tail is added after the volume is built, so the size in the volume descriptor leaves it
  // out while data_sectors includes it.
  units.insert(units.end(), kDataTrackTailSectors, empty);
  out = DiscOutput{};
  out.data_sectors = uint32_t(units.size());
  const std::vector<uint8_t> data = disc_raw_data_track(units, 0);
  const std::string data_name = stem + ".bin";
  std::string cue = "FILE \"" + data_name + "\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
  if (!tool_write_file(out_dir + "/" + data_name, data.data(), data.size(), error)) return false;
  out.bin_paths.push_back(out_dir + "/" + data_name);
  for (size_t t = 0; t < layout.tracks.size(); ++t) {
    const LayoutTrack& lt = layout.tracks[t];
    WavData wav;
    std::vector<uint8_t> bytes;
    if (!wav_read(lt.wav, wav, error)) return false;
    // Only the index0 form stores its gap in the file. For a pregap the file starts with the sound
    // and the gap appears only in the cue.
    if (!disc_cdda_track(wav, lt.gap_in_file ? lt.gap_frames : 0, bytes, error)) {
      error = lt.wav + ": " + error;
      return false;
    }
    char num[8];
    // The data track is 01, so the first audio track, t = 0, becomes 02.
    std::snprintf(num, sizeof(num), "%02zu", t + 2);
    const std::string name = stem + " (Track " + num + ").bin";
    if (!tool_write_file(out_dir + "/" + name, bytes.data(), bytes.size(), error)) return false;
    out.bin_paths.push_back(out_dir + "/" + name);
    cue += "FILE \"" + name + "\" BINARY\n  TRACK " + num + " AUDIO\n";
    if (lt.gap_in_file) {
      cue += "    INDEX 00 00:00:00\n    INDEX 01 " + disc_msf_text(lt.gap_frames) + "\n";
    } else {
      if (lt.gap_frames) cue += "    PREGAP " + disc_msf_text(lt.gap_frames) + "\n";
      cue += "    INDEX 01 00:00:00\n";
    }
  }
  // The cue goes out last, once every file it names has been written.
  out.cue_path = out_dir + "/" + stem + ".cue";
  return tool_write_file(out.cue_path, reinterpret_cast<const uint8_t*>(cue.data()), cue.size(), error);
}
