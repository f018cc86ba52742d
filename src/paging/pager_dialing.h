// Placing the pager call and hanging up, through the Caller ID port or a
// separate paging port opened for the page.
#pragma once

namespace tolvane {

struct App;

constexpr int kPagingQueue = 150;

// Returns true when the dial command went out (timer 3 started); false when
// the page was abandoned after its error box.
bool Dial(App& app);
void HangUp(App& app);

}  // namespace tolvane
