// morvalen-cli against the real server on loopback: every subcommand, exit statuses, host lists.
#include <fcntl.h>
#include <semaphore.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "e2e/cli_runner.h"
#include "e2e/running_server.h"

namespace morvalen::testing {
namespace {

#ifdef MORVALEN_CLI_PATH

// The counter is an int, because an unsigned char would wrap to 0 and never reach 256.
std::string AllBytes() {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  return all;
}

// Runs the tool on `server` (host 127.0.0.1, its port) with the empty password by default.
CliResult Cli(const RunningServer& server, std::vector<std::string> arguments,
              const std::string& input = "", std::map<std::string, std::string> env = {}) {
  // The connection options go in front, so the caller's list can begin with its own global options
  // or with the subcommand.
  arguments.insert(arguments.begin(),
                   {"--host", "127.0.0.1", "--port", std::to_string(server.port())});
  // try_emplace leaves a password given by the caller in place, as the tests with a wrong password
  // need.
  env.try_emplace("MORVALEN_PASSWORD", "");
  return RunProgram(MORVALEN_CLI_PATH, arguments, input, env);
}

// One line of standard error that starts with the tool's name.
void ExpectOneMessage(const CliResult& result) {
  EXPECT_TRUE(result.err.starts_with("morvalen-cli: ")) << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
}

// GoogleTest builds a new fixture for each test, so each one gets its own server and an empty
// drive. A failed assertion in SetUp keeps the test body from running.
class CliE2eTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.started()); }
  RunningServer server_;
};

TEST_F(CliE2eTest, SetAndGetEveryByteValue) {
  // The value includes a zero byte, which a command-line argument cannot carry, so it goes through
  // standard input.
  CliResult set = Cli(server_, {"set", "C:/v.ini", "App", "Key", "--stdin"}, AllBytes());
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.out, "");
  CliResult get = Cli(server_, {"get", "C:/v.ini", "App", "Key"});
  EXPECT_EQ(get.status, 0) << get.err;
  EXPECT_EQ(get.out, AllBytes());  // not a terminal: no line end added

  // Hex digits are accepted in either case and printed in upper case. The hex form ends with a
  // line end, while a raw value written to a pipe does not.
  ASSERT_EQ(Cli(server_, {"set", "C:/v.ini", "App", "Hex", "--hex", "00ff0A"}).status, 0);
  EXPECT_EQ(Cli(server_, {"get", "C:/v.ini", "App", "Hex", "--hex"}).out, "00FF0A\n");
  // A u32 is stored as four bytes, lowest first: 3560 is 0x0DE8, which gives E8 0D 00 00.
  ASSERT_EQ(Cli(server_, {"set", "C:/v.ini", "App", "Port", "--u32", "3560"}).status, 0);
  EXPECT_EQ(Cli(server_, {"get", "C:/v.ini", "App", "Port", "--hex"}).out, "E80D0000\n");
  ASSERT_EQ(Cli(server_, {"set", "C:/v.ini", "App", "Text", "hello world"}).status, 0);
  EXPECT_EQ(Cli(server_, {"get", "C:/v.ini", "App", "Text"}).out, "hello world");
  // Drive C: is the directory "drive" in the server's data, so the stored file can be read behind
  // the tool's back.
  EXPECT_EQ(server_.data().Read("drive/v.ini").find("Text=hello world\n") != std::string::npos,
            true);
}

