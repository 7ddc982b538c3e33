/*
 * Runs directory creation, renaming and deletion against a real temporary tree, then checks both
 * the returned result and what is left on disk. The shared fixture maps drives C and D to two
 * sibling directories and puts a third one, outside, beside them, reachable only through a
 * symbolic link, so that a step leaving a drive would show. Inside a test the calls build on each
 * other: an entry made, moved or deleted by one call is the precondition of the next. The last
 * test needs no fixture and covers the mapping of event names.
 */
#include "fscmd/file_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "fscmd/event_signal.h"
#include "platform/testing/memory_channel.h"
#include "platform/testing/temp_dir.h"
#include "session/testing/test_context.h"

namespace morvalen {
namespace {

namespace fs = std::filesystem;

class FileCommandsTest : public ::testing::Test {
 protected:
  // Each entry serves a refusal or a success: EXISTS.TXT is an occupied rename target, FULL a
  // directory that is not empty, RO.TXT a read-only file, SUB an empty directory, and LINK leads
  // out of drive C.
  void SetUp() override {
    temp_.Write("c/TMP/OLD.TXT", "old");
    temp_.Write("c/TMP/EXISTS.TXT", "exists");
    temp_.Write("c/TMP/FULL/F", "f");
    temp_.Write("c/TMP/RO.TXT", "ro");
    temp_.Write("outside/KEEP.TXT", "keep");
    fs::create_directories(c() / "TMP" / "SUB");
    fs::create_directories(temp_.path() / "d");
    fs::permissions(c() / "TMP" / "RO.TXT", fs::perms::owner_read);
    fs::create_symlink(temp_.path() / "outside", c() / "TMP" / "LINK");
    context_ = std::make_unique<testing::TestContext>(
        testing::TestContext::Drives{{'C', c().string()}, {'D', (temp_.path() / "d").string()}});
  }
  const CommandContext& context() const { return *context_; }

  fs::path c() const { return temp_.path() / "c"; }

