// The outcome of an operation that may fail for the user to read about
// (a save, a log write, an erase): ok, or the reason as a sentence that
// names the file.
#pragma once

#include <string>
#include <string_view>

namespace tolvane {

struct Result {
  bool ok = true;
  std::string error;  // when !ok: what failed, the file's name and why
};

// A failed result: "<what> <path>: <reason>", as in "Cannot write <path>:
// Permission denied".
Result Failure(std::string_view what, const std::string& path, std::string_view reason);
// The same with the reason of an errno.
Result Failure(std::string_view what, const std::string& path, int err);

}  // namespace tolvane
