// What the Setup command does around its dialog: the serial devices it
// offers, and what the status pane says of those it leaves out.
#include "cycle/setup_ok.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/fakes.h"
#include "support/files.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

// A device whose by-id name holds a line break is not offered, and a line in
// the status pane says which and why, the break shown as '?'.
TEST(SetupOkTest, ADeviceNameWithALineBreakIsNotOfferedAndThePaneSaysWhy) {
  const std::string root = test::MakeTempDir("tolvane-setup");
  ASSERT_FALSE(root.empty());
  const std::string dev = root + "/dev";
  fs::create_directories(dev + "/serial/by-id");
  std::ofstream(dev + "/ttyACM0") << "";
  for (const char* name : {"usb-Good_Modem-if00", "usb-Evil\nModem-if00", "usb-Evil\rModem-if01"})
    fs::create_symlink("../../ttyACM0", dev + "/serial/by-id/" + name);
  test::FakeRig rig;
  EXPECT_EQ(SerialDevicesToOffer(rig.app, dev, [](const std::string&) { return false; }),
            (std::vector<std::string>{dev + "/serial/by-id/usb-Good_Modem-if00", dev + "/ttyACM0"}));
  EXPECT_EQ(rig.screen.lines.size(), 2u) << ::testing::PrintToString(rig.screen.lines);
  for (const char* shown : {"usb-Evil?Modem-if00", "usb-Evil?Modem-if01"}) {
    EXPECT_EQ(rig.screen.CountLines("Not offered in Setup: the serial device " + dev + "/serial/by-id/" +
                                    shown + " (its name holds a line break, which [Ports] cannot keep)."),
              1)
        << ::testing::PrintToString(rig.screen.lines);
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace tolvane
