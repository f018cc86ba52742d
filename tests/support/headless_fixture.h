// A fixture for the program without a window against the modem simulator:
// a temporary home, the Caller ID and paging simulators, the service and
// another program (the window, or a second service), and waits for the
// modem's set-up, the service's "Modem Ready" and a line in the call log.
// On a failure the programs' output and what the modem received are
// printed (ProgramFixture, which also gives the home).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/harness.h"
#include "support/program_fixture.h"

namespace tolvane::e2e {

constexpr int kStartTimeoutMs = 20000;
constexpr const char* kCallLine = "Call: 03/21  02:05 pm  (123) 456-7890  JOHN DOE";

class HeadlessFixture : public ProgramFixture {
 protected:
  void StopAll() override {
    service.Kill();
    other.Kill();
    callerId.Stop();
    paging.Stop();
  }
  std::string Diagnostics() const override {
    return "--- service output:\n" + service.Output() + "\n--- other output:\n" + other.Output() +
           "\n--- Caller ID modem received:\n" + callerId.Received() + "\n";
  }

  void StartCallerIdModem() { ASSERT_TRUE(callerId.Start(home, {"--clock", "03211405"})); }

  // Waits until the modem has been sent the set-up command (from entry
  // `from` on) and the service says it listens.
  void AwaitReady(const std::string& setup = "AT#CID=1\r", size_t from = 0) {
    auto atz = callerId.WaitReceived("ATZ\r", kStartTimeoutMs, from);
    ASSERT_TRUE(atz) << "no reset reached the modem";
    ASSERT_TRUE(callerId.WaitReceived(setup, 15000, *atz)) << "no set-up command reached the modem";
    ASSERT_TRUE(WaitFor([&] { return Count(service.Output(), "Modem Ready") > readySeen; }, 15000));
    ++readySeen;
  }

  static size_t Count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  }

  bool AwaitLogged(const std::string& line) {
    return WaitFor([&] { return ReadCallLogIn(home).find(line) != std::string::npos; }, 10000);
  }

  ModemSim callerId;
  ModemSim paging;
  Program service;
  Program other;
  size_t readySeen = 0;
};

}  // namespace tolvane::e2e
