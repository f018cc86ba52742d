// Placing the pager call and hanging up, through the Caller ID port or a
// separate paging port opened for the page.
#pragma once

#include <string>

namespace tolvane {

struct App;

constexpr int kPagingQueue = 150;

// Returns true when the dial command went out (DialPacing started); false when
// the page was abandoned after its error box, which names the port's device
// and why it could not be opened where that is known. An abandoned page
// starts the sharing program again before its box opens. A PagePort equal
// to CallerIDPort is set to 0 in app.settings, as Setup then shows it.
// failure, when given, receives the box's text on one line.
bool Dial(App& app, std::string* failure = nullptr);
// Hangs up the page's line, closes the port the dial opened, and starts the
// sharing program again when it was closed for the page.
void HangUp(App& app);
// The program is closing: a page still being dialed is hung up (ATH0), and a
// separate port it opened is closed, which drops DTR; without this its modem
// would stay off hook once the program is gone. A closed sharing program is
// not started again. Call it before the Caller ID port is closed.
void HangUpAtClose(App& app);

}  // namespace tolvane
