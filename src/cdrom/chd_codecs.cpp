// The CD codecs of CHD hunks. A CD hunk is split into its sector data (frames x 2352) and its subcode
// (frames x 96), each compressed on its own: cdzl (deflate + deflate), cdlz (LZMA + deflate), cdzs
// (zstd + zstd) and cdfl (FLAC + deflate). The first three carry a bitmap of frames whose sync pattern and
// parity were stripped before compression; those are rebuilt here.
#include <algorithm>
#include <cstring>

#include "cdrom/chd_codecs.h"
#include "cdrom/chd_file.h"
#include "cdrom/sector.h"

namespace {

constexpr uint32_t kCdzl = chd_tag('c', 'd', 'z', 'l');
constexpr uint32_t kCdlz = chd_tag('c', 'd', 'l', 'z');
constexpr uint32_t kCdzs = chd_tag('c', 'd', 'z', 's');
constexpr uint32_t kCdfl = chd_tag('c', 'd', 'f', 'l');
constexpr uint32_t kSectorBytes = 2352;

}  // namespace


namespace {

// Inflates raw deflate data (negative window bits: no zlib header) and succeeds only if exactly
// dst_len bytes come out. The stream is set up once per ChdCodecs and reset for later calls, which
// saves allocating its state again.
bool inflate_exact(ChdCodecs& c, const uint8_t* src, uint32_t len, uint8_t* dst, uint32_t dst_len) {
  if (!c.zs_ready) {
    if (inflateInit2(&c.zs, -MAX_WBITS) != Z_OK) return false;
    c.zs_ready = true;
  } else if (inflateReset(&c.zs) != Z_OK) {
    return false;
  }
  c.zs.next_in = const_cast<Bytef*>(src);
  c.zs.avail_in = len;
  c.zs.next_out = dst;
  c.zs.avail_out = dst_len;
  const int r = inflate(&c.zs, Z_FINISH);
  // The byte count decides, not the return code: Z_BUF_ERROR can simply mean that the output
  // filled up before the end of the stream was seen.
  return (r == Z_STREAM_END || r == Z_OK || r == Z_BUF_ERROR) && c.zs.total_out == dst_len;
}

bool zstd_exact(ChdCodecs& c, const uint8_t* src, uint32_t len, uint8_t* dst, uint32_t dst_len) {
  if (!c.zstd) c.zstd = ZSTD_createDCtx();
  if (!c.zstd) return false;
  const size_t r = ZSTD_decompressDCtx(c.zstd, dst, dst_len, src, len);
  // A valid frame can still decode to fewer bytes than the part needs, hence the size test.
  return !ZSTD_isError(r) && r == dst_len;
}

// The container's LZMA data is a bare stream without header or end marker; its properties are fixed
// (lc 3, lp 0, pb 2) and the output size is known, so decoding stops when the output is full.
bool lzma_exact(ChdCodecs& c, const uint8_t* src, uint32_t len, uint8_t* dst, uint32_t dst_len) {
  // A zero dictionary size marks options not built yet. The preset fills in every field, then the
  // fixed properties and the dictionary replace its values.
  if (c.lz_opts.dict_size == 0) {
    lzma_lzma_preset(&c.lz_opts, 9);
    c.lz_opts.lc = 3;
    c.lz_opts.lp = 0;
    c.lz_opts.pb = 2;
    // The dictionary is the smallest power of two from 4096 up that holds a hunk: 19584 bytes give
    // 32768.
    uint32_t dict = 1u << 12;
    while (dict < c.hunk_bytes) dict <<= 1;
    c.lz_opts.dict_size = dict;
  }
  const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &c.lz_opts}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (lzma_raw_decoder(&c.lz, filters) != LZMA_OK) return false;
  c.lz.next_in = src;
  c.lz.avail_in = len;
  c.lz.next_out = dst;
  c.lz.avail_out = dst_len;
  for (;;) {
    const size_t before_in = c.lz.avail_in, before_out = c.lz.avail_out;
    const lzma_ret r = lzma_code(&c.lz, LZMA_RUN);
    // Tested before the return code, since without an end marker a full output is the only sign of
    // success.
    if (c.lz.avail_out == 0) return true;
    if (r != LZMA_OK) return false;
    // A call that neither reads nor writes would repeat forever on input that ends too early.
    if (c.lz.avail_in == before_in && c.lz.avail_out == before_out) return false;
  }
}

