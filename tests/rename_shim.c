/* Preloaded into a program (LD_PRELOAD) to stand for a file system without
 * RENAME_EXCHANGE: renameat2 with that flag fails with EINVAL. With
 * ZOR_SHIM_NO_LINKS set it stands for one like FAT, which also has no
 * RENAME_NOREPLACE (EINVAL), no hard links (linkat fails with EPERM) and no
 * unnamed temporaries (openat with O_TMPFILE fails with EOPNOTSUPP). With
 * ZOR_SHIM_FAIL_RENAME_TO=NAME set, the first renameat or renameat2 (that
 * its flags do not refuse) whose target's last component is NAME fails with
 * EIO. Everything else goes to the C library. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

static int no_links(void) {
  return getenv("ZOR_SHIM_NO_LINKS") != NULL;
}

static int refused_target(const char* to) {
  static int refused = 0;
  const char* name = getenv("ZOR_SHIM_FAIL_RENAME_TO");
  if (name == NULL || refused) return 0;
  const char* slash = strrchr(to, '/');
  refused = strcmp(slash == NULL ? to : slash + 1, name) == 0;
  return refused;
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  if ((flags & RENAME_EXCHANGE) || ((flags & RENAME_NOREPLACE) && no_links())) {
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

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  if (no_links()) {
    errno = EPERM;
    return -1;
  }
  int (*real)(int, const char*, int, const char*, int) =
      (int (*)(int, const char*, int, const char*, int))dlsym(RTLD_NEXT, "linkat");
  return real(from_dir, from, to_dir, to, flags);
}

int openat(int dir, const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, mode_t);
    va_end(ap);
  }
  if ((flags & O_TMPFILE) == O_TMPFILE && no_links()) {
    errno = EOPNOTSUPP;
    return -1;
  }
  int (*real)(int, const char*, int, ...) =
      (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, "openat");
  return real(dir, path, flags, mode);
}
