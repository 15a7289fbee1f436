// The motion decoder (MDEC): command and data ports, DMA-side entry points, the activity query used by
// frame pacing, and the state blob. It works instantly: a command's result is ready once its last parameter
// word arrives.
#pragma once

#include <cstddef>
#include <cstdint>

void mdec_reset();
uint32_t mdec_read(uint32_t address);
// Returns control bit 30 for a control write, 0 for a command-port write.
uint32_t mdec_write(uint32_t address, uint32_t value);
void mdec_write_command(uint32_t word);

// DMA channel 0 (into the MDEC).
bool mdec_dma_in_ready();
void mdec_dma_write_word(uint32_t word);
// Takes words while the MDEC accepts them; may take fewer than offered. Returns the words taken.
uint32_t mdec_dma_write_block(const uint32_t* words, uint32_t count);
// Words channel 0 can hand over before the MDEC changes in a way the transfer sees: 1 at a command word (what
// it starts is only known once it arrives), else the parameter words up to and including the one that runs the
// command; 0 while input is refused.
uint32_t mdec_dma_in_words_until_change();
void mdec_dma_in_begin();
void mdec_dma_in_complete(uint32_t channel, uint32_t words);
// DMA channel 1 (out of the MDEC).
bool mdec_dma_out_ready();
uint32_t mdec_dma_read_word();
// Output words left for channel 1 to read (a short tail counts as one word).
uint32_t mdec_dma_out_words_pending();
void mdec_dma_out_begin();
void mdec_dma_out_complete();

// True when a colour decode ran at most n hundredths of a second (plus 5 ms) ago.
bool mdec_recently_active(uint32_t n);
// Cycles since the last colour decode, -1 for none.
int64_t mdec_cycles_since_decode();
// Copies up to n output words as data-port reads would; returns how many.
uint32_t mdec_read_words(uint32_t* out, uint32_t n);
uint32_t mdec_decode_count();

struct MdecStatusSnapshot {
  uint32_t command, expected_halfwords, input_count, output_size, output_pos, output_depth, output_signed,
      output_bit15, busy, input_full, enable_dma_in, enable_dma_out, last_status, decode_macroblocks,
      decode_blocks, decode_stop_reason, decode_input_pos, decode_input_end, dma_in_words, dma_out_words,
      dma_read_underflows;
};
void mdec_debug_snapshot(MdecStatusSnapshot* out);

// No MDEC trace is recorded in this build.
uint64_t mdec_trace_total();
uint32_t mdec_trace_copy(void* out, uint32_t capacity);
void mdec_trace_reset();

// State blob (chunk 15).
size_t mdec_state_size();
// Writes mdec_state_size() bytes; returns false (writing nothing) when the size is 0 or the buffer short.
bool mdec_state_save(uint8_t* buffer, size_t capacity);
bool mdec_state_valid(const uint8_t* blob, size_t size);
// Returns false, changing nothing, for a blob that fails a check or whose buffers cannot be grown.
bool mdec_state_load(const uint8_t* blob, size_t size);
