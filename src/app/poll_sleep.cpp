#include "app/poll_sleep.h"

#include "app/app.h"
#include "platform/comm.h"
#include "platform/timers.h"

namespace tolvane {

void StirPoll(App& app) {
  PollState& poll = app.poll;
  poll.stirred = true;
  if (!poll.asleep) return;
  poll.asleep = false;
  if (poll.everyBytePort != kNoPort) {
    app.comm.SetCommEventMask(poll.everyBytePort, ListeningEventMask(app));
    poll.everyBytePort = kNoPort;
  }
  // The next of the steps it kept before it slept.
  const uint64_t slept = app.timers.NowMs() - poll.sleptAtMs;
  const uint64_t next = kPollPeriodMs - slept % kPollPeriodMs;
  poll.backOnPeriod = next != kPollPeriodMs;
  app.timers.SetTimer(TimerId::Poll, static_cast<uint32_t>(next));
}

void ShowIndicator(App& app, Indicator state) {
  // The poll's next tick replaces the mark; where none is shown it has
  // nothing to replace.
  if (app.screen.ShowsIndicator()) StirPoll(app);
  app.screen.ShowState(state);
}

void StartPollTick(App& app) {
  PollState& poll = app.poll;
  if (poll.backOnPeriod) {
    poll.backOnPeriod = false;
    app.timers.SetTimer(TimerId::Poll, kPollPeriodMs);
  }
  poll.stirred = false;
}

bool NothingLeftForTheNextTick(const App& app) {
  return !app.poll.stirred && !HasReadyCall(app.call) && app.modem.partialLine.empty();
}

void PutPollToSleep(App& app) {
  PollState& poll = app.poll;
  poll.asleep = true;
  poll.sleptAtMs = app.timers.NowMs();
  app.timers.KillTimer(TimerId::Poll);
  // Before the modem listens its port raises no notification, and the
  // poll reads nothing from it.
  if (app.modem.callerIdPort != kNoPort && app.modem.listening) {
    poll.everyBytePort = app.modem.callerIdPort;
    app.comm.SetCommEventMask(poll.everyBytePort, EV_RXFLAG | EV_RXCHAR);
  }
}

uint16_t ListeningEventMask(const App& app) {
  return app.modem.crLineEnds ? EV_RXFLAG | EV_RXCHAR : EV_RXFLAG;
}

}  // namespace tolvane
