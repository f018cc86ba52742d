#include "modem/call_block.h"

#include <string>

#include "app/app.h"
#include "app/modem_writes.h"
#include "modem/modem_control.h"
#include "platform/comm.h"
#include "platform/screen.h"
#include "platform/text.h"
#include "platform/timers.h"

namespace tolvane {

namespace {

void Write(App& app, std::string_view text) { WriteToCallerIdModem(app, app.modem.callerIdPort, text); }

void Finish(App& app) {
  app.block.stage = CallBlock::Stage::Idle;
  app.timers.KillTimer(TimerId::BlockHold);
  app.timers.KillTimer(TimerId::BlockAnswer);
}

}  // namespace

bool CanBlockNow(const App& app) {
  if (app.modem.callerIdPort == kNoPort || app.modem.callerIdLost) return false;
  // A page dialed through the Caller ID modem holds the line: an 'ATA' now
  // would end the page.
  return !(app.page.dialInProgress && !app.page.pageOpenedPort);
}

void StartBlock(App& app) {
  Write(app, "ATA\r");
  app.block.stage = CallBlock::Stage::Holding;
  app.timers.SetTimer(TimerId::BlockHold, app.callers.blockHoldMs);
  app.timers.SetTimer(TimerId::BlockAnswer, kBlockAnswerWaitMs);
}

void EndBlockHold(App& app) {
  app.timers.KillTimer(TimerId::BlockHold);
  if (app.block.stage != CallBlock::Stage::Holding) return;
  Write(app, "ATH0\r");
  app.block.stage = CallBlock::Stage::HangingUp;
}

void BlockAnswerMissed(App& app) {
  const bool blocking = app.block.stage != CallBlock::Stage::Idle;
  Finish(app);
  if (!blocking) return;
  app.screen.AppendStatus("The modem did not answer the blocked call's hang-up; it is reset.");
  // On hook first, whatever the modem is doing; the reopen drops DTR too.
  Write(app, "ATH0\r");
  ResetModem(app);
}

void CancelBlock(App& app) { Finish(app); }

bool Blocking(const App& app) { return app.block.stage != CallBlock::Stage::Idle; }

void WatchBlockAnswer(App& app, std::string_view line) {
  // A modem that was answering takes the first character of the hang-up as
  // the end of its answer and says NO CARRIER; one that answered at once
  // says OK.
  if (app.block.stage != CallBlock::Stage::HangingUp || !IsFinalResultCode(line)) return;
  Finish(app);
  // Many modems forget their Caller ID switch once they have been off
  // hook; one that kept it answers OK and nothing changes.
  Write(app, app.settings.ModemSetup + "\r");
}

}  // namespace tolvane