FLAC__StreamDecoderReadStatus flac_read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* user) {
  ChdCodecs& c = *static_cast<ChdCodecs*>(user);
  // Feeds the decoder the made-up header first and the hunk's bytes after it as one stream;
  // flac_pos counts across both, and one request may span the join. Supplying no bytes reports the
  // end of the stream.
  size_t out = 0;
  while (out < *bytes) {
    if (c.flac_pos < kFlacHeaderBytes) {
      const size_t n = std::min<size_t>(*bytes - out, kFlacHeaderBytes - c.flac_pos);
      std::memcpy(buffer + out, c.flac_header + c.flac_pos, n);
      out += n;
      c.flac_pos += n;
    } else {
      const uint64_t at = c.flac_pos - kFlacHeaderBytes;
      if (at >= c.flac_src_len) break;
      const size_t n = std::min<size_t>(*bytes - out, size_t(c.flac_src_len - at));
      std::memcpy(buffer + out, c.flac_src + at, n);
      out += n;
      c.flac_pos += n;
    }
  }
  *bytes = out;
  return out == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderTellStatus flac_tell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* user) {
  *offset = static_cast<ChdCodecs*>(user)->flac_pos;
  // The decoder needs this position to work out its decode position, which flac_exact uses to find
  // the end of the FLAC data.
  return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

// CD audio is stored big-endian in the container; FLAC carries the sample values.
FLAC__StreamDecoderWriteStatus flac_write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                          const FLAC__int32* const samples[], void* user) {
  ChdCodecs& c = *static_cast<ChdCodecs*>(user);
  const uint32_t n = frame->header.blocksize;
  // Refuses any other sample layout, and a block that would run past the output. The subtraction
  // cannot wrap, as the samples done never exceed those needed.
  if (frame->header.channels != 2 || frame->header.bits_per_sample != 16 ||
      n > c.flac_samples_needed - c.flac_samples_done) {
    c.flac_failed = true;
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  uint8_t* out = c.flac_out + size_t(c.flac_samples_done) * 4;
  for (uint32_t i = 0; i < n; ++i) {
    // The cast keeps the two's complement bits: -2 becomes 0xFFFE and is stored as FF FE.
    const uint16_t l = uint16_t(samples[0][i]), r = uint16_t(samples[1][i]);
    out[0] = uint8_t(l >> 8);
    out[1] = uint8_t(l);
    out[2] = uint8_t(r >> 8);
    out[3] = uint8_t(r);
    out += 4;
  }
  c.flac_samples_done += n;
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void flac_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* user) {
  // The decoder itself would look for the next frame and carry on after an error; the flag makes
  // flac_exact stop and fail.
  static_cast<ChdCodecs*>(user)->flac_failed = true;
}

// The FLAC data of a hunk has no stream header: one is made up (44.1 kHz, stereo, 16-bit, the block size
// the encoder used). Returns the number of source bytes the FLAC frames took, or -1.
int64_t flac_exact(ChdCodecs& c, const uint8_t* src, uint32_t len, uint8_t* dst, uint32_t frames) {
  if (!c.flac) c.flac = FLAC__stream_decoder_new();
  if (!c.flac) return -1;
  // The data size is halved until it is 2048 or less: 8 frames are 18816 bytes, which ends at
  // 1176.
  uint32_t block = frames * kSectorBytes;
  while (block > 2048) block /= 2;
  // 16 is the smallest block size FLAC allows in its stream information.
  block = std::max<uint32_t>(block, 16);
  uint8_t* h = c.flac_header;
  std::memset(h, 0, kFlacHeaderBytes);
  std::memcpy(h, "fLaC", 4);
  h[4] = 0x80;  // last metadata block, STREAMINFO
  h[7] = 34;
  // The minimum and maximum block size are the same, both big-endian.
  h[8] = h[10] = uint8_t(block >> 8);
  h[9] = h[11] = uint8_t(block);
  const uint32_t rate = 44100;
  // The rate takes 20 bits, so 44100 (0xAC44) is spread as 0A, C4 and the upper half of 42. The
  // lower half of that byte holds the channel count less one and the top bit of the sample size
  // less one.
  h[18] = uint8_t(rate >> 12);
  h[19] = uint8_t(rate >> 4);
  h[20] = uint8_t((rate << 4) | (1 << 1));  // two channels
  h[21] = 0xF0;                             // 16 bits per sample, unknown length
  c.flac_src = src;
  c.flac_src_len = len;
  c.flac_pos = 0;
  c.flac_out = dst;
  // A stereo sample is 4 bytes, so 8 frames need 4704.
  c.flac_samples_needed = frames * kSectorBytes / 4;
  c.flac_samples_done = 0;
  c.flac_failed = false;
  if (FLAC__stream_decoder_init_stream(c.flac, flac_read, nullptr, flac_tell, nullptr, nullptr, flac_write, nullptr,
                                       flac_error, &c) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
    return -1;
  bool ok = FLAC__stream_decoder_process_until_end_of_metadata(c.flac);
  // Stops at the exact sample count because the subcode's deflate data follows directly and must
  // not be parsed as FLAC frames.
  while (ok && !c.flac_failed && c.flac_samples_done < c.flac_samples_needed) {
    if (!FLAC__stream_decoder_process_single(c.flac)) ok = false;
    const FLAC__StreamDecoderState st = FLAC__stream_decoder_get_state(c.flac);
    if (st == FLAC__STREAM_DECODER_END_OF_STREAM || st == FLAC__STREAM_DECODER_ABORTED) break;
  }
  FLAC__uint64 pos = 0;
  // Asked before finish, which resets the decoder. flac_pos would not do, as it includes bytes
  // read ahead but not yet decoded.
  const bool have_pos = FLAC__stream_decoder_get_decode_position(c.flac, &pos);
  FLAC__stream_decoder_finish(c.flac);
  if (!ok || c.flac_failed || c.flac_samples_done != c.flac_samples_needed || !have_pos || pos < kFlacHeaderBytes ||
      pos - kFlacHeaderBytes > len)
    return -1;
  return int64_t(pos - kFlacHeaderBytes);
}

bool decode_part(ChdCodecs& c, uint32_t codec, bool subcode, const uint8_t* src, uint32_t len, uint8_t* dst,
                 uint32_t dst_len) {
  if (codec == kCdzs) return zstd_exact(c, src, len, dst, dst_len);
  if (codec == kCdlz && !subcode) return lzma_exact(c, src, len, dst, dst_len);
  // Reached by both parts of cdzl and by the subcode of cdlz. An unknown codec would land here
  // too, so chd_codec_supported has to be asked beforehand.
  return inflate_exact(c, src, len, dst, dst_len);
}

}  // namespace

std::unique_ptr<ChdCodecs> chd_codecs_create(uint32_t hunk_bytes) {
  auto c = std::make_unique<ChdCodecs>();
  c->hunk_bytes = hunk_bytes;
  // One hunk of scratch holds both decoded parts, all sector data first and all subcode behind it.
  c->scratch.assign(hunk_bytes, 0);
  return c;
}

bool chd_codec_supported(uint32_t codec) {
  return codec == kCdzl || codec == kCdlz || codec == kCdzs || codec == kCdfl;
}

bool chd_codec_decode(ChdFile& chd, uint32_t codec, const uint8_t* src, uint32_t src_len, uint8_t* dest,
                      std::string& error) {
  ChdCodecs& c = *chd.codecs;
  const uint32_t frames = chd.hunk_bytes / kChdFrameBytes;
  uint8_t* data = c.scratch.data();
  // With 8 frames the subcode starts at 18816.
  uint8_t* sub = data + size_t(frames) * kSectorBytes;
  const uint32_t data_len = frames * kSectorBytes, sub_len = frames * kChdSubcodeBytes;
  const uint8_t* ecc_map = nullptr;

  if (codec == kCdfl) {
    const int64_t used = flac_exact(c, src, src_len, data, frames);
    if (used < 0) {
      error = "a CHD hunk's FLAC data is corrupt";
      return false;
    }
    // cdfl stores no length for its first part; the subcode begins where the FLAC frames ended.
    if (!inflate_exact(c, src + used, uint32_t(src_len - used), sub, sub_len)) {
      error = "a CHD hunk's subcode is corrupt";
      return false;
    }
  } else {
    // One bit per frame, rounded up to whole bytes: 8 frames take 1 byte, 9 take 2.
    const uint32_t ecc_bytes = (frames + 7) / 8;
    const uint32_t len_bytes = chd.hunk_bytes < 65536 ? 2 : 3;
    const uint32_t header = ecc_bytes + len_bytes;
    if (src_len < header) {
      error = "a CHD hunk is truncated";
      return false;
    }
    uint32_t base_len = 0;
    // Big-endian: the bytes 01 2C give 300.
    for (uint32_t i = 0; i < len_bytes; ++i) base_len = base_len << 8 | src[ecc_bytes + i];
    // The header test above keeps this subtraction from wrapping, and this test does the same for
    // the subcode length below.
    if (base_len > src_len - header) {
      error = "a CHD hunk gives an impossible compressed length";
      return false;
    }
    if (!decode_part(c, codec, false, src + header, base_len, data, data_len)) {
      error = "a CHD hunk's sector data is corrupt";
      return false;
    }
    if (!decode_part(c, codec, true, src + header + base_len, src_len - header - base_len, sub, sub_len)) {
      error = "a CHD hunk's subcode is corrupt";
      return false;
    }
    ecc_map = src;
  }

  // Interleaves the parts into frames of sector data followed by subcode. `dest` is first written
  // here, so a hunk that fails to decode leaves it untouched.
  for (uint32_t f = 0; f < frames; ++f) {
    uint8_t* frame = dest + size_t(f) * kChdFrameBytes;
    std::memcpy(frame, data + size_t(f) * kSectorBytes, kSectorBytes);
    std::memcpy(frame + kSectorBytes, sub + size_t(f) * kChdSubcodeBytes, kChdSubcodeBytes);
    // Bits count from the lowest: frame 10 is bit 2 of byte 1. cdfl has no bitmap, so its frames
    // are copied as they are.
    if (ecc_map && (ecc_map[f / 8] >> (f % 8)) & 1) {
      std::memcpy(frame, kCdSyncPattern, sizeof(kCdSyncPattern));
      // Byte 15 is the sector's mode byte; it lies behind the sync pattern, so it comes from the
      // decoded data and can select the parity layout.
      if (frame[15] == 2)
        sector_ecc_generate_mode2(frame);
      else
        sector_ecc_generate(frame);
      ++chd.ecc_regenerated;
    }
  }
  return true;
}
