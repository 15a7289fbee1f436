/* The status block: how a test (or a person with a memory viewer) learns why a run ended. */
#include "kernel.h"

void kernel_status_set(u32 state, u32 vector, u32 number, u32 address) {
  KWORD(K_STATUS + ST_VECTOR) = vector;
  KWORD(K_STATUS + ST_NUMBER) = number;
  KWORD(K_STATUS + ST_ADDRESS) = address;
  KWORD(K_STATUS + ST_STATE) = state;
}

/* A kernel call this BIOS does not offer: the caller would go on with garbage in v0, so the run ends here
 * with the vector, the function number and the caller's return address on record. */
void kernel_unimplemented(u32 vector, u32 number, u32 ra) {
  kernel_status_set(KS_UNIMPLEMENTED, vector, number, ra);
  kernel_halt();
}
