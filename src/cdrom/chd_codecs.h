// Decoder state shared by the CD codecs of one CHD file: one stream per library, kept between hunks.
#pragma once

#include <FLAC/stream_decoder.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <vector>

constexpr uint32_t kFlacHeaderBytes = 42;

struct ChdCodecs {
  uint32_t hunk_bytes = 0;
  std::vector<uint8_t> scratch;  // sector data of all frames, then their subcode
  z_stream zs{};
  bool zs_ready = false;
  lzma_stream lz = LZMA_STREAM_INIT;
  lzma_options_lzma lz_opts{};
  ZSTD_DCtx* zstd = nullptr;
  FLAC__StreamDecoder* flac = nullptr;

  // FLAC stream state for one hunk.
  uint8_t flac_header[kFlacHeaderBytes] = {};
  const uint8_t* flac_src = nullptr;
  uint32_t flac_src_len = 0;
  uint64_t flac_pos = 0;  // bytes handed to the decoder, header included
  uint8_t* flac_out = nullptr;
  uint32_t flac_samples_needed = 0;
  uint32_t flac_samples_done = 0;
  bool flac_failed = false;

  ~ChdCodecs() {
    if (zs_ready) inflateEnd(&zs);
    lzma_end(&lz);
    if (zstd) ZSTD_freeDCtx(zstd);
    if (flac) FLAC__stream_decoder_delete(flac);
  }
};
