/* A guest program for the translator's discovery tests: a switch compiled to a jump table, calls, a loop,
 * and a function nothing calls. */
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

volatile int sink;
volatile int rounds;

void _start(void) {
  int total = 0;
  for (int i = 0; i < rounds; i++) total += dispatch(i & 7, total);
  sink = total;
}
