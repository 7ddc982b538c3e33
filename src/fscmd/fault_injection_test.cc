// M, R, X, L and C run as the server runs them (a Session with a context whose file layer fails
// the Nth call, of one kind or of any kind, with EIO or ENOSPC, for every N until the call is no
// longer reached). The reply is "-" (L: the listing's framing stays whole and holds only real
// entries), nothing is half done, and the same command works once the fault is gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fscmd/change_directory.h"
#include "fscmd/file_commands.h"
#include "fscmd/listing.h"
#include "platform/testing/failing_file_ops.h"
#include "platform/testing/memory_channel.h"
#include "platform/testing/temp_dir.h"
#include "session/testing/test_context.h"

namespace morvalen {
namespace {

namespace fs = std::filesystem;
using platform::FileOpKind;

// More calls than any of these commands makes: the loop over N ends when the armed call is
// never reached.
constexpr std::uint64_t kMaxCalls = 200;

class FsFaultInjectionTest;

struct Case {
  const char* name;
  void (*handler)(Session&, std::string_view);
  const char* argument;
  // Kinds of call the command must make (each is failed in turn, as is any call of any kind).
  std::vector<FileOpKind> kinds;
  // Checks that the drive and the session agree with `reply` ("+" or "-" for one-line replies);
  // a trace goes with every failed expectation.
  void (*check)(FsFaultInjectionTest& test, const std::string& reply, const std::string& trace);
};

class FsFaultInjectionTest : public ::testing::Test {
 public:
  fs::path c() const { return drive_.path(); }
  Session& session() { return session_; }
  const std::string& full_listing() const { return full_listing_; }

 protected:
  // The drive as every case starts from it, and a session at its root.
  void Reset() {
    ops_.Disarm();
    fs::remove_all(c() / "NEW");
    fs::remove_all(c() / "DST.TXT");
    fs::remove_all(c() / "SUB" / "GONE.TXT");
    fs::remove_all(c() / "SUB" / "EMPTY");
    drive_.Write("SRC.TXT", "src");
    drive_.Write("SUB/GONE.TXT", "gone");
    drive_.Write("SUB/KEEP.TXT", "keep");
    fs::create_directories(c() / "SUB" / "EMPTY");
    session_.workingDir.Assign("C:\\");
    session_.application.Assign("SRC.TXT");  // R's source, as A leaves it
  }

  std::string Run(const Case& command) {
    channel_.ClearSends();
    command.handler(session_, command.argument);
    return channel_.SentText();
  }

  void EveryCall(const Case& command, std::optional<FileOpKind> kind, int error) {
    int failures = 0;
    for (std::uint64_t n = 1; n <= kMaxCalls; ++n) {
      Reset();
      ops_.Arm(n, error, kind);
      const std::string reply = Run(command);
      const bool failed = ops_.failed();
      const FileOpKind failed_kind = ops_.failed_kind();
      ops_.Disarm();
      const std::string trace = std::string(command.name) + " call " + std::to_string(n) +
                                " kind " + std::to_string(static_cast<int>(failed_kind)) +
                                " error " + std::to_string(error);
      if (!failed) {
        command.check(*this, reply, trace + " (no fault)");
        EXPECT_NE(reply, "-\r\n") << trace;
        break;
      }
      ++failures;
      command.check(*this, reply, trace);
      // The same command works once the fault is gone.
      Reset();
      const std::string again = Run(command);
      EXPECT_NE(again, "-\r\n") << trace << ": the next command";
      command.check(*this, again, trace + ": the next command");
      if (HasFailure()) return;
    }
    if (kind.has_value()) {
      EXPECT_GT(failures, 0) << command.name << ": no call of kind " << static_cast<int>(*kind)
                             << " was made";
    }
    EXPECT_LT(static_cast<std::uint64_t>(failures), kMaxCalls) << command.name;
  }

  void AllFaults(const Case& command) {
    // The listing a fault-free L gives, which a failing one may cut short but never change.
    Reset();
    full_listing_ = Run(kListCase());
    for (int error : {EIO, ENOSPC}) {
      EveryCall(command, std::nullopt, error);
      for (FileOpKind kind : command.kinds) EveryCall(command, kind, error);
    }
  }

  static const Case& kListCase();

