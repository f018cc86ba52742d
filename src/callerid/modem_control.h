// The Caller ID modem: opening and configuring its port, the timed reset and
// set-up, the check of its answer, and every block of text it sends.
// Failures are shown in "Error!" boxes and leave no port; nothing throws.
#pragma once

#include <string_view>

namespace tolvane {

struct App;

constexpr int kCallerIdInQueue = 1024;
constexpr int kCallerIdOutQueue = 256;

// Returns the open port or kNoPort (after its error box). Starts timer 4.
int OpenCallerIdPort(App& app);
void SetUpModem(App& app);            // timer 4's action
void CheckModemAndListen(App& app);   // timer 5's action
void ResetModem(App& app);            // the Reset Modem button
void OnCommNotify(App& app);          // a line feed arrived on the Caller ID port
void SendToModem(App& app, std::string_view text);  // the Send button
// The device behind port id went away.
void OnCommLost(App& app, int id);

}  // namespace tolvane
