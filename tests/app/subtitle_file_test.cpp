/*
 * Exercises the check made before a run and the write made after it on real files in a temporary
 * folder. Ordinary files are replaced through a private temporary file, with links followed to
 * their target, while FIFOs and character devices are written in place and folders, dangling links
 * and block devices are refused. The tests look at content, mode, owner and file type afterwards,
 * and at folder listings for leftovers. The last test works one level lower, on the temporary file
 * itself.
 */
#include "app/subtitle_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "app/private_temp_file.h"
#include "platform/unique_fd.h"
#include "support/process_tools.h"
#include "support/temp_dir.h"

// Subtitle files written over whatever the path names: new files, files
// kept by their owner, symbolic links, devices, FIFOs, folders, and names
// planted by someone else.
namespace captions {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// Gives an empty string for a file that cannot be opened as well as for an empty one.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Names in a folder, to see that nothing was left behind.
std::set<std::string> listing(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// Uses lstat so that a symbolic link is described itself; with stat, the checks that a link is
// still a link would see its target.
struct stat lstat_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

mode_t mode_of(const std::string& path) { return lstat_of(path).st_mode & 07777; }

bool running_as_root() { return ::geteuid() == 0; }

class SubtitleFile : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test works with paths built
  // from an empty folder name.
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }

  // Checks and then writes `path`, as a run does; the check alone leaves
  // the folder as it was.
  bool check_then_write(const std::string& path, const std::string& text, std::string* error) {
    // The listing is taken before the check so that a probe file, or the output itself created
    // early, shows up as a difference.
    const std::set<std::string> before = listing(dir_.path());
    if (!check_file_writable(path, error)) return false;
    EXPECT_EQ(listing(dir_.path()), before) << "the check left something behind";
    return write_output_file(path, text, error);
  }

  TempDir dir_;
};

TEST_F(SubtitleFile, NewFileIsPrivateAndAnExistingOneKeepsItsMode) {
  std::string error;
  const std::string fresh = dir_.file("new.srt");
  ASSERT_TRUE(check_then_write(fresh, "1\n", &error)) << error;
  EXPECT_EQ(read_text(fresh), "1\n");
  EXPECT_EQ(mode_of(fresh), 0600u);

  for (const mode_t mode : {0600, 0640, 0664, 0604}) {
    SCOPED_TRACE(mode);
    const std::string path = dir_.file("kept.srt");
    // Longer than the new text, so a write that did not replace the whole content would leave a
    // visible tail.
    write_text(path, "a longer text from an earlier run\n");
    // Set with chmod because the mode of a file just created depends on the umask, and an existing
    // file from the previous round keeps its own.
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    ASSERT_TRUE(check_then_write(path, "new\n", &error)) << error;
    EXPECT_EQ(read_text(path), "new\n");
    EXPECT_EQ(mode_of(path), mode);
  }
  // Exactly the two outputs remain; a forgotten temporary file would be a third name.
  EXPECT_EQ(listing(dir_.path()), (std::set<std::string>{"new.srt", "kept.srt"}));
}

TEST_F(SubtitleFile, SymbolicLinkStaysAndTheFileItLeadsToIsReplaced) {
  ASSERT_EQ(::mkdir(dir_.file("real").c_str(), 0700), 0);
  const std::string target = dir_.file("real/target.srt");
  write_text(target, "old subtitles, longer than the new ones\n");
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  // A relative link, and a link to that link.
  ASSERT_EQ(::symlink("real/target.srt", dir_.file("link.srt").c_str()), 0);
  // This link holds an absolute path and the first a relative one, so both ways of resolving a
  // link are covered. A relative target counts from the folder of the link, not from the working
  // directory.
  ASSERT_EQ(::symlink(dir_.file("link.srt").c_str(), dir_.file("chain.srt").c_str()), 0);

  for (const char* name : {"link.srt", "chain.srt"}) {
    SCOPED_TRACE(name);
    std::string error;
    const std::string text = std::string("through ") + name + "\n";
    ASSERT_TRUE(check_then_write(dir_.file(name), text, &error)) << error;
    EXPECT_TRUE(S_ISLNK(lstat_of(dir_.file(name)).st_mode));
    EXPECT_EQ(read_text(target), text);
    EXPECT_EQ(mode_of(target), 0640u);
  }
  std::error_code not_a_link;
  // The link must still hold its original relative text. The error code overload keeps a failure
  // from throwing: it returns an empty path, which fails the comparison.
  EXPECT_EQ(fs::read_symlink(dir_.file("link.srt"), not_a_link), "real/target.srt");
  // The target's own folder is searched for leftovers too, not only the folder holding the links.
  EXPECT_EQ(listing(dir_.file("real")), std::set<std::string>{"target.srt"});
}

