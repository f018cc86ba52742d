// The half-second poll sleeps while there is nothing for it to do, so that a
// program that waits for calls all day does not wake twice a second.
//
// A tick after which the next would have nothing to do (nothing stirred the
// poll during the tick and no call waits: see NothingLeftForTheNextTick)
// stops the poll's timer, and until it is stirred every byte the
// Caller ID port receives raises a notification (a line that ends in a CR
// alone raises none otherwise). Whatever comes stirs it, and it ticks again
// on the same half-second steps it would have kept had it never slept: each
// tick that does anything comes when it always came.
#pragma once

#include <cstdint>

#include "platform/screen.h"

namespace tolvane {

struct App;

// Something came that may give the poll work: it wakes if it sleeps, and
// the next tick does not sleep.
void StirPoll(App& app);
// Shows a status mark, as everything but the poll's own tick does.
void ShowIndicator(App& app, Indicator state);
// The poll's tick starts with this: it puts the poll back on its half-second
// period after its first tick since it woke.
void StartPollTick(App& app);
// At the end of a tick that has taken the ready calls and found no text to
// read: the next tick would find nothing to do. Nothing stirred the poll
// during this tick (a mark it showed goes at the next tick; a timer, the port
// opened or lost), no call waits and no part of a line is held. What came
// before the tick it has done itself: a mark shown before it is replaced by
// its own, the calls are taken.
bool NothingLeftForTheNextTick(const App& app);
// The tick left nothing to do: the poll sleeps.
void PutPollToSleep(App& app);
// The Caller ID port's event mask while it listens and the poll is awake:
// line feeds, and every byte once its lines were seen to end in a CR alone.
uint16_t ListeningEventMask(const App& app);

}  // namespace tolvane
