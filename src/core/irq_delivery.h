// Guest interrupt delivery: the state that other core parts ask about. Delivery itself is not built yet, so no
// guest exception handler is ever running here.
#pragma once

inline bool irq_in_exception() { return false; }
inline void irq_reset_delivery() {}
// Cleared by each VBlank: interrupt checks still pending since the last frame.
inline void irq_clear_pending_checks() {}
