/*
 * Parses arguments with getopt_long_only, which accepts one or two dashes, then rejects what it
 * would otherwise let through: abbreviated names and bad switch values. Every error returns status
 * 2 with a Russian message and the usage text; help returns status 0 at once, whatever options
 * came before it.
 */
#include "command_line.h"

#include <getopt.h>

#include <cstring>
#include <optional>
#include <string_view>

namespace qzv {
namespace {

constexpr const char* kUsage =
    "Использование: qzv-masterswitch [параметры]\n"
    "  -addr string\n"
    "    \tадрес веб-интерфейса, например :8477\n"
    "  -config string\n"
    "    \tпуть к config.json (по умолчанию системный)\n"
    "  -set-password\n"
    "    \tзадать пароль веб-интерфейса (строка со стандартного ввода, пустая снимает его) и выйти\n"
    "  -version\n"
    "    \tпоказать версию и выйти\n";

// Values start at 1 so that none can equal 0, '?' or ':', the codes getopt_long_only returns for
// other outcomes.
enum Option { kConfig = 1, kAddr, kVersion, kSetPassword, kHelp };

// The switches take optional values, which getopt accepts only after "=", so "-version false"
// leaves "false" as a non-option. The separate "h" entry is needed because the full-name check
// below would refuse "-h" as a prefix of "help".
const option kOptions[] = {
    {"config", required_argument, nullptr, kConfig}, {"addr", required_argument, nullptr, kAddr},
    {"version", optional_argument, nullptr, kVersion}, {"set-password", optional_argument, nullptr, kSetPassword},
    {"help", no_argument, nullptr, kHelp}, {"h", no_argument, nullptr, kHelp}, {nullptr, 0, nullptr, 0},
};

// The option's name as typed, without dashes and without "=value".
std::string_view typedName(const char* token) {
  std::string_view name(token);
  // Each token reaching here was taken as an option, so it starts with one or two dashes.
  name.remove_prefix(name.starts_with("--") ? 2 : 1);
  return name.substr(0, name.find('='));
}

CommandLineExit malformed(const std::string& message) { return {2, message + "\n" + kUsage}; }

// A switch is on by itself, or set by "=true"/"=false" and their usual spellings.
std::optional<bool> switchValue(const char* value) {
  if (value == nullptr) return true;
  for (const char* yes : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (std::strcmp(value, yes) == 0) return true;
  }
  for (const char* no : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (std::strcmp(value, no) == 0) return false;
  }
  return std::nullopt;
}

}  // namespace

std::variant<CommandLine, CommandLineExit> ParseCommandLine(int argc, char** argv) {
  CommandLine cmd;
  // Silences getopt's own messages and restarts it at the first argument, so ParseCommandLine can
  // run more than once in a process.
  opterr = 0;
  optind = 1;
  for (;;) {
    int index = -1;
    // Remembers where the option starts, since getopt moves optind past it and past a value given
    // as the next argument.
    int before = optind;
    // "+" stops parsing at the first non-option argument; the leading ":" makes a missing value
    // report ':' rather than '?'.
    int opt = getopt_long_only(argc, argv, "+:", kOptions, &index);
    if (opt == -1) break;
    const char* token = argv[before];
    if (opt == ':') return malformed("параметру нужно значение: " + std::string(token));
    if (opt == '?') {
      // optopt names a known option only when it was given a value it does not take.
      return malformed((optopt != 0 ? "параметр не принимает значение: " : "неизвестный параметр: ") +
                       std::string(token));
    }
    // getopt_long_only also takes unique prefixes ("-conf"); only the full names are ours.
    if (typedName(token) != kOptions[index].name) return malformed("неизвестный параметр: " + std::string(token));
    switch (opt) {
      case kConfig: cmd.config = optarg; break;
      case kAddr: cmd.addr = optarg; break;
      case kVersion:
      case kSetPassword: {
        // "-version" alone gives true, "-version=False" false, and "-version=yes" no value, hence
        // the error.
        auto on = switchValue(optarg);
        if (!on) return malformed("некорректное значение параметра: " + std::string(token));
        (opt == kVersion ? cmd.version : cmd.setPassword) = *on;
        break;
      }
      case kHelp: return CommandLineExit{0, kUsage};
    }
  }
  return cmd;
}

}  // namespace qzv
