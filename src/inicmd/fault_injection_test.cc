// W and D with every file-system call of the change failing in turn: for every N, the Nth write,
// fsync or rename (or the Nth call of any kind) fails with EIO or ENOSPC. The reply is "-" (a
// call whose failure the store can live with may still give "+" with the new content); a failure
// before the rename leaves the old content and no temporary file; a failed flush of the
// directory after the rename leaves the new content; the file never holds a mix or nothing; and
// the next command works.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "inicmd/deletion.h"
#include "inicmd/item_selection.h"
#include "inicmd/value_transfer.h"
#include "inistore/ini_store.h"
#include "platform/testing/failing_file_ops.h"
#include "platform/testing/memory_channel.h"
#include "platform/testing/temp_dir.h"
#include "session/testing/test_context.h"

namespace morvalen {
namespace {

using platform::FileOpKind;

constexpr char kOld[] = "; settings\n[App]\nKey=old\nOther=1\n\n[More]\nx=y\n";
// More calls than any change makes: the loop over N ends when the armed call is never reached.
constexpr std::uint64_t kMaxCalls = 200;

struct Change {
  const char* name;
  void (*handler)(Session&, std::string_view);
  const char* argument;
};

class FaultInjectionTest : public ::testing::Test {
 protected:
  FaultInjectionTest() {
    session_.state = SessionState::LoggedIn;
    session_.workingDir.Assign("C:\\");
  }

  std::string Run(void (*handler)(Session&, std::string_view), std::string_view argument = "") {
    channel_.ClearSends();
    handler(session_, argument);
    EXPECT_EQ(channel_.sends().size(), 1u);
    std::string reply = channel_.SentText();
    EXPECT_TRUE(reply.ends_with("\r\n"));
    return reply.substr(0, reply.size() - 2);
  }

  // Puts the old content in place as a new file (new inode, so no cached parse applies) and
  // selects App/Key in it.
  void Reset() {
    ops_.Disarm();
    std::filesystem::remove(drive_.path() / "test.ini");
    drive_.Write("test.ini", kOld);
    ASSERT_EQ(Run(&SelectFileCommand, "test.ini"), "+");
    Run(&SelectApplicationCommand, "App");
    Run(&SelectKeyCommand, "Key");
    Run(&SetWindowCommand, "");
  }

  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(drive_.path())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // The content the change gives when nothing fails.
  std::string NewContent(const Change& change) {
    Reset();
    EXPECT_EQ(Run(change.handler, change.argument), "+");
    return drive_.Read("test.ini");
  }

  // Runs `change` with the Nth call (of `kind`, or of any kind) failing, for every N.
  void EveryCall(const Change& change, std::optional<FileOpKind> kind, int error) {
    const std::string expected_new = NewContent(change);
    ASSERT_NE(expected_new, kOld);
    int failures = 0;
    for (std::uint64_t n = 1; n <= kMaxCalls; ++n) {
      Reset();
      ops_.Arm(n, error, kind);
      const std::string reply = Run(change.handler, change.argument);
      const bool failed = ops_.failed();
      const FileOpKind failed_kind = ops_.failed_kind();
      ops_.Disarm();
      const std::string trace = std::string(change.name) + " call " + std::to_string(n) + " kind " +
                                std::to_string(static_cast<int>(failed_kind)) + " error " +
                                std::to_string(error);
      if (!failed) {
        EXPECT_EQ(reply, "+") << trace;
        EXPECT_EQ(drive_.Read("test.ini"), expected_new) << trace;
        break;
      }
      ++failures;
      const std::string content = drive_.Read("test.ini");
      EXPECT_TRUE(content == kOld || content == expected_new) << trace << ": " << content;
      EXPECT_EQ(Entries(), std::vector<std::string>{"test.ini"})
          << trace << ": temporary file left";
      if (reply == "+") {
        // Only a call the store does not need may fail on the way to a "+".
        EXPECT_EQ(content, expected_new) << trace;
        EXPECT_FALSE(kind.has_value()) << trace << ": a failed write, fsync or rename gave +";
      } else {
        EXPECT_EQ(reply, "-") << trace;
        if (content == expected_new) {
          // The rename took place: only the directory flush after it may have failed.
          EXPECT_EQ(failed_kind, FileOpKind::kFsync) << trace;
        }
      }
      // The next command works.
      EXPECT_EQ(Run(&SelectFileCommand, "test.ini"), "+") << trace;
      EXPECT_EQ(Run(change.handler, change.argument), "+") << trace;
      EXPECT_EQ(drive_.Read("test.ini"), expected_new) << trace;
      EXPECT_EQ(Entries(), std::vector<std::string>{"test.ini"}) << trace;
      if (HasFailure()) return;
    }
    EXPECT_GT(failures, 0) << change.name << ": no call of that kind was made";
    EXPECT_LT(static_cast<std::uint64_t>(failures), kMaxCalls) << change.name;
  }

  platform::testing::TempDir drive_;
  platform::FailingFileOps ops_;
  testing::TestContext context_{{{'C', drive_.path().string()}}, IniStoreOptions{.ops = &ops_}};
  platform::MemoryChannel channel_;
  Session session_{channel_, context_};
};

const Change kWrite{"W", &WriteValueCommand, "6E6577"};
const Change kDelete{"D", &DeleteItemCommand, ""};

TEST_F(FaultInjectionTest, EveryWriteFsyncAndRenameOfW) {
  for (int error : {EIO, ENOSPC}) {
    for (FileOpKind kind : {FileOpKind::kWrite, FileOpKind::kFsync, FileOpKind::kRenameAt}) {
      EveryCall(kWrite, kind, error);
    }
  }
}

TEST_F(FaultInjectionTest, EveryWriteFsyncAndRenameOfD) {
  for (int error : {EIO, ENOSPC}) {
    for (FileOpKind kind : {FileOpKind::kWrite, FileOpKind::kFsync, FileOpKind::kRenameAt}) {
      EveryCall(kDelete, kind, error);
    }
  }
}

TEST_F(FaultInjectionTest, EveryCallOfWAndD) {
  for (int error : {EIO, ENOSPC}) {
    EveryCall(kWrite, std::nullopt, error);
    EveryCall(kDelete, std::nullopt, error);
  }
}

// A failed flush of the directory after the rename: the reply is "-", the file holds the new
// content whole, and a V afterwards reads it.
TEST_F(FaultInjectionTest, DirectoryFlushAfterRename) {
  const std::string expected_new = NewContent(kWrite);
  Reset();
  ops_.Arm(2, EIO, FileOpKind::kFsync);  // the data, then the directory
  EXPECT_EQ(Run(&WriteValueCommand, "6E6577"), "-");
  ASSERT_TRUE(ops_.failed());
  ops_.Disarm();
  EXPECT_EQ(drive_.Read("test.ini"), expected_new);
  EXPECT_EQ(Run(&ReadValueCommand), "+6E6577");
}

}  // namespace
}  // namespace morvalen
