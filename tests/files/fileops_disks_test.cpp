// The file commands on the file systems a desktop user meets, each really mounted: tmpfs, the
// FUSE drivers of USB sticks and camera cards (exFAT, FAT), NTFS through ntfs-3g, and a FUSE
// file system of our own that refuses RENAME_NOREPLACE and hard links (as sshfs, MTP and many
// FUSE drivers do), with and without folding case. On every one, copy, move and rename work and
// never replace a file, not even one that appears while a copy is under way.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>

#include "files/filesystem.h"
#include "mounts.h"
#include "testutil.h"

using namespace daxren;
using namespace daxren::fs;
using daxren::test::Mount;
using daxren::test::readFile;
using daxren::test::writeFile;

namespace {

struct Disk {
  const char* what;
  Mount::Kind kind;
  QStringList options;
  // fusefat shows a file renamed in case only at 4,096 bytes until it is mounted again (the
  // image holds every byte: checked by hand); any program reading it meanwhile sees that.
  bool staleSizeAfterCaseRename = false;
};

QStringList entries(const QString& dir) {
  QStringList out = QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
  out.removeAll(QStringLiteral("lost+found"));  // ext4's own
  out.sort(Qt::CaseInsensitive);
  return out;
}

// The commands on an empty folder of the disk under test, as D:.
void exercise(const QString& disk, bool staleSizeAfterCaseRename) {
  QTemporaryDir local;
  DriveMap map;
  map.add('C', local.path());
  map.add('D', disk);
  test::DriveMapScope scope(map);
  FileSystem fso;
  const QByteArray picture(300000, 'p'), theirs("their picture");
  writeFile(local.path(), "a.jpg", picture);

  // A copy and a move from the local disk, and a rename within the disk.
  fso.CopyFile(test::spelledOnDisk("C:\\A.JPG"), "D:\\A.JPG");
  EXPECT_EQ(readFile(disk + "/a.jpg"), picture);
  QDir(disk).mkdir("sub");
  fso.MoveFile(test::spelledOnDisk("D:\\A.JPG"), "D:\\SUB\\A.JPG");
  EXPECT_EQ(entries(disk + "/sub"), QStringList({"a.jpg"}));
  writeFile(local.path(), "m.jpg", picture);
  fso.MoveFile(test::spelledOnDisk("C:\\M.JPG"), "D:\\M.JPG");
  EXPECT_FALSE(QFile::exists(local.filePath("m.jpg")));
  EXPECT_EQ(readFile(disk + "/m.jpg"), picture);
  fso.RenameFile(test::spelledOnDisk("D:\\M.JPG"), "D:\\Renamed.jpg");
  EXPECT_EQ(readFile(disk + "/Renamed.jpg"), picture);

  // A rename that changes only the case, also where the file system ignores case.
  fso.RenameFile(test::spelledOnDisk("D:\\SUB\\a.jpg"), "D:\\SUB\\A.jpg");
  EXPECT_EQ(entries(disk + "/sub"), QStringList({"A.jpg"}));
  if (!staleSizeAfterCaseRename) {
    EXPECT_EQ(readFile(disk + "/sub/A.jpg"), picture);
  }

  // Taken names are refused and keep their bytes: by another file, in any case.
  writeFile(disk, "taken.jpg", theirs);
  EXPECT_THROW(fso.RenameFile(test::spelledOnDisk("D:\\Renamed.jpg"), "D:\\taken.jpg"), FsError);
  EXPECT_THROW(fso.RenameFile(test::spelledOnDisk("D:\\Renamed.jpg"), "D:\\TAKEN.JPG"), FsError);
  EXPECT_THROW(fso.CopyFile(test::spelledOnDisk("C:\\A.JPG"), "D:\\TAKEN.JPG"), FsError);
  EXPECT_EQ(readFile(disk + "/taken.jpg"), theirs);
  EXPECT_EQ(readFile(disk + "/Renamed.jpg"), picture);

  // A file that appears under the name while the copy is written: the copy fails, and the
  // file that came first stays as it is, with nothing of the copy left beside it.
  fs::testing::afterFirstCopiedBlock([&] { writeFile(disk, "LATE.JPG", theirs); });
  EXPECT_THROW(fso.CopyFile(test::spelledOnDisk("C:\\A.JPG"), "D:\\LATE.JPG"), FsError);
  fs::testing::afterFirstCopiedBlock(nullptr);
  EXPECT_EQ(readFile(disk + "/LATE.JPG"), theirs);
  EXPECT_EQ(entries(disk), QStringList({"LATE.JPG", "Renamed.jpg", "sub", "taken.jpg"}));
  EXPECT_EQ(readFile(local.filePath("a.jpg")), picture);
}

}  // namespace

TEST(FileCommandsOnRealDisks, CopyMoveAndRenameWorkAndNeverReplaceAFile) {
  const Disk disks[] = {
      {"tmpfs", Mount::Kind::Tmpfs, {}},
      {"ext4", Mount::Kind::Ext4, {}},
      {"xfs", Mount::Kind::Xfs, {}},
      {"btrfs", Mount::Kind::Btrfs, {}},
      {"exFAT through FUSE", Mount::Kind::ExfatFuse, {}},
      {"FAT through FUSE", Mount::Kind::VfatFuse, {}, true},
      {"NTFS through ntfs-3g", Mount::Kind::Ntfs3g, {}},
      {"FUSE without RENAME_NOREPLACE or hard links", Mount::Kind::TestFs, {"--refuse-noreplace", "--no-links"}},
      {"the same, ignoring case", Mount::Kind::TestFs, {"--refuse-noreplace", "--no-links", "--fold-case"}},
  };
  int tried = 0;
  QStringList skipped;
  for (const Disk& disk : disks) {
    SCOPED_TRACE(disk.what);
    QString why;
    const std::unique_ptr<Mount> mount = Mount::make(disk.kind, disk.options, &why);
    if (!mount) {
      skipped << QStringLiteral("%1 (%2)").arg(disk.what, why);
      continue;
    }
    ++tried;
    exercise(mount->path(), disk.staleSizeAfterCaseRename);
  }
  // Disks this machine cannot make (a network share, a phone, sshfs): empty folders on them,
  // named in DAXREN_TEST_DISKS (separated by ":"), are tried the same way.
  for (const QString& folder : qEnvironmentVariable("DAXREN_TEST_DISKS").split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
    SCOPED_TRACE(folder.toStdString());
    ASSERT_TRUE(entries(folder).isEmpty()) << "not an empty folder";
    ++tried;
    exercise(folder, false);
    std::printf("tried %s\n", qPrintable(folder));
  }
  if (!skipped.isEmpty()) std::printf("not mounted here: %s\n", qPrintable(skipped.join(QStringLiteral("; "))));
  if (tried == 0)
    GTEST_SKIP() << "no file system could be mounted: " << skipped.join(QStringLiteral("; ")).toStdString();
}
