// Between the window's program (src/window/main.cpp, which links no Qt) and
// its window (src/window/ui/window_module.cpp, everything of Qt, built as a
// module of its own and loaded once the Caller ID modem is open and the
// servers listen). The program hands over its call program and its loop;
// the module makes the Qt application, the main window, the tray and the
// notifications, and runs Qt's loop with the program's loop inside it.
#pragma once

#include <functional>

namespace tolvane {

class CallProgram;
class EpollLoop;
class Screen;

struct WindowStart {
  CallProgram& program;
  EpollLoop& loop;
  // The program's name, for Qt (it is given no other argument).
  char* name;
  // Runs when the window's Close (or a close asked for otherwise) ends the
  // run, before Qt's loop is left.
  std::function<void()> closing;
  // Runs when Qt finds no display to show the window on, just before the
  // process ends with status 1: the program lets its ports go.
  std::function<void()> noDisplay;
};

class Window {
 public:
  // Qt's application goes last. A session bus connection that hung on its
  // thread would hold that for good (Qt waits for its bus thread): then the
  // process ends here, with status 0, everything else let go.
  virtual ~Window() = default;
  // The main window, the program's screen from now on.
  virtual Screen& screen() = 0;
  // Makes the window's controls (the program's start has opened the modem).
  virtual void BuildControls() = 0;
  // Shows the window (startHidden: into the tray, where there is one) and
  // runs Qt's loop until it closes.
  virtual void Run(bool startHidden) = 0;
  // A close asked for by a signal: as the window's Close, also while a box
  // is open.
  virtual void Close() = 0;
  // After the program's Stop: choices saved, the tray and the notifications
  // let go.
  virtual void Stopped() = 0;
};

// The module's one entry, by this name: makes the application and the
// window (once per process).
using OpenWindowFunction = Window* (*)(const WindowStart& start);
constexpr const char* kOpenWindowSymbol = "tolvane_open_window";

}  // namespace tolvane
