// The NCID client jobs on the program's own lists: what each answers, that a
// change is in the profile and in app.callers at once, and what is refused.
#include "outputs/ncid_jobs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app.h"
#include "callerid/caller_lists.h"
#include "support/fakes.h"
#include "support/files.h"

namespace tolvane {
namespace {

using test::FakeRig;
using test::TempDir;
using test::WriteFile;

using Lines = std::vector<std::string>;

// Runs NCID job requests against a small profile on disk and the caller lists loaded from it. Ask
// passes one request line to AnswerNcidJob and returns the answer as lines; a job that changes
// something must show it both in rig.app.callers and in TOLVANE.INI, which Profile() reads afresh.
// SetUp has to write the file before LoadCallers reads it. Every test gets its own directory and
// rig, so changes made by one do not reach the next.
class NcidJobsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(WriteFile(dir / "TOLVANE.INI",
                          "[Tolvane]\r\nPaging=FALSE\r\n\r\n[Names]\r\n5551234567=Aunt Mary\r\n\r\n"
                          "[Block]\r\n407*\r\n"));
    // The jobs save through this directory, so it must be the temporary one before the first Ask.
    rig.app.profileDir = dir.path();
    rig.app.callers = LoadCallers(dir.path());
  }
  Lines Ask(const std::string& request) { return AnswerNcidJob(rig.app, request); }
  std::string Profile() { return test::ReadFileOrEmpty(dir / "TOLVANE.INI"); }

  // Declared before rig, so it is destroyed after it and the directory outlives the app that uses
  // it.
  TempDir dir;
  FakeRig rig;
};

// The complete INFO answer, compared whole: an extra, missing or reordered line fails the test.
Lines InfoAnswer(const std::string& alias, const std::string& list) {
  return {"403 Start of data defining permitted requests", "INFO: alias " + alias, "INFO: " + list,
          "411 End of response"};
}

TEST_F(NcidJobsTest, InfoTellsTheNameAndTheLists) {
  // A leading 1 does not stop 15551234567 from matching the stored 5551234567, and the third
  // field, a line name, adds a second alias word. 4075550000 is black through the prefix 407*.
  // PRIVATE is on neither list because the profile does not switch that block on, and a bare INFO
  // still gets a full answer.
  const struct {
    const char* request;
    const char* alias;
    const char* list;
  } cases[] = {
      {"INFO 5551234567&&MARY SMITH", "NAMEDEP", "neither"},
      {"INFO 15551234567&&MARY SMITH&&HOME", "NAMEDEP NOALIAS", "neither"},
      {"INFO 4075550000&&ORLANDO, FL", "NOALIAS", "black number"},
      {"INFO 2125551212&&", "NOALIAS", "neither"},
      {"INFO PRIVATE&&PRIVATE", "NOALIAS", "neither"},
      {"INFO", "NOALIAS", "neither"},
  };
  for (const auto& k : cases) EXPECT_EQ(Ask(k.request), InfoAnswer(k.alias, k.list)) << k.request;
}

TEST_F(NcidJobsTest, AliasJobsNameNumbersAtOnceAndForGood) {
  // The new alias itself contains quotes, so the first argument cannot end at the first quote met:
  // the name stored is John's "cell", quotes included.
  Lines done = Ask("alias add \"2125551212&&John's \"cell\"\" \"NAMEDEP&&WIRELESS CALLER\"");
  ASSERT_EQ(done.size(), 5u);
  EXPECT_EQ(done.front(), "402 Start of data showing status of handled request");
  EXPECT_EQ(done[3], "RESP: Done.");
  EXPECT_EQ(done.back(), "411 End of response");
  EXPECT_EQ(GivenNameFor(rig.app.callers, "2125551212"), "John's \"cell\"");
  EXPECT_NE(Profile().find("2125551212=John's \"cell\""), std::string::npos) << Profile();
  EXPECT_EQ(Ask("INFO 2125551212&&WIRELESS CALLER")[1], "INFO: alias NAMEDEP");

  Ask("alias modify \"5551234567&&Mary\" \"NAMEDEP&&Aunt Mary\"");
  EXPECT_EQ(GivenNameFor(rig.app.callers, "5551234567"), "Mary");
  // An empty alias takes the name away, as remove does.
  Ask("alias modify \"5551234567&&\" \"NAMEDEP&&Mary\"");
  EXPECT_EQ(GivenNameFor(rig.app.callers, "5551234567"), "");
  // The request says John while the stored name is John's "cell"; the entry goes all the same, as
  // the number decides.
  Ask("alias remove \"2125551212&&\" \"NAMEDEP&&John\"");
  EXPECT_EQ(GivenNameFor(rig.app.callers, "2125551212"), "");
  EXPECT_EQ(GivenNameFor(LoadCallers(dir.path()), "2125551212"), "");
}