TEST_F(CliE2eTest, ExitStatusesAndMessages) {
  CliResult missing = Cli(server_, {"get", "C:/v.ini", "App", "Missing"});
  EXPECT_EQ(missing.status, 1);
  ExpectOneMessage(missing);
  EXPECT_EQ(missing.out, "");

  const std::uint16_t closed = platform::testing::FreeLoopbackPort();
  // RunProgram is called directly, because Cli would add the address of the live server. This also
  // covers the host:port form.
  CliResult refused =
      RunProgram(MORVALEN_CLI_PATH, {"--host", "127.0.0.1:" + std::to_string(closed), "ls"}, "",
                 {{"MORVALEN_PASSWORD", ""}});
  // A host that cannot be reached is status 3, distinct from 1 for a missing key and 2 for a wrong
  // command line.
  EXPECT_EQ(refused.status, 3);
  ExpectOneMessage(refused);

  CliResult help = Cli(server_, {"set", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--u32"), std::string::npos);
}

// Every mistake of the command line is told before a host is contacted: against a port where
// nothing listens it is still status 2, one message and no JSON object.
TEST(CliUsageE2eTest, UsageErrorsComeBeforeAnyConnection) {
  const std::string dead = "127.0.0.1:" + std::to_string(platform::testing::FreeLoopbackPort());
  // The rows cover missing, surplus and empty arguments, malformed numbers and hex digits, unknown
  // options and commands, a control character in a path, values out of range, and a shell on two
  // hosts.
  const std::vector<std::vector<std::string>> cases{
      {"set", "C:/t.ini", "A", "K"},
      {"set", "C:/t.ini", "A", "K", "v", "--u32", "1"},
      {"set", "C:/t.ini", "A", "K", "--hex", "0"},
      {"set", "C:/t.ini", "A", "K", "--u32", "x"},
      {"set", "C:/t.ini", "A", "K", "--stdn"},
      {"set", "C:/t.ini", "A", "K", "-rrequirements.txt"},
      {"set", "C:/t.ini", "A", "", "v"},
      {"get", "C:/t.ini", "A"},
      {"get", "C:/u.ini", "", "x"},
      {"get", "C:/u.ini", "a", ""},
      {"keys", "C:/t.ini", ""},
      {"del", "C:/t.ini", "A", ""},
      {"mkdir", "C:/a\nb"},
      {"mv", "C:/a", ""},
      {"post", ""},
      {"dump", "C:/t.ini", "--format", "sh", "--prefix", "1x"},
      {"frobnicate"},
      {"--frobnicate", "ls"},
      {"--timeout", "0", "ls"},
      {"--host", "127.0.0.1:0", "ls"},
      {"--host", dead + "," + dead, "shell"},
  };
  for (const std::vector<std::string>& bad : cases) {
    // The address in front is valid, so the mistake under test is the one thing wrong with the
    // command line.
    std::vector<std::string> arguments{"--json", "--host", dead};
    arguments.insert(arguments.end(), bad.begin(), bad.end());
    CliResult usage = RunProgram(MORVALEN_CLI_PATH, arguments, "", {{"MORVALEN_PASSWORD", ""}});
    // Status 2 is the proof of the order: had the tool tried to connect first, the dead port would
    // have given 3.
    EXPECT_EQ(usage.status, 2) << bad.back() << ": " << usage.err;
    // With --json a command that ran would have printed an object here.
    EXPECT_EQ(usage.out, "") << bad.back();
    ExpectOneMessage(usage);
  }
  CliResult mistyped =
      RunProgram(MORVALEN_CLI_PATH, {"-H", dead, "set", "C:/t.ini", "A", "K", "--stdn"});
  EXPECT_EQ(mistyped.err,
            "morvalen-cli: unknown option '--stdn'; a value that starts with '-' goes after '--' "
            "(see morvalen-cli --help)\n");
  // Settings from the environment are checked as strictly as options, also before any connection.
  for (const auto& [name, value] :
       std::map<std::string, std::string>{{"MORVALEN_PORT", "0"}, {"MORVALEN_TLS", "maybe"}}) {
    CliResult bad = RunProgram(MORVALEN_CLI_PATH, {"-H", dead, "ls"}, "", {{name, value}});
    EXPECT_EQ(bad.status, 2) << name;
    ExpectOneMessage(bad);
  }
}

// A descriptor closed at the start must not be taken by the connection: the output would be
// sent to the server as protocol lines.
TEST_F(CliE2eTest, ClosedDescriptorsNeverReachTheServer) {
  // The stored value is itself a run of protocol lines. If the tool's output went down the
  // connection, the server would obey it and leave an INJECTED entry on the drive.
  ASSERT_EQ(Cli(server_, {"set", "C:/inj.ini", "A", "K", "MC:/INJECTED\nQ\n"}).status, 0);
  const struct {
    const char* redirection;
    std::vector<std::string> arguments;
    int status;
    std::string err;
  } cases[] = {
      {">&-",
       {"get", "C:/inj.ini", "A", "K"},
       4,
       "morvalen-cli: cannot write standard output: it is closed\n"},
      {">&-", {"set", "C:/inj.ini", "B", "K", "x"}, 0, ""},  // no output: nothing fails
      {"2>&-", {"get", "C:/inj.ini", "A", "None"}, 1, ""},
      {"<&- 2>&-", {"mkdir", "C:/made"}, 0, ""},
  };
  for (const auto& c : cases) {
    // The shell applies the redirection and then becomes the tool through exec, so the tool starts
    // with the descriptor already closed. $0 is the tool's path and "$@" holds its arguments.
    std::vector<std::string> arguments{"-c",
                                       std::string("exec \"$0\" \"$@\" ") + c.redirection,
                                       MORVALEN_CLI_PATH,
                                       "-H",
                                       "127.0.0.1",
                                       "-p",
                                       std::to_string(server_.port())};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    CliResult run = RunProgram("/bin/sh", arguments, "", {{"MORVALEN_PASSWORD", ""}});
    EXPECT_EQ(run.status, c.status) << c.redirection << " " << c.arguments[0];
    // With standard error closed the message is lost, so the expected text is empty although the
    // status still tells of the failure.
    EXPECT_EQ(run.err, c.err) << c.redirection << " " << c.arguments[0];
  }
  // The last row closes both input and standard error, and its command must still have taken
  // effect.
  EXPECT_TRUE(std::filesystem::is_directory(server_.drive() / "made"));
  for (const auto& entry : std::filesystem::directory_iterator(server_.drive())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("INJECTED")) << entry.path();
  }
}

TEST(CliPasswordE2eTest, WrongPasswordIsStatusThree) {
  ServerSetup setup;
  // A password makes this server refuse the empty one, which the other tests rely on.
  setup.settings["Password"] = "secret";
  RunningServer server(setup);
  ASSERT_TRUE(server.started());
  CliResult wrong = Cli(server, {"ls"}, "", {{"MORVALEN_PASSWORD", "wrong"}});
  EXPECT_EQ(wrong.status, 3);
  ExpectOneMessage(wrong);
  EXPECT_NE(wrong.err.find("login refused"), std::string::npos);
  EXPECT_EQ(Cli(server, {"ls"}, "", {{"MORVALEN_PASSWORD", "secret"}}).status, 0);

  TempDir dir;
  // The file ends in CR LF. The login below succeeds only if the line end is not taken as part of
  // the password.
  dir.Write("password", "secret\r\n");
  const std::string file = (dir.path() / "password").string();
  // The file wins over the environment; standard input (not a terminal) is never asked.
  CliResult from_file =
      Cli(server, {"--password-file", file, "ls"}, "", {{"MORVALEN_PASSWORD", "wrong"}});
  EXPECT_EQ(from_file.status, 0) << from_file.err;
  // A password file that cannot be read counts as a mistake of the command line (2), not as a
  // refused login (3).
  CliResult no_file = Cli(server, {"--password-file", file + ".missing", "ls"});
  EXPECT_EQ(no_file.status, 2);
  // Cli would set MORVALEN_PASSWORD to the empty string; here the variable must be absent
  // altogether.
  CliResult unset = RunProgram(
      MORVALEN_CLI_PATH, {"--host", "127.0.0.1", "--port", std::to_string(server.port()), "ls"});
  EXPECT_EQ(unset.status, 3);  // the empty password is not this server's
  // The port and the password file from the environment; options still win over it.
  const std::map<std::string, std::string> env{{"MORVALEN_PORT", std::to_string(server.port())},
                                               {"MORVALEN_PASSWORD_FILE", file}};
  CliResult from_env = RunProgram(MORVALEN_CLI_PATH, {"-H", "127.0.0.1", "ls"}, "", env);
  EXPECT_EQ(from_env.status, 0) << from_env.err;
  // If the port from the environment won over -p, this would reach the server and return 0.
  EXPECT_EQ(RunProgram(MORVALEN_CLI_PATH, {"-H", "127.0.0.1", "-p", "1", "ls"}, "", env).status, 3);
}

TEST_F(CliE2eTest, ListsAndDeletion) {
  const std::string text = "[First]\na=1\nb=2\n\n[Second]\nc=3\n";
  // load takes the profile text from standard input, and the listings below follow the order of
  // that text.
  ASSERT_EQ(Cli(server_, {"load", "C:/l.ini"}, text).status, 0);
  EXPECT_EQ(Cli(server_, {"apps", "C:/l.ini"}).out, "First\nSecond\n");
  EXPECT_EQ(Cli(server_, {"keys", "C:/l.ini", "First"}).out, "a\nb\n");
  EXPECT_EQ(Cli(server_, {"keys", "C:/l.ini", "None"}).status, 1);
  ASSERT_EQ(Cli(server_, {"del", "C:/l.ini", "First", "a"}).status, 0);
  EXPECT_EQ(Cli(server_, {"get", "C:/l.ini", "First", "a"}).status, 1);
  // Without a key, del removes the whole section, so the dump afterwards starts at [Second].
  ASSERT_EQ(Cli(server_, {"del", "C:/l.ini", "First"}).status, 0);
  EXPECT_EQ(Cli(server_, {"dump", "C:/l.ini"}).out, "[Second]\nc=3\n");
}

// A binary profile with the applications "App" (keys "Key" = "value", "Num" = 4 bytes) and
// "Empty" (no keys).
std::string BinaryProfile() {
  // The file starts with a 20-byte header, and records are appended after it. Links between
  // records are byte offsets from the start of the file, filled in once the target exists; a link
  // left at 0 ends its chain. Here "App" lies at 20, "Key" at 44, "Num" at 77 and "Empty" at 109,
  // and the file is 135 bytes long.
  std::string file(20, '\0');
  // Writes lowest byte first whatever the host's byte order. Positions are indexes and not
  // pointers, because appending may move the string's buffer.
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) file[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  auto put16 = [&](std::size_t at, std::uint16_t v) {
    file[at] = static_cast<char>(v & 0xFF);
    file[at + 1] = static_cast<char>(v >> 8);
  };
  // Appends a 20-byte application record followed by its name, and returns the record's offset for
  // the caller to link. Both length fields count the closing zero byte: 4 for "App". The name's
  // offset is taken after the record is appended, so it points just past it.
  auto app = [&](const std::string& name) {
    const std::size_t at = file.size();
    file.append(20, '\0');
    put16(at + 12, static_cast<std::uint16_t>(name.size() + 1));
    put16(at + 14, static_cast<std::uint16_t>(name.size() + 1));
    put32(at + 16, static_cast<std::uint32_t>(file.size()));
    file += name + '\0';
    return at;
  };
  // Appends a 24-byte key record, its name and then its value. The name's lengths include the
  // closing zero byte, but the value's do not: "value" is stored with length 5. The value's offset
  // is read after the name is appended; moving that line up would make it point at the name.
  auto key = [&](const std::string& name, const std::string& value) {
    const std::size_t at = file.size();
    file.append(24, '\0');
    put16(at + 8, static_cast<std::uint16_t>(name.size() + 1));
    put16(at + 10, static_cast<std::uint16_t>(name.size() + 1));
    put32(at + 12, static_cast<std::uint32_t>(file.size()));
    file += name + '\0';
    put16(at + 16, static_cast<std::uint16_t>(value.size()));
    put16(at + 18, static_cast<std::uint16_t>(value.size()));
    put32(at + 20, static_cast<std::uint32_t>(file.size()));
    file += value;
    return at;
  };
  // The header holds the mark that opens a binary profile, then at 4 the offset of the first
  // application and at 8 the file's full size.
  put32(0, 0xFFFFFFFFu);
  const std::size_t first = app("App");
  put32(4, static_cast<std::uint32_t>(first));
  const std::size_t key1 = key("Key", "value");
  // An application has its first key at offset 4 and the next application at offset 0; a key has
  // the next key at offset 0.
  put32(first + 4, static_cast<std::uint32_t>(key1));
  // The explicit length keeps the zero bytes, at which a plain string literal would end.
  const std::size_t key2 = key("Num", std::string("\x01\x00\x00\x00", 4));
  put32(key1, static_cast<std::uint32_t>(key2));
  const std::size_t second = app("Empty");
  put32(first, static_cast<std::uint32_t>(second));
  // The size can be written only now, when nothing more will be appended.
  put32(8, static_cast<std::uint32_t>(file.size()));
  return file;
}

TEST_F(CliE2eTest, DumpOfABinaryProfile) {
  server_.data().Write("drive/profile.ini", BinaryProfile());
  CliResult dump = Cli(server_, {"dump", "C:/profile.ini"});
  ASSERT_EQ(dump.status, 0) << dump.err;
  // The value of four bytes 01 00 00 00 is shown as a number, the printable one as plain text. The
  // application without keys still gets its heading.
  EXPECT_EQ(dump.out, "[App]\nKey=value\nNum=u32:1\n\n[Empty]\n");
  // Loading into the binary profile changes it in its own format.
  ASSERT_EQ(Cli(server_, {"load", "C:/profile.ini"}, "[App]\nKey=$'new\\x00'\n").status, 0);
  // The first four bytes are still the binary mark, so the load did not rewrite the file as text.
  EXPECT_TRUE(server_.data().Read("drive/profile.ini").starts_with("\xFF\xFF\xFF\xFF"));
  // The escape \x00 in the loaded text became a real zero byte at the end of "new".
  EXPECT_EQ(Cli(server_, {"get", "C:/profile.ini", "App", "Key", "--hex"}).out, "6E657700\n");
}

// A dump without its sections that have no entries (those cannot be created by a value).
std::string WithoutEmptySections(const std::string& dump) {
  std::string kept;
  // Each pass takes one section, up to and including the blank line that closes it; the last
  // section may have none.
  for (std::size_t start = 0; start < dump.size();) {
    std::size_t end = dump.find("\n\n", start);
    end = end == std::string::npos ? dump.size() : end + 2;
    const std::string block = dump.substr(start, end - start);
    // A heading alone has one line end, or two with the closing blank line. "[E]\n\n" has 2 and is
    // dropped, while "[E]\nk=v\n\n" has 3 and is kept.
    if (std::count(block.begin(), block.end(), '\n') > 1 + (block.ends_with("\n\n") ? 1 : 0)) {
      // The last section gets the blank line it lacks, so a section compares equal whether or not
      // another one followed it.
      kept += block.ends_with("\n\n") ? block : block + "\n";
    }
    start = end;
  }
  return kept;
}

TEST_F(CliE2eTest, DumpOfCorpusFilesLoadsBackIntoAnEmptyFile) {
  const std::filesystem::path corpus = MORVALEN_INI_CORPUS;
  if (!std::filesystem::is_directory(corpus)) GTEST_SKIP() << "no INI corpus at " << corpus;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    // The counter moves only for regular files, since || stops at the first true operand. Files
    // beyond the fortieth are counted but not tried.
    if (!entry.is_regular_file() || ++files > 40) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    const std::string name = entry.path().filename().string();
    server_.data().Write("drive/corpus/" + name, bytes);
    CliResult dump = Cli(server_, {"dump", "C:/corpus/" + name});
    ASSERT_EQ(dump.status, 0) << name << ": " << dump.err;
    // Writing a placeholder brings the target directory into being; the load then creates its file
    // in it.
    server_.data().Write("drive/copy/.keep", "");
    CliResult load = Cli(server_, {"load", "C:/copy/" + name + ".ini"}, dump.out);
    ASSERT_EQ(load.status, 0) << name << ": " << load.err;
    CliResult again = Cli(server_, {"dump", "C:/copy/" + name + ".ini"});
    // Loading sets values one by one, so a section without entries does not come back and is left
    // out on both sides.
    EXPECT_EQ(WithoutEmptySections(again.out), WithoutEmptySections(dump.out)) << name;
  }
  // An existing but empty corpus directory fails here instead of passing without a single check.
  EXPECT_GT(files, 0);
}

