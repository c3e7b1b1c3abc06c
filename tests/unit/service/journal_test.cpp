/*
 * Tests the journal helpers. JournalLine puts a syslog priority for the level in front of the text
 * and folds newlines, so one message stays one line. StderrIsJournal checks whether JOURNAL_STREAM
 * names this process's standard error as device:inode.
 */
#include "service/journal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace qzv::service {
namespace {

TEST(JournalLine, CarriesTheLevelAsSyslogPriorityOnOneLine) {
  struct Case {
    LogLevel level;
    std::string text, want;
  } cases[] = {
      {LogLevel::Error, "Подключение не удалось", "<3>Подключение не удалось\n"},
      {LogLevel::Warn, "Брокер не настроен", "<4>Брокер не настроен\n"},
      {LogLevel::Info, "Подписка: a/#", "<6>Подписка: a/#\n"},
      {LogLevel::Ok, "Подключено", "<6>Подключено\n"},
      // A broker's text must not start a line of its own, least of all one
      // with a priority it chose.
      {LogLevel::Info, "отказ\n<0>тревога", "<6>отказ <0>тревога\n"},
  };
  // Ok has no priority of its own and maps to 6 like Info, and the newline in the text becomes a
  // space.
  for (const auto& c : cases) EXPECT_EQ(JournalLine(c.level, c.text), c.want) << LogLevelName(c.level);
}

TEST(StderrIsJournal, OnlyWhenTheVariableNamesThisStandardError) {
  struct stat st{};
  ASSERT_EQ(fstat(STDERR_FILENO, &st), 0);
  // The device and inode of the real standard error, the only pair that should match.
  const std::string device = std::to_string(st.st_dev), inode = std::to_string(st.st_ino);
  // Only the exact device:inode pair matches. A wrong inode, trailing text, a lone device or an
  // empty value does not.
  struct Case {
    std::optional<std::string> value;  // nullopt: unset
    bool want;
  } cases[] = {
      {std::nullopt, false},
      {device + ":" + inode, true},
      {"0:0", false},
      {device + ":" + std::to_string(st.st_ino + 1), false},
      {device + ":" + inode + "x", false},
      {device, false},
      {"", false},
  };
  // setenv with overwrite set to 1 replaces the value left by the previous case.
  for (const auto& c : cases) {
    if (c.value) {
      setenv("JOURNAL_STREAM", c.value->c_str(), 1);
    } else {
      unsetenv("JOURNAL_STREAM");
    }
    EXPECT_EQ(StderrIsJournal(), c.want) << c.value.value_or("unset");
  }
  // Unset again so the variable does not leak into later tests.
  unsetenv("JOURNAL_STREAM");
}

}  // namespace
}  // namespace qzv::service