TEST_F(NcidJobsTest, BlackAndWhiteJobsChangeTheLists) {
  // Punctuation is dropped before the number is stored, so "(212) 555-1212" blocks 2125551212.
  Ask("black add \"(212) 555-1212\" \"telemarketer\"");
  EXPECT_TRUE(IsBlocked(rig.app.callers, "2125551212", false, false));
  EXPECT_EQ(Ask("INFO 2125551212&&X")[2], "INFO: black number");
  // One of a blocked area let through.
  Ask("white add \"4075551212\" \"\"");
  EXPECT_FALSE(IsBlocked(rig.app.callers, "4075551212", false, false));
  EXPECT_EQ(Ask("INFO 4075551212&&X")[2], "INFO: white number");
  // The prefix 407* stayed in the block list all along, so removing the exception is enough to
  // block the number again.
  Ask("white remove \"4075551212\" \"\"");
  EXPECT_TRUE(IsBlocked(rig.app.callers, "4075551212", false, false));
  Ask("black remove \"2125551212\" \"\"");
  EXPECT_FALSE(IsBlocked(rig.app.callers, "2125551212", false, false));
  // The withheld numbers are the switches.
  Ask("black add \"PRIVATE\" \"\"");
  EXPECT_TRUE(rig.app.callers.blockPrivate);
  EXPECT_EQ(Ask("INFO PRIVATE&&PRIVATE")[2], "INFO: black number");
  Ask("black remove \"PRIVATE\" \"\"");
  EXPECT_FALSE(rig.app.callers.blockPrivate);
  Ask("black add \"OUT-OF-AREA\" \"\"");
  // Loaded from disk rather than read from the app, which shows that the switch was saved as well.
  EXPECT_TRUE(LoadCallers(dir.path()).blockUnavailable);
}

TEST_F(NcidJobsTest, WhatIsNotDoneIsSaid) {
  const char* refused[] = {
      "black add \"WIRELESS CALLER\" \"\"",             // a name
      "white add \"PRIVATE\" \"\"",                     // a mark
      "alias add \"PRIVATE&&Someone\" \"NAMEDEP&&\"",   // no number
      "alias add \"2125551212&&Work\" \"LINEONLY&&\"",  // another kind of alias
      "black add 2125551212",                           // not quoted
      "black flip \"2125551212\" \"\"",
  };
  // Taken before the loop and compared after it, so a refused job that wrote even one byte would
  // be noticed.
  const std::string before = Profile();
  for (const char* request : refused) {
    const Lines answer = Ask(request);
    ASSERT_EQ(answer.size(), 3u) << request;
    EXPECT_EQ(answer[0], "402 Start of data showing status of handled request");
    // "RESP: denied: " is 14 characters long; the reason after it is left open.
    EXPECT_EQ(answer[1].substr(0, 14), "RESP: denied: ") << request;
    EXPECT_EQ(answer[2], "411 End of response");
  }
  EXPECT_EQ(Profile(), before);
  // An unknown job is answered in the 400 and INFO form, not the 402 and RESP form of a refused
  // list change.
  const Lines unknown = Ask("FROB");
  EXPECT_EQ(unknown.front(), "400 Start of data requiring OK");
  EXPECT_EQ(unknown[1], "INFO: denied: this server has no job FROB");
  EXPECT_EQ(Ask("UPDATE").back(), "410 End of data");
}

TEST_F(NcidJobsTest, ReloadReadsTheListsAgain) {
  // This replaces the whole profile behind the app's back, so the lists in memory are out of date
  // until RELOAD. Old and new file both hold one name, so the count alone proves little; finding
  // Bob shows that the new file was read.
  ASSERT_TRUE(WriteFile(dir / "TOLVANE.INI", "[Names]\r\n2125551212=Bob\r\n[Allow]\r\n4075551212\r\n"));
  const Lines answer = Ask("RELOAD");
  EXPECT_EQ(answer.front(), "400 Start of data requiring OK");
  EXPECT_EQ(answer.back(), "410 End of data");
  EXPECT_EQ(answer[2], "INFO: Names: 1");
  EXPECT_EQ(GivenNameFor(rig.app.callers, "2125551212"), "Bob");
  EXPECT_EQ(rig.app.callers.allowNumbers, std::vector<std::string>{"4075551212"});
}

}  // namespace
}  // namespace tolvane
