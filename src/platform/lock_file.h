// UUCP lock files: /run/lock/LCK..ttyS1 and the like, left by programs that
// keep to the convention while they use a serial device. A lock is read only
// when it is a regular file, and without blocking: anything else planted
// under a lock's name (a FIFO, a directory, a device, a link) is no lock.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tolvane {

// Where lock files are looked for, in order.
std::vector<std::string> DefaultLockDirs();

// The pid a lock file names: ten ASCII digits padded with blanks (the usual
// form) or a binary int (the old form). 0 when the file names none, is not
// there, or is not a regular file.
pid_t LockFilePid(const std::string& file);

// The lock file of a live process for the device at path, in one of
// lockDirs; "" when there is none. The lock is named after the device as the
// other program opened it: the name given, or what a link such as /dev/modem
// stands for.
std::string HeldByLockFile(const std::string& path, const std::vector<std::string>& lockDirs);

}  // namespace tolvane
