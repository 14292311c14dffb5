// zor-sign's check of its -o FILE before anything is read: the signature
// file never replaces an input of the run or a key.
#pragma once

#include <vector>

namespace keyfile {

constexpr const char* kOutputIsInput = "signature file is an input file.";
constexpr const char* kOutputHoldsKey = "signature file holds a key.";

// output_refused returns nullptr when the signature file |out| may be
// written, else the message why not: |out| is the same file (device and
// inode) as one of |inputs| ("-": standard input), or an existing regular
// file that begins with a key record's label or cannot be read. A FIFO or
// device at |out| is not read.
const char* output_refused(const char* out, const std::vector<const char*>& inputs);

}  // namespace keyfile
