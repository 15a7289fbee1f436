/* A guest program for the translator's discovery tests: a switch compiled to a jump table, calls, a loop,
 * a function nothing calls, and read-only data whose words read as a function. */
__attribute__((noinline)) int dispatch(int k, int a) {
  switch (k) {
    case 0: return a + 1;
    case 1: return a * 3;
    case 2: return a - 7;
    case 3: return a ^ 0x55;
    case 4: return a << 2;
    case 5: return a >> 1;
    case 6: return a | 0x100;
    default: return 0;
  }
}

__attribute__((noinline, used)) int orphan(int x) { return x * 7 + 1; }

/* li v0, 1; jr ra; nop: data, not code. */
__attribute__((used)) const unsigned looks_like_code[4] = {0x24020001u, 0x03E00008u, 0x00000000u, 0u};

volatile int sink;
volatile int rounds;

void _start(void) {
  int total = 0;
  for (int i = 0; i < rounds; i++) total += dispatch(i & 7, total);
  sink = total;
}
