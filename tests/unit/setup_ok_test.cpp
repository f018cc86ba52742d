// Setup's OK after the dialog: the Caller ID port opened afresh, then those
// who read the profile for themselves (the network outputs) told to read it
// again.
#include "cycle/setup_ok.h"

#include <gtest/gtest.h>

#include "app/app.h"
#include "modem/modem_control.h"
#include "support/fakes.h"
#include "support/files.h"

namespace tolvane {
namespace {

using test::FakeRig;

TEST(SetupOkTest, RereadsComeAfterThePortIsOpenedAgain) {
  FakeRig rig;
  test::TempDir dir;
  rig.app.profileDir = dir.path();
  rig.app.settings.CallerIDPort = 2;
  rig.app.modem.callerIdPort = OpenCallerIdPort(rig.app);
  ASSERT_GE(rig.app.modem.callerIdPort, 0);
  std::vector<int> rereadAt;
  rig.app.afterSetupOk.push_back([&] { rereadAt.push_back(static_cast<int>(rig.journal.entries.size())); });
  rig.app.afterSetupOk.push_back([&] { rereadAt.push_back(-1); });

  AfterSetupOk(rig.app);

  ASSERT_EQ(rereadAt.size(), 2u);
  EXPECT_EQ(rereadAt[1], -1);  // each listener once, in order
  const int reopened = rig.journal.Find("open COM2 1");
  ASSERT_GE(reopened, 0) << "the port was not opened again: " << ::testing::PrintToString(rig.journal.What());
  EXPECT_GT(rereadAt[0], reopened);
}

}  // namespace
}  // namespace tolvane
