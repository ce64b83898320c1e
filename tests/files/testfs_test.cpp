// The mounted file systems the tests of disks and network mounts stand on: each kind mounts (or
// says why not) and cleans up after itself, the renames, links and name cases each one allows
// (the facts the file operations have to cope with), and the faults daxren-testfs plays: a
// listing that hangs, a folder that is the root again, slow listings.
#include "mounts.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "testutil.h"

namespace daxren::test {
// Test names and failures show the kind by name.
void PrintTo(Mount::Kind kind, std::ostream* os) { *os << Mount::name(kind).toStdString(); }
}  // namespace daxren::test

using daxren::test::Mount;
using daxren::test::readFile;
using daxren::test::writeFile;
using Kind = Mount::Kind;
using namespace std::chrono_literals;

namespace {

QByteArray enc(const QString& path) { return QFile::encodeName(path); }

// "ok" or the errno's name, so that a failure reads EINVAL rather than 22.
std::string outcome(int rc) {
  if (rc == 0) return "ok";
  const char* name = ::strerrorname_np(errno);
  return name ? name : std::to_string(errno);
}

std::string renameNoReplace(const QString& from, const QString& to) {
  return outcome(::renameat2(AT_FDCWD, enc(from).constData(), AT_FDCWD, enc(to).constData(), RENAME_NOREPLACE));
}

std::string hardLink(const QString& from, const QString& to) {
  return outcome(::link(enc(from).constData(), enc(to).constData()));
}

std::string createExclusive(const QString& path) {
  const int fd = ::open(enc(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  std::string result = outcome(fd < 0 ? -1 : 0);
  if (fd >= 0) ::close(fd);
  return result;
}

struct Listing {
  int error = 0;
  QStringList names;  // sorted, without . and ..
};

Listing list(const QString& dir) {
  Listing out;
  DIR* d = ::opendir(enc(dir).constData());
  if (!d) {
    out.error = errno;
    return out;
  }
  while (const dirent* e = ::readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
      out.names << QFile::decodeName(e->d_name);
  ::closedir(d);
  out.names.sort();
  return out;
}

// A listing on a thread of its own, which a hung file system may hold for good: the test
// waits for it with a bound, and the thread ends when the mount goes.
std::shared_future<Listing> listInBackground(const QString& dir) {
  auto done = std::make_shared<std::promise<Listing>>();
  std::shared_future<Listing> result = done->get_future().share();
  std::thread([done, dir] { done->set_value(list(dir)); }).detach();
  return result;
}

bool childProcessesLeft() {
  int status = 0;
  return !(::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD);
}

ino_t inodeOf(const QString& path) {
  struct stat st {};
  return ::stat(enc(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// --- every kind ---------------------------------------------------------------------------

struct EveryKind : ::testing::TestWithParam<Kind> {};

TEST_P(EveryKind, MountsKeepsWhatIsWrittenAndLeavesNothingBehind) {
  QString why;
  auto m = Mount::make(GetParam(), QStringList(), &why);
  if (!m) GTEST_SKIP() << why.toStdString();
  struct stat outer {
  }, inner{};
  ASSERT_EQ(::stat(enc(QFileInfo(m->path()).path()).constData(), &outer), 0);
  ASSERT_EQ(::stat(enc(m->path()).constData(), &inner), 0);
  EXPECT_NE(inner.st_dev, outer.st_dev) << "nothing mounted at " << m->path().toStdString();

  // Bigger than a FUSE request and not a multiple of a cluster, in a subfolder.
  QByteArray picture(300 * 1024 + 17, Qt::Uninitialized);
  for (qsizetype i = 0; i < picture.size(); ++i) picture[i] = char(i * 31 % 251);
  writeFile(m->path(), QStringLiteral("PICS/DSCN0001.JPG"), picture);
  EXPECT_EQ(readFile(m->filePath(QStringLiteral("PICS/DSCN0001.JPG"))), picture);
  EXPECT_EQ(list(m->filePath(QStringLiteral("PICS"))).names, QStringList{QStringLiteral("DSCN0001.JPG")});

  const QString folder = QFileInfo(m->path()).path();
  m.reset();
  EXPECT_FALSE(QFileInfo::exists(folder)) << "the temporary folder stayed: still mounted?";
  EXPECT_FALSE(childProcessesLeft()) << "the driver outlived its mount";
}

INSTANTIATE_TEST_SUITE_P(Mount, EveryKind,
                         ::testing::Values(Kind::Tmpfs, Kind::ExfatFuse, Kind::VfatFuse, Kind::Ntfs3g, Kind::TestFs),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           return Mount::name(info.param).remove(QLatin1Char('-')).toStdString();
                         });

// --- renames, links and case, per file system ---------------------------------------------

struct Behaviour {
  const char* name;
  Kind kind;
  QStringList options;
  // What each call gave on this kind: "ok" or the errno's name.
  const char* noReplaceToNewName;
  const char* link;
  bool foundInOtherCase;          // x.gif opened as X.GIF
  const char* caseOnlyNoReplace;  // x.gif -> X.gif with RENAME_NOREPLACE
  const char* createInOtherCase;  // O_EXCL of Y.GIF beside y.gif
};

void PrintTo(const Behaviour& b, std::ostream* os) { *os << b.name; }

struct FileSystemFacts : ::testing::TestWithParam<Behaviour> {};

TEST_P(FileSystemFacts, RenamesLinksAndCaseBehaveAsObserved) {
  const Behaviour& b = GetParam();
  QString why;
  auto m = Mount::make(b.kind, b.options, &why);
  if (!m) GTEST_SKIP() << why.toStdString();
  const QString x = m->filePath(QStringLiteral("x.gif"));
  const QString y = m->filePath(QStringLiteral("y.gif"));
  writeFile(m->path(), QStringLiteral("x.gif"), "x");
  writeFile(m->path(), QStringLiteral("y.gif"), "y");

  EXPECT_EQ(renameNoReplace(x, m->filePath(QStringLiteral("new.gif"))), b.noReplaceToNewName);
  if (QFile::exists(m->filePath(QStringLiteral("new.gif")))) {
    ASSERT_EQ(::rename(enc(m->filePath(QStringLiteral("new.gif"))).constData(), enc(x).constData()), 0);
  }
  // The kernel answers this one itself on every kind: it sees the name taken before asking.
  EXPECT_EQ(renameNoReplace(x, y), "EEXIST");
  EXPECT_EQ(readFile(y), "y");

  EXPECT_EQ(hardLink(x, m->filePath(QStringLiteral("link.gif"))), b.link);
  EXPECT_EQ(readFile(m->filePath(QStringLiteral("X.GIF"))) == "x", b.foundInOtherCase);

  // A case-only rename: refused with NOREPLACE where the other case is the same name, but a
  // plain rename does it everywhere, and the listing shows the new spelling.
  const QString upper = m->filePath(QStringLiteral("X.gif"));
  EXPECT_EQ(renameNoReplace(x, upper), b.caseOnlyNoReplace);
  if (std::string(b.caseOnlyNoReplace) != "ok") {
    ASSERT_EQ(::rename(enc(x).constData(), enc(upper).constData()), 0) << std::strerror(errno);
  }
  const QStringList names = list(m->path()).names;
  EXPECT_TRUE(names.contains(QStringLiteral("X.gif"))) << names.join(QLatin1Char(' ')).toStdString();
  EXPECT_FALSE(names.contains(QStringLiteral("x.gif"))) << names.join(QLatin1Char(' ')).toStdString();

  EXPECT_EQ(createExclusive(m->filePath(QStringLiteral("Y.GIF"))), b.createInOtherCase);
  // A plain rename onto a taken name replaces it, on every kind.
  ASSERT_EQ(::rename(enc(upper).constData(), enc(y).constData()), 0) << std::strerror(errno);
  EXPECT_EQ(readFile(y), "x");
  EXPECT_FALSE(QFileInfo::exists(upper));
}

const QStringList kLikeExfat = {QStringLiteral("--refuse-noreplace"), QStringLiteral("--no-links"),
                                QStringLiteral("--fold-case")};

INSTANTIATE_TEST_SUITE_P(
    Mount, FileSystemFacts,
    ::testing::Values(
        Behaviour{"tmpfs", Kind::Tmpfs, {}, "ok", "ok", false, "ok", "ok"},
        // exFAT and FAT through FUSE: no rename flags (the kernel turns the driver's ENOSYS into
        // EINVAL), no hard links, names found in any case.
        Behaviour{"exfat", Kind::ExfatFuse, {}, "EINVAL", "EPERM", true, "EEXIST", "EEXIST"},
        Behaviour{"vfat", Kind::VfatFuse, {}, "EINVAL", "EPERM", true, "EEXIST", "EEXIST"},
        // ntfs-3g: no rename flags either, but hard links and names in exact case.
        Behaviour{"ntfs", Kind::Ntfs3g, {}, "EINVAL", "ok", false, "EINVAL", "ok"},
        Behaviour{"testfs", Kind::TestFs, {}, "ok", "ok", false, "ok", "ok"},
        Behaviour{"testfsRefusing",
                  Kind::TestFs,
                  {QStringLiteral("--refuse-noreplace"), QStringLiteral("--no-links")},
                  "EINVAL",
                  "EPERM",
                  false,
                  "EINVAL",
                  "ok"},
        Behaviour{
            "testfsFoldCase", Kind::TestFs, {QStringLiteral("--fold-case")}, "ok", "ok", true, "EEXIST", "EEXIST"},
        // The three together stand in for exFAT where no driver or loop device is there.
        Behaviour{"testfsLikeExfat", Kind::TestFs, kLikeExfat, "EINVAL", "EPERM", true, "EEXIST", "EEXIST"}),
    [](const ::testing::TestParamInfo<Behaviour>& info) { return std::string(info.param.name); });

// --- daxren-testfs's faults ---------------------------------------------------------------

TEST(TestFs, HungListingWaitsForTheReleaseWhileOtherCallsGoOn) {
  QString why;
  auto m = Mount::make(Kind::TestFs, QStringList({QStringLiteral("--hang"), QStringLiteral("slow")}), &why);
  if (!m) GTEST_SKIP() << why.toStdString();
  writeFile(m->backing(), QStringLiteral("slow/a.jpg"), "a");
  writeFile(m->backing(), QStringLiteral("b.jpg"), "b");

  const std::shared_future<Listing> hung = listInBackground(m->filePath(QStringLiteral("slow")));
  EXPECT_EQ(hung.wait_for(500ms), std::future_status::timeout) << "the listing did not hang";
  // The rest of the file system answers meanwhile: one hung request holds one thread.
  const std::shared_future<Listing> root = listInBackground(m->path());
  ASSERT_EQ(root.wait_for(10s), std::future_status::ready) << "a hung listing blocked the whole mount";
  EXPECT_EQ(root.get().names, QStringList({QStringLiteral("b.jpg"), QStringLiteral("slow")}));
  EXPECT_EQ(readFile(m->filePath(QStringLiteral("slow/a.jpg"))), "a");
  EXPECT_EQ(hung.wait_for(0s), std::future_status::timeout);

  writeFile(m->backing(), QStringLiteral("slow.release"));
  ASSERT_EQ(hung.wait_for(10s), std::future_status::ready) << "the release file did not end the hang";
  EXPECT_EQ(hung.get().error, 0);
  EXPECT_EQ(hung.get().names, QStringList{QStringLiteral("a.jpg")});
}

TEST(TestFs, HangEndsAfterItsSecondsWithoutARelease) {
  QString why;
  const auto m = Mount::make(
      Kind::TestFs,
      {QStringLiteral("--hang"), QStringLiteral("slow"), QStringLiteral("--hang-seconds"), QStringLiteral("1")}, &why);
  if (!m) GTEST_SKIP() << why.toStdString();
  writeFile(m->backing(), QStringLiteral("slow/a.jpg"), "a");
  QElapsedTimer clock;
  clock.start();
  const std::shared_future<Listing> hung = listInBackground(m->filePath(QStringLiteral("slow")));
  ASSERT_EQ(hung.wait_for(10s), std::future_status::ready) << "--hang-seconds 1 did not end the hang";
  EXPECT_GE(clock.elapsed(), 1000);
  EXPECT_EQ(hung.get().names, QStringList{QStringLiteral("a.jpg")});
}

// A test that fails while a listing hangs still ends: dropping the mount ends the listing with
// an error, and the driver with it.
TEST(TestFs, DroppingTheMountEndsAHungListing) {
  QString why;
  auto m = Mount::make(Kind::TestFs, QStringList({QStringLiteral("--hang"), QStringLiteral("slow")}), &why);
  if (!m) GTEST_SKIP() << why.toStdString();
  writeFile(m->backing(), QStringLiteral("slow/a.jpg"), "a");
  const std::shared_future<Listing> hung = listInBackground(m->filePath(QStringLiteral("slow")));
  ASSERT_EQ(hung.wait_for(300ms), std::future_status::timeout);
  const QString folder = QFileInfo(m->path()).path();
  m.reset();
  ASSERT_EQ(hung.wait_for(10s), std::future_status::ready) << "the hung listing outlived the mount";
  EXPECT_EQ(hung.get().error, ENOTCONN) << std::strerror(hung.get().error);
  EXPECT_FALSE(QFileInfo::exists(folder));
  EXPECT_FALSE(childProcessesLeft());
}

TEST(TestFs, CycleFolderIsTheRootAgainAtEveryDepth) {
  QString why;
  auto m = Mount::make(Kind::TestFs, QStringList({QStringLiteral("--cycle"), QStringLiteral("loop")}), &why);
  if (!m) GTEST_SKIP() << why.toStdString();
  writeFile(m->backing(), QStringLiteral("cat.gif"), "cat");
  writeFile(m->backing(), QStringLiteral("loop/hidden.gif"), "never shown");

  const ino_t root = inodeOf(m->path());
  ASSERT_NE(root, 0U);
  for (const char* rel : {"loop", "loop/loop", "loop/loop/loop/loop/loop"})
    EXPECT_EQ(inodeOf(m->filePath(QLatin1String(rel))), root) << rel;
  const QStringList rootNames = {QStringLiteral("cat.gif"), QStringLiteral("loop")};
  EXPECT_EQ(list(m->path()).names, rootNames);
  EXPECT_EQ(list(m->filePath(QStringLiteral("loop/loop"))).names, rootNames);
  EXPECT_EQ(readFile(m->filePath(QStringLiteral("loop/loop/cat.gif"))), "cat");

  // The listing's own inode number for the entry agrees, for walkers that trust d_ino.
  DIR* d = ::opendir(enc(m->path()).constData());
  ASSERT_NE(d, nullptr);
  ino_t listed = 0;
  while (const dirent* e = ::readdir(d))
    if (std::strcmp(e->d_name, "loop") == 0) listed = e->d_ino;
  ::closedir(d);
  EXPECT_EQ(listed, root);
}

TEST(TestFs, FoldCaseFindsNamesInAnyCaseAtEveryLevel) {
  QString why;
  auto m = Mount::make(Kind::TestFs, QStringList{QStringLiteral("--fold-case")}, &why);
  if (!m) GTEST_SKIP() << why.toStdString();
  writeFile(m->backing(), QStringLiteral("Holiday/cat.gif"), "cat");
  EXPECT_EQ(readFile(m->filePath(QStringLiteral("HOLIDAY/CAT.GIF"))), "cat");
  EXPECT_EQ(readFile(m->filePath(QStringLiteral("holiday/Cat.Gif"))), "cat");
  // Listings keep the stored spelling; new files go where the folder is, in their own.
  EXPECT_EQ(list(m->filePath(QStringLiteral("HOLIDAY"))).names, QStringList{QStringLiteral("cat.gif")});
  writeFile(m->path(), QStringLiteral("HOLIDAY/Dog.gif"), "dog");
  EXPECT_EQ(readFile(m->backing() + QStringLiteral("/Holiday/Dog.gif")), "dog");
  EXPECT_EQ(createExclusive(m->filePath(QStringLiteral("holiday/DOG.GIF"))), "EEXIST");
  EXPECT_EQ(outcome(::mkdir(enc(m->filePath(QStringLiteral("HOLIDAY"))).constData(), 0755)), "EEXIST");
}

TEST(TestFs, DelayedListingsWaitTheirTime) {
  QString why;
  auto m = Mount::make(Kind::TestFs, QStringList({QStringLiteral("--delay-ms"), QStringLiteral("400")}), &why);
  if (!m) GTEST_SKIP() << why.toStdString();
  writeFile(m->backing(), QStringLiteral("a.jpg"), "a");
  QElapsedTimer clock;
  clock.start();
  EXPECT_EQ(list(m->path()).names, QStringList{QStringLiteral("a.jpg")});
  EXPECT_GE(clock.elapsed(), 400);
}

TEST(TestFs, BadOptionsGiveOneClearLineInsteadOfAMount) {
  struct Case {
    QStringList options;
    const char* says;
  };
  const Case cases[] = {
      {{QStringLiteral("--bogus")}, "unknown option --bogus"},
      {{QStringLiteral("--hang"), QStringLiteral("a/b")}, "--hang takes a folder's name"},
      {{QStringLiteral("--delay-ms"), QStringLiteral("soon")}, "--delay-ms takes a whole number"},
      {{QStringLiteral("--cycle")}, "--cycle needs a value"},
  };
  for (const Case& c : cases) {
    QString why;
    const auto m = Mount::make(Kind::TestFs, c.options, &why);
    if (why.contains(QStringLiteral("not permitted")) || why.contains(QStringLiteral("not built")))
      GTEST_SKIP() << why.toStdString();
    EXPECT_FALSE(m) << c.says;
    EXPECT_TRUE(why.startsWith(QStringLiteral("cannot mount daxren-testfs: "))) << why.toStdString();
    EXPECT_TRUE(why.contains(QLatin1String(c.says))) << why.toStdString();
  }
  EXPECT_FALSE(childProcessesLeft());
}

}  // namespace
