// Record files of the programs: zor-genkey's two key files reach their paths
// together or not at all, zor-sign's signature file (-o) whole or not at all.
//
// A regular file (or a path that does not exist yet) is replaced: the record
// goes to a fresh temporary file in the same directory, created exclusively
// with the file's mode (narrowed by the umask), flushed and synced, and only
// when both records are complete are the temporaries renamed over the paths,
// the secret key first, under exclusive locks on the two directories. A
// character device, block device or FIFO is written in place. A symbolic link
// as the last component is never followed.
#pragma once

#include <sys/types.h>

namespace keyfile {

// Record is one file to write: its path, hex record label and bytes, the
// mode of a new file, the messages for a failed open and a failed write, and
// text written after the record (none for key files).
struct Record {
  const char* path;
  const char* label;
  const unsigned char* data;
  unsigned len;
  mode_t mode;
  const char* open_fail;
  const char* write_fail;
  const char* trailer = nullptr;
};

constexpr const char* kSameFile = "public and secret key files are the same file.";

// write_pair writes |pk| and |sk|. Returns nullptr when both are in place,
// otherwise the message of the first failure; the paths are then as they
// were, apart from an in-place device or FIFO already written to.
const char* write_pair(const Record& pk, const Record& sk);

// write_one writes one record the same way (zor-sign's -o FILE). Returns
// nullptr when it is in place, otherwise the message of the failure; the
// path is then as it was.
const char* write_one(const Record& rec);

// FileOps is the table of the file operations whose order and flags make
// the replacement safe, so that a test can watch or fail each call. The
// entries start as the C library's functions.
struct FileOps {
  int (*open_at)(int dir, const char* name, int flags, mode_t mode);
  int (*sync)(int fd);
  int (*rename_at)(int from_dir, const char* from, int to_dir, const char* to);
  int (*rename_at2)(int from_dir, const char* from, int to_dir, const char* to, unsigned flags);
  int (*lock)(int fd, int op);
};
// file_ops is the table in use; a test replaces entries and puts them back.
FileOps& file_ops();

}  // namespace keyfile