TEST_F(SubtitleFile, FoldersAndLinksToNothingFailAndCreateNothing) {
  ASSERT_EQ(::mkdir(dir_.file("folder").c_str(), 0700), 0);
  ASSERT_EQ(::symlink("folder", dir_.file("to_folder").c_str()), 0);
  ASSERT_EQ(::symlink("folder/missing.srt", dir_.file("dangling.srt").c_str()), 0);
  const struct {
    std::string path;
    std::string reason;
  } cases[] = {
      {dir_.file("folder"), "Is a directory"},
      {dir_.file("to_folder"), "Is a directory"},
      {dir_.file("missing/"), "Is a directory"},
      {dir_.file("missing/run.srt"), "No such file or directory"},
      {dir_.file("dangling.srt"), "symbolic link to a missing file"},
      {"", "No such file or directory"},
  };
  const std::set<std::string> before = listing(dir_.path());
  // The check and the write must give the same message for the same path, and that message names
  // the path as the caller gave it, not the place a link leads to.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string error;
    EXPECT_FALSE(check_file_writable(c.path, &error));
    EXPECT_EQ(error, "cannot write " + c.path + ": " + c.reason);
    error.clear();
    EXPECT_FALSE(write_output_file(c.path, "x\n", &error));
    EXPECT_EQ(error, "cannot write " + c.path + ": " + c.reason);
  }
  EXPECT_EQ(listing(dir_.path()), before);
  EXPECT_TRUE(listing(dir_.file("folder")).empty());
}

TEST_F(SubtitleFile, FifoIsWrittenInPlaceAndTheCheckDoesNotOpenIt) {
  const std::string fifo = dir_.file("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Nobody reads: fails at once instead of waiting.
  std::string error;
  // Opening a FIFO for writing normally blocks until a reader comes. A non-blocking open fails
  // instead with ENXIO, whose text is the one expected below.
  EXPECT_FALSE(write_output_file(fifo, "x\n", &error));
  EXPECT_EQ(error, "cannot write " + fifo + ": No such device or address");

  // Through a link, as /dev/stdout leads to a pipe.
  ASSERT_EQ(::symlink("pipe", dir_.file("stdout").c_str()), 0);
  // Non-blocking, so that the open returns without a writer and the read further down cannot hang
  // the test. The reader stays open until the end, which keeps the written bytes in the pipe after
  // the writer has closed.
  const UniqueFd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(reader);
  ASSERT_TRUE(check_file_writable(dir_.file("stdout"), &error)) << error;
  // A writer that came and went would have ended a reader such as `cat`.
  pollfd hangup{reader.get(), POLLIN, 0};
  // poll reports a hang-up even when it is not asked for, but not before some writer has opened
  // and closed the FIFO, so 0 shows that none has.
  EXPECT_EQ(::poll(&hangup, 1, 0), 0) << "the check opened the FIFO";
  ASSERT_TRUE(write_output_file(dir_.file("stdout"), "1\nsubtitles\n", &error)) << error;
  char buf[64];
  const ssize_t n = ::read(reader.get(), buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), "1\nsubtitles\n");
  EXPECT_TRUE(S_ISFIFO(lstat_of(fifo).st_mode));
  EXPECT_TRUE(S_ISLNK(lstat_of(dir_.file("stdout")).st_mode));
}

