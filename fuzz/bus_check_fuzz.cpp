// The talk with a session bus on whatever a bus (or a socket planted in its
// place) may send.
//
// Input: one byte that sets the size of the reads (1 to 64), then what the
// bus sends. Properties:
//  - the answer does not depend on how the bytes are cut into reads;
//  - once over, the talk stays over and its answer stays as it was;
//  - markup is known only with the capabilities;
//  - an address made of the same bytes gives a socket with a name, or none.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "platform/bus_check.h"

namespace {

bool Same(const tolvane::BusCheckResult& a, const tolvane::BusCheckResult& b) {
  return a.answered == b.answered && a.capabilitiesKnown == b.capabilitiesKnown &&
         a.bodyMarkup == b.bodyMarkup;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  const std::string_view bus(reinterpret_cast<const char*>(data + 1), size - 1);

  tolvane::BusConversation whole(1000);
  whole.TakeOutput();
  whole.Feed(bus);
  whole.TakeOutput();

  tolvane::BusConversation cut(1000);
  cut.TakeOutput();
  for (std::size_t at = 0; at < bus.size() && !cut.over(); at += piece) {
    cut.Feed(bus.substr(at, piece));
    cut.TakeOutput();
  }
  FUZZ_CHECK(cut.over() == whole.over());
  FUZZ_CHECK(Same(cut.result(), whole.result()));
  FUZZ_CHECK(!whole.result().bodyMarkup || whole.result().capabilitiesKnown);
  if (whole.over()) {
    const tolvane::BusCheckResult before = whole.result();
    FUZZ_CHECK(!whole.Feed(bus));
    FUZZ_CHECK(Same(before, whole.result()));
  }

  if (auto socket = tolvane::BusSocketOf(bus)) FUZZ_CHECK(!socket->path.empty());
  return 0;
}
