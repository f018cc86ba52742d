#include "platform/programs.h"

#include "platform/text.h"

namespace tolvane {

std::vector<std::string> SplitCommand(std::string_view command) {
  // As QProcess::splitCommand: double quotes group, three quotes in a row
  // stand for one literal quote.
  std::vector<std::string> args;
  std::string word;
  int quoteCount = 0;
  bool inQuote = false;
  for (char c : command) {
    if (c == '"') {
      if (++quoteCount == 3) {
        quoteCount = 0;
        word += c;
      }
      continue;
    }
    if (quoteCount) {
      if (quoteCount == 1) inQuote = !inQuote;
      quoteCount = 0;
    }
    if (!inQuote && IsWhiteSpace(c)) {
      if (!word.empty()) {
        args.push_back(word);
        word.clear();
      }
    } else {
      word += c;
    }
  }
  if (!word.empty()) args.push_back(word);
  return args;
}

}  // namespace tolvane
