/* Sample guest program: initialised data, a zeroed table and a division exercise data, BSS and libgcc. */
static volatile unsigned int table[64];
static unsigned int seed = 12345u;

int main(void) {
  unsigned int i;
  for (i = 0; i < 64; ++i) {
    seed = seed * 1103515245u + 12345u;
    table[i] = seed / (i + 1u);
  }
  return (int)table[63];
}
