/*
 * Turns one parsed command into calls on a Client and presents the result. AddCommands binds the
 * options of the subcommand table to a Request; RunRequest finds the command by name, runs its
 * handler and passes the Outcome to Present, which writes text or JSON and yields the exit status.
 * Handlers do not print, and their failures travel as an Error in the Outcome. The server gives
 * one answer for every kind of failure, so several handlers list paths or names after a refusal to
 * find a reason. CheckRequest and NeedsInput take no Client and can run before a connection
 * exists.
 */
#include "client/commands.h"

#include <CLI/CLI.hpp>
#include <algorithm>

#include "client/client_path.h"
#include "client/hex.h"
#include "client/ini_text.h"
#include "client/json.h"
#include "client/terminal_text.h"

namespace morvalen::client {

// What a command produced. A handler fills at most one result field, and none when it fails. The
// raw command is the exception: a refused line keeps its reply beside the error. An Outcome with
// nothing set is a success that prints nothing in text form.
struct Outcome {
  std::optional<Error> error = std::nullopt;
  std::optional<std::string> value = std::nullopt;                 // get
  std::optional<std::vector<std::string>> names = std::nullopt;    // apps, keys
  std::optional<std::vector<ListEntry>> entries = std::nullopt;    // ls
  std::optional<std::vector<IniSection>> sections = std::nullopt;  // dump
  std::optional<std::vector<std::string>> reply = std::nullopt;    // raw protocol lines
};

namespace {

// For requests that are wrong whatever the server holds; ExitStatus maps this kind to the usage
// status.
Error Usage(std::string message) { return Error{ErrorKind::kInvalidArgument, std::move(message)}; }
// Gives the tool's own findings the kind that a "-" from the server has, so callers testing for
// kRefused cover both.
Error Refused(std::string message) { return Error{ErrorKind::kRefused, std::move(message)}; }
std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

Outcome Failed(Error error) { return Outcome{.error = std::move(error)}; }

// The value `set` stores, from whichever source the request names.
Result<std::string> ValueToSet(const Request& request, const std::string& input) {
  // Each source counts as 0 or 1. VALUE is counted by has_value and not by its text, so an empty
  // value can be stored.
  const int sources =
      int{request.has_value} + int{request.u32.has_value()} + int{request.from_stdin};
  if (sources != 1) return Usage("set needs exactly one of VALUE, --u32 N and --stdin");
  if (request.u32) {
    if (request.hex) return Usage("--hex does not go with --u32");
    std::string bytes;
    // Lowest byte first, whatever the byte order of this machine: 258 (0x102) becomes 02 01 00 00.
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((*request.u32 >> (8 * i)) & 0xFF);
    return bytes;
  }
  const std::string& text = request.from_stdin ? input : request.value;
  if (!request.hex) return text;
  // White space goes before the digits are paired, so "00 FF", "00FF" and digits spread over
  // several lines give the same two bytes.
  std::string digits;
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') digits += c;
  }
  std::optional<std::string> bytes = DecodeHex(digits);
  if (!bytes) return Usage("the value is not hexadecimal (pairs of digits 0-9, A-F)");
  return std::move(*bytes);
}

// What a listing of the server says about a path. The server creates missing INI files and
// gives one answer for every kind of failure, so the tool asks the listing first or afterwards.
enum class Kind { kMissing, kFile, kDirectory };

// Sorts a path into missing, file or directory by listing it. List leaves out what does not exist,
// so finding no entry means kMissing. An error means the listing itself failed, and callers must
// keep that apart from kMissing.
Result<Kind> Probe(Client& client, std::string_view path) {
  // Answered without a listing, which would give the entries of the root and say nothing about the
  // root itself.
  if (IsVirtualRoot(path)) return Kind::kDirectory;
  // The recursion ends because each step drops one component: "a/.." probes "a", and a bare ".."
  // probes "", the virtual root. A file in front gives kMissing, so "a.ini/." does not exist even
  // when a.ini does.
  if (const std::string last = LastComponent(path); last == "." || last == "..") {
    // A listing names no "." or ".." entry. The server resolves them (".." stopping at the
    // drive's root), so such a path is a directory exactly when the one it ends in is.
    Result<Kind> within = Probe(client, ParentPath(path));
    if (!within) return within;
    return *within == Kind::kDirectory ? Kind::kDirectory : Kind::kMissing;
  }
  // The name goes out without a trailing separator, because with one the server lists what is
  // inside a directory and not the directory's own entry.
  const std::string name =
      IsDriveRoot(path) ? std::string(path.substr(0, 2)) : TrimSeparators(path);
  Result<std::vector<ListEntry>> entries = client.List(name);
  if (!entries) return entries.error();
  const std::string last = LastComponent(name);
  for (const ListEntry& entry : *entries) {
    // Without wildcards the listing holds just the named entry (a drive lists as "C:/").
    if (!HasWildcards(name) || entry.name == last) {
      return entry.directory ? Kind::kDirectory : Kind::kFile;
    }
  }
  return Kind::kMissing;
}

// Why `path` is outside every drive, when a listing can tell: its drive is not mapped. Empty
// otherwise. (".." never climbs above a drive's root: the server stops it there.)
Result<std::string> OutsideDrives(Client& client, std::string_view path) {
  // Three results are possible here and in Unreachable: an error when a listing failed, a reason,
  // or an empty string when nothing was found. A path without a designator has no drive to test
  // and gives the empty string.
  if (const std::optional<char> drive = DriveLetter(path)) {
    Result<Kind> kind = Probe(client, std::string(1, *drive) + ":");
    if (!kind) return kind.error();
    if (*kind == Kind::kMissing) return "drive " + std::string(1, *drive) + ": is not mapped";
  }
  return std::string();
}

// Why `path` cannot be reached: OutsideDrives, or its parent directory does not exist. Empty when
// none of these holds.
Result<std::string> Unreachable(Client& client, std::string_view path) {
  // A failed listing and a found reason both end the search. The drive is tested first because
  // under an unmapped one the parent would be missing too, and the message would name the wrong
  // cause.
  if (Result<std::string> outside = OutsideDrives(client, path); !outside || !outside->empty()) {
    return outside;
  }
  const std::string parent = ParentPath(path);
  // These parents need no listing: an empty one is the working directory, the virtual root counts
  // as a directory, and a drive's root has just been settled by OutsideDrives.
  if (parent.empty() || IsVirtualRoot(parent) || IsDriveRoot(parent)) return std::string();
  Result<Kind> kind = Probe(client, parent);
  if (!kind) return kind.error();
  // A parent that is a file is reported this way too, since nothing can lie below it.
  if (*kind != Kind::kDirectory) return "no such directory " + Quoted(parent);
  return std::string();
}

// The reason a missing `path` is missing: its unreachable part, or `otherwise`.
Result<std::string> MissingReason(Client& client, std::string_view path,
                                  const std::string& otherwise) {
  Result<std::string> reason = Unreachable(client, path);
  if (!reason) return reason.error();
  return reason->empty() ? otherwise : *reason;
}

// Succeeds when `file` is an existing file, so that reading it does not create it. `missing` (when
// given) tells whether the failure is that nothing of that name exists.
std::optional<Error> RequireFile(Client& client, const std::string& file, bool* missing = nullptr) {
  Result<Kind> kind = Probe(client, file);
  if (!kind) return kind.error();
  if (*kind == Kind::kFile) return std::nullopt;
  if (*kind == Kind::kDirectory) return Refused(Quoted(file) + " is a directory");
  // Set before the reason is looked up, so the caller learns it even when that lookup fails. A
  // directory of this name does not set it, which keeps --default from hiding such a mistake.
  if (missing != nullptr) *missing = true;
  Result<std::string> reason = MissingReason(client, file, "no such file " + Quoted(file));
  if (!reason) return reason.error();
  return Refused(*reason);
}

// `error` with the reason a listing gives for a refused change of `path`, when there is one.
Error Explained(Client& client, Error error, std::string_view path) {
  // Other kinds, such as a lost connection, say nothing about the path and pass unchanged.
  if (error.kind != ErrorKind::kRefused) return error;
  Result<std::string> reason = Unreachable(client, path);
  // When the lookup itself fails, the caller still gets the refusal it came with, not the error of
  // the lookup.
  if (reason && !reason->empty()) error.message += ": " + *reason;
  return error;
}

// The application that only the server's own settings file has.
constexpr char kSettingsApplication[] = "$SYS";

// `error`, a refused change of the INI file `file`, with the reason when a listing or a read can
// tell: Explained's, or the file is the server's settings file (which clients may only read), or
// it is read-only.
Error ExplainedWrite(Client& client, Error error, const std::string& file) {
  if (error.kind != ErrorKind::kRefused) return error;
  Result<std::string> reason = Unreachable(client, file);
  if (!reason) return error;
  // The file itself is examined only when nothing on the way to it explains the refusal. A file
  // that does not exist although its directory does gives no reason, and the error stays as it
  // was.
  if (reason->empty()) {
    Result<Kind> kind = Probe(client, file);
    if (!kind || *kind == Kind::kMissing) return error;
    if (*kind == Kind::kDirectory) {
      *reason = Quoted(file) + " is a directory";
    } else {
      // This point is reached only for an existing file, since reading a missing one would create
      // it. When the read fails, `settings` is false and the message falls back to read-only.
      Result<std::vector<std::string>> applications = client.Applications(file);
      const bool settings = applications && std::find(applications->begin(), applications->end(),
                                                      kSettingsApplication) != applications->end();
      *reason = settings ? "it is the server's settings file, which clients can only read"
                         : "the file is read-only";
    }
  }
  error.message += ": " + *reason;
  return error;
}

// Makes one Applications call, then one Keys call per application and one Get per key. It is no
// snapshot, as another client may change the file between these calls. An error other than a
// refusal ends the dump and drops what was collected so far.
Outcome Dump(Client& client, const Request& r) {
  Result<std::vector<std::string>> applications = client.Applications(r.file);
  if (!applications) return Failed(applications.error());
  if (!r.application.empty()) {
    // Keys is refused for a missing application as well as for one without keys, so the list is
    // what tells the two apart. The comparison is exact: "app" does not find "App".
    if (std::find(applications->begin(), applications->end(), r.application) ==
        applications->end()) {
      return Failed(Refused("no application " + Quoted(r.application) + " in " + Quoted(r.file)));
    }
    *applications = {r.application};
  }
  std::vector<IniSection> sections;
  for (const std::string& application : *applications) {
    // Added before its keys are read, so an application whose key list is refused still appears,
    // with no entries.
    IniSection& section = sections.emplace_back(IniSection{application, {}});
    Result<std::vector<std::string>> keys = client.Keys(r.file, application);
    if (!keys && keys.error().kind != ErrorKind::kRefused) return Failed(keys.error());
    if (!keys) continue;
    for (const std::string& key : *keys) {
      Result<std::string> value = client.Get({r.file, application, key});
      if (!value) {
        if (value.error().kind == ErrorKind::kRefused) continue;  // deleted meanwhile
        return Failed(value.error());
      }
      section.entries.emplace_back(key, std::move(*value));
    }
  }
  return Outcome{.sections = std::move(sections)};
}

Status Load(Client& client, const std::string& file, const std::string& input) {
  // The whole text is parsed before the first Set, so a syntax error leaves the file untouched. A
  // Set that fails stops the loop, and the entries stored before it stay.
  Result<std::vector<IniEntry>> entries = ParseIniText(input);
  if (!entries) return Usage("standard input, " + entries.error().message);
  for (const IniEntry& entry : *entries) {
    if (Status s = client.Set({file, entry.application, entry.key}, entry.value); !s) return s;
  }
  return Done{};
}

Outcome List(Client& client, const std::string& path) {
  std::string listed = path;
  // Other paths are probed first because List never refuses: a missing directory would otherwise
  // look like an empty one.
  if (!IsVirtualRoot(path)) {
    // Stays kDirectory for a pattern without a directory part, such as "*.INI", which applies to
    // the working directory.
    Result<Kind> kind = Kind::kDirectory;
    const bool pattern = HasWildcards(path);
    const std::string directory = pattern ? ParentPath(path) : path;
    if (!directory.empty()) kind = Probe(client, directory);
    if (!kind) return Failed(kind.error());
    // A trailing separator asks for a directory, so "a.ini/" is refused even when a.ini is a file.
    // Without the separator a file passes and is listed as its one entry.
    if (*kind == Kind::kMissing || (*kind == Kind::kFile && IsSeparator(path.back()))) {
      Result<std::string> reason =
          MissingReason(client, directory,
                        (IsSeparator(path.back()) || pattern ? "no such directory "
                                                             : "no such file or directory ") +
                            Quoted(directory));
      if (!reason) return Failed(reason.error());
      return Failed(Refused(*reason));
    }
    // A directory named without a trailing separator lists its entries, as ls does.
    if (!pattern && *kind == Kind::kDirectory) {
      // Exactly one separator ends the name sent: "C:" becomes "C:/" and "a/b//" becomes "a/b/".
      // Without it the server would list the directory's own entry.
      listed = IsDriveRoot(path) ? path.substr(0, 2) + "/" : TrimSeparators(path) + "/";
    }
  }
  Result<std::vector<ListEntry>> entries = client.List(listed);
  if (!entries) return Failed(entries.error());
  std::erase_if(*entries, [](const ListEntry& e) { return e.directory && e.name == ".."; });
  // Names compare byte by byte, so upper-case names come before lower-case ones whatever order the
  // server sent.
  std::sort(entries->begin(), entries->end(),
            [](const ListEntry& a, const ListEntry& b) { return a.name < b.name; });
  return Outcome{.entries = std::move(*entries)};
}

// The directories from the first component of `path` to `path` itself ("C:/a", "C:/a/b").
std::vector<std::string> Prefixes(const std::string& path) {
  std::vector<std::string> prefixes;
  const std::string trimmed = TrimSeparators(path);
  std::size_t at = DriveLetter(trimmed) ? 2 : 0;
  // Each turn skips separators and then runs to the end of one component. For "C:/a/b" `at` starts
  // at 2, stops at 4 for "C:/a" and at 6 for the whole path.
  while (at < trimmed.size()) {
    while (at < trimmed.size() && IsSeparator(trimmed[at])) ++at;
    while (at < trimmed.size() && !IsSeparator(trimmed[at])) ++at;
    // False when the turn met separators alone, as for "/" or "C:/", where there is no component
    // to make.
    if (at > 0 && !IsSeparator(trimmed[at - 1])) prefixes.push_back(trimmed.substr(0, at));
  }
  return prefixes;
}

Status MakeDirectory(Client& client, const Request& r) {
  const std::string failure = "cannot make directory " + Quoted(r.path);
  if (!r.parents) {
    Status made = client.MakeDirectory(r.path);
    if (made || made.error().kind != ErrorKind::kRefused) return made;
    // A refusal is examined only after the attempt, so a successful mkdir costs a single exchange.
    // A file of that name counts as existing just as a directory does.
    Result<Kind> kind = Probe(client, r.path);
    if (kind && *kind != Kind::kMissing) return Refused(failure + ": already exists");
    return Explained(client, made.error(), r.path);
  }
  // The condition holds for a failed lookup and for a found reason, and the return below tells
  // them apart. Either way it ends before any directory is made.
  if (Result<std::string> reason = OutsideDrives(client, r.path); !reason || !reason->empty()) {
    return reason ? Refused(failure + ": " + *reason) : reason.error();
  }
  for (const std::string& prefix : Prefixes(r.path)) {
    Result<Kind> kind = Probe(client, prefix);
    if (!kind) return kind.error();
    // Makes mkdir -p succeed on a path that exists already. When a later prefix fails, the
    // directories made before it stay.
    if (*kind == Kind::kDirectory) continue;
    if (*kind == Kind::kFile) return Refused(failure + ": " + Quoted(prefix) + " is a file");
    if (Status made = client.MakeDirectory(prefix); !made) {
      // The message names the whole path that was asked for, while the added reason concerns the
      // prefix that failed.
      return Explained(client, Error{made.error().kind, failure}, prefix);
    }
  }
  return Done{};
}

Status Move(Client& client, const Request& r) {
  std::string target = r.target;
  // A trailing separator says "into this directory" and needs no probe: moving "C:/a.ini" to "D/"
  // gives "D/a.ini". When D does not exist the rename is refused, and Explained names D as the
  // missing directory.
  if (!target.empty() && IsSeparator(target.back())) {
    target = JoinPath(TrimSeparators(target), LastComponent(r.path));
  } else {
    // Without a separator the listing decides: an existing directory receives the source under its
    // old last component, and other targets are taken as the new name itself.
    Result<Kind> kind = Probe(client, target);
    if (!kind) return kind.error();
    if (*kind == Kind::kDirectory) target = JoinPath(TrimSeparators(target), LastComponent(r.path));
  }
  Status moved = client.Rename(r.path, target);
  if (moved || moved.error().kind != ErrorKind::kRefused) return moved;
  const std::string failure = "cannot move " + Quoted(r.path) + " to " + Quoted(target);
  // Reasons are sought in a fixed order: a missing source, a target that exists, then a target
  // that cannot be reached. A probe that fails is passed over, so the refusal is still reported.
  Result<Kind> source = Probe(client, r.path);
  if (source && *source == Kind::kMissing) {
    Result<std::string> reason =
        MissingReason(client, r.path, "no such file or directory " + Quoted(r.path));
    return reason ? Refused(failure + ": " + *reason) : reason.error();
  }
  // `target` is by now the full new name, so a directory given as NEW is not itself taken for the
  // obstacle.
  Result<Kind> existing = Probe(client, target);
  if (existing && *existing != Kind::kMissing) {
    return Refused(failure + ": " + Quoted(target) + " already exists");
  }
  return Explained(client, Refused(failure), target);
}

Status Remove(Client& client, const std::string& path) {
  Status removed = client.Remove(path);
  if (removed || removed.error().kind != ErrorKind::kRefused) return removed;
  Result<Kind> kind = Probe(client, path);
  if (!kind) return kind.error();
  if (*kind == Kind::kMissing) {
    Result<std::string> reason = MissingReason(client, path, "no such file or directory");
    return reason ? Refused(removed.error().message + ": " + *reason) : reason.error();
  }
  if (*kind == Kind::kDirectory) {
    // The separator makes the server list what is inside the directory. The ".." entry is ignored
    // below, since it would make an empty directory look full.
    Result<std::vector<ListEntry>> entries = client.List(TrimSeparators(path) + "/");
    if (entries && std::any_of(entries->begin(), entries->end(),
                               [](const ListEntry& e) { return e.name != ".."; })) {
      return Refused(removed.error().message + ": the directory is not empty");
    }
  }
  // No reason was found, as for a file that exists but could not be deleted, so the client's own
  // refusal goes back unchanged.
  return removed;
}

Outcome FromStatus(const Status& status) { return status ? Outcome{} : Failed(status.error()); }

// The handlers of the table below: each runs one parsed request.

// True when the key of `r` is missing from its (existing) file, rather than unreadable.
Result<bool> KeyMissing(Client& client, const Request& r) {
  Result<std::vector<std::string>> keys = client.Keys(r.file, r.application);
  if (!keys) {
    // Keys is also refused for an application without keys; the key is missing in that case too.
    if (keys.error().kind == ErrorKind::kRefused) return true;  // no such application
    return keys.error();
  }
  return std::find(keys->begin(), keys->end(), r.key) == keys->end();
}

Outcome RunGet(Client& client, const Request& r, const std::string& /*input*/) {
  Result<std::string> value = client.Get({r.file, r.application, r.key});
  // The default answers only after the key list confirms that the key is not there. A key that is
  // listed but could not be read keeps its error. A missing file does not get this far, because
  // Execute answers that case before the handler runs.
  if (!value && value.error().kind == ErrorKind::kRefused && r.default_value) {
    Result<bool> missing = KeyMissing(client, r);
    if (!missing) return Failed(missing.error());
    if (*missing) return Outcome{.value = *r.default_value};
  }
  if (!value) return Failed(value.error());
  return Outcome{.value = std::move(*value)};
}

// For set --existing: the refusal when the file, application or key is missing.
std::optional<Error> MissingForExisting(Client& client, const Request& r) {
  const std::string why = " (set --existing creates nothing)";
  // The checks go from the outside in, and the file has to come first: asking for the applications
  // of a missing file would create it, just what --existing rules out.
  if (std::optional<Error> missing = RequireFile(client, r.file)) {
    // Only a refusal is about something missing; a lost connection keeps its message without the
    // remark.
    if (missing->kind == ErrorKind::kRefused) missing->message += why;
    return missing;
  }
  Result<std::vector<std::string>> applications = client.Applications(r.file);
  if (!applications) return applications.error();
  if (std::find(applications->begin(), applications->end(), r.application) == applications->end()) {
    return Refused("no application " + Quoted(r.application) + " in " + Quoted(r.file) + why);
  }
  Result<bool> missing = KeyMissing(client, r);
  if (!missing) return missing.error();
  if (*missing) return Refused("no " + Describe({r.file, r.application, r.key}) + why);
  return std::nullopt;
}

Outcome RunSet(Client& client, const Request& r, const std::string& input) {
  // The value is worked out before the server is asked anything, so malformed hexadecimal digits
  // end the command without an exchange.
  Result<std::string> value = ValueToSet(r, input);
  if (!value) return Failed(value.error());
  if (r.existing) {
    if (std::optional<Error> missing = MissingForExisting(client, r)) return Failed(*missing);
  }
  Status set = client.Set({r.file, r.application, r.key}, *value);
  return set ? Outcome{} : Failed(ExplainedWrite(client, set.error(), r.file));
}

Outcome RunDelete(Client& client, const Request& r, const std::string& /*input*/) {
  // Without KEY on the command line r.key is empty, which Client::Delete takes as the whole
  // application.
  Status deleted = client.Delete({r.file, r.application, r.key});
  return deleted ? Outcome{} : Failed(ExplainedWrite(client, deleted.error(), r.file));
}

Outcome Names(Result<std::vector<std::string>> names) {
  if (!names) return Failed(names.error());
  return Outcome{.names = std::move(*names)};
}

Outcome RunApplications(Client& client, const Request& r, const std::string& /*input*/) {
  return Names(client.Applications(r.file));
}

Outcome RunKeys(Client& client, const Request& r, const std::string& /*input*/) {
  return Names(client.Keys(r.file, r.application));
}

Outcome RunDump(Client& client, const Request& r, const std::string& /*input*/) {
  return Dump(client, r);
}

Outcome RunLoad(Client& client, const Request& r, const std::string& input) {
  Status loaded = Load(client, r.file, input);
  // Errors in the input text pass through ExplainedWrite unchanged, because they are
  // kInvalidArgument and not a refusal.
  return loaded ? Outcome{} : Failed(ExplainedWrite(client, loaded.error(), r.file));
}

Outcome RunList(Client& client, const Request& r, const std::string& /*input*/) {
  return List(client, r.path);
}

Outcome RunMakeDirectory(Client& client, const Request& r, const std::string& /*input*/) {
  return FromStatus(MakeDirectory(client, r));
}

Outcome RunMove(Client& client, const Request& r, const std::string& /*input*/) {
  return FromStatus(Move(client, r));
}

Outcome RunRemove(Client& client, const Request& r, const std::string& /*input*/) {
  return FromStatus(Remove(client, r.path));
}

Outcome RunPost(Client& client, const Request& r, const std::string& /*input*/) {
  return FromStatus(client.PostEvent(r.path));
}

Outcome Execute(Client& client, const Request& r, const std::string& input) {
  const Subcommand* command = FindSubcommand(r.command);
  // The "shell" entry has no handler, so asking for it here is answered like an unknown name.
  if (command == nullptr || command->run == nullptr) {
    return Failed(Usage("no such command " + Quoted(r.command)));
  }
  // An empty application name stands for the list of applications in the client's calls, so keys
  // and del must not pass one on.
  if (command->needs_application && r.application.empty()) {
    return Failed(Usage(r.command + " needs an application name"));
  }
  // Reading a missing file would create it, so the commands marked this way have it probed before
  // their handler runs.
  if (command->needs_existing_file) {
    bool missing = false;
    if (std::optional<Error> error = RequireFile(client, r.file, &missing)) {
      // Of the subcommands only get has --default, so the others go on to the error. A directory
      // or a failed listing leaves `missing` false and is an error for get as well.
      if (missing && r.default_value) return Outcome{.value = *r.default_value};
      return Failed(*error);
    }
  }
  return command->run(client, r, input);
}

// A digit may not come first, and the empty name is refused. The ranges are written out so that
// the locale cannot widen the set, as it could with isalnum.
bool IsShellName(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

std::string ShellQuoted(std::string_view value) {
  std::string quoted = "'";
  // Between single quotes only the quote itself is special. It closes the string, adds an escaped
  // quote and opens the string again, so it's becomes 'it'\''s'.
  for (char c : value) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// A dump in the text form --format asks for.
Result<std::string> FormatDump(const std::vector<IniSection>& sections, const Request& r) {
  if (r.format == "ini") return FormatIniText(sections);
  std::string text;
  for (const IniSection& section : sections) {
    for (const auto& [key, value] : section.entries) {
      if (r.format == "lines") {
        text += SectionLine(section.name) + " " + EntryLine(key, value) + "\n";
        continue;
      }
      // Over a whole file the section goes in front, so that a key found in two sections gives two
      // variables: Key in App becomes App_Key. With APP on the command line the key stands alone.
      // A prefix comes before either form.
      const std::string name =
          r.prefix.value_or("") + (r.application.empty() ? section.name + "_" + key : key);
      // The checks apply to the complete name, prefix included. One name or value that does not
      // fit fails the whole dump, so a script that evaluates the output is not handed a part of
      // it.
      if (!IsShellName(name)) return Refused(Quoted(name) + " is not a shell variable name");
      if (IsReservedShellName(name)) {
        return Refused(Quoted(name) +
                       " has a meaning of its own to the shell or the loader; use --prefix");
      }
      // Shell text cannot carry a NUL byte portably, so the value is refused and not cut short.
      if (value.find('\0') != std::string::npos) {
        return Refused("the value of " + Quoted(name) + " holds a NUL byte");
      }
      text += name + "=" + ShellQuoted(value) + "\n";
    }
  }
  return text;
}

std::string JsonNames(const std::vector<std::string>& names) {
  std::string json = "[";
  // The text is longer than "[" once a name has been added, so commas come only between names.
  for (const std::string& name : names) json += (json.size() > 1 ? "," : "") + JsonString(name);
  return json + "]";
}

// Leaves the object open: the caller adds its own fields and the closing brace. A null `error`
// means success.
std::string JsonHead(const Presentation& p, std::string_view command, const Error* error) {
  return "{\"host\":" + JsonString(p.host) + ",\"command\":" + JsonString(command) +
         ",\"ok\":" + (error ? "false" : "true") +
         ",\"error\":" + (error ? JsonString(error->message) : "null");
}

void WriteJson(const Presentation& p, const Request& r, const Outcome& o, Output& output) {
  std::string json = JsonHead(p, r.command, o.error ? &*o.error : nullptr);
  // Whatever the Outcome holds is written, without regard to the command. A refused raw line thus
  // shows "ok" as false together with its "reply".
  if (o.value) json += ",\"value\":" + JsonValue(*o.value);
  if (o.names) json += ",\"names\":" + JsonNames(*o.names);
  if (o.reply) json += ",\"reply\":" + JsonNames(*o.reply);
  if (o.entries) {
    json += ",\"entries\":[";
    for (std::size_t i = 0; i < o.entries->size(); ++i) {
      const ListEntry& entry = (*o.entries)[i];
      json += std::string(i ? "," : "") + "{\"name\":" + JsonString(entry.name) +
              ",\"directory\":" + (entry.directory ? "true" : "false") + "}";
    }
    json += "]";
  }
  if (o.sections) {
    json += ",\"applications\":[";
    for (std::size_t i = 0; i < o.sections->size(); ++i) {
      const IniSection& section = (*o.sections)[i];
      json += std::string(i ? "," : "") + "{\"name\":" + JsonString(section.name) + ",\"keys\":[";
      for (std::size_t k = 0; k < section.entries.size(); ++k) {
        json += std::string(k ? "," : "") + "{\"name\":" + JsonString(section.entries[k].first) +
                ",\"value\":" + JsonValue(section.entries[k].second) + "}";
      }
      json += "]}";
    }
    json += "]";
  }
  output.Out(json + "}\n");
}

int WriteText(const Request& r, const Outcome& o, Output& output) {
  if (o.value) {
    if (r.hex) {
      output.Out(EncodeHex(*o.value) + "\n");
    } else if (output.terminal()) {
      // One value, one line: a line end inside it is shown escaped, as every control byte is.
      output.Out(TerminalText(*o.value, false) + "\n");
    } else {
      // Into a pipe or file the bytes go out unchanged and without a line end, so the output
      // equals the value. The hexadecimal and terminal forms above add one.
      output.Out(*o.value);
    }
  }
  std::string text;
  if (o.names) {
    for (const std::string& name : *o.names) text += name + "\n";
  }
  if (o.reply) {
    for (const std::string& line : *o.reply) text += line + "\n";
  }
  if (o.entries) {
    for (const ListEntry& entry : *o.entries) text += entry.name + (entry.directory ? "/\n" : "\n");
  }
  if (o.sections) {
    // Formatting can fail, for example on a key that makes no shell variable name. Only the error
    // is reported then, because the text is written after this point.
    Result<std::string> dump = FormatDump(*o.sections, r);
    if (!dump) return Report(dump.error(), output);
    text = std::move(*dump);
  }
  if (!text.empty()) output.Out(text);
  return 0;
}

int Present(const Request& r, const Outcome& o, Output& output, const Presentation& p) {
  if (p.json) {
    WriteJson(p, r, o, output);
    // A failure is told twice in JSON form: inside the object, and as a message through Report,
    // which also supplies the exit status.
    return o.error ? Report(*o.error, output) : 0;
  }
  if (o.error) {
    if (o.reply) (void)WriteText(r, o, output);  // the "-" line, as the server sent it
    return Report(*o.error, output);
  }
  return WriteText(r, o, output);
}

// A protocol line as messages name it: a password never shows, a long line is cut.
std::string LineForMessages(std::string_view line) {
  if (!line.empty() && (line.front() == 'P' || line.front() == 'p')) return "the P line";
  constexpr std::size_t kShown = 40;
  // A line of exactly 40 bytes is shown whole; from 41 on its first 40 bytes are followed by
  // "...".
  return Quoted(line.size() > kShown ? std::string(line.substr(0, kShown)) + "..."
                                     : std::string(line));
}

}  // namespace

int ExitStatus(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kRefused:
      return kExitRefused;
    case ErrorKind::kInvalidArgument:
      return kExitUsage;
    // Takes in the remaining kinds, such as kConnectFailed, kLoginRefused, kConnectionLost and
    // kProtocol. A kind added later lands here too unless it gets a case of its own.
    default:
      return kExitConnection;
  }
}

int Report(const Error& error, Output& output) {
  output.Err(error.message);
  return ExitStatus(error.kind);
}

// Writes the head that WriteJson starts with and no result fields. It neither sends the message to
// Err nor gives an exit status, so a caller that wants these uses Report as well.
void WriteJsonFailure(const Presentation& presentation, std::string_view command,
                      const Error& error, Output& output) {
  output.Out(JsonHead(presentation, command, &error) + "}\n");
}

bool NeedsInput(const Request& request) {
  const Subcommand* command = FindSubcommand(request.command);
  // In the table only load reads input unconditionally; set does so with --stdin. A command
  // outside the table, such as raw, is decided by from_stdin alone.
  return (command != nullptr && command->reads_input) || request.from_stdin;
}

namespace {

// Variables a shell or the dynamic loader reads: assigning one by eval changes what the caller's
// shell does (PATH, IFS, PS4...), runs code (ENV, BASH_ENV, PROMPT_COMMAND) or loads it
// (LD_PRELOAD). Names starting with one of kReservedPrefixes are reserved as a whole family.
constexpr std::string_view kReservedNames[] = {
    "BASHOPTS", "CDPATH", "ENV", "EUID", "FPATH", "GCONV_PATH", "GLIBC_TUNABLES", "GLOBIGNORE",
    "HISTFILE", "HOME", "HOSTALIASES", "IFS", "LANG", "LANGUAGE", "LOCPATH", "MAIL", "MAILPATH",
    "NLSPATH", "OLDPWD", "OPTARG", "OPTIND", "PATH", "POSIXLY_CORRECT", "PPID", "PROMPT_COMMAND",
    "PS1", "PS2", "PS3", "PS4", "PWD", "SHELL", "SHELLOPTS", "TMPDIR", "TZ", "UID", "ZDOTDIR",
    // zsh ties these lower-case arrays to the variables of the same upper-case name.
    "cdpath", "fpath", "mailpath", "manpath", "module_path", "path"};
// Compared from the start of the name and with case, so LD_PRELOAD and BASH_ENV are covered
// without entries in the list above, while "ld_x" is not reserved.
constexpr std::string_view kReservedPrefixes[] = {"BASH_", "LC_", "LD_"};

// A name an INI command sends: kInvalidArgument when it cannot travel in one protocol line.
std::optional<Error> CheckName(std::string_view what, std::string_view name, bool required) {
  if (required && name.empty()) return Usage("empty " + std::string(what));
  // The length 3 is spelt out because a plain literal would end at the NUL, leaving a search for
  // CR and LF alone. A line end inside a name would split the protocol line in two.
  if (name.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    return Usage("the " + std::string(what) + " holds a line end or NUL byte");
  }
  // Uses the client's own limit, so a name of 512 bytes passes and one of 513 is refused.
  if (name.size() > kMaxNameLength) {
    return Usage("the " + std::string(what) + " is longer than " + std::to_string(kMaxNameLength) +
                 " bytes");
  }
  return std::nullopt;
}

}  // namespace

bool IsReservedShellName(std::string_view name) {
  return std::find(std::begin(kReservedNames), std::end(kReservedNames), name) !=
             std::end(kReservedNames) ||
         std::any_of(std::begin(kReservedPrefixes), std::end(kReservedPrefixes),
                     [name](std::string_view prefix) { return name.starts_with(prefix); });
}

// Finds usage errors without a server; nullopt means that none was found. For set --stdin and load
// `input` must have been read already, though only the value of set is examined here.
std::optional<Error> CheckRequest(const Request& r, const std::string& input) {
  const Subcommand* command = FindSubcommand(r.command);
  if (command == nullptr) return std::nullopt;  // raw: the line is checked when it is sent
  const std::string name = r.command;
  struct Field {
    const char* what;
    // Refers into `r` and copies nothing, so a Field must not outlive the request.
    const std::string& text;
    bool required;
  };
  const bool item = name == "get" || name == "set" || name == "del" || name == "keys";
  const bool file = item || name == "apps" || name == "dump" || name == "load";
  std::vector<Field> fields;
  if (file) fields.push_back({"file name", r.file, true});
  // `item` also serves as the required flag: dump may leave the application out, the other
  // commands may not.
  if (item || name == "dump") fields.push_back({"application name", r.application, item});
  // has_key tells a KEY given as "" from no KEY at all. The empty one is refused here, because
  // Delete would take it as an order to delete the whole application.
  if (name == "get" || name == "set" || (name == "del" && r.has_key)) {
    fields.push_back({"key name", r.key, true});
  }
  if (name == "ls" || name == "mkdir" || name == "rm" || name == "mv") {
    // An empty path is allowed for ls alone, where it lists the virtual root.
    fields.push_back({"path", r.path, name != "ls"});
  }
  if (name == "mv") fields.push_back({"new name", r.target, true});
  if (name == "post") fields.push_back({"event name", r.path, true});
  for (const Field& field : fields) {
    if (std::optional<Error> bad = CheckName(field.what, field.text, field.required)) return bad;
  }
  if (name == "set") {
    // Called for its error only; RunSet works the value out again when the command runs.
    if (Result<std::string> value = ValueToSet(r, input); !value) return value.error();
  }
  if (r.prefix) {
    if (r.format != "sh") return Usage("--prefix goes with --format sh");
    // The prefix must be a shell name by itself: "9" fails because nothing after it could mend the
    // leading digit. An empty prefix passes and leaves the names as they are.
    if (!r.prefix->empty() && !IsShellName(*r.prefix)) {
      return Usage("the prefix " + Quoted(*r.prefix) + " does not begin a shell variable name");
    }
  }
  return std::nullopt;
}

int RunRequest(Client& client, const Request& request, const std::string& input, Output& output,
               const Presentation& presentation) {
  // A raw line has no entry in the table, so it is sent directly and skips the probes and checks
  // that Execute makes.
  if (request.command == "raw") {
    Result<std::vector<std::string>> reply = client.Raw(request.value);
    Outcome outcome = reply ? Outcome{.reply = std::move(*reply)} : Failed(reply.error());
    // A successful Raw returns at least the reply line, which is what front() relies on. The reply
    // stays in the Outcome beside the new error, so the "-" is still printed while the exit status
    // becomes that of a refusal.
    if (outcome.reply && outcome.reply->front().starts_with('-')) {
      // A refused line fails a script as a refused command does.
      outcome.error = Refused("the server refused " + LineForMessages(request.value));
    }
    return Present(request, outcome, output, presentation);
  }
  return Present(request, Execute(client, request, input), output, presentation);
}

namespace {

// The arguments and options of each subcommand (the add_arguments of the table below).

void AddFile(CLI::App& sub, Request& request) {
  sub.add_option("FILE", request.file, "INI file, such as C:\\DATA\\APP.INI or app.ini")
      ->required();
}

void AddApplication(CLI::App& sub, Request& request) {
  sub.add_option("APP", request.application, "application (section)")->required();
}

void GetArguments(CLI::App& sub, Request& request, bool /*interactive*/) {
  AddFile(sub, request);
  AddApplication(sub, request);
  sub.add_option("KEY", request.key, "key")->required();
  sub.add_flag("--hex", request.hex, "print the value as hexadecimal digits");
  sub.add_option("--default", request.default_value,
                 "print VALUE (exit status 0) when the file or key is missing");
}

void SetArguments(CLI::App& sub, Request& request, bool interactive) {
  AddFile(sub, request);
  AddApplication(sub, request);
  sub.add_option("KEY", request.key, "key")->required();
  // A callback and not a plain binding, so that giving VALUE also sets has_value, which ValueToSet
  // counts.
  sub.add_option_function<std::string>(
      "VALUE",
      [&request](const std::string& v) {
        request.value = v;
        request.has_value = true;
      },
      "the value's bytes");
  sub.add_flag("--hex", request.hex, "VALUE (or standard input) is hexadecimal digits");
  sub.add_option_function<std::uint32_t>(
      "--u32", [&request](const std::uint32_t& v) { request.u32 = v; },
      "store the 4-byte little-endian number N instead of VALUE");
  // An interactive session does not offer --stdin, and AddCommands leaves load out of it, so none
  // of the commands it offers reads standard input.
  if (!interactive) {
    sub.add_flag("--stdin", request.from_stdin, "take the value's bytes from standard input");
  }
  sub.add_flag("--existing", request.existing,
               "refuse to create the file, application or key when it is missing");
}

void DeleteArguments(CLI::App& sub, Request& request, bool /*interactive*/) {
  AddFile(sub, request);
  AddApplication(sub, request);
  sub.add_option_function<std::string>(
      "KEY",
      [&request](const std::string& key) {
        request.key = key;
        request.has_key = true;
      },
      "key (without it, the whole application)");
}

void FileArgument(CLI::App& sub, Request& request, bool /*interactive*/) { AddFile(sub, request); }

void KeysArguments(CLI::App& sub, Request& request, bool /*interactive*/) {
  AddFile(sub, request);
  AddApplication(sub, request);
}

void DumpArguments(CLI::App& sub, Request& request, bool /*interactive*/) {
  AddFile(sub, request);
  sub.add_option("APP", request.application, "only this application");
  // Other words are rejected during parsing, which lets FormatDump treat whatever is neither "ini"
  // nor "lines" as "sh".
  sub.add_option("--format", request.format,
                 "ini (INI text), lines (one line per key) or sh (NAME='value')")
      ->check(CLI::IsMember({"ini", "lines", "sh"}))
      ->capture_default_str();
  sub.add_option("--prefix", request.prefix,
                 "--format sh: put STRING before every name (the shell's own names are refused "
                 "without one)");
}

void ListArguments(CLI::App& sub, Request& request, bool /*interactive*/) {
  sub.add_option("PATH", request.path, "path, such as C:/ or C:/DATA/*.INI");
}

void MakeDirectoryArguments(CLI::App& sub, Request& request, bool /*interactive*/) {
  sub.add_option("PATH", request.path, "new directory")->required();
  sub.add_flag("-p,--parents", request.parents,
               "make missing parent directories too; an existing directory is no error");
}

void MoveArguments(CLI::App& sub, Request& request, bool /*interactive*/) {
  sub.add_option("OLD", request.path, "existing name")->required();
  sub.add_option("NEW", request.target, "new name, or a directory")->required();
}

void RemoveArguments(CLI::App& sub, Request& request, bool /*interactive*/) {
  sub.add_option("PATH", request.path, "file or directory")->required();
}

void PostArguments(CLI::App& sub, Request& request, bool /*interactive*/) {
  sub.add_option("EVENT", request.path, "event name, such as \\SEM32\\MYAPP\\CHANGED")->required();
}

// Does nothing, but the "shell" entry needs it: AddCommands calls add_arguments without testing it
// for null.
void NoArguments(CLI::App& /*sub*/, Request& /*request*/, bool /*interactive*/) {}

// Fields: name, description, usage, summary, in_shell, reads_input, needs_application,
// needs_existing_file, add_arguments, run.
constexpr Subcommand kSubcommands[] = {
    {"get", "Print a value (its bytes as they are; a line end is added on a terminal)",
     "get FILE APP KEY", "print a value (--hex)", true, false, false, true, &GetArguments, &RunGet},
    {"set", "Store a value (the file, application and key are created if missing)",
     "set FILE APP KEY VALUE", "store a value (--hex, --u32 N)", true, false, false, false,
     &SetArguments, &RunSet},
    {"del", "Delete a key, or without KEY the whole application", "del FILE APP [KEY]",
     "delete a key or a whole application", true, false, true, true, &DeleteArguments, &RunDelete},
    {"apps", "List the applications (sections) of an INI file", "apps FILE",
     "list the applications of an INI file", true, false, false, true, &FileArgument,
     &RunApplications},
    {"keys", "List the keys of an application", "keys FILE APP", "list the keys of an application",
     true, false, true, true, &KeysArguments, &RunKeys},
    {"dump", "Print a whole INI file (or one application) as text", "dump FILE [APP]",
     "print an INI file as text (--format ini|lines|sh)", true, false, false, true, &DumpArguments,
     &RunDump},
    {"load", "Store every entry of the INI text on standard input into an INI file", "load FILE",
     "store the INI text on standard input", false, true, false, false, &FileArgument, &RunLoad},
    {"ls", "List a directory, a pattern (C:/DATA/*.INI), an entry, or the drives", "ls [PATH]",
     "list a directory, a pattern, an entry or the drives", true, false, false, false,
     &ListArguments, &RunList},
    {"mkdir", "Make a directory", "mkdir [-p] PATH", "make a directory", true, false, false, false,
     &MakeDirectoryArguments, &RunMakeDirectory},
    {"mv",
     "Rename or move a file or directory, into NEW when it is a directory (never over an "
     "existing one)",
     "mv OLD NEW", "rename or move (into NEW when it is a directory)", true, false, false, false,
     &MoveArguments, &RunMove},
    {"rm", "Delete a file or an empty directory", "rm PATH", "delete a file or an empty directory",
     true, false, false, false, &RemoveArguments, &RunRemove},
    {"post", "Post a named event of the server machine", "post EVENT", "post a named event", true,
     false, false, false, &PostArguments, &RunPost},
    {"shell", "Interactive session: the commands above, and protocol lines after ':'", "shell",
     "interactive session", false, false, false, false, &NoArguments, nullptr},
};

}  // namespace

// The table has static storage, so the span stays valid for the whole run.
std::span<const Subcommand> Subcommands() { return kSubcommands; }

// Names match exactly and with case. The result is null for a name outside the table, "raw" among
// them, so callers test it before use.
const Subcommand* FindSubcommand(std::string_view name) {
  for (const Subcommand& command : kSubcommands) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

// The options keep references to `request`, so it must live as long as `app` is used for parsing.
// An option that is left out does not touch its field; a request used for a second command would
// keep values such as has_value from the first.
void AddCommands(CLI::App& app, Request& request, bool interactive) {
  for (const Subcommand& command : kSubcommands) {
    if (interactive && !command.in_shell) continue;
    CLI::App* sub = app.add_subcommand(command.name, command.description);
    // CLI11 runs this once the subcommand has been parsed. The stored name is what Execute,
    // CheckRequest and NeedsInput later look up.
    sub->callback([&request, name = command.name] { request.command = name; });
    command.add_arguments(*sub, request, interactive);
  }
}

}  // namespace morvalen::client
