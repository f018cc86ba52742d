// The Caller ID modem: opening and configuring its port, the timed reset and
// set-up, the check of its answer, every block of text it sends, and finding
// it again after its device went away.
// Failures are shown in "Error!" boxes and leave no port; the reopens of a
// lost modem fail quietly and are tried again. Nothing throws.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/comm.h"

namespace tolvane {

struct App;
struct Profile;

constexpr int kCallerIdInQueue = 1024;
constexpr int kCallerIdOutQueue = 256;
// The status pane's line when no Caller ID port is open and none is being
// looked for: after an open failure's box, or a Setup cancelled without one.
// Without it the window would sit idle with no word of why.
constexpr const char* kNotListeningNotice =
    "Not listening for calls: the Caller ID modem is not open. Press Setup... to choose its port, or Reset "
    "Modem to try again.";

// Returns the open port or kNoPort (after its error box). Starts ModemReset.
// Stops the retries of a lost modem first; when it fails while the modem is
// lost, the retries go on after its box.
int OpenCallerIdPort(App& app);
// The same open without error boxes, for the retries of a lost modem.
int OpenCallerIdPortQuietly(App& app);
void SetUpModem(App& app);           // ModemReset's action
void CheckModemAndListen(App& app);  // ModemAnswer's action
// The Reset Modem button; in client mode it also drops the NCID servers'
// connections and makes them again.
void ResetModem(App& app);
// Closes the Caller ID port and opens it again with the current settings:
// Reset Modem and the Setup dialog's OK. The profile is read again for it
// (into app.profile), so that a device fixed in [Ports], a name or a block is
// used without a restart.
void ReopenCallerIdPort(App& app);
// The same with the profile already read (a reload's).
void ReopenCallerIdPort(App& app, Profile profile);
// A line feed arrived on the Caller ID port: its text goes to the parser. The
// call cycle reports what became complete, and stirs the poll for a call it
// could not take (OnCallerIdNotify).
void OnCommNotify(App& app);
// Reads what the Caller ID port holds and splits it into lines, the one
// place the modem's text is cut (LineEndOf's rule; the rest of an
// unfinished line is held for the next read; a last line that ends in a
// lone CR or LF is taken, and an LF or CR first in the next read is the rest
// of its line end). Each line, Latin-1 made text and ended with CR LF, goes
// once to every reader: the parser (unless it is our own echo), the answer
// of a Send, a block's hang-up. Notices of the parser go to the status pane.
// True when any text was read.
bool ReadCallerIdText(App& app);
// The poll's read: lines that end in a CR alone raise no notification, and
// text that came is parsed, never thrown away. Only once the modem listens
// (its set-up answer is the check's to read). True when any text was read.
bool TakeInCallerIdText(App& app);
// The Send button. The lines the modem sends next go to the status pane
// until its OK or ERROR, or for kSendAnswerWaitMs (SendAnswer).
// At most kSendTextMax characters of text are sent.
void SendToModem(App& app, std::string_view text);
constexpr int kSendTextMax = 99;
constexpr uint32_t kSendAnswerWaitMs = 3000;
// SendAnswer's action: the answer to a Send is no longer shown.
void EndSendAnswer(App& app);
// CallSettle's action: a call still waiting for its name or number is ready
// without it (the call cycle then reports it).
void SettleCallerIdCall(App& app);
// The device behind port id went away. For the Caller ID port: the dead
// port is closed, its set-up stopped, and ModemReopen starts the retries.
void OnCommLost(App& app, int id);
// ModemReopen's action: one quiet try to open the lost Caller ID modem again;
// on success the normal timed set-up follows and the retries stop.
void RetryLostModem(App& app);

}  // namespace tolvane
