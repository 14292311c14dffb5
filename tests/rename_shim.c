/* Preloaded into a program (LD_PRELOAD) to stand for a file system without
 * RENAME_EXCHANGE: renameat2 with that flag fails with EINVAL. With
 * ZOR_SHIM_FAIL_RENAME_TO=NAME set, a renameat or renameat2 whose target's
 * last component is NAME fails with EIO. Everything else goes to the C
 * library. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int refused_target(const char* to) {
  const char* name = getenv("ZOR_SHIM_FAIL_RENAME_TO");
  if (name == NULL) return 0;
  const char* slash = strrchr(to, '/');
  return strcmp(slash == NULL ? to : slash + 1, name) == 0;
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  if (flags & RENAME_EXCHANGE) {
    errno = EINVAL;
    return -1;
  }
  if (refused_target(to)) {
    errno = EIO;
    return -1;
  }
  int (*real)(int, const char*, int, const char*, unsigned) =
      (int (*)(int, const char*, int, const char*, unsigned))dlsym(RTLD_NEXT, "renameat2");
  return real(from_dir, from, to_dir, to, flags);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  if (refused_target(to)) {
    errno = EIO;
    return -1;
  }
  int (*real)(int, const char*, int, const char*) =
      (int (*)(int, const char*, int, const char*))dlsym(RTLD_NEXT, "renameat");
  return real(from_dir, from, to_dir, to);
}
