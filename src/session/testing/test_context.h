// A command context for tests: a store of its own (with the file layer the test gives) and the
// drives the test names (none by default).
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include "session/command_context.h"

namespace morvalen::testing {

class TestContext {
 public:
  using Drives = std::initializer_list<std::pair<char, std::string>>;

  explicit TestContext(Drives drives = {}, IniStoreOptions options = {})
      : store_(options), context_(store_, Map(drives)) {}

  IniStore& store() { return store_; }
  const CommandContext& context() const { return context_; }
  CommandContext& context() { return context_; }
  operator const CommandContext&() const { return context_; }  // NOLINT: a stand-in for one

 private:
  static platform::DriveMap Map(Drives drives) {
    platform::DriveMap map;
    for (const auto& [letter, root] : drives) map.SetDrive(letter, root);
    return map;
  }

  IniStore store_;
  CommandContext context_;
};

}  // namespace morvalen::testing
