// Hanging up on a blocked call: the Caller ID modem answers it ('ATA'),
// holds the line for BlockHoldMs, hangs up ('ATH0') and is given its Caller
// ID set-up again (without a reset). All of it runs on the call cycle's
// timers; nothing waits. A modem that answers nothing within
// kBlockAnswerWaitMs is hung up and reset as Reset Modem does.
// Nothing here fails: a write to no port does nothing.
#pragma once

#include <string_view>

namespace tolvane {

struct App;

// Whether a block may start now: the Caller ID modem is open and no page is
// being dialed through it (a block never breaks into a page).
bool CanBlockNow(const App& app);
// Answers the call: 'ATA', and the hold and answer waits start.
void StartBlock(App& app);
// BlockHold's action: the hang-up.
void EndBlockHold(App& app);
// BlockAnswer's action: the modem did not answer in time.
void BlockAnswerMissed(App& app);
// The block is dropped: the port it was for is being closed (Reset Modem,
// Setup's OK, a lost modem), which hangs up the line anyway.
void CancelBlock(App& app);
// Whether a block holds the Caller ID modem's line now.
bool Blocking(const App& app);
// One line of the modem's text: a result code after the hang-up ends the
// block and the set-up is sent again.
void WatchBlockAnswer(App& app, std::string_view line);

}  // namespace tolvane
