// An NCID client for the tests that run a built program: connects over
// loopback and reads lines, giving up after 20 s.
#pragma once

#include <string>

namespace tolvane::test {

class NcidClient {
 public:
  NcidClient() = default;
  ~NcidClient();
  NcidClient(const NcidClient&) = delete;
  NcidClient& operator=(const NcidClient&) = delete;

  // Whether something listens on 127.0.0.1:port and took the connection.
  bool Connect(int port);
  // The next line without its LF; "" when none comes (closed or timed out).
  std::string Line();
  // The lines up to and including "300 End of connection startup", each
  // with its LF.
  std::string Startup();
  // Sends line and its LF; false when it could not.
  bool Send(const std::string& line);

 private:
  int fd_ = -1;
  std::string in_;
};

}  // namespace tolvane::test