TEST_F(CliE2eTest, FilesAndDirectories) {
  // Without a path, ls names the mapped drives.
  EXPECT_EQ(Cli(server_, {"ls"}).out, "C:/\n");
  ASSERT_EQ(Cli(server_, {"mkdir", "C:/sub"}).status, 0);
  EXPECT_EQ(Cli(server_, {"mkdir", "C:/sub"}).status, 1);
  // Files for the commands to find are put straight on the server's disk, since the tool has no
  // command that uploads one.
  server_.data().Write("drive/sub/a.txt", "a");
  EXPECT_EQ(Cli(server_, {"ls", "C:/sub/"}).out, "a.txt\n");
  ASSERT_EQ(Cli(server_, {"mv", "C:/sub/a.txt", "C:/sub/b.txt"}).status, 0);
  // The listing of a path that names a file is that file's own name.
  EXPECT_EQ(Cli(server_, {"ls", "C:/sub/b.txt"}).out, "b.txt\n");
  EXPECT_EQ(Cli(server_, {"rm", "C:/sub"}).status, 1);  // not empty
  ASSERT_EQ(Cli(server_, {"rm", "C:/sub/b.txt"}).status, 0);
  ASSERT_EQ(Cli(server_, {"rm", "C:/sub"}).status, 0);
  EXPECT_FALSE(std::filesystem::exists(server_.drive() / "sub"));
}

