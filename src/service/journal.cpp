#include "service/journal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>

#include "common/text.h"

namespace qzv::service {
namespace {

// A decimal number that fills [begin, end) exactly.
bool parseDecimal(const char* begin, const char* end, unsigned long long& out) {
  auto [stop, ec] = std::from_chars(begin, end, out);
  return ec == std::errc() && stop == end && begin != end;
}

std::string_view priority(LogLevel level) {
  switch (level) {
    case LogLevel::Error:
      return "<3>";
    case LogLevel::Warn:
      return "<4>";
    case LogLevel::Info:
    case LogLevel::Ok:
      return "<6>";
  }
  return "<6>";
}

}  // namespace

bool StderrIsJournal() {
  const char* named = std::getenv("JOURNAL_STREAM");
  if (named == nullptr) return false;
  std::string_view text(named);
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  unsigned long long device = 0, inode = 0;
  if (!parseDecimal(text.data(), text.data() + colon, device) ||
      !parseDecimal(text.data() + colon + 1, text.data() + text.size(), inode)) {
    return false;
  }
  struct stat st{};
  if (fstat(STDERR_FILENO, &st) != 0) return false;
  return st.st_dev == device && st.st_ino == inode;
}

std::string JournalLine(LogLevel level, std::string_view text) {
  // A line break inside would start a line of its own, without a priority,
  // or with one the text chose.
  return std::string(priority(level)) + OneLine(text) + "\n";
}

void WriteJournalLine(LogLevel level, std::string_view text) {
  std::string line = JournalLine(level, text);
  ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
}

}  // namespace qzv::service
