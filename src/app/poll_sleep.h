// The half-second poll sleeps while there is nothing for it to do, so that a
// program that waits for calls all day does not wake twice a second.
//
// A tick with nothing to do is one that nothing came before (no notification
// of the Caller ID port, no other timer, no mark shown, no open or loss of
// the port since the tick before) and that itself read no text and took no
// call: the ticks after it would do the same nothing until something comes.
// Such a tick stops the poll's timer, and until it is stirred every byte the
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
// The poll's tick starts with this. False when this tick may not end in
// sleep (something came since the last one); it also puts the poll back on
// its half-second period after its first tick since it woke.
bool StartPollTick(App& app);
// The tick found nothing to do: the poll sleeps.
void PutPollToSleep(App& app);
// The Caller ID port's event mask while it listens and the poll is awake:
// line feeds, and every byte once its lines were seen to end in a CR alone.
uint16_t ListeningEventMask(const App& app);

}  // namespace tolvane