TEST_F(CliE2eTest, PostWakesANamedEvent) {
  // The process id keeps the names of test runs in progress at the same time apart.
  const std::string tag = "MORVALENCLI" + std::to_string(::getpid());
  const std::string posix_name = "/SEM32." + tag;
  // O_EXCL makes a name left over from elsewhere an error instead of a false success, and the
  // count starts at 0.
  sem_t* event = ::sem_open(posix_name.c_str(), O_CREAT | O_EXCL, 0600, 0);
  ASSERT_NE(event, SEM_FAILED);
  // The server maps \SEM32\NAME to the POSIX semaphore /SEM32.NAME, so the post reaches the one
  // opened above.
  CliResult post = Cli(server_, {"post", "\\SEM32\\" + tag});
  EXPECT_EQ(post.status, 0) << post.err;
  // sem_trywait succeeds only if the count was raised, and it does not block the test when it was
  // not.
  EXPECT_EQ(::sem_trywait(event), 0);
  ::sem_close(event);
  ::sem_unlink(posix_name.c_str());
  // The name is unlinked by now, so the same post finds no event.
  EXPECT_EQ(Cli(server_, {"post", "\\SEM32\\" + tag}).status, 1);
}

TEST_F(CliE2eTest, ShellRunsProtocolLinesAndCommands) {
  // Lines with a colon, with or without blanks before it, and lines starting with raw go to the
  // server as they stand; the others are the tool's own commands. Both kinds share one session
  // here.
  const std::string script =
      ":FC:/s.ini\n:AApp\n  :KKey\nraw W414243\n:V\n"
      "get C:/s.ini App Key --hex\n"
      "set C:/s.ini 'My App' Key 'two words'\n"
      "get C:/s.ini \"My App\" Key\n"
      "get C:/s.ini App Missing\n"
      ":Lc:\n"
      ":Q\n";
  CliResult shell = Cli(server_, {"shell"}, script);
  // The failed get does not stop the script: the lines after it still run, and the failure decides
  // the exit status.
  EXPECT_EQ(shell.status, 1) << shell.err;  // the missing key
  // F, A, K and W answer "+" each, and V answers with the value in hex. "two words" has no line
  // end of its own, so the reply to the L line follows it directly.
  EXPECT_EQ(shell.out, "+\n+\n+\n+\n+414243\n414243\ntwo words+\nc:/\n\n+\n");
  ExpectOneMessage(shell);
}

