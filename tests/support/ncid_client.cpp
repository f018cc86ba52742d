/*
 * Keeps one blocking socket and a buffer of received bytes not yet handed out as lines; until
 * Connect succeeds, Line and Startup return an empty string and Send returns false.
 */
#include "support/ncid_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tolvane::test {

NcidClient::~NcidClient() {
  if (fd_ >= 0) ::close(fd_);
}

bool NcidClient::Connect(int port) {
  if (fd_ >= 0) ::close(fd_);
  // Bytes left from an earlier connection must not surface as lines of this one.
  in_.clear();
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  timeval tv{20, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return true;
}

std::string NcidClient::Line() {
  if (fd_ < 0) return "";
  for (;;) {
    const std::size_t lf = in_.find('\n');
    if (lf != std::string::npos) {
      std::string line = in_.substr(0, lf);
      in_.erase(0, lf + 1);
      return line;
    }
    char buf[1024];
    // One read may hold several lines or part of one: after "a\nbc", Line returns "a" and "bc"
    // waits for the next call.
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return "";
    in_.append(buf, static_cast<std::size_t>(n));
  }
}

std::string NcidClient::Startup() {
  std::string all;
  for (std::string line = Line(); !line.empty(); line = Line()) {
    all += line + "\n";
    if (line == "300 End of connection startup") break;
  }
  return all;
}

bool NcidClient::Send(const std::string& line) {
  if (fd_ < 0) return false;
  const std::string text = line + "\n";
  std::size_t done = 0;
  while (done < text.size()) {
    // send may take only part of the text; with MSG_NOSIGNAL a closed peer gives an error, not a
    // SIGPIPE.
    const ssize_t n = ::send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace tolvane::test
