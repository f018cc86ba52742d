/*
 * Builds failed results, joining what, path and reason into one sentence.
 */
#include "platform/result.h"

#include <cstring>

namespace tolvane {

Result Failure(std::string_view what, const std::string& path, std::string_view reason) {
  Result r;
  r.ok = false;
  r.error.append(what).append(" ").append(path).append(": ").append(reason);
  return r;
}

Result Failure(std::string_view what, const std::string& path, int err) {
  // The text is copied into error, so the result doesn't depend on strerror's reusable buffer.
  return Failure(what, path, std::strerror(err));
}

}  // namespace tolvane