// A script fails on a protocol line the server refuses, and on lines after Q, which are not run.
TEST_F(CliE2eTest, ShellScriptsFailOnRefusedLinesAndLinesAfterQuit) {
  // In the first row the file does not exist: selecting file, section and key is accepted, and
  // only V is refused. JSON mode prints one object per protocol line. In the second row the mkdir
  // after Q is reported and not run, which is status 2.
  const struct {
    std::vector<std::string> options;
    std::string script;
    int status;
    std::string out, err;
  } cases[] = {
      {{"--json"},
       ":FC:/a.ini\n:AA\n:KK\n:V\n",
       1,
       R"({"host":"127.0.0.1","command":"raw","ok":true,"error":null,"reply":["+"]})"
       "\n"
       R"({"host":"127.0.0.1","command":"raw","ok":true,"error":null,"reply":["+"]})"
       "\n"
       R"({"host":"127.0.0.1","command":"raw","ok":true,"error":null,"reply":["+"]})"
       "\n"
       R"({"host":"127.0.0.1","command":"raw","ok":false,"error":"the server refused 'V'","reply":["-"]})"
       "\n",
       "morvalen-cli: the server refused 'V'\n"},
      {{},
       "raw Q\nmkdir C:/after\n",
       2,
       "+\n",
       "morvalen-cli: the session ended with Q; line not run: mkdir C:/after\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = c.options;
    arguments.push_back("shell");
    CliResult shell = Cli(server_, arguments, c.script);
    EXPECT_EQ(shell.status, c.status) << c.script;
    EXPECT_EQ(shell.out, c.out) << c.script;
    EXPECT_EQ(shell.err, c.err) << c.script;
  }
  // The drive shows that the line after Q really had no effect.
  EXPECT_FALSE(std::filesystem::exists(server_.drive() / "after"));
}

// A shell left idle past the server's time-out connects again at its next line, with its working
// directory and selections, and the line runs once.
TEST(CliShellIdleE2eTest, ReconnectsWithItsSelections) {
  ServerSetup setup;
  // The script's pause of three seconds is chosen to outlast this time-out.
  setup.settings["TimeOut"] = "1";
  RunningServer server(setup);
  ASSERT_TRUE(server.started());
  server.data().Write("drive/d/a.ini", "[App]\nKey=v\n");
  // The directory, a relative file name and the section are sent before the pause; the key, the
  // read and a relative mkdir come after it. They work only if the new connection has taken over
  // the earlier selections.
  const std::string script =
      "{ printf ':CC:/d\\n:Fa.ini\\n:AApp\\n'; sleep 3; printf ':KKey\\n:V\\nmkdir once\\n'; } | "
      "exec \"$0\" \"$@\"";
  CliResult run = RunProgram("/bin/sh",
                             {"-c", script, MORVALEN_CLI_PATH, "-H", "127.0.0.1", "-p",
                              std::to_string(server.port()), "shell"},
                             "", {{"MORVALEN_PASSWORD", ""}});
  // Status 0 also shows that mkdir ran once, as a second run would have found the directory there
  // and failed.
  EXPECT_EQ(run.status, 0) << run.err;
  // Four plain replies for C, F, A and K, then the value "v" as 76. Reconnecting adds nothing to
  // standard output.
  EXPECT_EQ(run.out, "+\n+\n+\n+\n+76\n");
  EXPECT_NE(run.err.find("connected again"), std::string::npos) << run.err;
  // "once" lies under d, so the working directory was restored too.
  EXPECT_TRUE(std::filesystem::is_directory(server.drive() / "d" / "once"));
}

TEST_F(CliE2eTest, ShellSendsNoTypingErrorAndAScriptFailsOnIt) {
  ASSERT_EQ(Cli(server_, {"set", "C:/app.ini", "App", "Key", "v"}).status, 0);
  // Unknown words without a colon must not go to the server as protocol lines. The checks below
  // look for the traces that would leave: a deleted key, or a file "rob" from the line "frob".
  CliResult shell =
      Cli(server_, {"shell"}, "dupm C:/app.ini\nfrob\npwd\n  get C:/app.ini App Key\nquit\n");
  // The mistyped lines give status 2 even though the valid get after them succeeds.
  EXPECT_EQ(shell.status, 2);
  EXPECT_EQ(shell.out, "v");
  EXPECT_NE(shell.err.find("unknown command 'dupm'; did you mean 'dump'?"), std::string::npos);
  EXPECT_EQ(Cli(server_, {"get", "C:/app.ini", "App", "Key"}).out, "v");  // nothing deleted
  EXPECT_FALSE(std::filesystem::exists(server_.drive() / "rob"));
  CliResult help = Cli(server_, {"shell"}, "help\n");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("mkdir [-p] PATH"), std::string::npos);
}

TEST_F(CliE2eTest, ReadCommandsLeaveNoFileBehind) {
  // del is among them: deleting from a file that is not there must not create it either.
  for (const std::vector<std::string>& read :
       std::vector<std::vector<std::string>>{{"get", "C:/nosuchfile.ini", "a", "b"},
                                             {"apps", "C:/nosuchfile.ini"},
                                             {"keys", "C:/nosuchfile.ini", "a"},
                                             {"dump", "C:/nosuchfile.ini"},
                                             {"del", "C:/nosuchfile.ini", "a", "b"}}) {
    CliResult result = Cli(server_, read);
    EXPECT_EQ(result.status, 1) << read[0];
    EXPECT_EQ(result.err, "morvalen-cli: no such file 'C:/nosuchfile.ini'\n") << read[0];
  }
  EXPECT_FALSE(std::filesystem::exists(server_.drive() / "nosuchfile.ini"));
  CliResult unmapped = Cli(server_, {"get", "Q:/a.ini", "a", "b"});
  EXPECT_EQ(unmapped.err, "morvalen-cli: drive Q: is not mapped\n");
  // A default turns the missing file into a success and is printed in place of the value.
  CliResult fallback = Cli(server_, {"get", "C:/nosuchfile.ini", "a", "b", "--default", "d"});
  EXPECT_EQ(fallback.status, 0) << fallback.err;
  EXPECT_EQ(fallback.out, "d");
  // With --existing, set refuses to create the file it would otherwise make.
  EXPECT_EQ(Cli(server_, {"set", "--existing", "C:/nosuchfile.ini", "a", "b", "1"}).status, 1);
  EXPECT_FALSE(std::filesystem::exists(server_.drive() / "nosuchfile.ini"));
  ASSERT_EQ(Cli(server_, {"set", "C:/new.ini", "a", "b", "1"}).status, 0);  // set still creates
  EXPECT_TRUE(std::filesystem::exists(server_.drive() / "new.ini"));
}

TEST_F(CliE2eTest, ListingsTellMissingFromEmpty) {
  // An empty directory gives status 0 and no output, a missing one status 1 and a message. ".." at
  // the root of a drive stays at the root, so C:/../d/./ is C:/d. Behind a plain file ".." is
  // refused, which shows that it is not just cut out of the text.
  const struct {
    std::vector<std::string> arguments;
    int status;
    std::string out, err;
  } cases[] = {
      {{"ls", "C:/nosuch/"}, 1, "", "morvalen-cli: no such directory 'C:/nosuch/'\n"},
      {{"ls", "Q:/"}, 1, "", "morvalen-cli: drive Q: is not mapped\n"},
      {{"ls", "C:/empty/"}, 0, "", ""},
      {{"ls", "C:/d"}, 0, "A.ini\nb.ini\nsub/\n", ""},
      {{"ls", "C:/d/*.ini"}, 0, "A.ini\nb.ini\n", ""},
      {{"ls", "C:/d/b.ini"}, 0, "b.ini\n", ""},
      {{"ls", "C:/d/sub/.."}, 0, "A.ini\nb.ini\nsub/\n", ""},
      {{"ls", "C:/../d/./"}, 0, "A.ini\nb.ini\nsub/\n", ""},
      {{"ls", "C:/d/b.ini/.."}, 1, "", "morvalen-cli: no such directory 'C:/d/b.ini'\n"},
      {{"ls", "C:/d/c.ini"}, 1, "", "morvalen-cli: no such file or directory 'C:/d/c.ini'\n"},
  };
  std::filesystem::create_directories(server_.drive() / "empty");
  std::filesystem::create_directories(server_.drive() / "d" / "sub");
  // b.ini is written before A.ini, so the expected listing does not follow the order of creation.
  server_.data().Write("drive/d/b.ini", "");
  server_.data().Write("drive/d/A.ini", "");
  for (const auto& c : cases) {
    CliResult result = Cli(server_, c.arguments);
    EXPECT_EQ(result.status, c.status) << c.arguments[1];
    EXPECT_EQ(result.out, c.out) << c.arguments[1];
    EXPECT_EQ(result.err, c.err) << c.arguments[1];
  }
}

