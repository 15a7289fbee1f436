// Shared between the DMA controller's register, transfer, list-walk and state files.
#pragma once

#include <cstdint>

#include "core/dma.h"
#include "core/dma_device_end.h"

constexpr uint32_t DMA_CHCR_FROM_RAM = 1u << 0;
constexpr uint32_t DMA_CHCR_BACKWARD = 1u << 1;
constexpr uint32_t DMA_CHCR_BUSY = 1u << 24;
constexpr uint32_t DMA_CHCR_TRIGGER = 1u << 28;
constexpr uint32_t DMA_TRACE_START = 0x53, DMA_TRACE_COMPLETE = 0x43, DMA_TRACE_WRITE = 0x57;

inline uint32_t dma_sync_mode(uint32_t chcr) { return (chcr >> 9) & 3u; }
inline bool dma_enabled(uint32_t channel) { return (dma_ctl.dpcr >> (3 + 4 * channel)) & 1u; }
// Words in a transfer: block size (0 means 0x10000) times the block count in sync mode 1.
uint32_t dma_total_words(uint32_t bcr, uint32_t chcr);
void dma_trace(uint32_t kind, uint32_t channel, uint32_t words, uint32_t dicr_before, uint32_t i_stat_before);
void dma_trace_dicr_write(uint32_t value, uint32_t lane, uint32_t dicr_before, uint32_t i_stat_before);
void dma_list_start();
void dma_list_advance(uint32_t cycles);
void dma_list_cancel();
void dma_cd_read_log_append(int32_t lba, uint32_t dest, uint32_t size);
