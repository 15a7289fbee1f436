/* Linux twin of a guest test program: runs the same run_tests and prints one hexadecimal word per line. */
#include <stdio.h>

extern unsigned run_tests(unsigned* out);

static unsigned words[8192];

int main(void) {
  unsigned n = run_tests(words) / 4;
  for (unsigned i = 0; i < n; ++i) printf("%08x\n", words[i]);
  return 0;
}