TEST_F(CliE2eTest, RefusedChangesSayWhy) {
  std::filesystem::create_directories(server_.drive() / "a");
  TempDir outside;
  // The link leads from the mapped drive to a directory outside it.
  std::filesystem::create_symlink(outside.path(), server_.drive() / "out");
  // Each message names the first thing that stood in the way, such as C:/a/b for C:/a/b/c. A
  // target ending in a slash is a directory, so the move reports C:/a/nothing as its destination.
  const struct {
    std::vector<std::string> arguments;
    std::string reason;
  } cases[] = {
      {{"mkdir", "C:/a"}, "cannot make directory 'C:/a': already exists"},
      {{"mkdir", "C:/a/b/c"}, "cannot make directory 'C:/a/b/c': no such directory 'C:/a/b'"},
      {{"mkdir", "D:/x"}, "cannot make directory 'D:/x': drive D: is not mapped"},
      {{"mkdir", "C:/out/x"}, "cannot make directory 'C:/out/x': no such directory 'C:/out'"},
      {{"mv", "C:/nothing", "C:/a/"},
       "cannot move 'C:/nothing' to 'C:/a/nothing': no such file or directory 'C:/nothing'"},
  };
  for (const auto& c : cases) {
    CliResult result = Cli(server_, c.arguments);
    EXPECT_EQ(result.status, 1) << c.arguments[1];
    EXPECT_EQ(result.err, "morvalen-cli: " + c.reason + "\n");
  }
  // Nothing was created through the link.
  EXPECT_TRUE(std::filesystem::is_empty(outside.path()));

  // Without -p the same path was refused above; with it the missing parent C:/a/b is made as well.
  ASSERT_EQ(Cli(server_, {"mkdir", "-p", "C:/a/b/c"}).status, 0);
  ASSERT_EQ(Cli(server_, {"mkdir", "C:/a/b/c", "-p"}).status, 0);  // exists: no error
  EXPECT_TRUE(std::filesystem::is_directory(server_.drive() / "a" / "b" / "c"));
  server_.data().Write("drive/f.txt", "x");
  // The target is an existing directory without a slash at its end, and the file still goes into
  // it under its own name.
  ASSERT_EQ(Cli(server_, {"mv", "C:/f.txt", "C:/a/b"}).status, 0);
  EXPECT_TRUE(std::filesystem::exists(server_.drive() / "a" / "b" / "f.txt"));
}

TEST_F(CliE2eTest, OptionsAnywhereAndValuesWithDashes) {
  // Options stand between the arguments here, and "--" ends them, so "-rrequirements.txt" is taken
  // as the value.
  CliResult set = RunProgram(MORVALEN_CLI_PATH,
                             {"set", "C:/tox.ini", "--port", std::to_string(server_.port()),
                              "testenv", "deps", "-H", "127.0.0.1", "--", "-rrequirements.txt"},
                             "", {{"MORVALEN_PASSWORD", ""}});
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(Cli(server_, {"get", "C:/tox.ini", "testenv", "deps"}).out, "-rrequirements.txt");
  // A negative number passes as a value without "--", while "--hex" in the next set needs it
  // because it is a known option.
  ASSERT_EQ(Cli(server_, {"set", "C:/tox.ini", "a", "offset", "-1"}).status, 0);
  EXPECT_EQ(Cli(server_, {"get", "C:/tox.ini", "a", "offset"}).out, "-1");
  ASSERT_EQ(Cli(server_, {"set", "C:/tox.ini", "a", "b", "--", "--hex"}).status, 0);
  // Hex 2D2D686578 spells "--hex", so the option's name was stored as text.
  EXPECT_EQ(Cli(server_, {"get", "--hex", "C:/tox.ini", "a", "b"}).out, "2D2D686578\n");
}

TEST_F(CliE2eTest, FailedOutputIsAnError) {
  ASSERT_EQ(Cli(server_, {"set", "C:/php.ini", "a", "b", "value"}).status, 0);
  // /dev/full is a device on which every write fails for want of space.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  CliResult full =
      RunProgram("/bin/sh",
                 {"-c", "exec \"$0\" \"$@\" >/dev/full", MORVALEN_CLI_PATH, "-H", "127.0.0.1", "-p",
                  std::to_string(server_.port()), "dump", "C:/php.ini"},
                 "", {{"MORVALEN_PASSWORD", ""}});
  // The value was read without trouble; a failed write alone must be enough for status 4, or a
  // script would take cut output for a full one.
  EXPECT_EQ(full.status, 4);
  EXPECT_EQ(full.err, "morvalen-cli: cannot write standard output: No space left on device\n");
}

