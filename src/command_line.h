// The service's command line: -config, -addr, -version, -set-password and -h/-help, each
// with one or two leading dashes, values as the next argument or after "=".
#pragma once

#include <string>
#include <variant>

namespace qzv {

struct CommandLine {
  std::string config;  // empty: the store picks its default path
  std::string addr;    // blank: the web address from the settings
  bool version = false;
  bool setPassword = false;  // store the page's password read from standard input, then end
};

// What to do instead of running: print `text` to standard error and end with `status`.
struct CommandLineExit {
  int status;
  std::string text;
};

// Parses the arguments after the program name. Help ends with status 0 and
// the usage text; a malformed command line with status 2, the parser's
// message and the usage text.
std::variant<CommandLine, CommandLineExit> ParseCommandLine(int argc, char** argv);

}  // namespace qzv
