// The devices at the far end of the DMA channels, as the controller's transfers, list walk and service
// reckoning reach them: channels 0 and 1 the MDEC, 2 the GPU (and the widescreen prescan of its lists), 3 the
// CD-ROM, 4 the SPU. The machine layer gives each its device (machine/dma_device_end.cpp).
#pragma once

#include <cstdint>

// Channel 0 (into the MDEC) and 1 (out of it).
bool dma_end_mdec_in_ready();
void dma_end_mdec_write_word(uint32_t word);
// Takes words while the MDEC accepts them; returns the words taken.
uint32_t dma_end_mdec_write_block(const uint32_t* words, uint32_t count);
uint32_t dma_end_mdec_in_words_until_change();
void dma_end_mdec_in_complete(uint32_t channel, uint32_t words);
bool dma_end_mdec_out_ready();
uint32_t dma_end_mdec_read_word();
uint32_t dma_end_mdec_out_words_pending();

// Channel 2: one GP0 word from RAM address `address`, a GPUREAD word, and the list walk's notes to the
// widescreen prescan (a packet header, a packet's accepted words, the ordering table a walk starts from).
void dma_end_gpu_write_word(uint32_t address, uint32_t word);
uint32_t dma_end_gpu_read_word();
void dma_end_gpu_list_header(uint32_t node, uint32_t header);
void dma_end_gpu_list_words(uint32_t node, uint32_t words);
void dma_end_gpu_list_scan(uint32_t head);

// Channel 3: the drive's sector data, the sector length a zero block size takes, the sector a load came from.
bool dma_end_cd_data_ready();
// The words the drive holds ready for the transfer (0: none), one a cycle while they last.
uint32_t dma_end_cd_words_ready();
uint32_t dma_end_cd_read_word();
uint32_t dma_end_cd_sector_words();
int32_t dma_end_cd_setloc_lba();
// True when the drive's ticks must come as often as every other device's events (the service reckoning then
// moves MDEC words one at a time).
bool dma_end_cd_timing_sensitive();

// Channel 4: the sound processor's transfer port.
void dma_end_spu_write_word(uint32_t word);
uint32_t dma_end_spu_read_word();

// The history of channel-3 transfers (machine/dma_cd_history.cpp): one record per transfer, opened at its start
// and closed at its end or stop, with the drive's status at both.
void dma_cd_history_open();
void dma_cd_history_word(uint32_t word);
void dma_cd_history_close(uint32_t final_address);
void dma_cd_history_clear();
