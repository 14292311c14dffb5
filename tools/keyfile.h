// Record files of the programs: zor-genkey's two key files reach their paths
// together or not at all, zor-sign's signature file (-o) whole or not at all.
//
// A regular file (or a path that does not exist yet) is replaced: the record
// goes to an unnamed temporary file in the same directory (O_TMPFILE; a named
// one, created exclusively, where that is refused) with the file's mode
// (narrowed by the umask), flushed and synced, and only when both records are
// complete is each temporary given a name and put in place, the secret key
// first, under exclusive locks on the two directories. An existing file is
// exchanged with the temporary, so that it stays under the temporary name;
// without exchange it keeps a second name (a hard link), and without hard
// links it is moved to a backup name first. Until the caller keeps the
// files (after its standard output is written), a failure or a signal that
// ends the program puts the old files back. A character device, block
// device or FIFO is written in place. A symbolic link as the last component
// is never followed.
#pragma once

#include <sys/types.h>
#include <zor/api.h>

#include <memory>

namespace keyfile {

// The labels of the key records. A file that begins with one of them holds
// a key, which zor-sign -o never replaces.
constexpr const char* kPublicKeyLabel = ZOR_NAME " public key";
constexpr const char* kSecretKeyLabel = ZOR_NAME " secret key";
constexpr const char* kEncryptedSecretKeyLabel = ZOR_NAME " encrypted secret key";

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

struct Job;

// Installed is a write whose files are in place while the old ones are still
// kept and the signal handlers still set: until keep(), a catchable signal
// that ends the program (or take_back(), or the destructor) puts the old
// files back. A program keeps the files only once its standard output is
// written, so that a run that fails or is stopped leaves them as they were.
class Installed {
 public:
  Installed();
  ~Installed();
  Installed(const Installed&) = delete;
  Installed& operator=(const Installed&) = delete;

  // keep drops the old files, syncs the directories and restores the signal
  // handlers; take_back puts the old files back and restores the handlers.
  void keep();
  void take_back();
  // keep_until_exit keeps the files with the cleanup signals blocked for the
  // rest of the process, so that no signal can end it after the files are
  // kept: the program then ends with its success status.
  void keep_until_exit();

  void adopt(std::unique_ptr<Job> job);

 private:
  std::unique_ptr<Job> job_;
};

// write_pair writes |pk| and |sk|. Returns nullptr when both are in place
// (held in |done|), otherwise the message of the first failure; the paths
// are then as they were, apart from an in-place device or FIFO already
// written to.
const char* write_pair(const Record& pk, const Record& sk, Installed& done);

// write_one writes one record the same way (zor-sign's -o FILE).
const char* write_one(const Record& rec, Installed& done);

// The same, keeping the files at once.
const char* write_pair(const Record& pk, const Record& sk);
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
  int (*link_at)(int from_dir, const char* from, int to_dir, const char* to, int flags);
};
// file_ops is the table in use; a test replaces entries and puts them back.
FileOps& file_ops();

}  // namespace keyfile
