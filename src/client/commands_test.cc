// The subcommands and the shell on a scripted server: what they send, what they print.
#include "client/commands.h"

#include <gtest/gtest.h>

#include "client/hex.h"
#include "client/name_list.h"
#include "client/scripted_transport.h"
#include "client/shell.h"

namespace morvalen::client {
namespace {

// Out appends bytes as they come, while Err adds the newline itself; so expected errors end in
// "\n" and a printed value such as "v" does not.
struct Recorder final : Output {
  void Out(std::string_view bytes) override { out += bytes; }
  void Err(std::string_view line) override { err += std::string(line) + "\n"; }
  bool terminal() const override { return false; }
  std::string out, err;
};

// Must stay above kDriveC: that constant calls Listing, which reads this string while the globals
// are still being initialized in order of definition.
const std::string kEnd = "\r\n";
// A blank line ends the reply: Listing({"C:/"}) is "+\r\nC:/\r\n\r\n". Listing({}) is "+\r\n\r\n",
// a success without names, which the cases use for a path that does not exist.
std::string Listing(std::vector<std::string> entries) {
  std::string reply = "+\r\n";
  for (const std::string& entry : entries) reply += entry + kEnd;
  return reply + kEnd;
}
std::string Hex(std::string_view bytes) { return "+" + EncodeHex(bytes) + kEnd; }

// The cases fill this by position, so the field order matters. Empty steps mean that the line must
// be settled without the server.
struct Case {
  const char* line;
  std::vector<Script::Step> steps;
  int status;
  std::string out;
  std::string err;
};

// Connects anew for each case, so no file, application or key selected by one case reaches the
// next.
void RunCases(const std::vector<Case>& cases, const Presentation& presentation = {}) {
  for (const Case& c : cases) {
    auto [script, client] = Connect(c.steps);
    Recorder output;
    EXPECT_EQ(RunShellLine(client, c.line, output, presentation), c.status) << c.line;
    EXPECT_EQ(output.out, c.out) << c.line;
    EXPECT_EQ(output.err, c.err) << c.line;
    // Catches a command that stops early, whose output could match although expected lines were
    // never sent.
    EXPECT_EQ(script->next, c.steps.size()) << c.line << ": not every expected line was sent";
    // GoogleTest builds the message only on failure, so a passing case that sends nothing does not
    // evaluate sent.back().
    EXPECT_FALSE(script->closed) << c.line << ": sent " << script->sent.back();
  }
}

// Answers the question that follows an empty listing: is the drive there? With this reply the
// blame falls on the file or directory; an empty one leads to "is not mapped".
const Script::Step kDriveC{"LC:", Listing({"C:/"})};

TEST(ShellLineTest, OnlyCommandsAndExplicitProtocolLinesReachTheServer) {
  // A line passed on with ':' or raw shows its reply undecoded, with CRLF turned into "\n", so
  // "+41" stays "+41". A bare word must be a known command, which is why "Fapp.ini" is not taken
  // for an F line.
  RunCases({
      {"dupm C:/app.ini", {}, 2, "", "unknown command 'dupm'; did you mean 'dump'?\n"},
      {"frob", {}, 2, "", "unknown command 'frob'; type help for the commands\n"},
      {"pwd", {}, 2, "", "unknown command 'pwd'; type help for the commands\n"},
      {"Fapp.ini", {}, 2, "", "unknown command 'Fapp.ini'; type help for the commands\n"},
      {"  :V", {{"V", "+41\r\n"}}, 0, "+41\n", ""},
      {"raw Lc:", {{"Lc:", Listing({"c:/"})}}, 0, "+\nc:/\n\n", ""},
      {"\t ls", {{"L", Listing({"D:/", "C:/"})}}, 0, "C:/\nD:/\n", ""},
      {"   ", {}, 0, "", ""},
  });
}

// F is sent only after an L line has found the file, so a mistyped path ends in an error before
// the server is asked to open it.
TEST(ShellLineTest, ReadCommandsNeverCreateAMissingFile) {
  const std::vector<Script::Step> missing{{"LC:/no.ini", Listing({})}, kDriveC};
  const std::vector<Script::Step> unmapped{{"LQ:/a.ini", Listing({})}, {"LQ:", Listing({})}};
  // With the drive present, the parent directory is asked for last; its empty listing makes C:/d
  // the missing part rather than a.ini.
  const std::vector<Script::Step> no_parent{
      {"LC:/d/a.ini", Listing({})}, kDriveC, {"LC:/d", Listing({})}};
  // The f.ini case goes the whole way: L finds the file, F, A and K select, V returns "+76", and
  // "v" is printed without a newline.
  RunCases({
      {"get C:/no.ini A K", missing, 1, "", "no such file 'C:/no.ini'\n"},
      {"apps C:/no.ini", missing, 1, "", "no such file 'C:/no.ini'\n"},
      {"keys C:/no.ini A", missing, 1, "", "no such file 'C:/no.ini'\n"},
      {"dump C:/no.ini", missing, 1, "", "no such file 'C:/no.ini'\n"},
      {"del C:/no.ini A K", missing, 1, "", "no such file 'C:/no.ini'\n"},
      {"get Q:/a.ini A K", unmapped, 1, "", "drive Q: is not mapped\n"},
      {"get C:/d/a.ini A K", no_parent, 1, "", "no such directory 'C:/d'\n"},
      {"get C:/f.ini A K",
       {{"LC:/f.ini", Listing({"f.ini"})},
        {"FC:/f.ini", "+\r\n"},
        {"AA", "+\r\n"},
        {"KK", "+\r\n"},
        {"V", Hex("v")}},
       0,
       "v",
       ""},
  });
}

// The path is looked up before its content: "d/" in the reply means a directory. An empty lookup
// is therefore an error, while a directory holding only "../" prints nothing and succeeds.
TEST(ShellLineTest, ListingsTellMissingFromEmptyAndAreSorted) {
  // Names sort by byte value, hence "B", "a/", "z". For a pattern the directory before it is
  // looked up, and the pattern itself goes to the server.
  RunCases({
      {"ls C:/nosuch/",
       {{"LC:/nosuch", Listing({})}, kDriveC},
       1,
       "",
       "no such directory 'C:/nosuch/'\n"},
      {"ls Q:/", {{"LQ:", Listing({})}, {"LQ:", Listing({})}}, 1, "", "drive Q: is not mapped\n"},
      {"ls C:/d",
       {{"LC:/d", Listing({"d/"})}, {"LC:/d/", Listing({"../", "z", "a/", "B"})}},
       0,
       "B\na/\nz\n",
       ""},
      {"ls C:/e/", {{"LC:/e", Listing({"e/"})}, {"LC:/e/", Listing({"../"})}}, 0, "", ""},
      // No listing names "." or "..": the directory they are in decides.
      {"ls C:/d/..",
       {{"LC:/d", Listing({"d/"})}, {"LC:/d/../", Listing({"../", "d/"})}},
       0,
       "d/\n",
       ""},
      {"ls C:/f/.",
       {{"LC:/f", Listing({"f"})}, kDriveC, {"LC:/f", Listing({"f"})}},
       1,
       "",
       "no such directory 'C:/f'\n"},
      {"ls C:/d/*.ini",
       {{"LC:/d", Listing({"d/"})}, {"LC:/d/*.ini", Listing({"b.ini", "a.ini"})}},
       0,
       "a.ini\nb.ini\n",
       ""},
  });
}

TEST(ShellLineTest, RefusedChangesSayWhy) {
  // After a "-" reply the client asks until it finds a reason: an existing C:/a takes one listing,
  // a missing parent takes three. mkdir -p instead lists from the drive down and sends M only for
  // what is absent, so it succeeds without M when C:/a/b exists. mv into a directory appends the
  // file's name, giving C:/d/f.txt.
  RunCases({
      {"mkdir C:/a",
       {{"MC:/a", "-\r\n"}, {"LC:/a", Listing({"a/"})}},
       1,
       "",
       "cannot make directory 'C:/a': already exists\n"},
      {"mkdir C:/a/b",
       {{"MC:/a/b", "-\r\n"}, {"LC:/a/b", Listing({})}, kDriveC, {"LC:/a", Listing({})}},
       1,
       "",
       "cannot make directory 'C:/a/b': no such directory 'C:/a'\n"},
      {"mkdir D:/x",
       {{"MD:/x", "-\r\n"}, {"LD:/x", Listing({})}, {"LD:", Listing({})}},
       1,
       "",
       "cannot make directory 'D:/x': drive D: is not mapped\n"},
      {"mkdir -p C:/a/b",
       {kDriveC, {"LC:/a", Listing({"a/"})}, {"LC:/a/b", Listing({})}, {"MC:/a/b", "+\r\n"}},
       0,
       "",
       ""},
      {"mkdir C:/a/b -p",
       {kDriveC, {"LC:/a", Listing({"a/"})}, {"LC:/a/b", Listing({"b/"})}},
       0,
       "",
       ""},
      {"mv C:/f.txt C:/d",
       {{"LC:/d", Listing({"d/"})}, {"AC:/f.txt", "+\r\n"}, {"RC:/d/f.txt", "+\r\n"}},
       0,
       "",
       ""},
      {"mv C:/f.txt C:/g.txt",
       {{"LC:/g.txt", Listing({"g.txt"})},
        {"AC:/f.txt", "+\r\n"},
        {"RC:/g.txt", "-\r\n"},
        {"LC:/f.txt", Listing({"f.txt"})},
        {"LC:/g.txt", Listing({"g.txt"})}},
       1,
       "",
       "cannot move 'C:/f.txt' to 'C:/g.txt': 'C:/g.txt' already exists\n"},
      {"rm C:/d",
       {{"XC:/d", "-\r\n"}, {"LC:/d", Listing({"d/"})}, {"LC:/d/", Listing({"../", "x"})}},
       1,
       "",
       "cannot delete 'C:/d': the directory is not empty\n"},
  });
  // A refused write of an existing file: the server's settings file (it has [$SYS]), or else a
  // read-only file.
  for (const auto& [application, reason] :
       {std::pair<std::string, std::string>{"$SYS",
                                            "it is the server's settings file, which clients can "
                                            "only read"},
        {"App", "the file is read-only"}}) {
    // W76 writes "v". The bare A and K clear the selection, so the V after them reads the file's
    // application names; "$SYS" among them decides which reason is given.
    RunCases({{"set C:/conf.ini A K v",
               {{"FC:/conf.ini", "+\r\n"},
                {"AA", "+\r\n"},
                {"KK", "+\r\n"},
                {"W76", "-\r\n"},
                kDriveC,
                {"LC:/conf.ini", Listing({"conf.ini"})},
                {"A", "+\r\n"},
                {"K", "+\r\n"},
                {"V", Hex(FormatNameList({application}))}},
               1,
               "",
               "cannot write key 'K' of application 'A' in 'C:/conf.ini': " + reason + "\n"}});
  }
}

// Mistakes of a line are found before anything is sent; a refused protocol line fails.
TEST(ShellLineTest, UsageErrorsSendNothingAndRefusedLinesFail) {
  // Unlike the reading commands, set without --existing sends F at once, with no listing before
  // it.
  const std::vector<Script::Step> set{{"FC:/tox.ini", "+\r\n"},
                                      {"Atestenv", "+\r\n"},
                                      {"Kdeps", "+\r\n"},
                                      {"W" + EncodeHex("-rrequirements.txt"), "+\r\n"}};
  std::vector<Script::Step> negative = set;
  negative.back().line = "W" + EncodeHex("-1");
  const std::string hint = "; a value that starts with '-' goes after '--'\n";
  // A number such as -1 passes as a value, but "-r..." is taken for an option unless "--" comes
  // first. For a refused P line the message leaves out the rest of the line, so "secret" is not
  // repeated in the error.
  RunCases({
      {"set C:/tox.ini testenv deps -- -rrequirements.txt", set, 0, "", ""},
      {"set C:/tox.ini testenv deps -1", negative, 0, "", ""},
      {"set C:/tox.ini testenv deps -rrequirements.txt",
       {},
       2,
       "",
       "unknown option '-rrequirements.txt'" + hint},
      {"set C:/x.ini A K --stdin", {}, 2, "", "unknown option '--stdin'" + hint},
      {"set C:/x.ini A K", {}, 2, "", "set needs exactly one of VALUE, --u32 N and --stdin\n"},
      {"get C:/u.ini '' x", {}, 2, "", "empty application name\n"},
      {"get C:/u.ini a ''", {}, 2, "", "empty key name\n"},
      {"del C:/u.ini a ''", {}, 2, "", "empty key name\n"},
      {"mkdir ''", {}, 2, "", "empty path\n"},
      {"dump C:/f.ini --prefix x", {}, 2, "", "--prefix goes with --format sh\n"},
      {"shell", {}, 2, "", "'shell' does not run inside the shell; run morvalen-cli shell\n"},
      {"load C:/f.ini", {}, 2, "", "'load' does not run inside the shell; run morvalen-cli load\n"},
      {":V", {{"V", "-\r\n"}}, 1, "-\n", "the server refused 'V'\n"},
      {":Psecret", {{"Psecret", "-\r\n"}}, 1, "-\n", "the server refused the P line\n"},
  });
}

// get --default stands in for a missing file or key; set --existing creates nothing.
TEST(ShellLineTest, DefaultsAndExistingOnly) {
  const std::vector<Script::Step> missing_file{{"LC:/no.ini", Listing({})}, kDriveC};
  const Script::Step listed{"LC:/f.ini", Listing({"f.ini"})};
  // A refused V does not tell why, so get clears the key with a bare K and reads the key names;
  // "K" is not among them, and the fallback is printed. set --existing checks the application
  // names and then the key names, so a missing key ends the command before any W.
  RunCases({
      {"get C:/no.ini A K --default fallback", missing_file, 0, "fallback", ""},
      {"get C:/f.ini A K --default fallback",
       {listed,
        {"FC:/f.ini", "+\r\n"},
        {"AA", "+\r\n"},
        {"KK", "+\r\n"},
        {"V", "-\r\n"},
        {"K", "+\r\n"},
        {"V", Hex(FormatNameList({"other"}))}},
       0,
       "fallback",
       ""},
      {"set C:/no.ini A K v --existing", missing_file, 1, "",
       "no such file 'C:/no.ini' (set --existing creates nothing)\n"},
      {"set C:/f.ini A K v --existing",
       {listed,
        {"FC:/f.ini", "+\r\n"},
        {"V", Hex(FormatNameList({"A"}))},
        {"AA", "+\r\n"},
        {"V", Hex(FormatNameList({"other"}))}},
       1,
       "",
       "no key 'K' of application 'A' in 'C:/f.ini' (set --existing creates nothing)\n"},
  });
}

// The steps of a dump of C:/f.ini with [App] a=1, b-c=x'y and [B] (no keys).
std::vector<Script::Step> DumpSteps() {
  // V answers for what is selected: application names after F, key names after A, a value after K.
  // The bare K after "AB" is needed because "b-c" is still selected; the refused V then means no
  // keys.
  return {{"LC:/f.ini", Listing({"f.ini"})},
          {"FC:/f.ini", "+\r\n"},
          {"V", Hex(FormatNameList({"App", "B"}))},
          {"AApp", "+\r\n"},
          {"V", Hex(FormatNameList({"a", "b-c"}))},
          {"Ka", "+\r\n"},
          {"V", Hex("1")},
          {"Kb-c", "+\r\n"},
          {"V", Hex("x'y")},
          {"AB", "+\r\n"},
          {"K", "+\r\n"},
          {"V", "-\r\n"}};
}

TEST(ShellLineTest, DumpFormats) {
  // The lines format has nothing to print for [B], which has no keys. For sh the variable is
  // application, underscore and key; "App_b-c" fails, and the a=1 read before it is not printed
  // either.
  RunCases({
      {"dump C:/f.ini", DumpSteps(), 0, "[App]\na=1\nb-c=x'y\n\n[B]\n", ""},
      {"dump C:/f.ini --format=lines", DumpSteps(), 0, "[App] a=1\n[App] b-c=x'y\n", ""},
      {"dump --format sh C:/f.ini", DumpSteps(), 1, "", "'App_b-c' is not a shell variable name\n"},
  });
  // Names the shell or the loader reads are refused; a prefix makes them the caller's own.
  const std::vector<Script::Step> reserved{{"LC:/f.ini", Listing({"f.ini"})},
                                           {"FC:/f.ini", "+\r\n"},
                                           {"V", Hex(FormatNameList({"App"}))},
                                           {"AApp", "+\r\n"},
                                           {"V", Hex(FormatNameList({"PATH"}))},
                                           {"KPATH", "+\r\n"},
                                           {"V", Hex("/tmp/x")}};
  // With the application given, the variable is the bare key, PATH. The same steps serve both
  // lines because the name is judged only after reading.
  RunCases({
      {"dump C:/f.ini App --format sh", reserved, 1, "",
       "'PATH' has a meaning of its own to the shell or the loader; use --prefix\n"},
      {"dump C:/f.ini App --format sh --prefix cfg_", reserved, 0, "cfg_PATH='/tmp/x'\n", ""},
  });
  for (const char* name : {"IFS", "LD_PRELOAD", "BASH_ENV", "PS4", "PROMPT_COMMAND", "path"}) {
    EXPECT_TRUE(IsReservedShellName(name)) << name;
  }
  // Case matters, since "path" is reserved and "Path" is not, and "LDAP" shows that beginning with
  // LD is not enough.
  for (const char* name : {"Path", "Version", "LDAP", "cfg_PATH"}) {
    EXPECT_FALSE(IsReservedShellName(name)) << name;
  }
}

TEST(ShellLineTest, JsonObjectsPerCommand) {
  const Presentation json{true, "h1"};
  // Byte FF is not valid UTF-8, so "text" is null and "hex" alone carries the value. Directories
  // lose their slash and get a flag; "s" sorts before "é" because 0x73 is below 0xC3. A failed
  // command still writes its plain error beside the object.
  RunCases(
      {
          {"get C:/f.ini A K",
           {{"LC:/f.ini", Listing({"f.ini"})},
            {"FC:/f.ini", "+\r\n"},
            {"AA", "+\r\n"},
            {"KK", "+\r\n"},
            {"V", Hex("\xff\"")}},
           0,
           R"({"host":"h1","command":"get","ok":true,"error":null,"value":{"hex":"FF22","text":null}})"
           "\n",
           ""},
          {"ls C:/d/",
           {{"LC:/d", Listing({"d/"})}, {"LC:/d/", Listing({"../", "é", "s/"})}},
           0,
           R"({"host":"h1","command":"ls","ok":true,"error":null,"entries":[)"
           R"({"name":"s","directory":true},{"name":"é","directory":false}]})"
           "\n",
           ""},
          {"get C:/no.ini A K",
           {{"LC:/no.ini", Listing({})}, kDriveC},
           1,
           R"({"host":"h1","command":"get","ok":false,"error":"no such file 'C:/no.ini'"})"
           "\n",
           "no such file 'C:/no.ini'\n"},
          {"dump C:/f.ini", DumpSteps(), 0,
           R"({"host":"h1","command":"dump","ok":true,"error":null,"applications":[)"
           R"({"name":"App","keys":[{"name":"a","value":{"hex":"31","text":"1"}},)"
           R"({"name":"b-c","value":{"hex":"782779","text":"x'y"}}]},{"name":"B","keys":[]}]})"
           "\n",
           ""},
          {"apps C:/f.ini",
           {DumpSteps()[0], DumpSteps()[1], DumpSteps()[2]},
           0,
           R"({"host":"h1","command":"apps","ok":true,"error":null,"names":["App","B"]})"
           "\n",
           ""},
      },
      json);
}

}  // namespace
}  // namespace morvalen::client
