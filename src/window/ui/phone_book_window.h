// The Phone Book window: the user's names for numbers, the block list
// (numbers, prefixes, and the switches for private and unavailable calls) and
// the exceptions that are never blocked, in one table to search, add to,
// change and remove from, and to import from and export to CSV. Every change
// is written at once through the core's edits (src/callerid/caller_lists.h),
// so it holds for the next call; the program reads the lists again through
// the changed hook.
//
// It takes a profile directory and hooks and never reaches into the
// program. A write that fails is said in an "Error!" box naming the file;
// nothing else fails. The table is one model over the entries that a
// search resets, so 100,000 entries answer a keystroke at once.
#pragma once

#include <functional>
#include <string>

class QDialog;
class QWidget;

namespace tolvane {

struct App;

// The controls by their object names.
constexpr const char* kPhoneBookIdSearch = "search";
constexpr const char* kPhoneBookIdTable = "entries";
constexpr const char* kPhoneBookIdCount = "count";
constexpr const char* kPhoneBookIdAdd = "add";
constexpr const char* kPhoneBookIdChange = "change";
constexpr const char* kPhoneBookIdRemove = "remove";
constexpr const char* kPhoneBookIdImport = "import";
constexpr const char* kPhoneBookIdExport = "export";
constexpr const char* kPhoneBookIdClose = "close";
constexpr const char* kPhoneBookIdBlockPrivate = "blockPrivate";
constexpr const char* kPhoneBookIdBlockUnavailable = "blockUnavailable";
// The entry dialog's controls.
constexpr const char* kPhoneEntryIdList = "list";
constexpr const char* kPhoneEntryIdNumber = "number";
constexpr const char* kPhoneEntryIdName = "name";
constexpr const char* kPhoneEntryIdOk = "ok";

// The table's columns.
enum PhoneBookColumn {
  kPhoneBookColumnList,
  kPhoneBookColumnNumber,
  kPhoneBookColumnName,
  kPhoneBookColumnFile
};

struct PhoneBookChoices {
  std::string profileDir;
  // The search the window opens with (the digits of a call, say).
  std::string search;
  // After every write: the program reads the lists again.
  std::function<void()> changed;
  // The CSV file to read (save false) or write (save true); "" when the user
  // cancelled. Unset: a file dialog.
  std::function<std::string(bool save)> chooseFile;
};

// Built and filled, not shown. Owned by parent, or by the caller without one.
QDialog* CreatePhoneBookDialog(QWidget* parent, PhoneBookChoices choices);
// Modal.
void RunPhoneBookDialog(QWidget* parent, PhoneBookChoices choices);
// The window over app's profile, its changes read into app.callers at once.
void RunPhoneBookCommand(QWidget* parent, App& app, const std::string& search = {});

}  // namespace tolvane
