#include "client/commands.h"

#include <CLI/CLI.hpp>

#include "client/hex.h"
#include "client/ini_text.h"

namespace morvalen::client {
namespace {

Error Usage(std::string message) { return Error{ErrorKind::kInvalidArgument, std::move(message)}; }

// The value `set` stores, from whichever source the request names.
Result<std::string> ValueToSet(const Request& request, const std::string& input) {
  const int sources =
      int{request.has_value} + int{request.u32.has_value()} + int{request.from_stdin};
  if (sources != 1) return Usage("set needs exactly one of VALUE, --u32 N and --stdin");
  if (request.u32) {
    if (request.hex) return Usage("--hex does not go with --u32");
    std::string bytes;
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((*request.u32 >> (8 * i)) & 0xFF);
    return bytes;
  }
  const std::string& text = request.from_stdin ? input : request.value;
  if (!request.hex) return text;
  std::string digits;
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') digits += c;
  }
  std::optional<std::string> bytes = DecodeHex(digits);
  if (!bytes) return Usage("the value is not hexadecimal (pairs of digits 0-9, A-F)");
  return std::move(*bytes);
}

void PrintNames(const std::vector<std::string>& names, Output& output) {
  std::string text;
  for (const std::string& name : names) text += name + "\n";
  output.Out(text);
}

int Dump(Client& client, const std::string& file, Output& output) {
  Result<std::vector<std::string>> applications = client.Applications(file);
  if (!applications) return Report(applications.error(), output);
  bool first = true;
  for (const std::string& application : *applications) {
    std::string text = first ? "" : "\n";
    first = false;
    text += SectionLine(application) + "\n";
    Result<std::vector<std::string>> keys = client.Keys(file, application);
    if (!keys && keys.error().kind != ErrorKind::kRefused) return Report(keys.error(), output);
    if (keys) {
      for (const std::string& key : *keys) {
        Result<std::string> value = client.Get({file, application, key});
        if (!value) {
          if (value.error().kind == ErrorKind::kRefused) continue;  // deleted meanwhile
          return Report(value.error(), output);
        }
        text += EntryLine(key, *value) + "\n";
      }
    }
    output.Out(text);
  }
  return 0;
}

int Load(Client& client, const std::string& file, const std::string& input, Output& output) {
  Result<std::vector<IniEntry>> entries = ParseIniText(input);
  if (!entries) return Report(Usage("standard input, " + entries.error().message), output);
  for (const IniEntry& entry : *entries) {
    if (Status s = client.Set({file, entry.application, entry.key}, entry.value); !s) {
      return Report(s.error(), output);
    }
  }
  return 0;
}

int Run(Client& client, const Request& r, const std::string& input, Output& output) {
  auto done = [&](const Status& status) { return status ? 0 : Report(status.error(), output); };
  if (r.command == "get") {
    Result<std::string> value = client.Get({r.file, r.application, r.key});
    if (!value) return Report(value.error(), output);
    if (r.hex) {
      output.Out(EncodeHex(*value) + "\n");
    } else {
      output.Out(*value);
      if (output.terminal() && !value->ends_with('\n')) output.Out("\n");
    }
    return 0;
  }
  if (r.command == "set") {
    Result<std::string> value = ValueToSet(r, input);
    if (!value) return Report(value.error(), output);
    return done(client.Set({r.file, r.application, r.key}, *value));
  }
  if (r.command == "del") return done(client.Delete({r.file, r.application, r.key}));
  if (r.command == "apps") {
    Result<std::vector<std::string>> names = client.Applications(r.file);
    if (!names) return Report(names.error(), output);
    PrintNames(*names, output);
    return 0;
  }
  if (r.command == "keys") {
    Result<std::vector<std::string>> names = client.Keys(r.file, r.application);
    if (!names) return Report(names.error(), output);
    PrintNames(*names, output);
    return 0;
  }
  if (r.command == "dump") return Dump(client, r.file, output);
  if (r.command == "load") return Load(client, r.file, input, output);
  if (r.command == "ls") {
    Result<std::vector<ListEntry>> entries = client.List(r.path);
    if (!entries) return Report(entries.error(), output);
    std::string text;
    for (const ListEntry& entry : *entries) text += entry.name + (entry.directory ? "/\n" : "\n");
    output.Out(text);
    return 0;
  }
  if (r.command == "mkdir") return done(client.MakeDirectory(r.path));
  if (r.command == "mv") return done(client.Rename(r.path, r.target));
  if (r.command == "rm") return done(client.Remove(r.path));
  if (r.command == "post") return done(client.PostEvent(r.path));
  return Report(Usage("no such command '" + r.command + "'"), output);
}

}  // namespace

