// The outputs' one loop, on a virtual clock, with an output of the test's
// own added as the call program adds one: it hears every call and ring in
// order, the end of a ringing once, each reload (a failed start said in one
// status line, the others still reloaded) and the stop.
#include "outputs/outputs.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/ini.h"
#include "settings/settings.h"
#include "support/virtual_loop.h"

namespace tolvane {
namespace {

// Writes down what it hears, as "call 5551234567", "ring 2", "stopped COM2",
// "reload X" (X: [Test] Value of the profile), "stop".
class RecordingOutput final : public Output {
 public:
  RecordingOutput(std::vector<std::string>& heard, std::string name, bool failsToStart)
      : heard_(heard), name_(std::move(name)), failsToStart_(failsToStart) {}
  void Call(const CallRecord& call) override { Hear("call " + call.number); }
  void Ring(const RingRecord& ring) override { Hear("ring " + std::to_string(ring.count)); }
  void RingStopped(const RingRecord& stopped) override { Hear("stopped " + LineLabel(stopped)); }
  Result Reload(const Profile& profile) override {
    Hear("reload " + (profile.ini ? profile.ini->GetOr("Test", "Value", "") : std::string()));
    if (failsToStart_) return Result{false, name_ + " cannot start"};
    return {};
  }
  void Stop() override { Hear("stop"); }

 private:
  void Hear(const std::string& what) { heard_.push_back(name_ + ": " + what); }
  std::vector<std::string>& heard_;
  std::string name_;
  bool failsToStart_;
};

class OutputsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    outputs.Add(std::make_unique<RecordingOutput>(heard, "first", true));
    outputs.Add(std::make_unique<RecordingOutput>(heard, "second", false));
    profile.exists = true;
    profile.ini = IniFile::Parse("[Test]\r\nValue=42\r\n");
  }
  test::VirtualLoop loop;
  std::vector<std::string> lines;
  // Before the outputs, which stop once more as they go.
  std::vector<std::string> heard;
  Outputs outputs{loop, [this](const std::string& line) { lines.push_back(line); }, {}, "test"};
  Profile profile;
};

TEST_F(OutputsTest, AnAddedOutputHearsEverythingInOrder) {
  outputs.Reload(profile);
  EXPECT_EQ(lines, std::vector<std::string>{"first cannot start"});
  EXPECT_FALSE(outputs.ncid().listening()) << "[Network] is off";
  RingRecord ring;
  ring.port = 2;
  ring.count = 1;
  outputs.Ring(ring);
  CallRecord call;
  call.number = "5551234567";
  outputs.Call(call);
  ring.count = 2;  // as the modem counted it
  outputs.Ring(ring);
  loop.Advance(kRingStopMs);
  outputs.Stop();
  const std::vector<std::string> expected = {
      "first: reload 42",       "second: reload 42",       "first: ring 1", "second: ring 1",
      "first: call 5551234567", "second: call 5551234567", "first: ring 2", "second: ring 2",
      "first: stopped COM2",    "second: stopped COM2",    "first: stop",   "second: stop",
  };
  EXPECT_EQ(heard, expected);
}

}  // namespace
}  // namespace tolvane