  // Members are destroyed in reverse order, so the context whose drives map into this directory
  // goes first.
  platform::testing::TempDir temp_;
  std::unique_ptr<testing::TestContext> context_;
  // The trailing separator matters: a plain name is appended to the base as it is, so "NEW"
  // becomes "C:\TMP\NEW".
  const Field tmp_{"C:\\TMP\\"};
};

TEST_F(FileCommandsTest, MakeDirectory) {
  EXPECT_TRUE(MakeDirectory(context(), tmp_, Field("NEW")));
  EXPECT_TRUE(fs::is_directory(c() / "TMP" / "NEW"));
  EXPECT_FALSE(MakeDirectory(context(), tmp_, Field("NEW")));
  EXPECT_FALSE(MakeDirectory(context(), tmp_, Field("")));
  EXPECT_TRUE(MakeDirectory(context(), tmp_, Field("D:\\NEW")));
  EXPECT_TRUE(fs::is_directory(temp_.path() / "d" / "NEW"));
  EXPECT_TRUE(MakeDirectory(context(), tmp_, Field("\\NEW")));
  EXPECT_TRUE(fs::is_directory(c() / "NEW"));
  EXPECT_TRUE(MakeDirectory(context(), tmp_, Field(" BLANK")));
  EXPECT_TRUE(fs::is_directory(c() / "TMP" / " BLANK"));
  EXPECT_TRUE(MakeDirectory(context(), Field("\\"), Field("TOP")));  // on the current drive
  EXPECT_TRUE(fs::is_directory(c() / "TOP"));
  EXPECT_FALSE(MakeDirectory(context(), tmp_, Field("Q:\\NEW")));  // not mapped
  EXPECT_FALSE(MakeDirectory(context(), tmp_, Field("C:\\")));     // the drive root itself
  EXPECT_FALSE(MakeDirectory(context(), tmp_, Field("LINK")));     // a link is there
  EXPECT_FALSE(
      MakeDirectory(context(), tmp_, Field("LINK\\NEW")));  // reaches nothing inside the drive
  EXPECT_TRUE(MakeDirectory(context(), tmp_, Field("..\\..\\..\\ESCAPE")));  // stays in the root
  EXPECT_TRUE(fs::is_directory(c() / "ESCAPE"));
  EXPECT_FALSE(fs::exists(temp_.path() / "ESCAPE"));
  // KEEP.TXT is the single entry expected here; a second one would mean that "LINK\NEW" was
  // created through the link.
  EXPECT_EQ(std::distance(fs::directory_iterator(temp_.path() / "outside"), {}), 1);
}

TEST_F(FileCommandsTest, RenameKeepsTheResolvedSourceAndNeverReplaces) {
  Field source("OLD.TXT");
  Field target("NEW.TXT");
  EXPECT_TRUE(RenameEntry(context(), tmp_, source, target));
  EXPECT_EQ(source, "C:\\TMP\\OLD.TXT");
  EXPECT_EQ(temp_.Read("c/TMP/NEW.TXT"), "old");
  Field again("NEWER.TXT");
  // The source now holds "C:\TMP\OLD.TXT". Its drive designator makes it stand alone, so resolving
  // it a second time gives the same path, and the call fails only because the file has moved.
  EXPECT_FALSE(RenameEntry(context(), tmp_, source, again));  // the source is gone

  Field moved("C:\\TMP\\NEW.TXT");
  Field existing("EXISTS.TXT");
  // A refused rename leaves `moved` with its full path, so it can be passed on to the next
  // attempts unchanged.
  EXPECT_FALSE(RenameEntry(context(), tmp_, moved, existing));
  EXPECT_EQ(temp_.Read("c/TMP/EXISTS.TXT"), "exists");
  EXPECT_EQ(temp_.Read("c/TMP/NEW.TXT"), "old");

  Field to_d("D:\\NEW.TXT");
  EXPECT_FALSE(RenameEntry(context(), tmp_, moved, to_d));  // between two drives
  Field up("..\\UP.TXT");
  EXPECT_TRUE(RenameEntry(context(), tmp_, moved, up));
  EXPECT_EQ(temp_.Read("c/UP.TXT"), "old");

  Field empty;
  Field target2("X");
  EXPECT_FALSE(
      RenameEntry(context(), tmp_, empty, target2));  // the working directory, trailing "\"
  EXPECT_EQ(empty, "C:\\TMP\\");
  EXPECT_TRUE(fs::is_directory(c() / "TMP"));

  Field link("LINK");
  Field renamed("LINK2");
  EXPECT_TRUE(RenameEntry(context(), tmp_, link, renamed));  // the link itself moves
  EXPECT_TRUE(fs::is_symlink(c() / "TMP" / "LINK2"));
  EXPECT_TRUE(fs::exists(temp_.path() / "outside" / "KEEP.TXT"));
}

TEST_F(FileCommandsTest, Delete) {
  struct Case {
    const char* name;
    bool ok;
  };
  // The order counts, since the cases share one tree: OLD.TXT is deleted by its first case and
  // missing for its second. Both "" and "." resolve to "C:\TMP\", which is refused for its
  // trailing separator. "*.TXT" is looked up literally, and no file has that name.
  const Case cases[] = {
      {"SUB", true},     {"FULL", false},  {"OLD.TXT", true},     {"OLD.TXT", false},
      {"RO.TXT", false}, {"LINK", true},   {"", false},           {".", false},
      {"FULL\\", false}, {"*.TXT", false}, {"..\\..\\..", false}, {"Q:\\X", false},
  };
  for (const Case& c : cases) {
    Field name(c.name);
    EXPECT_EQ(DeleteEntry(context(), tmp_, name), c.ok) << c.name;
  }
  EXPECT_FALSE(fs::exists(c() / "TMP" / "SUB"));
  EXPECT_TRUE(fs::exists(c() / "TMP" / "RO.TXT"));
  EXPECT_TRUE(fs::exists(c() / "TMP" / "EXISTS.TXT"));
  EXPECT_TRUE(fs::is_directory(c() / "TMP"));
  // The test is is_symlink because exists() would follow the link and answer for its target.
  EXPECT_FALSE(fs::is_symlink(c() / "TMP" / "LINK"));
  EXPECT_EQ(temp_.Read("outside/KEEP.TXT"), "keep");
}

TEST_F(FileCommandsTest, CommandsReply) {
  platform::MemoryChannel channel;
  Session session(channel, context());
  session.workingDir.Assign("C:\\TMP\\");
  MakeDirectoryCommand(session, "");
  MakeDirectoryCommand(session, "A");
  session.application.Assign("A");
  RenameCommand(session, "B");
  DeleteCommand(session, "B");
  DeleteCommand(session, "B");
  // One reply for each command in order: the empty name fails, A is created, A becomes B, B is
  // deleted, and the second deletion finds nothing.
  EXPECT_EQ(channel.SentText(), "-\r\n+\r\n+\r\n+\r\n-\r\n");
  EXPECT_EQ(session.application, "C:\\TMP\\A");
}

TEST(EventSemaphoreNameTest, Table) {
  struct Case {
    std::string_view name;
    std::string_view mapped;
  };
  // Leading separators collapse into one "/", and later ones become ".": "\SEM32\MYAPP\CHANGED"
  // gives "/SEM32.MYAPP.CHANGED". A name already in that form is unchanged, and one with nothing
  // but a separator gives an empty result.
  const Case cases[] = {
      {"\\SEM32\\MYAPP\\CHANGED", "/SEM32.MYAPP.CHANGED"},
      {"/SEM32.MYAPP.CHANGED", "/SEM32.MYAPP.CHANGED"},
      {"\\\\/X/Y", "/X.Y"},
      {"PLAIN", "/PLAIN"},
      {"\\", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(EventSemaphoreName(c.name), c.mapped) << c.name;
  EXPECT_EQ(EventSemaphoreName(std::string(5000, 'x')), "");
  EXPECT_FALSE(SignalEvent("\\SEM32\\MORVALEN\\SURELY\\MISSING\\EVENT"));
}

}  // namespace
}  // namespace morvalen