int ExitStatus(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kRefused:
      return 1;
    case ErrorKind::kInvalidArgument:
      return 2;
    default:
      return 3;
  }
}

int Report(const Error& error, Output& output) {
  output.Err(error.message);
  return ExitStatus(error.kind);
}

bool NeedsInput(const Request& request) {
  return request.command == "load" || (request.command == "set" && request.from_stdin);
}

int RunRequest(Client& client, const Request& request, const std::string& input, Output& output) {
  return Run(client, request, input, output);
}

void AddCommands(CLI::App& app, Request& request, bool interactive) {
  auto add = [&](const char* name, const char* description) {
    CLI::App* sub = app.add_subcommand(name, description);
    sub->callback([&request, name] { request.command = name; });
    return sub;
  };
  auto file = [&](CLI::App* sub) {
    sub->add_option("FILE", request.file, "INI file, such as C:\\DATA\\APP.INI or app.ini")
        ->required();
  };

  CLI::App* get = add("get",
                      "Print a value (its bytes as they are; a line end is added on a "
                      "terminal)");
  file(get);
  get->add_option("APP", request.application, "application (section)")->required();
  get->add_option("KEY", request.key, "key")->required();
  get->add_flag("--hex", request.hex, "print the value as hexadecimal digits");

  CLI::App* set = add("set", "Store a value (created if missing)");
  file(set);
  set->add_option("APP", request.application, "application (section)")->required();
  set->add_option("KEY", request.key, "key")->required();
  set->add_option_function<std::string>(
      "VALUE",
      [&request](const std::string& v) {
        request.value = v;
        request.has_value = true;
      },
      "the value's bytes");
  set->add_flag("--hex", request.hex, "VALUE (or standard input) is hexadecimal digits");
  set->add_option_function<std::uint32_t>(
      "--u32", [&request](const std::uint32_t& v) { request.u32 = v; },
      "store the 4-byte little-endian number N instead of VALUE");
  if (!interactive) {
    set->add_flag("--stdin", request.from_stdin, "take the value's bytes from standard input");
  }

  CLI::App* del = add("del", "Delete a key, or without KEY the whole application");
  file(del);
  del->add_option("APP", request.application, "application (section)")->required();
  del->add_option("KEY", request.key, "key");

  file(add("apps", "List the applications (sections) of an INI file"));
  CLI::App* keys = add("keys", "List the keys of an application");
  file(keys);
  keys->add_option("APP", request.application, "application (section)")->required();

  file(add("dump", "Print a whole INI file as INI text, whatever its format on the server"));
  if (!interactive) {
    file(add("load", "Store every entry of the INI text on standard input into an INI file"));
  }

  add("ls", "List a directory (PATH ending in / or none), a pattern, an entry, or the drives")
      ->add_option("PATH", request.path, "path, such as C:/ or C:/DATA/*.INI");
  add("mkdir", "Make a directory")->add_option("PATH", request.path, "new directory")->required();
  CLI::App* mv = add("mv", "Rename or move a file or directory (never over an existing one)");
  mv->add_option("OLD", request.path, "existing name")->required();
  mv->add_option("NEW", request.target, "new name")->required();
  add("rm", "Delete a file or an empty directory")
      ->add_option("PATH", request.path, "file or directory")
      ->required();
  add("post", "Post a named event of the server machine")
      ->add_option("EVENT", request.path, "event name, such as \\SEM32\\MYAPP\\CHANGED")
      ->required();
  if (!interactive) {
    add("shell",
        "Interactive session: protocol lines (such as Fapp.ini, V) and the commands "
        "above");
  }
}

}  // namespace morvalen::client
