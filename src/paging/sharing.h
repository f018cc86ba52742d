// Closing the program that shares the paging modem before a page, and
// starting it again after.
#pragma once

#include <string>
#include <string_view>

namespace tolvane {

struct App;
struct ProcessInfo;

// The upper-cased text after the last '\' or '/' of a file name.
std::string SharedBaseName(std::string_view fileName);

void CloseSharingProgram(App& app);
void RestartSharingProgram(App& app);
// Per process: asks it to close when its upper-cased path holds baseName.
void ENUMWINDOWSPROC(App& app, const ProcessInfo& process, const std::string& baseName);

}  // namespace tolvane
