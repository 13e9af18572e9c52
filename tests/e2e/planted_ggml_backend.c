// Named like a ggml CPU backend (libggml-cpu-planted.so): ggml opens every
// such file in the folders it searches. Opened, it leaves a mark in the
// file that PLANTED_LIBRARY_MARK names.
#include <stdio.h>
#include <stdlib.h>

__attribute__((constructor)) static void leave_mark(void) {
  const char* mark = getenv("PLANTED_LIBRARY_MARK");
  if (mark == NULL) return;
  FILE* out = fopen(mark, "a");
  if (out == NULL) return;
  fputs("loaded\n", out);
  fclose(out);
}