TEST_F(CliE2eTest, JsonAndDumpFormats) {
  ASSERT_EQ(Cli(server_, {"load", "C:/j.ini"}, "[App]\nName=it's\nBin=$'\\xff'\n").status, 0);
  // The byte FF is not valid UTF-8, so the text field is null and the hex field carries the value.
  EXPECT_EQ(Cli(server_, {"--json", "get", "C:/j.ini", "App", "Bin"}).out,
            R"({"host":"127.0.0.1","command":"get","ok":true,"error":null,)"
            R"("value":{"hex":"FF","text":null}})"
            "\n");
  CliResult missing = Cli(server_, {"get", "C:/j.ini", "App", "None", "--json"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(missing.out.starts_with(
      R"({"host":"127.0.0.1","command":"get","ok":false,"error":"no key 'None')"))
      << missing.out;
  EXPECT_EQ(Cli(server_, {"dump", "C:/j.ini", "--format=lines"}).out,
            "[App] Name=it's\n[App] Bin=\xff\n");
  CliResult sh = Cli(server_, {"dump", "C:/j.ini", "App", "--format", "sh"});
  EXPECT_EQ(sh.status, 0) << sh.err;
  // Inside single quotes the shell has no escape, so the quote in "it's" closes the string, adds
  // \' and opens it again.
  EXPECT_EQ(sh.out, "Name='it'\\''s'\nBin='\xff'\n");
  // A key the shell would obey is no variable of eval's caller unless a prefix makes it one.
  ASSERT_EQ(Cli(server_, {"set", "C:/j.ini", "Env", "PATH", "/tmp/evil"}).status, 0);
  // A plain PATH assignment would change the shell that evaluates the dump, so the command fails
  // and prints nothing that eval could run.
  CliResult path = Cli(server_, {"dump", "C:/j.ini", "Env", "--format", "sh"});
  EXPECT_EQ(path.status, 1);
  EXPECT_EQ(path.out, "");
  // The prefix turns the key into cfg_PATH, a harmless variable, and the dump goes through.
  EXPECT_EQ(Cli(server_, {"dump", "C:/j.ini", "Env", "--format", "sh", "--prefix", "cfg_"}).out,
            "cfg_PATH='/tmp/evil'\n");
  EXPECT_EQ(Cli(server_, {"--version"}).out, "morvalen-cli " MORVALEN_CLI_VERSION "\n");
#ifdef MORVALEN_EVENT_PATH
  EXPECT_EQ(RunProgram(MORVALEN_EVENT_PATH, {"--version"}).out,
            "morvalen-event " MORVALEN_CLI_VERSION "\n");
#endif
}

TEST(CliHostsE2eTest, TwoHostsAtOnce) {
  RunningServer first, second;
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(second.started());
  const std::string a = "127.0.0.1:" + std::to_string(first.port());
  const std::string b = "127.0.0.1:" + std::to_string(second.port());
  const std::map<std::string, std::string> env{{"MORVALEN_PASSWORD", ""}};
  CliResult set = RunProgram(
      MORVALEN_CLI_PATH, {"--host", a + "," + b, "set", "C:/f.ini", "A", "K", "v1\nv2"}, "", env);
  ASSERT_EQ(set.status, 0) << set.err;
  CliResult get =
      RunProgram(MORVALEN_CLI_PATH, {"--host", a + "," + b, "get", "C:/f.ini", "A", "K"}, "", env);
  EXPECT_EQ(get.status, 0) << get.err;
  // In the order of the list, whichever host answers first.
  EXPECT_EQ(get.out, a + ": v1\n" + a + ": v2\n" + b + ": v1\n" + b + ": v2\n");
  // Swapping the list swaps the output, so the order comes from the list and not from the ports or
  // the speed of the servers.
  CliResult reversed =
      RunProgram(MORVALEN_CLI_PATH, {"--host", b + "," + a, "get", "C:/f.ini", "A", "K"}, "", env);
  EXPECT_EQ(reversed.out, b + ": v1\n" + b + ": v2\n" + a + ": v1\n" + a + ": v2\n");
  {
    // The first host of the list answers last: its output still comes first.
    first.process().Signal(SIGSTOP);
    // The first server is stopped at this point. RunProgram blocks until the tool ends, so another
    // thread has to let the server go on after 1.5 seconds.
    std::thread resume([&first] {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      first.process().Signal(SIGCONT);
    });
    CliResult late = RunProgram(MORVALEN_CLI_PATH,
                                {"--host", a + "," + b, "get", "C:/f.ini", "A", "K"}, "", env);
    // Joined before the checks, so the thread cannot outlive the server it refers to.
    resume.join();
    EXPECT_EQ(late.status, 0) << late.err;
    EXPECT_EQ(late.out, a + ": v1\n" + a + ": v2\n" + b + ": v1\n" + b + ": v2\n");
  }

  const std::string dead = "127.0.0.1:" + std::to_string(platform::testing::FreeLoopbackPort());
  CliResult partly = RunProgram(MORVALEN_CLI_PATH,
                                {"--host", a + "," + dead, "get", "C:/f.ini", "A", "K"}, "", env);
  // One unreachable host decides the status, but the value from the other is still printed.
  EXPECT_EQ(partly.status, 3);
  EXPECT_EQ(partly.out, a + ": v1\n" + a + ": v2\n");
  EXPECT_TRUE(partly.err.starts_with(dead + ": ")) << partly.err;
  // The comma at the end makes an empty third entry. Status 2 instead of 3 shows that the list was
  // refused before anything was tried.
  CliResult missing = RunProgram(MORVALEN_CLI_PATH, {"--host", a + ",[::1]:1,", "ls"}, "", env);
  EXPECT_EQ(missing.status, 2);  // the empty entry is refused before anything is sent
}

// What the tool's --help lists: the commands (section "Subcommands:") or the long options.
std::vector<std::string> HelpNames(const std::string& help, bool commands) {
  // A command is a lower-case word indented by two blanks. An option line may have a short form in
  // front, so "  -H,--host" yields "--host".
  const std::regex pattern(commands ? R"(^  ([a-z]+) )" : R"(^  (?:-[a-zA-Z],)?(--[a-z0-9-]+))");
  std::vector<std::string> names;
  // Text before the heading is cut away for commands, because an option section could hold lines
  // of the same shape.
  std::istringstream lines(help.substr(commands ? help.find("Subcommands:") : 0));
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    // --help is left out, so the documents need not list it for each command.
    if (std::regex_search(line, match, pattern) && match[1] != "--help") names.push_back(match[1]);
  }
  return names;
}

// The bash completion's answer when the words typed so far are `words` (the last being completed).
std::string BashCompletion(const std::string& words) {
  // Sets the variables bash would set before it calls the completion function. For the words "get
  // --" the array has three entries and the index of the last is 2. The blanks around the reply
  // let callers search for " name " and match whole words, at either end too.
  const std::string script = std::string(". ") + MORVALEN_DIST_DIR +
                             "/completion/morvalen-cli.bash\nCOMP_WORDS=(morvalen-cli " + words +
                             ")\nCOMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n_morvalen_cli\n"
                             "echo \" ${COMPREPLY[*]} \"\n";
  return RunProgram("/bin/bash", {"-c", script}).out;
}

std::string Source(const std::string& relative) {
  // The paths are relative to the project's root, the parent of the dist directory.
  std::ifstream in(std::string(MORVALEN_DIST_DIR) + "/../" + relative);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Commands and options are added in one table of the tool; the completions, the man page and
// docs/cli.md are written by hand and must name every one of them.
TEST(CliDocumentsE2eTest, CompletionsManPageAndGuideNameEveryCommandAndOption) {
  const std::string help = RunProgram(MORVALEN_CLI_PATH, {"--help"}).out;
  const std::vector<std::string> commands = HelpNames(help, true);
  const std::vector<std::string> options = HelpNames(help, false);
  // The lower bounds catch a help layout that the patterns no longer match; empty lists would let
  // the loops below pass without checking anything.
  ASSERT_GE(commands.size(), 13u) << help;
  ASSERT_GE(options.size(), 9u) << help;
  const std::string zsh = Source("dist/completion/_morvalen-cli");
  const std::string man = Source("man/morvalen-cli.1");
  const std::string guide = Source("docs/cli.md");
  // Man page source writes a hyphen as \-, so the name is escaped before the search: "--hex"
  // becomes "\-\-hex". The step of 2 passes the inserted backslash and the hyphen, or the loop
  // would find the same hyphen for ever.
  auto in_man = [&man](std::string name) {
    for (std::size_t at = 0; (at = name.find('-', at)) != std::string::npos; at += 2) {
      name.insert(at, "\\");
    }
    return man.find(name) != std::string::npos;
  };
  // An empty quoted word stands for a cursor after a blank, where the commands are offered.
  const std::string top = BashCompletion("\"\"");
  for (const std::string& command : commands) {
    EXPECT_NE(top.find(" " + command + " "), std::string::npos) << command << ":" << top;
    EXPECT_NE(zsh.find("'" + command + ":"), std::string::npos) << command;
    // The command must open a line in bold (.B, .BI or .BR) and be followed by a blank or the line
    // end, so a mention in running text does not count.
    EXPECT_TRUE(std::regex_search(man, std::regex("\n\\.B[IR]? " + command + "( |\n)"))) << command;
    EXPECT_NE(guide.find("| `" + command), std::string::npos) << command;
    // Options of a single command come from its own help, and the completion is asked in the
    // context of that command.
    const std::string own = RunProgram(MORVALEN_CLI_PATH, {command, "--help"}).out;
    const std::string completed = BashCompletion(command + " --");
    for (const std::string& option : HelpNames(own, false)) {
      EXPECT_NE(completed.find(" " + option + " "), std::string::npos) << command << " " << option;
      EXPECT_NE(zsh.find(option), std::string::npos) << command << " " << option;
      EXPECT_TRUE(in_man(option)) << command << " " << option;
      EXPECT_NE(guide.find(option), std::string::npos) << command << " " << option;
    }
  }
  const std::string global = BashCompletion("--");
  for (const std::string& option : options) {
    EXPECT_NE(global.find(" " + option + " "), std::string::npos) << option << ":" << global;
    EXPECT_NE(zsh.find(option), std::string::npos) << option;
    EXPECT_TRUE(in_man(option)) << option;
    EXPECT_NE(guide.find("`" + option), std::string::npos) << option;
  }
}

// The shell script below uses morvalen-cli only as docs/cli.md describes it: a hosts file with
// a password file per host, MORVALEN_HOST, a fan-out over three servers, dump --format sh, a
// shell script read from standard input, --json, and the exit statuses.
TEST(CliDocumentedE2eTest, ScriptAndFanOutOverThreeServers) {
  // The servers are kept here until the test ends, since the script talks to them after the loop.
  std::vector<std::unique_ptr<RunningServer>> servers;
  TempDir config;
  std::string hosts;
  const char* names[] = {"one", "two", "three"};
  for (int i = 0; i < 3; ++i) {
    ServerSetup setup;
    // Each server has a password of its own, so a password file paired with the wrong host would
    // show as a refused login.
    setup.settings["Password"] = std::string("secret-") + names[i];
    servers.push_back(std::make_unique<RunningServer>(setup));
    ASSERT_TRUE(servers.back()->started());
    config.Write(std::string("morvalen/") + names[i] + ".pw",
                 std::string("secret-") + names[i] + "\n");
    // The password file is given by bare name and lies next to hosts.ini, so it must be looked up
    // relative to that file.
    hosts += std::string("[") + names[i] +
             "]\nhost = 127.0.0.1\nport = " + std::to_string(servers.back()->port()) +
             "\npassword-file = " + names[i] + ".pw\n\n";
  }
  // Host four has an address where nothing listens, for the step that mixes a good host with a
  // dead one.
  hosts +=
      "[four]\nhost = 127.0.0.1\nport = " + std::to_string(platform::testing::FreeLoopbackPort()) +
      "\n";
  config.Write("morvalen/hosts.ini", hosts);

  // MORVALEN_HOST names three hosts for the commands without -H, and -H replaces that list instead
  // of adding to it. The second set therefore gives host three alone the value 2.0.
  const std::string script = R"script(
export MORVALEN_HOST=one,two,three
morvalen-cli set C:/app.ini App Version 2.1
morvalen-cli -H three set C:/app.ini App Version 2.0
morvalen-cli get C:/app.ini App Version
echo "get: $?"
eval "$(morvalen-cli -H two dump C:/app.ini App --format sh)"
echo "Version=$Version"
printf 'set C:/app.ini App Mode "fast and safe"\nget C:/app.ini App Mode\n' | morvalen-cli -H one shell
echo " shell: $?"
printf 'dupm C:/app.ini\nquit\n' | morvalen-cli -H one shell 2>/dev/null
echo "typo: $?"
morvalen-cli --json get C:/app.ini App Version
morvalen-cli -H one,four get C:/app.ini App Version 2>/dev/null
echo "one,four: $?"
morvalen-cli get C:/nosuch.ini App Version 2>&1
echo "missing: $?"
)script";
  const std::string cli = MORVALEN_CLI_PATH;
  // The tool's own directory comes first in PATH, so the script can call it by name as a user
  // would.
  const std::string path = cli.substr(0, cli.rfind('/')) + ":/usr/bin:/bin";
  CliResult run = RunProgram("/bin/sh", {"-c", script}, "",
                             {{"PATH", path}, {"XDG_CONFIG_HOME", config.path().string()}});
  // This is the status of the script's last echo. The statuses of the tool are checked through the
  // lines that echo $?.
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(
      run.out,
      "one: 2.1\ntwo: 2.1\nthree: 2.0\n"
      "get: 0\n"
      "Version=2.1\n"
      "fast and safe shell: 0\n"
      "typo: 2\n"
      R"({"host":"one","command":"get","ok":true,"error":null,"value":{"hex":"322E31","text":"2.1"}})"
      "\n"
      R"({"host":"two","command":"get","ok":true,"error":null,"value":{"hex":"322E31","text":"2.1"}})"
      "\n"
      R"({"host":"three","command":"get","ok":true,"error":null,"value":{"hex":"322E30","text":"2.0"}})"
      "\n"
      "one: 2.1\n"
      "one,four: 3\n"
      "one: no such file 'C:/nosuch.ini'\n"
      "two: no such file 'C:/nosuch.ini'\n"
      "three: no such file 'C:/nosuch.ini'\n"
      "missing: 1\n")
      << run.err;
}

#else
// Takes the place of the tests above when the tool's path is not defined, so the run reports a
// skip and does not pass in silence.
TEST(CliE2eTest, NeedsTheTool) { GTEST_SKIP() << "morvalen-cli is not built"; }
#endif

}  // namespace
}  // namespace morvalen::testing
