/* Expands each FILE_ into FILE with libmspack's SZDD decompressor: the anchor
   of the bench's expansion figures. Built by bench/run; not part of the kit. */
#include <mspack.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv) {
  struct msszdd_decompressor *d = mspack_create_szdd_decompressor(NULL);
  int failed = 0;
  if (!d) {
    fprintf(stderr, "mspack_expand: no decompressor\n");
    return 2;
  }
  for (int i = 1; i < argc; i++) {
    size_t n = strlen(argv[i]);
    char *out = malloc(n + 1);
    if (!out) return 2;
    memcpy(out, argv[i], n + 1);
    if (n < 2 || out[n - 1] != '_') {
      fprintf(stderr, "mspack_expand: %s: the name does not end in _\n", argv[i]);
      failed = 1;
      free(out);
      continue;
    }
    out[n - 1] = '\0';
    if (d->decompress(d, argv[i], out) != MSPACK_ERR_OK) {
      fprintf(stderr, "mspack_expand: %s: failed\n", argv[i]);
      failed = 1;
    }
    free(out);
  }
  mspack_destroy_szdd_decompressor(d);
  return failed;
}