TEST_F(SubtitleFile, CharacterDevicesAreWrittenInPlaceNeverReplaced) {
  if (!running_as_root()) GTEST_SKIP() << "making device nodes needs root";
  // Nodes equal to /dev/null and /dev/full, made here rather than touched
  // in /dev.
  const struct {
    const char* name;
    // The device numbers are compared again after each write, to show that the node is still the
    // same device and not a regular file put in its place.
    dev_t device;
    bool written;
  } cases[] = {{"null", makedev(1, 3), true}, {"full", makedev(1, 7), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string node = dir_.file(c.name);
    // Even root may be denied this, for example in a container, so a failure skips the test.
    if (::mknod(node.c_str(), S_IFCHR | 0666, c.device) != 0) GTEST_SKIP() << std::strerror(errno);
    // mknod applies the umask to the mode, so the full 0666 that is compared later has to be set
    // separately.
    ASSERT_EQ(::chmod(node.c_str(), 0666), 0);
    // On a file system mounted nodev the node can be made but not opened, which says nothing about
    // the code under test.
    if (!UniqueFd(::open(node.c_str(), O_WRONLY | O_CLOEXEC))) GTEST_SKIP() << "temp folder is nodev";
    const std::string link = node + ".srt";
    ASSERT_EQ(::symlink(c.name, link.c_str()), 0);
    for (const std::string& path : {node, link}) {
      std::string error;
      EXPECT_TRUE(check_file_writable(path, &error)) << error;
      // The full device accepts being opened but fails every write with ENOSPC, so the check
      // passes and only the write can report the error.
      EXPECT_EQ(write_output_file(path, "1\n", &error), c.written) << error;
      if (!c.written) {
        EXPECT_EQ(error, "cannot write " + path + ": No space left on device");
      }
      const struct stat st = lstat_of(node);
      EXPECT_TRUE(S_ISCHR(st.st_mode));
      EXPECT_EQ(st.st_rdev, c.device);
      EXPECT_EQ(st.st_mode & 07777, 0666u);
      EXPECT_TRUE(S_ISLNK(lstat_of(link).st_mode));
    }
  }
  EXPECT_EQ(listing(dir_.path()), (std::set<std::string>{"null", "null.srt", "full", "full.srt"}));
}

TEST_F(SubtitleFile, BlockDeviceIsRefusedUntouched) {
  if (!running_as_root()) GTEST_SKIP() << "making device nodes needs root";
  // A block node of a number kept for local use (no driver here), so even
  // a faulty write could reach no disk.
  const std::string node = dir_.file("disk");
  if (::mknod(node.c_str(), S_IFBLK | 0600, makedev(240, 0)) != 0) GTEST_SKIP() << std::strerror(errno);
  std::string checked, written;
  EXPECT_FALSE(check_file_writable(node, &checked));
  EXPECT_FALSE(write_output_file(node, "1\n", &written));
  // Both calls must refuse, so a caller that skips the check is still stopped by the write.
  for (const std::string& error : {checked, written}) {
    EXPECT_EQ(error, "cannot write " + node + ": a block device");
  }
  EXPECT_TRUE(S_ISBLK(lstat_of(node).st_mode));
  EXPECT_EQ(listing(dir_.path()), (std::set<std::string>{"disk"}));
}

// A replacement is a new file and would belong to root when root writes it, so the old owner,
// group and mode have to be carried over to it.
TEST_F(SubtitleFile, ReplacementKeepsAnotherUsersOwnershipWhenRoot) {
  if (!running_as_root()) GTEST_SKIP() << "only root can give a file to another user";
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const std::string path = dir_.file("theirs.srt");
  write_text(path, "old\n");
  ASSERT_EQ(::chown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  std::string error;
  ASSERT_TRUE(write_output_file(path, "new\n", &error)) << error;
  const struct stat st = lstat_of(path);
  EXPECT_EQ(st.st_uid, nobody->pw_uid);
  EXPECT_EQ(st.st_gid, nobody->pw_gid);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(read_text(path), "new\n");
}

// Someone who can write to the folder prepares names ahead of the run.
TEST_F(SubtitleFile, PlantedTemporaryNamesAreNeitherFollowedNorReused) {
  const std::string path = dir_.file("run.srt");
  const std::string victim = dir_.file("victim");
  write_text(victim, "precious\n");
  // The fixed name an earlier version used, as a link and then as a file
  // open to everyone.
  const std::string planted = path + ".tmp." + std::to_string(::getpid());
  ASSERT_EQ(::symlink(victim.c_str(), planted.c_str()), 0);
  std::string error;
  ASSERT_TRUE(write_output_file(path, "subtitles\n", &error)) << error;
  // Had the planted link been followed, the subtitles would have ended up in the victim file.
  EXPECT_EQ(read_text(victim), "precious\n");
  EXPECT_TRUE(S_ISLNK(lstat_of(planted).st_mode));

  ASSERT_EQ(::unlink(planted.c_str()), 0);
  write_text(planted, "");
  ASSERT_EQ(::chmod(planted.c_str(), 0666), 0);
  ASSERT_TRUE(write_output_file(path, "subtitles again\n", &error)) << error;
  EXPECT_EQ(read_text(planted), "");
  EXPECT_EQ(read_text(path), "subtitles again\n");
  // The mode from the first write is kept. Had the planted file been reused and renamed into
  // place, the result would be 0666 here.
  EXPECT_EQ(mode_of(path), 0600u);
}

TEST_F(SubtitleFile, TemporaryIsNeverAFileOrLinkThatAlreadyExists) {
  // An O_PATH descriptor cannot be read from; it only marks the folder in which names are then
  // looked up.
  const UniqueFd folder(::open(dir_.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder);
  write_text(dir_.file("planted_file"), "theirs\n");
  ASSERT_EQ(::symlink("victim", dir_.file("planted_link").c_str()), 0);  // to nothing yet
  ASSERT_EQ(::symlink("planted_file", dir_.file("link_to_file").c_str()), 0);
  for (const char* name : {"planted_file", "planted_link", "link_to_file"}) {
    SCOPED_TRACE(name);
    // Cleared so that a value left by an earlier call cannot pass for the EEXIST expected from
    // this one.
    errno = 0;
    EXPECT_FALSE(open_new_private_file(folder.get(), name));
    EXPECT_EQ(errno, EEXIST);
  }
  EXPECT_EQ(read_text(dir_.file("planted_file")), "theirs\n");
  // Creating through the dangling link would have made this file, which is why a link to nothing
  // must count as a taken name too.
  EXPECT_FALSE(fs::exists(dir_.file("victim")));

  // Taken names are skipped until a free one comes; the file is private and
  // removed again when not renamed away.
  const char* names[] = {"planted_file", "planted_link", "fresh"};
  std::size_t next = 0;
  {
    PrivateTempFile temp;
    std::string error;
    // The name source is called once per attempt: the two planted names are refused and the third
    // is free. The array has no fourth name, so create() must stop asking there.
    ASSERT_TRUE(temp.create(folder.get(), &error, [&] { return names[next++]; })) << error;
    EXPECT_EQ(temp.name(), "fresh");
    // Only the bits for group and others are tested; none of them may be set while the file still
    // has its temporary name.
    EXPECT_EQ(mode_of(dir_.file("fresh")) & 0077, 0u);
  }
  EXPECT_FALSE(fs::exists(dir_.file("fresh")));
  EXPECT_EQ(read_text(dir_.file("planted_file")), "theirs\n");
  EXPECT_FALSE(fs::exists(dir_.file("victim")));
}

}  // namespace
}  // namespace captions
