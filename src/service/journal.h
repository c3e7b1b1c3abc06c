// The activity log in systemd's journal: under systemd, standard error is a
// stream into the journal, which reads a "<priority>" at the start of a line
// as the line's syslog priority.
#pragma once

#include <string>
#include <string_view>

#include "common/log_level.h"

namespace qzv::service {

// Whether standard error is the journal stream that JOURNAL_STREAM names by
// its device and inode ("<device>:<inode>", decimal); an inherited variable
// whose stream was since replaced names another file.
bool StderrIsJournal();

// One activity-log line for the journal: "<3>" for an error, "<4>" for a
// warning, "<6>" for the rest, then the text on one line, then a line break.
std::string JournalLine(LogLevel level, std::string_view text);

// Writes JournalLine to standard error in one call, so that lines of two
// threads never mix.
void WriteJournalLine(LogLevel level, std::string_view text);

}  // namespace qzv::service
