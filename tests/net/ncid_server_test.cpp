// The NCID server against test clients over loopback, on a poll loop: the
// start-up sequence, the call log, CID and CIDINFO lines, what clients may
// send, the bounds, and who may connect.
#include "outputs/ncid_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "outputs/outputs.h"
#include "platform/poll_loop.h"

namespace tolvane {
namespace {

constexpr int kWaitMs = 5000;

// A client of the server on the same loop: its reads never block, so the
// server keeps running while a test waits for a line.
class Client {
 public:
  Client(int port, const char* from = nullptr) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (from) {
      sockaddr_in src{};
      src.sin_family = AF_INET;
      ::inet_pton(AF_INET, from, &src.sin_addr);
      ::bind(fd_, reinterpret_cast<sockaddr*>(&src), sizeof src);
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  int fd() const { return fd_; }
  void Write(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }
  // Takes in what has arrived; whether the server has closed the connection.
  bool Pump() {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n > 0) {
        in_.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) closed_ = true;
      return closed_;
    }
  }
  std::optional<std::string> TakeLine() {
    const std::size_t lf = in_.find('\n');
    if (lf == std::string::npos) return std::nullopt;
    std::string line = in_.substr(0, lf);
    in_.erase(0, lf + 1);
    return line;
  }
  // The next line, running the loop until it comes; "<closed>" or
  // "<timeout>" when none does.
  std::string Line(PollLoop& loop) {
    std::optional<std::string> line;
    loop.RunUntil(
        [&] {
          Pump();
          line = TakeLine();
          return line.has_value() || closed_;
        },
        kWaitMs);
    if (line) return *line;
    return closed_ ? "<closed>" : "<timeout>";
  }
  // A dropped client may still have much of what the server had sent on its
  // way before the close: it reads as fast as that comes, watching its own
  // socket, while the server's loop goes on.
  bool WaitClosed(PollLoop& loop) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!closed_ && std::chrono::steady_clock::now() < deadline) {
      loop.RunOnce(0);
      pollfd p{fd_, POLLIN, 0};
      ::poll(&p, 1, 20);
      Pump();
      in_.clear();
    }
    return closed_;
  }
  // Runs the loop a little and says whether the connection is still up.
  bool StillOpen(PollLoop& loop) {
    loop.RunUntil([] { return false; }, 100);
    Pump();
    return !closed_;
  }
  std::string Startup(PollLoop& loop) {
    std::string all;
    for (;;) {
      const std::string line = Line(loop);
      all += line + "\n";
      if (line == "300 End of connection startup" || line[0] == '<') return all;
    }
  }

 private:
  int fd_ = -1;
  std::string in_;
  bool closed_ = false;
};

NetworkSettings Loopback(const std::string& allow = "") {
  NetworkSettings s;
  s.ncidServer = true;
  s.ncidAddress = "127.0.0.1";
  s.ncidPort = 0;  // a free one
  s.ncidAllow = allow;
  return s;
}

