// Who has a device open: for the message that a port is in use, so that the
// user sees which program to close ("tolvane-headless, process 1234"). Only
// processes whose descriptors this user may read are seen (the user's own);
// this process never counts. Nothing here fails: "" when no holder is seen.
#pragma once

#include <string>

namespace tolvane {

// The other process that has flocked the device at path (as this program
// does with its ports), else the first other process seen with a descriptor
// open on it (a link is followed), as "<program>, process <pid>"; "" when
// none is seen.
std::string DeviceHolderText(const std::string& path);

}  // namespace tolvane
