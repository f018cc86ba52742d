// The Call Log dialog with hostile log files: a log of any size opens with
// its newest calls in bounded memory and comes in while the window keeps
// running, binary bytes all show as something, an unreadable log leaves the box empty, and closing
// the dialog while it loads is safe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "calllog/call_log.h"
#include "calllog/ui/call_log_dialog.h"
#include "support/files.h"
#include "support/qt_wait.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

// Generous waits: the machines are shared, and a debug build fills a box
// slowly.
constexpr int kWaitMs = 300000;
bool SpinUntil(const std::function<bool()>& pred) { return test::SpinUntil(pred, kWaitMs); }

std::string LogLine(int i) {
  char line[80];
  std::snprintf(line, sizeof line, "%02d/%02d %02d:%02d pm  (555) %03d-%04d  CALLER NUMBER %07d\r\n",
                1 + i % 12, 1 + i % 28, 1 + i % 12, i % 60, i % 1000, i % 10000, i);
  return line;
}

// The box's lines, as the user reads them.
std::vector<QString> BoxLines(const QPlainTextEdit* box) {
  std::vector<QString> lines;
  for (QTextBlock b = box->document()->begin(); b.isValid(); b = b.next()) lines.push_back(b.text());
  return lines;
}

class CallLogHugeTest : public ::testing::Test {
 public:
  void SetUp() override { ASSERT_FALSE(dir.empty()); }
  // A case may have taken the permissions; the directory goes after.
  void TearDown() override {
    dialog.reset();
    std::error_code ec;
    fs::permissions(dir, fs::perms::owner_all, ec);
  }
  std::string LogPath() const { return CallLogPath(dir); }
  void WriteLog(const std::string& bytes) const {
    std::ofstream(LogPath(), std::ios::binary | std::ios::trunc)
        .write(bytes.data(), std::streamsize(bytes.size()));
  }
  // Lines of the call log until it holds at least minBytes; returns how many.
  int WriteHugeLog(size_t minBytes) const {
    std::ofstream out(LogPath(), std::ios::binary | std::ios::trunc);
    size_t bytes = 0;
    int n = 0;
    for (; bytes < minBytes; ++n) {
      const std::string line = LogLine(n);
      out << line;
      bytes += line.size();
    }
    return n;
  }
  void Open() {
    dialog = std::make_unique<CallLogDialog>(nullptr, dir);
    dialog->show();
  }
  QPlainTextEdit* box() const {
    return dialog->findChild<QPlainTextEdit*>(QStringLiteral("ctl%1").arg(kCallLogIdLogBox));
  }
  QPushButton* ok() const {
    return dialog->findChild<QPushButton*>(QStringLiteral("ctl%1").arg(kCallLogIdOk));
  }

  test::TempDir tmp{"tolvane-hugelog"};
  std::string dir = tmp.path();
  std::unique_ptr<CallLogDialog> dialog;
};

// The calls of a log, each line i as LogLine(first + i), from offset on
// (a hole before it reads as NULs); the offset of the end.
off_t WriteCallsAt(const std::string& path, off_t offset, int first, int count) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
  std::string lines;
  for (int i = 0; i < count; ++i) lines += LogLine(first + i);
  const bool written = fd >= 0 && ::pwrite(fd, lines.data(), lines.size(), offset) == ssize_t(lines.size());
  if (fd >= 0) ::close(fd);
  return written ? offset + off_t(lines.size()) : -1;
}

// The box's lines from the second on are the calls first..last, whole, in
// order, then the empty line after the last CR LF.
void ExpectCalls(const QPlainTextEdit* box, int first, int last) {
  QTextBlock b = box->document()->firstBlock().next();
  for (int i = first; i <= last; ++i, b = b.next()) {
    ASSERT_TRUE(b.isValid()) << "line of call " << i << " missing";
    ASSERT_EQ(b.text().toStdString() + "\r\n", LogLine(i)) << "call " << i;
  }
  ASSERT_TRUE(b.isValid());
  EXPECT_TRUE(b.text().isEmpty());
  EXPECT_FALSE(b.next().isValid());
}

