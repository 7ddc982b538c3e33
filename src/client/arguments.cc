/*
 * Puts a command line into a fixed order before it is parsed: global options, the subcommand name,
 * its options, then "--" and the positionals. ArrangeArguments makes one pass over the words and
 * looks each up through FindOption, first in the subcommand once one is known, then in the app. An
 * unknown option ends the pass with an error. ParseErrorMessage serves the later parse and drops
 * the inserted "--" from its message.
 */
#include "client/arguments.h"

#include <CLI/CLI.hpp>
#include <algorithm>

namespace morvalen::client {
namespace {

// Flags take no value; every other option takes one.
bool TakesValue(const CLI::Option& option) { return option.get_expected_min() > 0; }

// The option `argument` names in `app`, or null. Long
// options may carry their value after "=", short ones right after the letter.
const CLI::Option* FindOption(const CLI::App& app, const std::string& argument,
                              bool& inline_value) {
  // Reset on each call, because the caller passes the same variable to a second lookup after a
  // failed first one.
  inline_value = false;
  if (argument.size() < 2 || argument[0] != '-' || argument == "--") return nullptr;
  std::string name = argument;
  if (argument.starts_with("--")) {
    const std::size_t equals = argument.find('=');
    if (equals != std::string::npos) {
      name = argument.substr(0, equals);
      inline_value = true;
    }
  } else if (argument.size() > 2) {
    // "-ofile" is looked up as "-o" with "file" inline; a plain "-o" keeps its value in the next
    // word.
    name = argument.substr(0, 2);
    inline_value = true;
  }
  const CLI::Option* option = app.get_option_no_throw(name);
  if (option == nullptr) return nullptr;
  // A short flag followed by more letters ("-rrequirements.txt" with a flag -r) is not the flag.
  if (inline_value && !argument.starts_with("--") && !TakesValue(*option)) return nullptr;
  return option;
}

// A number such as "-1" or "-0.5" cannot be a mistyped option: it is a value.
bool IsNegativeNumber(const std::string& argument) {
  if (argument.size() < 2 || argument[0] != '-') return false;
  bool digits = false, point = false;
  for (std::size_t i = 1; i < argument.size(); ++i) {
    if (argument[i] >= '0' && argument[i] <= '9') {
      digits = true;
    } else if (argument[i] == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  // "-." has no digit, so it is no number; neither is "-1e5", which stops at the "e".
  return digits;
}

// The hint appears only after a subcommand, since "--" is honoured only there.
Error UnknownOption(const std::string& argument, bool in_command) {
  return Error{ErrorKind::kInvalidArgument,
               "unknown option '" + argument + "'" +
                   (in_command ? "; a value that starts with '-' goes after '--'" : "")};
}

}  // namespace

// With a subcommand option -n that takes a value and a global flag -v, "get a -n 3 -v b" becomes
// "-v get -n 3 -- a b".
Result<std::vector<std::string>> ArrangeArguments(const CLI::App& app,
                                                  std::vector<std::string> arguments) {
  std::vector<std::string> global, sub_options, positionals;
  const CLI::App* sub = nullptr;
  std::string sub_name;
  bool only_positionals = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (only_positionals) {
      positionals.push_back(argument);
      continue;
    }
    if (sub != nullptr && argument == "--") {
      only_positionals = true;
      continue;
    }
    bool inline_value = false;
    std::vector<std::string>* target = &global;
    const CLI::Option* option = nullptr;
    if (sub != nullptr) {
      option = FindOption(*sub, argument, inline_value);
      target = &sub_options;
    }
    if (option == nullptr) {
      // Tried second, so a subcommand option hides a global one of the same name.
      option = FindOption(app, argument, inline_value);
      target = &global;
    }
    if (option != nullptr) {
      target->push_back(argument);
      // The next word is taken unexamined, so a value may start with "-".
      if (TakesValue(*option) && !inline_value && i + 1 < arguments.size()) {
        target->push_back(arguments[++i]);
      }
      continue;
    }
    if (argument.starts_with("-") && argument != "-" && !IsNegativeNumber(argument)) {
      return UnknownOption(argument, sub != nullptr);
    }
    if (sub == nullptr) {
      const std::vector<const CLI::App*> found = app.get_subcommands(
          [&argument](const CLI::App* candidate) { return candidate->get_name() == argument; });
      // An unknown subcommand leaves the words in their given order for the parser to judge.
      if (found.empty()) return arguments;
      sub = found.front();
      sub_name = argument;
      continue;
    }
    positionals.push_back(argument);
  }
  if (sub == nullptr) return arguments;
  std::vector<std::string> arranged = std::move(global);
  arranged.push_back(sub_name);
  arranged.insert(arranged.end(), sub_options.begin(), sub_options.end());
  // Without the separator, a positional such as "-5" could be read as an option.
  if (!positionals.empty()) {
    arranged.push_back("--");
    arranged.insert(arranged.end(), positionals.begin(), positionals.end());
  }
  return arranged;
}

std::string ParseErrorMessage(const CLI::App& app, const CLI::ParseError& error) {
  if (dynamic_cast<const CLI::ExtrasError*>(&error) == nullptr) return error.what();
  std::vector<std::string> extra = app.remaining(true);
  // Only the first "--" is removed; a further one came from the user and stays listed.
  if (const auto inserted = std::find(extra.begin(), extra.end(), "--"); inserted != extra.end()) {
    extra.erase(inserted);
  }
  if (extra.empty()) return error.what();
  std::string message = extra.size() == 1 ? "unexpected argument" : "unexpected arguments";
  for (const std::string& argument : extra) message += " '" + argument + "'";
  return message;
}

}  // namespace morvalen::client
