// The DMA channels' device ends: the MDEC on channels 0 and 1, the GPU and its widescreen prescan on 2, the
// CD-ROM on 3, the SPU on 4.
#include "core/dma_device_end.h"

#include "cdrom/controller.h"
#include "gpu/gpu_ports.h"
#include "gpu/widescreen.h"
#include "mdec/mdec.h"
#include "spu/spu_ports.h"

bool dma_end_mdec_in_ready() { return mdec_dma_in_ready(); }
void dma_end_mdec_write_word(uint32_t word) { mdec_dma_write_word(word); }
uint32_t dma_end_mdec_write_block(const uint32_t* words, uint32_t count) { return mdec_dma_write_block(words, count); }
uint32_t dma_end_mdec_in_words_until_change() { return mdec_dma_in_words_until_change(); }
void dma_end_mdec_in_complete(uint32_t channel, uint32_t words) { mdec_dma_in_complete(channel, words); }
bool dma_end_mdec_out_ready() { return mdec_dma_out_ready(); }
uint32_t dma_end_mdec_read_word() { return mdec_dma_read_word(); }
uint32_t dma_end_mdec_out_words_pending() { return mdec_dma_out_words_pending(); }

// The GPU learns where each GP0 word came from before it takes the word (its capture and the widescreen engine
// key on the source address).
void dma_end_gpu_write_word(uint32_t address, uint32_t word) {
  gpu_set_gp0_source(address);
  gpu_gp0_write(word);
}
uint32_t dma_end_gpu_read_word() { return gpu_read_data(); }
void dma_end_gpu_list_header(uint32_t node, uint32_t header) { ws_note_dma_packet(node, header); }
void dma_end_gpu_list_words(uint32_t node, uint32_t words) { ws_note_dma_packet_words(node, words); }
void dma_end_gpu_list_scan(uint32_t head) { ws_scan_ordering_table(head); }

bool dma_end_cd_data_ready() { return cdrom_dma_data_ready(); }
uint32_t dma_end_cd_words_ready() { return cdrom_dma_words_ready(); }
uint32_t dma_end_cd_read_word() { return cdrom_dma_read_word(); }
uint32_t dma_end_cd_sector_words() { return cdrom_dma_sector_words(); }
int32_t dma_end_cd_setloc_lba() { return cdrom_setloc_lba(); }
bool dma_end_cd_timing_sensitive() { return cdrom_tick_timing_sensitive(); }

void dma_end_spu_write_word(uint32_t word) { spu_dma_write_word(word); }
uint32_t dma_end_spu_read_word() { return spu_dma_read_word(); }