  platform::testing::TempDir drive_;
  platform::FailingFileOps ops_;
  testing::TestContext context_{{{'C', drive_.path().string()}}, IniStoreOptions{.ops = &ops_}};
  platform::MemoryChannel channel_;
  Session session_{channel_, context_};
  std::string full_listing_;
};

// A one-line reply: "+" or "-" and nothing else.
bool OneLine(const std::string& reply, const std::string& trace) {
  EXPECT_TRUE(reply == "+\r\n" || reply == "-\r\n") << trace << ": " << reply;
  return reply == "+\r\n";
}

const Case kMake{"M",
                 &MakeDirectoryCommand,
                 "NEW",
                 {FileOpKind::kOpenAt2, FileOpKind::kMkdirAt},
                 [](FsFaultInjectionTest& t, const std::string& reply, const std::string& trace) {
                   EXPECT_EQ(fs::is_directory(t.c() / "NEW"), OneLine(reply, trace)) << trace;
                 }};

const Case kRename{"R",
                   &RenameCommand,
                   "DST.TXT",
                   {FileOpKind::kOpenAt2, FileOpKind::kRenameAt2},
                   [](FsFaultInjectionTest& t, const std::string& reply, const std::string& trace) {
                     const bool moved = OneLine(reply, trace);
                     EXPECT_EQ(fs::exists(t.c() / "DST.TXT"), moved) << trace;
                     EXPECT_EQ(fs::exists(t.c() / "SRC.TXT"), !moved) << trace;
                   }};

const Case kDeleteFile{
    "X file",
    &DeleteCommand,
    "SUB\\GONE.TXT",
    {FileOpKind::kOpenAt2, FileOpKind::kFstatAt, FileOpKind::kUnlinkAt},
    [](FsFaultInjectionTest& t, const std::string& reply, const std::string& trace) {
      EXPECT_EQ(fs::exists(t.c() / "SUB" / "GONE.TXT"), !OneLine(reply, trace)) << trace;
    }};

const Case kDeleteDirectory{
    "X directory",
    &DeleteCommand,
    "SUB\\EMPTY",
    {FileOpKind::kOpenAt2, FileOpKind::kFstatAt, FileOpKind::kUnlinkAt},
    [](FsFaultInjectionTest& t, const std::string& reply, const std::string& trace) {
      EXPECT_EQ(fs::exists(t.c() / "SUB" / "EMPTY"), !OneLine(reply, trace)) << trace;
    }};

const Case kChange{
    "C",
    &ChangeDirectoryCommand,
    "SUB",
    {FileOpKind::kOpenAt2, FileOpKind::kFstat},
    [](FsFaultInjectionTest& t, const std::string& reply, const std::string& trace) {
      EXPECT_EQ(t.session().workingDir.View(), OneLine(reply, trace) ? "C:\\SUB\\" : "C:\\")
          << trace;
    }};

// Splits a reply into its CRLF-ended lines (a last line without CRLF is kept as it is).
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// L answers "+", entry lines and an empty line; a failing call cuts the listing short (a failed
// directory open lists nothing, a failed read ends it there, an entry whose status cannot be
// read is passed over), so it holds some of the real entries, in order, and nothing else.
const Case kList{"L",
                 &ListCommand,
                 "SUB\\",
                 {FileOpKind::kOpenAt2, FileOpKind::kGetDents, FileOpKind::kFstatAt},
                 [](FsFaultInjectionTest& t, const std::string& reply, const std::string& trace) {
                   if (reply == "-\r\n") return;
                   ASSERT_TRUE(reply.starts_with("+\r\n")) << trace << ": " << reply;
                   ASSERT_TRUE(reply.ends_with("\r\n\r\n")) << trace << ": " << reply;
                   const std::vector<std::string> got = Lines(reply);
                   const std::vector<std::string> full = Lines(t.full_listing());
                   ASSERT_GE(full.size(), 5u);  // "+", "..", EMPTY/, GONE.TXT, KEEP.TXT, ""
                   std::size_t at = 0;
                   for (std::size_t i = 1; i + 1 < got.size(); ++i) {
                     while (at < full.size() && full[at] != got[i]) ++at;
                     EXPECT_LT(at, full.size()) << trace << ": line " << got[i] << " is no entry";
                   }
                   if (trace.find("(no fault)") != std::string::npos ||
                       trace.find("next command") != std::string::npos) {
                     EXPECT_EQ(reply, t.full_listing()) << trace;
                   }
                 }};

const Case& FsFaultInjectionTest::kListCase() { return kList; }

TEST_F(FsFaultInjectionTest, EveryCallOfEachCommand) {
  for (const Case* command :
       {&kMake, &kRename, &kDeleteFile, &kDeleteDirectory, &kChange, &kList}) {
    SCOPED_TRACE(command->name);
    AllFaults(*command);
    if (HasFailure()) return;
  }
}

TEST_F(FsFaultInjectionTest, FaultFreeListingIsComplete) {
  Reset();
  std::vector<std::string> lines = Lines(Run(kList));
  ASSERT_EQ(lines.size(), 6u);
  std::sort(lines.begin() + 2, lines.end() - 1);
  EXPECT_EQ(lines, (std::vector<std::string>{"+", "../", "EMPTY/", "GONE.TXT", "KEEP.TXT", ""}));
}

}  // namespace
}  // namespace morvalen