// Calls taken at noon on 15 June 2027 by the local clock, whatever today is
// and whatever the zone: the lines' year is then 2027.
std::time_t TakenAt() {
  std::tm t{};
  t.tm_year = 2027 - 1900;
  t.tm_mon = 5;
  t.tm_mday = 15;
  t.tm_hour = 12;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

const std::string kYear = "2027";

CallRecord Call(const std::string& number, const std::string& name) {
  CallRecord c;
  c.date = "0321";
  c.time = "1405";
  c.shownDate = "0321";
  c.shownTime = "1405";
  c.number = number;
  c.name = name;
  c.port = 2;
  c.takenAt = TakenAt();
  return c;
}

class NcidServerTest : public ::testing::Test {
 protected:
  void StartServer(CallLogSource history = {}, const NetworkSettings& s = Loopback()) {
    server = std::make_unique<NcidServer>(loop, std::move(history), "9.9.9");
    server->SetHelloWaitMs(50);
    ASSERT_TRUE(server->Start(s).ok);
    ASSERT_GT(server->port(), 0);
  }
  PollLoop loop;
  std::unique_ptr<NcidServer> server;
};

TEST_F(NcidServerTest, StartupWithAnEmptyLog) {
  StartServer();
  Client c(server->port());
  EXPECT_EQ(c.Startup(loop),
            "200 Server: Tolvane (NCID) 9.9.9\n"
            "210 API: 1.5 Feature Set 1 3\n"
            "252 Call log empty\n"
            "300 End of connection startup\n");
}

TEST_F(NcidServerTest, StartupSendsTheNewestCallsOldestFirst) {
  std::size_t asked = 0;
  StartServer([&asked](std::size_t n) {
    asked = n;
    return std::vector<CallRecord>{Call("5551110001", "FIRST"), Call("5551110002", "SECOND")};
  });
  Client c(server->port());
  const std::string y = kYear;
  EXPECT_EQ(c.Startup(loop),
            "200 Server: Tolvane (NCID) 9.9.9\n"
            "210 API: 1.5 Feature Set 1 3\n"
            "CIDLOG: *DATE*0321" +
                y +
                "*TIME*1405*LINE*COM2*NMBR*5551110001*MESG*NONE*NAME*FIRST*\n"
                "CIDLOG: *DATE*0321" +
                y +
                "*TIME*1405*LINE*COM2*NMBR*5551110002*MESG*NONE*NAME*SECOND*\n"
                "250 End of call log\n"
                "300 End of connection startup\n");
  EXPECT_EQ(asked, 1000u);
}

TEST_F(NcidServerTest, HelloNoLogIsHonouredAtOnce) {
  bool asked = false;
  StartServer([&asked](std::size_t) {
    asked = true;
    return std::vector<CallRecord>{Call("5551110001", "FIRST")};
  });
  // A wait far longer than the test's: the client's command ends it.
  server->SetHelloWaitMs(60000);
  Client c(server->port());
  c.Write("HELLO: IDENT: client tolvane-test 1.0\r\nHELLO: CMD: no_log\r\n");
  EXPECT_EQ(c.Startup(loop),
            "200 Server: Tolvane (NCID) 9.9.9\n"
            "210 API: 1.5 Feature Set 1 3\n"
            "251 Call log not sent\n"
            "300 End of connection startup\n");
  EXPECT_FALSE(asked);
}

TEST_F(NcidServerTest, HelloSendLog) {
  StartServer([](std::size_t) { return std::vector<CallRecord>{Call("5551110001", "FIRST")}; });
  server->SetHelloWaitMs(60000);
  Client c(server->port());
  c.Write("HELLO: IDENT: client tolvane-test 1.0\nHELLO: CMD: send_log\n");
  const std::string startup = c.Startup(loop);
  EXPECT_NE(startup.find("210 API: 1.5 Feature Set 1 3\nCIDLOG: "), std::string::npos) << startup;
  EXPECT_NE(startup.find("250 End of call log\n300 End of connection startup\n"), std::string::npos);
}

// The calls since the start are kept for new clients only where there is no
// history to ask: with one, a program that runs for months keeps none.
TEST_F(NcidServerTest, TheOutputsKeepCallsOnlyWithoutAHistory) {
  Outputs withHistory(loop, nullptr, [](std::size_t) { return std::vector<CallRecord>{}; });
  Outputs without(loop, nullptr);
  for (int i = 0; i < 5; ++i) {
    withHistory.Call(Call("5551234567", "SMITH JOHN"));
    without.Call(Call("5551234567", "SMITH JOHN"));
  }
  EXPECT_EQ(withHistory.callsKept(), 0u);
  EXPECT_EQ(without.callsKept(), 5u);
}

TEST_F(NcidServerTest, CallsAndRingsThroughTheOutputs) {
  Outputs outputs(loop, nullptr, {}, "9.9.9");
  outputs.ncid().SetHelloWaitMs(50);
  outputs.SetRingStopMs(100);
  OutputSettings settings;
  settings.network = Loopback();
  outputs.Apply(settings);
  ASSERT_TRUE(outputs.ncid().listening());
  Client c(outputs.ncid().port());
  ASSERT_NE(c.Startup(loop).find("252 Call log empty"), std::string::npos);

  RingRecord ring;
  ring.port = 2;
  ring.count = 1;
  ring.at = TakenAt();
  outputs.Ring(ring);
  EXPECT_EQ(c.Line(loop).substr(0, 32), "CIDINFO: *LINE*COM2*RING*1*TIME*");
  CallRecord call = Call("5551234567", "SMITH JOHN");
  call.givenName = "John";
  outputs.Call(call);
  EXPECT_EQ(c.Line(loop),
            "CID: *DATE*0321" + kYear + "*TIME*1405*LINE*COM2*NMBR*5551234567*MESG*NONE*NAME*John*");
  ring.count = 2;
  outputs.Ring(ring);
  EXPECT_EQ(c.Line(loop).substr(0, 32), "CIDINFO: *LINE*COM2*RING*2*TIME*");
  // No third ring: ringing has stopped, once.
  EXPECT_EQ(c.Line(loop).substr(0, 32), "CIDINFO: *LINE*COM2*RING*0*TIME*");
  EXPECT_TRUE(c.StillOpen(loop));
  EXPECT_FALSE(c.TakeLine().has_value());
  // The next ringing, as the modem counts it: from 1 again.
  ring.count = 1;
  outputs.Ring(ring);
  EXPECT_EQ(c.Line(loop).substr(0, 32), "CIDINFO: *LINE*COM2*RING*1*TIME*");
  EXPECT_EQ(c.Line(loop).substr(0, 32), "CIDINFO: *LINE*COM2*RING*0*TIME*");

  // A client that comes later gets the call in its log.
  Client late(outputs.ncid().port());
  const std::string startup = late.Startup(loop);
  EXPECT_NE(startup.find("CIDLOG: *DATE*0321" + kYear +
                         "*TIME*1405*LINE*COM2*NMBR*5551234567*MESG*NONE*NAME*John*"),
            std::string::npos)
      << startup;

  // Setup OK with nothing changed keeps the clients; switched off, it closes.
  outputs.Apply(settings);
  EXPECT_TRUE(c.StillOpen(loop));
  settings.network.ncidServer = false;
  outputs.Apply(settings);
  EXPECT_TRUE(c.WaitClosed(loop));
  EXPECT_FALSE(outputs.ncid().listening());
}

TEST_F(NcidServerTest, ACallDuringTheStartupWaitComesAfterTheLog) {
  StartServer();
  server->SetHelloWaitMs(60000);
  Client c(server->port());
  EXPECT_EQ(c.Line(loop).substr(0, 3), "200");
  EXPECT_EQ(c.Line(loop).substr(0, 3), "210");
  server->Call(Call("5551234567", "EARLY"));
  c.Write("HELLO: CMD: send_log\n");
  EXPECT_EQ(c.Line(loop), "252 Call log empty");
  EXPECT_EQ(c.Line(loop), "300 End of connection startup");
  EXPECT_NE(c.Line(loop).find("*NAME*EARLY*"), std::string::npos);
}

TEST_F(NcidServerTest, WhatClientsSendNeverMakesACall) {
  StartServer();
  Client talker(server->port());
  Client listener(server->port());
  talker.Startup(loop);
  listener.Startup(loop);
  // Keepalives, call lines of the clients' own, commands of the start-up
  // that come too late and junk: all ignored, none reaches another client.
  talker.Write(
      "\n\r\n   \nCALL: *NMBR*666*\nCID: *NMBR*667*\nHELLO: CMD: no_log\nWRK: ACCEPT LOG\n\x01\x02\n");
  EXPECT_TRUE(talker.StillOpen(loop));
  server->Call(Call("5551234567", "AFTER"));
  EXPECT_NE(listener.Line(loop).find("*NAME*AFTER*"), std::string::npos);
  EXPECT_NE(talker.Line(loop).find("*NAME*AFTER*"), std::string::npos);
  EXPECT_FALSE(listener.TakeLine().has_value());
  EXPECT_FALSE(talker.TakeLine().has_value());
  // GOODBYE closes the one who says it.
  talker.Write("GOODBYE\r\n");
  EXPECT_TRUE(talker.WaitClosed(loop));
  EXPECT_TRUE(listener.StillOpen(loop));
  EXPECT_EQ(server->clientCount(), 1u);
}

TEST_F(NcidServerTest, AMessageGoesToTheOtherClientsMadeSafe) {
  StartServer();
  Client talker(server->port());
  Client listener(server->port());
  talker.Startup(loop);
  listener.Startup(loop);
  talker.Write("MSG: Dinner*is ready\x1b[2J###DATE*01012020*\r\n");
  const std::string line = listener.Line(loop);
  EXPECT_EQ(line.substr(0, 33), "MSG: Dinner is ready?[2J ***DATE*") << line;
  EXPECT_NE(line.find("*NAME*-*NMBR*-*LINE*-*MTYPE*IN*"), std::string::npos) << line;
  // Not back to the one who sent it.
  EXPECT_TRUE(talker.StillOpen(loop));
  EXPECT_FALSE(talker.TakeLine().has_value());
}

TEST_F(NcidServerTest, KeepaliveAndRereadAreAnswered) {
  // Taken in the middle of 2026, in any time zone.
  constexpr std::time_t kJune2026 = 1781524800;
  StartServer([](std::size_t) {
    CallRecord first = Call("5551110001", "FIRST");
    CallRecord blocked = Call("8005550123", "TELEMARKETER");
    first.takenAt = blocked.takenAt = kJune2026;
    blocked.action = CallAction::Blocked;
    return std::vector<CallRecord>{first, blocked};
  });
  Client c(server->port());
  c.Write("HELLO: IDENT: client tolvane-test 1.0\nHELLO: CMD: no_log\n");
  EXPECT_NE(c.Startup(loop).find("251 Call log not sent"), std::string::npos);
  c.Write("REQ: YO\n");
  EXPECT_EQ(c.Line(loop), "ACK: REQ: YO");
  // The log again, though the client's start asked for none; the blocked
  // call as the hung-up one it was.
  c.Write("REQ: REREAD\n");
  const std::string y = "2026";
  EXPECT_EQ(c.Line(loop),
            "CIDLOG: *DATE*0321" + y + "*TIME*1405*LINE*COM2*NMBR*5551110001*MESG*NONE*NAME*FIRST*");
  EXPECT_EQ(c.Line(loop),
            "HUPLOG: *DATE*0321" + y + "*TIME*1405*LINE*COM2*NMBR*8005550123*MESG*NONE*NAME*TELEMARKETER*");
  EXPECT_EQ(c.Line(loop), "250 End of call log");
  EXPECT_EQ(c.Line(loop), "300 End of connection startup");
}

TEST_F(NcidServerTest, ABlockedCallIsAHungUpLine) {
  StartServer();
  Client c(server->port());
  c.Startup(loop);
  CallRecord call = Call("8005550123", "TELEMARKETER");
  call.action = CallAction::Blocked;
  server->Call(call);
  EXPECT_EQ(c.Line(loop).substr(0, 11), "HUP: *DATE*");
}

TEST_F(NcidServerTest, ClientJobsGoToTheHandlerFromThisMachine) {
  StartServer();
  std::vector<std::string> asked;
  server->SetJobs([&asked](std::string_view request) {
    asked.emplace_back(request);
    return std::vector<std::string>{"403 Start of data defining permitted requests", "INFO: alias NOALIAS",
                                    "INFO: neither", "411 End of response"};
  });
  Client c(server->port());
  c.Startup(loop);
  c.Write("REQ: INFO 5551234567&&SMITH JOHN&&COM2\nREQ: black add \"5551234567\" \"\"\n");
  EXPECT_EQ(c.Line(loop), "403 Start of data defining permitted requests");
  EXPECT_EQ(c.Line(loop), "INFO: alias NOALIAS");
  EXPECT_EQ(c.Line(loop), "INFO: neither");
  EXPECT_EQ(c.Line(loop), "411 End of response");
  EXPECT_EQ(c.Line(loop), "403 Start of data defining permitted requests");
  EXPECT_EQ(asked,
            (std::vector<std::string>{"INFO 5551234567&&SMITH JOHN&&COM2", "black add \"5551234567\" \"\""}));
}

TEST_F(NcidServerTest, ChangesFromClientsNotLetInAreRefusedAloud) {
  NetworkSettings s = Loopback();
  s.ncidJobs = NcidJobsFrom::None;
  StartServer({}, s);
  std::vector<std::string> asked;
  server->SetJobs([&asked](std::string_view request) {
    asked.emplace_back(request);
    return std::vector<std::string>{"400 Start of data requiring OK", "INFO: fine", "410 End of data"};
  });
  Client c(server->port());
  c.Startup(loop);
  c.Write("REQ: alias add \"5551234567&&Bob\" \"NAMEDEP&&X\"\nREQ: RELOAD\nREQ: INFO 5551234567&&X\n");
  EXPECT_EQ(c.Line(loop), "402 Start of data showing status of handled request");
  EXPECT_EQ(c.Line(loop), "RESP: denied: this server takes no changes from 127.0.0.1");
  EXPECT_EQ(c.Line(loop), "411 End of response");
  EXPECT_EQ(c.Line(loop), "400 Start of data requiring OK");
  EXPECT_EQ(c.Line(loop).substr(0, 14), "INFO: denied: ");
  EXPECT_EQ(c.Line(loop), "410 End of data");
  // A question changes nothing and is answered.
  EXPECT_EQ(c.Line(loop), "400 Start of data requiring OK");
  EXPECT_EQ(asked, std::vector<std::string>{"INFO 5551234567&&X"});
}

// The greeting waits only as long as the client is still saying hello.
TEST_F(NcidServerTest, TheGreetingFollowsTheHellos) {
  StartServer();
  server->SetHelloWaitMs(60000);
  {
    // The real client's one IDENT line: the log comes a moment after it.
    Client c(server->port());
    c.Write("HELLO: IDENT: client ncid (NCID) 1.6\n");
    EXPECT_NE(c.Startup(loop).find("252 Call log empty\n300"), std::string::npos);
  }
  {
    // Another line ends the hellos at once, and is then taken as any line.
    Client c(server->port());
    c.Write("HELLO: IDENT: x\nREQ: YO\n");
    EXPECT_NE(c.Startup(loop).find("252 Call log empty\n300"), std::string::npos);
    EXPECT_EQ(c.Line(loop), "ACK: REQ: YO");
  }
}

TEST_F(NcidServerTest, ALineOverOneKilobyteClosesThatClient) {
  StartServer();
  Client fits(server->port());
  Client tooLong(server->port());
  Client endless(server->port());
  fits.Startup(loop);
  tooLong.Startup(loop);
  endless.Startup(loop);
  fits.Write(std::string(1024, 'x') + "\n");
  tooLong.Write(std::string(1025, 'x') + "\n");
  endless.Write(std::string(3000, 'x'));  // no line end ever
  EXPECT_TRUE(tooLong.WaitClosed(loop));
  EXPECT_TRUE(endless.WaitClosed(loop));
  EXPECT_TRUE(fits.StillOpen(loop));
}

TEST_F(NcidServerTest, AtMost64Clients) {
  StartServer();
  std::vector<std::unique_ptr<Client>> clients;
  for (std::size_t i = 0; i < kNcidMaxClients; ++i) {
    clients.push_back(std::make_unique<Client>(server->port()));
    ASSERT_EQ(clients.back()->Line(loop).substr(0, 3), "200") << i;
  }
  EXPECT_EQ(server->clientCount(), 64u);
  Client extra(server->port());
  EXPECT_EQ(extra.Line(loop), "<closed>");
  EXPECT_EQ(server->clientCount(), 64u);
  // One leaves; the next gets in.
  clients.pop_back();
  loop.RunUntil([&] { return server->clientCount() == 63; }, kWaitMs);
  Client next(server->port());
  EXPECT_EQ(next.Line(loop).substr(0, 3), "200");
}

// Connections that never send a line keep at most kNcidQuietMax slots once
// their time is up; a client that has sent a line (a keepalive) stays, and
// so a real client gets in again.
TEST_F(NcidServerTest, ClientsThatNeverSpeakKeepFewSlots) {
  StartServer();
  server->SetQuietAfterMs(200);
  std::vector<std::unique_ptr<Client>> silent;
  for (std::size_t i = 0; i + 1 < kNcidMaxClients; ++i) {
    silent.push_back(std::make_unique<Client>(server->port()));
    ASSERT_EQ(silent.back()->Line(loop).substr(0, 3), "200") << i;
  }
  Client talker(server->port());
  talker.Write("\n");
  talker.Startup(loop);
  EXPECT_EQ(server->clientCount(), kNcidMaxClients);
  EXPECT_TRUE(loop.RunUntil([&] { return server->clientCount() == kNcidQuietMax + 1; }, kWaitMs))
      << server->clientCount() << " clients";
  EXPECT_TRUE(talker.StillOpen(loop));
  Client next(server->port());
  EXPECT_EQ(next.Line(loop).substr(0, 3), "200");
}

TEST_F(NcidServerTest, AClientThatDoesNotReadIsDropped) {
  StartServer();
  Client reader(server->port());
  // A small receive buffer, so the server's queue fills soon.
  Client sleeper(server->port());
  const int small = 4096;
  ::setsockopt(sleeper.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  reader.Startup(loop);
  loop.RunUntil([&] { return server->clientCount() == 2; }, kWaitMs);
  ASSERT_EQ(server->clientCount(), 2u);
  const CallRecord call = Call("5551234567", std::string(60, 'N'));
  // Far more than the kernel's buffers and the 256 KB queue together; the
  // reader keeps reading and stays.
  int sent = 0;
  while (server->clientCount() == 2 && sent < 200000) {
    server->Call(call);
    ++sent;
    if (sent % 64 == 0) {
      loop.RunOnce(0);
      reader.Pump();
      while (reader.TakeLine()) {
      }
    }
  }
  EXPECT_EQ(server->clientCount(), 1u) << sent << " calls sent";
  EXPECT_TRUE(sleeper.WaitClosed(loop));
  EXPECT_TRUE(reader.StillOpen(loop));
}

TEST_F(NcidServerTest, OnlyAllowedAddressesMayConnect) {
  // 127.0.0.0/8 is all this machine, so two of its addresses stand for an
  // allowed and a refused one.
  StartServer({}, Loopback("127.0.0.2"));
  Client refused(server->port(), "127.0.0.3");
  EXPECT_EQ(refused.Line(loop), "<closed>");
  Client allowed(server->port(), "127.0.0.2");
  EXPECT_EQ(allowed.Line(loop), "200 Server: Tolvane (NCID) 9.9.9");
  EXPECT_EQ(server->clientCount(), 1u);
}

TEST_F(NcidServerTest, StartRefusesWhatItCannotUse) {
  NcidServer s(loop, {}, "9.9.9");
  struct Case {
    const char* address;
    const char* allow;
    const char* says;
  } cases[] = {
      {"0.0.0.0", "", "NcidAllow names none"},
      {"::", "", "NcidAllow names none"},
      {"192.0.2.1", "  ", "NcidAllow names none"},
      {"localhost", "", "is not an IP address"},
      {"127.0.0.1", "192.168.1.0/24, bogus", "NcidAllow entry bogus is not an address or network"},
  };
  for (const Case& k : cases) {
    NetworkSettings n = Loopback(k.allow);
    n.ncidAddress = k.address;
    const Result started = s.Start(n);
    EXPECT_FALSE(started.ok);
    const std::string& error = started.error;
    EXPECT_NE(error.find("NCID server not started"), std::string::npos) << k.address;
    EXPECT_NE(error.find(k.says), std::string::npos) << error;
    EXPECT_FALSE(s.listening());
  }
  // A port that is taken.
  StartServer();
  NetworkSettings n = Loopback();
  n.ncidPort = server->port();
  const std::string error = s.Start(n).error;
  EXPECT_NE(error.find("cannot listen on 127.0.0.1:" + std::to_string(server->port())), std::string::npos)
      << error;
}

TEST_F(NcidServerTest, AFailedStartSaysSoInTheStatusPane) {
  std::vector<std::string> lines;
  Outputs outputs(loop, [&lines](const std::string& line) { lines.push_back(line); });
  OutputSettings settings;
  settings.network = Loopback();
  settings.network.ncidAddress = "0.0.0.0";
  outputs.Apply(settings);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("NCID server not started: NcidAddress 0.0.0.0"), std::string::npos) << lines[0];
  EXPECT_FALSE(outputs.ncid().listening());
}

}  // namespace
}  // namespace tolvane
