// The MDEC's module-level state and the decoder entry points shared by the mdec_* files.
#pragma once

#include <cstdint>

constexpr int64_t MDEC_NO_DECODE = -1000;

struct MdecState {
  uint32_t command;
  uint32_t expected_halfwords;
  uint32_t input_count;
  uint16_t* params;          // parameter halfwords of the current command
  uint32_t params_capacity;  // halfwords
  uint8_t* output;
  uint32_t output_capacity;
  uint32_t output_size;
  uint32_t output_pos;
  uint8_t luma_q[64];
  uint8_t chroma_q[64];
  int16_t scale[64];  // inverse-DCT matrix as stored (transposed, >> 3)
  uint8_t output_bit15, output_signed, output_depth, current_block, busy, input_full, enable_dma_in,
      enable_dma_out;
  uint32_t last_status;
  uint32_t decode_macroblocks, decode_blocks, decode_stop_reason, decode_input_pos, decode_input_end;
  uint32_t dma_in_words, dma_out_words, dma_read_underflows;
  int64_t last_decode_cycle = MDEC_NO_DECODE;  // MDEC_NO_DECODE when none, also before the first reset
  uint32_t decode_count;
};

extern MdecState g_mdec;

bool mdec_grow_params(uint32_t halfwords);
bool mdec_grow_output(uint32_t bytes);

// Decoding (the arithmetic of one decode command).
bool mdec_decode_block(int16_t block[64], const uint8_t q[64], const uint16_t* data, uint32_t& pos, uint32_t count);
void mdec_decode_command();

// Inverse DCT with the current scale table. The prepared form must be refreshed whenever `scale` changes.
void mdec_idct_prepare();
void mdec_idct(int16_t block[64]);
void mdec_idct_dc_only(int16_t block[64]);
void mdec_idct_reference(int16_t block[64], const int16_t scale[64]);

// Colour conversion of 8 pixels: y[8], and cr[4], cb[4] each covering two pixels.
void mdec_convert_row8(const int16_t* y, const int16_t* cr, const int16_t* cb, bool is_signed, uint8_t* dst);
void mdec_convert_row8_15(const int16_t* y, const int16_t* cr, const int16_t* cb, bool is_signed, bool bit15,
                          uint16_t* dst);
// Per-pixel formula: signed components -128..127.
void mdec_colour_pixel(int y, int cr, int cb, int* r, int* g, int* b);
// 15-bit pixel: each component rounded to 5 bits from the colour sum with its fraction.
uint16_t mdec_colour_pixel15(int y, int cr, int cb, bool is_signed, bool bit15);

// Reset self-check of the fast paths; returns false on a mismatch, with a description.
bool mdec_selfcheck(char* why, unsigned why_size);
