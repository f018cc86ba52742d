// The profile's sections as their readers take them from one read: every
// yes/no of every section by the one rule of the settings (YesNoOf).
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "callerid/caller_lists.h"
#include "outputs/output_settings.h"
#include "platform/ini.h"
#include "settings/desktop_choices.h"
#include "settings/settings.h"

namespace tolvane {
namespace {

TEST(YesNoTest, OnlyFourFirstCharactersSayAnything) {
  const struct {
    const char* text;
    std::optional<bool> said;
  } cases[] = {
      {"TRUE", true},
      {"T", true},
      {"1", true},
      {"10", true},
      {"FALSE", false},
      {"F", false},
      {"0", false},
      {"Frue", false},
      {"true", std::nullopt},
      {"t", std::nullopt},
      {"false", std::nullopt},
      {"yes", std::nullopt},
      {"no", std::nullopt},
      {"", std::nullopt},
      {" TRUE", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(YesNoOf(c.text), c.said) << '"' << c.text << '"';
}

// One text in the yes/no key of each section, and each reader's value: what
// the rule says, else the reader's default (all of them off here).
TEST(YesNoTest, EverySectionReadsItsYesAndNoByTheSameRule) {
  for (const char* text : {"TRUE", "1", "FALSE", "0", "true", "t", "yes", ""}) {
    SCOPED_TRACE(std::string("\"") + text + "\"");
    const std::string v = text;
    Profile profile;
    profile.exists = true;
    profile.ini = IniFile::Parse("[Tolvane]\r\nPaging=" + v + "\r\n[Block]\r\nPrivate=" + v +
                                 "\r\n[Network]\r\nNcidServer=" + v + "\r\n[MQTT]\r\nDiscovery=" + v +
                                 "\r\n[Desktop]\r\nSoundOnCalls=" + v + "\r\n");
    const bool expected = YesNoOr(text, false);
    Settings settings;
    settings.Paging = false;
    LoadSettings(settings, profile);
    EXPECT_EQ(settings.Paging, expected) << "[Tolvane]";
    EXPECT_EQ(LoadCallers(profile).blockPrivate, expected) << "[Block]";
    const OutputSettings outputs = LoadOutputSettings(profile);
    EXPECT_EQ(outputs.network.ncidServer, expected) << "[Network]";
    EXPECT_EQ(outputs.mqtt.discovery, expected) << "[MQTT]";
    EXPECT_EQ(LoadDesktopChoice(profile, kSoundOnCallsKey, false), expected) << "[Desktop]";
  }
}

}  // namespace
}  // namespace tolvane