TEST_F(CallLogHugeTest, ALogOverTheBoundShowsItsNewestCallsAndWhereTheOthersAre) {
  const int lineBytes = int(LogLine(0).size());
  const int shownCalls = int(kCallLogShownBytes) / lineBytes;  // the newest calls that fit whole
  struct Case {
    const char* name;
    off_t callsAt;  // a hole (NULs) before, as in a sparse file
    int calls;
  };
  const std::vector<Case> cases = {
      {"50 MB of calls", 0, (50 << 20) / lineBytes},
      {"a gigabyte: a hole, then 8 MB of calls", (off_t(1) << 30) - (8 << 20), (8 << 20) / lineBytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove(LogPath(), ec);
    const off_t size = WriteCallsAt(LogPath(), c.callsAt, 0, c.calls);
    ASSERT_GT(size, off_t(kCallLogShownBytes));
    Open();
    // No more of the file than the bound was read, and that much only once.
    EXPECT_LE(dialog->shownBytes(), kCallLogShownBytes);
    EXPECT_GT(dialog->shownBytes(), kCallLogShownBytes - size_t(lineBytes));
    EXPECT_EQ(dialog->olderBytes() + dialog->shownBytes(), std::uint64_t(size));
    ASSERT_TRUE(dialog->loading());
    // A zero timer started now fires while pieces are still to come: the
    // loop runs between them, so the window repaints and its buttons work.
    bool ranWhileLoading = false;
    QTimer::singleShot(0, [&] { ranWhileLoading = dialog->loading(); });
    ASSERT_TRUE(SpinUntil([&] { return !dialog->loading(); }));
    EXPECT_TRUE(ranWhileLoading);

    // The first line says where the older calls are; the box holds the
    // bound's worth of text and no more.
    const QString note = box()->document()->firstBlock().text();
    EXPECT_TRUE(note.startsWith(QStringLiteral("Older calls are in ") + QString::fromStdString(LogPath())))
        << note.toStdString();
    const QString mb = QString::number(double(dialog->olderBytes()) / (1 << 20), 'f', 1);
    EXPECT_TRUE(note.contains(QStringLiteral("its first %1 MB are not shown").arg(mb))) << note.toStdString();
    EXPECT_LE(box()->document()->characterCount(), int(kCallLogShownBytes) + note.size() + 2);
    // Then the newest calls, whole, oldest of them first, the newest last.
    ExpectCalls(box(), c.calls - shownCalls, c.calls - 1);
    EXPECT_EQ(box()->textCursor().position(), 0);
    QTest::mouseClick(ok(), Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
  }
}

TEST_F(CallLogHugeTest, CtrlEndWhileItLoadsStaysAtTheNewestCall) {
  WriteHugeLog(40 * static_cast<size_t>(kCallLogChunkBytes));
  Open();
  // Keys reach a shortcut in the active window.
  ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
  ASSERT_TRUE(dialog->loading());
  QTest::keyClick(ok(), Qt::Key_End, Qt::ControlModifier);
  ASSERT_TRUE(dialog->loading());
  ASSERT_TRUE(SpinUntil([&] { return !dialog->loading(); }));
  QTextDocument* doc = box()->document();
  EXPECT_EQ(box()->textCursor().position(), doc->characterCount() - 1);
  EXPECT_EQ(box()->verticalScrollBar()->value(), box()->verticalScrollBar()->maximum());
  // Ctrl+Home while it loads goes back to the start, and stays there.
  Open();
  ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
  QTest::keyClick(ok(), Qt::Key_End, Qt::ControlModifier);
  QTest::keyClick(ok(), Qt::Key_Home, Qt::ControlModifier);
  ASSERT_TRUE(dialog->loading());
  ASSERT_TRUE(SpinUntil([&] { return !dialog->loading(); }));
  EXPECT_EQ(box()->textCursor().position(), 0);
  EXPECT_EQ(box()->verticalScrollBar()->value(), 0);
}

TEST_F(CallLogHugeTest, ALogWithinTheBoundShowsWholeWithoutANote) {
  const int lineBytes = int(LogLine(0).size());
  const int lines = int(kCallLogShownBytes) / lineBytes;
  // Padded to the bound exactly: the oldest line is the whole first line.
  std::string file(kCallLogShownBytes - size_t(lines * lineBytes) - 2, 'A');
  file += "\r\n";
  for (int i = 0; i < lines; ++i) file += LogLine(i);
  ASSERT_EQ(file.size(), kCallLogShownBytes);
  WriteLog(file);
  Open();
  EXPECT_EQ(dialog->olderBytes(), 0u);
  EXPECT_EQ(dialog->shownBytes(), kCallLogShownBytes);
  ASSERT_TRUE(SpinUntil([&] { return !dialog->loading(); }));
  EXPECT_EQ(box()->document()->firstBlock().text(), QString(int(file.size()) - lines * lineBytes - 2, u'A'));
  ExpectCalls(box(), 0, lines - 1);
  EXPECT_EQ(box()->textCursor().position(), 0);
}

// Lines of 98 letters, then letters, to exactly bytes bytes; and its lines as shown.
std::pair<std::string, std::vector<QString>> PaddedTo(size_t bytes) {
  std::pair<std::string, std::vector<QString>> out;
  while (out.first.size() + 100 + 100 < bytes) {
    out.first += std::string(98, 'A') + "\r\n";
    out.second.push_back(QString(98, u'A'));
  }
  const size_t rest = bytes - out.first.size();
  out.first += std::string(rest, 'A');
  out.second.push_back(QString(static_cast<qsizetype>(rest), u'A'));
  return out;
}

TEST_F(CallLogHugeTest, BytesShowAsLatin1AndLinesAsTheFileHasThem) {
  std::string everyByte;
  for (int b = 0; b < 256; ++b) everyByte += static_cast<char>(b);
  QString everyByteShown;
  for (int b = 0; b < 256; ++b) everyByteShown += b == 0 ? QChar(0x2400) : QChar(b);
  constexpr size_t kPiece = kCallLogChunkBytes;
  constexpr int kShown = kCallLogShownLineChars;
  auto [acrossFile, acrossShown] = PaddedTo(kPiece - 1);
  acrossFile += "\r\nB\r\n";
  acrossShown.insert(acrossShown.end(), {QStringLiteral("B"), QString()});
  auto [afterFile, afterShown] = PaddedTo(kPiece);
  afterFile += "\r\nB";
  afterShown.push_back(QStringLiteral("B"));
  std::vector<QString> noLineEnd = {QStringLiteral("x")};
  noLineEnd.insert(noLineEnd.end(), 3 * kPiece / kShown, QString(kShown, QChar(0xe9)));
  struct Case {
    const char* name;
    std::string file;
    std::vector<QString> shown;
  };
  const std::vector<Case> cases = {
      // A lone LF and a lone CR each end a line, as a CR LF does.
      {"every byte value",
       everyByte,
       {everyByteShown.left(10), everyByteShown.mid(11, 2), everyByteShown.mid(14)}},
      {"NULs among calls",
       std::string("01/02 03:04 pm\0\0X\r\n\0\r\n", 22),
       {QStringLiteral("01/02 03:04 pm\u2400\u2400X"), QStringLiteral("\u2400"), QString()}},
      {"a CR LF across the end of the first piece", acrossFile, acrossShown},
      {"a CR LF just after the end of the first piece", afterFile, afterShown},
      {"a line of the longest shown", std::string(kShown, 'x') + "\r\n", {QString(kShown, u'x'), QString()}},
      {"a line one longer", std::string(kShown + 1, 'x'), {QString(kShown, u'x'), QStringLiteral("x")}},
      // Pieces end in the middle of the shown lines.
      {"three pieces without a line end", "x\r\n" + std::string(3 * kPiece, '\xe9'), noLineEnd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteLog(c.file);
    Open();
    ASSERT_TRUE(SpinUntil([&] { return !dialog->loading(); }));
    EXPECT_EQ(BoxLines(box()), c.shown);
  }
}

TEST_F(CallLogHugeTest, AnUnreadableLogLeavesTheBoxEmpty) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> make;
  };
  const std::vector<Case> cases = {
      {"a directory in its place", [](const std::string& path) { fs::create_directory(path); }},
      {"a link to itself", [](const std::string& path) { fs::create_symlink(path, path); }},
      // Opening a FIFO would wait for a writer that never comes.
      {"a FIFO in its place", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
      {"no read permission",
       [](const std::string& path) {
         std::ofstream(path) << "01/02 03:04 pm  (555) 123-4567\r\n";
         fs::permissions(path, fs::perms::none);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(LogPath(), ec);
    c.make(LogPath());
    if (std::string(c.name) == "no read permission" && ::access(LogPath().c_str(), R_OK) == 0) {
      std::printf("[ SKIPPED  ] %s: the permission does not stop this user reading\n", c.name);
      continue;
    }
    ASSERT_FALSE(test::ReadCallLogOf(dir).has_value());
    Open();
    EXPECT_FALSE(dialog->loading());
    EXPECT_TRUE(box()->toPlainText().isEmpty());
    QTest::mouseClick(ok(), Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
  }
}

TEST_F(CallLogHugeTest, ClosingWhileItLoadsStopsTheLoading) {
  WriteHugeLog(40 * static_cast<size_t>(kCallLogChunkBytes));
  const std::vector<std::pair<const char*, std::function<void(CallLogHugeTest&)>>> ways = {
      {"OK", [](CallLogHugeTest& t) { QTest::mouseClick(t.ok(), Qt::LeftButton); }},
      {"Esc", [](CallLogHugeTest& t) { QTest::keyClick(t.box(), Qt::Key_Escape); }},
      {"the close button", [](CallLogHugeTest& t) { t.dialog->close(); }},
  };
  for (const auto& [name, close] : ways) {
    SCOPED_TRACE(name);
    Open();
    // Once a piece or two came in from the loop.
    const int first = box()->document()->characterCount();
    ASSERT_TRUE(SpinUntil([&] { return box()->document()->characterCount() > first; }));
    ASSERT_TRUE(dialog->loading());
    close(*this);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_FALSE(dialog->loading());
    const int shown = box()->document()->characterCount();
    // Whatever the loop runs next adds nothing.
    bool later = false;
    QTimer::singleShot(0, [&] { later = true; });
    ASSERT_TRUE(SpinUntil([&] { return later; }));
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(box()->document()->characterCount(), shown);
  }
}

TEST_F(CallLogHugeTest, TheDialogDeletedWhileItLoadsLeavesNothingRunning) {
  WriteHugeLog(40 * static_cast<size_t>(kCallLogChunkBytes));
  // As the main window runs it: modal, closed with Esc while it loads.
  int ticks = 0;
  QTimer watch;
  watch.setInterval(0);
  QPointer<CallLogDialog> seen;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    auto* modal = qobject_cast<CallLogDialog*>(QApplication::activeModalWidget());
    if (!modal) return;
    seen = modal;
    if (++ticks < 3) return;
    EXPECT_TRUE(modal->loading());
    QTest::keyClick(modal, Qt::Key_Escape);
  });
  watch.start();
  RunCallLogDialog(nullptr, dir);
  watch.stop();
  EXPECT_GE(ticks, 3);
  EXPECT_TRUE(seen.isNull());  // deleted when it closed
  // Mid-load, without closing first.
  Open();
  ASSERT_TRUE(dialog->loading());
  dialog.reset();
  bool later = false;
  QTimer::singleShot(0, [&] { later = true; });
  EXPECT_TRUE(SpinUntil([&] { return later; }));
}

}  // namespace
}  // namespace tolvane
