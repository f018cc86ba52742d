// The client jobs of the NCID protocol (its Feature Set 3), answered on the
// same lists the window uses: [Names] for names of numbers (what the protocol
// calls a NAMEDEP alias: the name shown for a number), [Block] and [Allow]
// (its black and white lists). A change goes through the edit functions of
// caller_lists.h, is written at once where the phone book keeps it
// (TOLVANE.INI or PHONEBOOK.INI) and read back into app.callers, so the next
// call already sees it and it outlasts a restart.
//
//   INFO <number>&&<name>[&&<line>]    403, "INFO: alias NAMEDEP|NOALIAS[ NOALIAS]",
//                                      "INFO: white number|black number|black name|neither", 411
//   alias add|modify "<number>&&<alias>" "<type>&&<name>"    402, RESP lines, 411
//   alias remove "<number>&&" "<type>&&<name>"               (an empty alias removes too)
//   black add|remove "<number>" "<comment>"    PRIVATE, ANONYMOUS and OUT-OF-AREA
//   white add|remove "<number>" "<comment>"    stand for Private= and Unavailable=
//   RELOAD                                     400, INFO lines (the lists' sizes), 410
//   anything else (UPDATE, UPDATES, ...)       400, INFO: what is not done here, 410
//
// What is not done is said in the answer ("RESP: denied: ..."), never left
// unanswered: a name as a list entry (only numbers are listed here), an alias
// of another type than a name for a number, a profile that cannot be written.
// Who may ask for changes is the server's business (ncid_server.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

struct App;

// The answer to request, the text after "REQ: ".
std::vector<std::string> AnswerNcidJob(App& app, std::string_view request);

}  // namespace tolvane
