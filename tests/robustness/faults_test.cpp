// The file commands' fault matrix, through the dialogs a user presses: every file of both drives
// is checksummed before and after, every failure shows its message, and no byte is lost or
// overwritten.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <functional>
#include <map>
#include <memory>

#include "app/forms.h"
#include "decoding/PageDecoder.h"
#include "dialogs/frmPicDelete.h"
#include "dialogs/frmPicMove.h"
#include "dialogs/frmPicName.h"
#include "mounts.h"
#include "pictures/picture.h"
#include "runtime/dirlistbox.h"
#include "sample_pictures.h"
#include "state/Module1.h"
#include "testutil.h"
#include "wall/ImageBox.h"
#include "wall/frmMain.h"

using namespace daxren;
namespace M = daxren::Module1;

namespace {

using Sums = std::map<QString, QByteArray>;  // "C/rel/path" -> checksum

// Folders leave no entry of their own, so an empty folder made or removed changes nothing in the
// result. The drive letter in the key keeps a file on C: apart from one with the same relative
// path on D:.
Sums checksums(const QString& c, const QString& d) {
  Sums out;
  for (const auto& [letter, root] : {std::pair{QStringLiteral("C"), c}, std::pair{QStringLiteral("D"), d}}) {
    // Hidden files are listed too, so a partial copy left behind under a dot name would show up as
    // an extra entry.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      QFile f(path);
      // The marker stays when the file cannot be opened, so a file that becomes unreadable shows
      // as a difference instead of dropping out of the map.
      QByteArray sum = "(unreadable)";
      if (f.open(QIODevice::ReadOnly)) sum = QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
      out[letter + QLatin1Char('/') + QDir(root).relativeFilePath(path)] = sum;
    }
  }
  return out;
}

// A small file system of its own for D:, so that a copy can run out of room: a 64 KB tmpfs
// when the tests run as root, else nothing (the case that needs it is skipped).
struct SmallDisk {
  QTemporaryDir dir;
  // Stays false without root and also when the mount call fails. The test that uses the disk reads
  // it to decide whether to skip, and the destructor to decide whether there is anything to
  // unmount.
  bool mounted = false;
  SmallDisk() {
    if (::geteuid() == 0)
      mounted = ::mount("tmpfs", QFile::encodeName(dir.path()).constData(), "tmpfs", 0, "size=64k") == 0;
  }
  // The body runs before the members are destroyed, so the tmpfs is gone by the time QTemporaryDir
  // removes its folder.
  ~SmallDisk() {
    if (mounted) ::umount(QFile::encodeName(dir.path()).constData());
  }
};

// Members are destroyed in reverse order: the drive map goes before the folders it points to, and
// the program scope goes last. Keep that order when adding fields.
struct FaultsTest : ::testing::Test {
  test::ProgramScope program;
  test::MessageLog log;
  QTemporaryDir cDir, dDir;
  // Initialised from the two folders above, so these must be declared after them.
  QString c = cDir.path(), d = dDir.path();
  std::unique_ptr<test::DriveMapScope> drives;
  // Set by show(). rename() reads slot 0 through it, so a picture has to be shown first.
  frmMain* main = nullptr;
  const QByteArray picture = test::samples::encode(test::samples::filled(40, 30, Qt::darkRed), "BMP");

  void SetUp() override { useDrives(d); }
  void useDrives(const QString& dRoot) {
    fs::DriveMap map;
    map.add('C', c);
    map.add('D', dRoot);
    drives = std::make_unique<test::DriveMapScope>(map);
  }
  // The picture on the wall in slot 0, as the viewer would show it.
  void show(const QString& drivePath) {
    // The file must already be on disk here. The log is emptied last, so whatever message() finds
    // afterwards comes from the command and not from loading the page.
    main = test::showList({drivePath});
    M::picIndex = 0;
    log.messages.clear();
  }
  // One dialog does both jobs: tag "C" copies and "M" moves. beforeOk runs after the folder is
  // chosen and before OK is pressed, which lets a case change the disk in between.
  void copyOrMove(const char* tag, const QString& folder, const std::function<void()>& beforeOk = {}) {
    frmPicMove* dlg = forms::frmPicMove().get();
    dlg->Tag = tag;
    dlg->Show();
    dlg->Dir1->setPath(folder);
    if (beforeOk) beforeOk();
    // click() does nothing on a disabled button, so without this the command might never run.
    dlg->cmdOK->setEnabled(true);
    dlg->cmdOK->click();
  }
  // The box holds slot 0's present path when the dialog is shown and receives the new one only
  // afterwards, so the old path comes from the Tag and not from the caller.
  void rename(const QString& to) {
    frmPicName* n = forms::frmPicName().get();
    n->Text1->setPlainText(main->Image1[0]->Tag);
    n->Show();
    n->Text1->setPlainText(to);
    n->cmdReName->click();
    n->Hide();
  }
  // No path is passed, so the command acts on the picture that show() made current.
  void remove() {
    forms::frmPicDelete()->Show();
    forms::frmPicDelete()->OKButton->click();
  }
  // Exactly one message is expected. With none or several this returns a count such as "(2
  // messages)", which matches no expected text, so a repeated report fails the comparison as well.
  QString message() const {
    return log.messages.size() == 1 ? log.messages[0].text : QStringLiteral("(%1 messages)").arg(log.messages.size());
  }
};

}  // namespace

// All cases share one fixture and one pair of drives. Each round empties the drives, runs setup,
// takes the checksums, runs the command, checks the message, applies the expected change to the
// earlier checksums and compares them with the disk.
TEST_F(FaultsTest, EveryFailureIsReportedAndNoByteIsLostOrOverwritten) {
  struct Case {
    const char* what;
    // Has to call show() after writing the files, since that loads the picture and clears the
    // messages of the round before.
    std::function<void()> setup;  // files, then the picture shown
    std::function<void()> act;
    const char* message;                         // nullptr: the command succeeds
    // Also set for some cases that report an error, where the disk still changes: a move whose
    // copy was made but whose delete was refused, or a file altered by the other program. Left
    // empty, it means both drives must stay as they were.
    std::function<void(Sums& expected)> change;  // what a success changes; failures change nothing
  };
  // Differs from the fixture's picture in size and colour, so an overwrite in either direction
  // changes a checksum.
  const QByteArray theirs = test::samples::encode(test::samples::filled(9, 9, Qt::green), "BMP");
  auto file = [&](const QString& root, const QString& rel, const QByteArray& bytes) {
    test::writeFile(root, rel, bytes);
  };
  // The lambdas capture by reference and run only in the loop below, so building this table
  // touches no file.
  const Case cases[] = {
      {"copy onto an existing file",
       [&] {
         file(c, "p/a.bmp", picture);
         // The case differs from the source's a.bmp on purpose. On a case-sensitive disk the two
         // names could coexist, but as drive paths they are the same name and the copy must be
         // refused.
         file(d, "out/A.BMP", theirs);
         show("C:\\P\\A.BMP");
       },
       [&] { copyOrMove("C", "D:\\OUT"); },
       "Error: Image Copy failed",
       {}},
      {"move onto an existing file",
       [&] {
         file(c, "p/a.bmp", picture);
         // Within one file system rename() silently replaces an existing target, so the refusal
         // has to be made before or instead of a plain rename.
         file(c, "q/a.bmp", theirs);
         show("C:\\P\\A.BMP");
       },
       [&] { copyOrMove("M", "C:\\Q"); },
       "Error: Image Move failed",
       {}},
      {"move across drives onto an existing file",
       [&] {
         file(c, "p/a.bmp", picture);
         file(d, "out/a.bmp", theirs);
         show("C:\\P\\A.BMP");
       },
       [&] { copyOrMove("M", "D:\\OUT"); },
       "Error: Image Move failed",
       {}},
      {"rename onto an existing file",
       [&] {
         file(c, "p/a.bmp", picture);
         file(c, "p/b.bmp", theirs);
         show("C:\\P\\A.BMP");
       },
       [&] { rename("C:\\P\\B.BMP"); },
       "Error: Image Rename failed",
       {}},
      {"delete a read-only file",
       [&] {
         ::chmod(QFile::encodeName(test::writeFile(c, "p/a.bmp", picture)).constData(), 0444);
         // Mode 0444 alone would not stop unlink(), which looks at the folder's permissions, so
         // the refusal has to come from the program.
         show("C:\\P\\A.BMP");
       },
       [&] { remove(); },
       "Error: Image Delete failed",
       {}},
      {"copy a source removed before the command",
       [&] {
         file(c, "p/a.bmp", picture);
         show("C:\\P\\A.BMP");
         // The file is moved aside instead of deleted, and before the checksums are taken. The
         // command finds no source, while the bytes at C/a.bmp still count and must survive.
         QFile::rename(c + "/p/a.bmp", c + "/a.bmp");
         // The target folder exists, so the missing source is the one reason left for the failure.
         test::makeDir(d, "out");
       },
       [&] { copyOrMove("C", "D:\\OUT"); },
       "Error: Image Copy failed",
       {}},
      {"move a source removed before the command",
       [&] {
         file(c, "p/a.bmp", picture);
         show("C:\\P\\A.BMP");
         QFile::rename(c + "/p/a.bmp", c + "/a.bmp");
         test::makeDir(d, "out");
       },
       [&] { copyOrMove("M", "D:\\OUT"); },
       "Error: Image Move failed",
       {}},
      {"rename a source removed before the command",
       [&] {
         file(c, "p/a.bmp", picture);
         show("C:\\P\\A.BMP");
         QFile::rename(c + "/p/a.bmp", c + "/a.bmp");
       },
       [&] { rename("C:\\P\\NEW.BMP"); },
       "Error: Image Rename failed",
       {}},
      {"delete a source removed before the command",
       [&] {
         file(c, "p/a.bmp", picture);
         show("C:\\P\\A.BMP");
         QFile::rename(c + "/p/a.bmp", c + "/a.bmp");
       },
       [&] { remove(); },
       "Error: Image Delete failed",
       {}},
      {"copy into a folder removed after it was chosen",
       [&] {
         file(c, "p/a.bmp", picture);
         // Left empty, so its removal just before OK does not alter the checksums, which list
         // files only.
         test::makeDir(d, "out");
         show("C:\\P\\A.BMP");
       },
       [&] { copyOrMove("C", "D:\\OUT", [&] { QDir(d + "/out").removeRecursively(); }); },
       "Error: Image Copy failed",
       {}},
      {"move across drives, done",
       [&] {
         file(c, "p/a.bmp", picture);
         test::makeDir(d, "out");
         show("C:\\P\\A.BMP");
       },
       [&] { copyOrMove("M", "D:\\OUT"); }, nullptr,
       [&](Sums& e) {
         // Copy the checksum before erasing its entry: after the erase, operator[] would create an
         // empty one. The new name is a.bmp, the spelling on disk, although the picture was shown
         // as A.BMP.
         e["D/out/a.bmp"] = e["C/p/a.bmp"];
         e.erase("C/p/a.bmp");
       }},
      {"move across drives whose delete fails",
       [&] {
         ::chmod(QFile::encodeName(test::writeFile(c, "p/a.bmp", picture)).constData(), 0444);
         // The copy succeeds and only the delete is refused, so both drives end up holding the
         // picture. A duplicate is accepted here, a loss is not.
         test::makeDir(d, "out");
         show("C:\\P\\A.BMP");
       },
       [&] { copyOrMove("M", "D:\\OUT"); }, "Error: Image Delete of Image Move failed",
       [&](Sums& e) { e["D/out/a.bmp"] = e["C/p/a.bmp"]; }},
      {"move across drives while another program still writes the picture",
       [&] {
         file(c, "p/a.bmp", picture);
         test::makeDir(d, "out");
         show("C:\\P\\A.BMP");
       },
       [&] {
         // The source grows while it is being copied. The expected result has the longer file on
         // C: and no D/out/a.bmp, so the copy begun must be taken away again.
         fs::testing::afterFirstCopiedBlock([&] { file(c, "p/a.bmp", picture + theirs); });
         copyOrMove("M", "D:\\OUT");
       },
       "Error: Image Move failed",
       [&](Sums& e) { e["C/p/a.bmp"] = QCryptographicHash::hash(picture + theirs, QCryptographicHash::Sha256); }},
      {"move across drives while another program replaces the picture",
       [&] {
         file(c, "p/a.bmp", picture);
         test::makeDir(d, "out");
         show("C:\\P\\A.BMP");
       },
       [&] {
         // The rename puts a different file under the source's name while the copier still has the
         // original open. The copy therefore completes with the old bytes, and the delete step
         // must notice that the name now belongs to another file and leave it alone.
         fs::testing::afterFirstCopiedBlock([&] {
           file(c, "p/new.bmp", theirs);
           ::rename(QFile::encodeName(c + "/p/new.bmp").constData(), QFile::encodeName(c + "/p/a.bmp").constData());
         });
         copyOrMove("M", "D:\\OUT");
       },
       "Error: Image Delete of Image Move failed",
       [&](Sums& e) {
         e["D/out/a.bmp"] = e["C/p/a.bmp"];  // the original, copied, is kept
         e["C/p/a.bmp"] = QCryptographicHash::hash(theirs, QCryptographicHash::Sha256);
       }},
      {"case-only rename",
       [&] {
         // A.bmp and a.bmp are the same drive name, so the check for an existing target must not
         // mistake the file for an obstacle to its own rename.
         file(c, "p/a.bmp", picture);
         show("C:\\P\\A.BMP");
       },
       [&] { rename("C:\\P\\A.bmp"); }, nullptr,
       [&](Sums& e) {
         e["C/p/A.bmp"] = e["C/p/a.bmp"];
         e.erase("C/p/a.bmp");
       }},
      {"delete one of two names differing only in case",
       [&] {
         // The drive path C:\P\X.BMP fits both files. Their contents differ, so the checksums show
         // which one went, and x.bmp must remain.
         file(c, "p/x.bmp", picture);
         file(c, "p/X.bmp", theirs);
         show("C:\\P\\X.BMP");
       },
       [&] { remove(); }, nullptr, [&](Sums& e) { e.erase("C/p/X.bmp"); }},  // the first in listing order
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    for (const QString& root : {c, d})
      for (const QString& e : QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        QDirIterator it(root + "/" + e, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) ::chmod(QFile::encodeName(it.next()).constData(), 0644);
        // Each entry is tried as a folder and then as a file; the call that does not fit does
        // nothing.
        QDir(root + "/" + e).removeRecursively();
        QFile::remove(root + "/" + e);
      }
    k.setup();
    // Taken after setup and before the command, so files that setup moved or made are part of the
    // starting state.
    Sums expected = checksums(c, d);
    k.act();
    if (k.message)
      EXPECT_EQ(message(), k.message);
    else
      EXPECT_TRUE(log.messages.empty()) << message().toStdString();
    if (k.change) k.change(expected);
    // Comparing whole maps catches lost, altered and unexpected extra files on both drives at
    // once.
    EXPECT_EQ(checksums(c, d), expected);
  }
}

TEST_F(FaultsTest, RenamesToForbiddenNamesAreRefusedOneByOne) {
  test::writeFile(c, "p/a.bmp", picture);
  show("C:\\P\\A.BMP");
  const Sums before = checksums(c, d);
  // Linux itself accepts most of these in a file name, so the program has to refuse them. The two
  // slashes would instead turn the name into a path: B\C.BMP means C.BMP in a folder B.
  for (const QString bad : {"\\", "/", ":", "*", "?", "\"", "<", ">", "|", "\n", "\t"}) {
    SCOPED_TRACE(bad.toStdString());
    log.messages.clear();
    rename("C:\\P\\B" + bad + "C.BMP");
    EXPECT_EQ(message(), "Error: Image Rename failed");
    EXPECT_EQ(checksums(c, d), before);
    // The slot must keep the old path. The next round depends on it too, because rename() starts
    // from this Tag.
    EXPECT_EQ(main->Image1[0]->Tag, "C:\\P\\A.BMP");
  }
}

TEST_F(FaultsTest, ACopyThatRunsOutOfRoomLeavesNoPartialFile) {
  SmallDisk disk;
  if (!disk.mounted) GTEST_SKIP() << "needs root to mount a 64 KB tmpfs";
  // Only D: changes; C: keeps the fixture's folder, where the source is written.
  useDrives(disk.dir.path());
  // A 200 KB picture cannot fit in 64 KB.
  QImage big(300, 230, QImage::Format_RGB32);
  for (int y = 0; y < big.height(); ++y)
    for (int x = 0; x < big.width(); ++x) big.setPixel(x, y, qRgb(x, y, x ^ y));
  // At 24 bits a pixel a row takes 900 bytes, and 230 rows make 207000, about three times what the
  // disk holds.
  const QByteArray bytes = test::samples::encode(big, "BMP");
  ASSERT_GT(bytes.size(), 200000);
  test::writeFile(c, "p/big.bmp", bytes);
  show("C:\\P\\BIG.BMP");
  const Sums before = checksums(c, disk.dir.path());
  copyOrMove("C", "D:\\");
  EXPECT_EQ(message(), "Error: Image Copy failed");
  EXPECT_EQ(checksums(c, disk.dir.path()), before);
  // The checksums cover files only; this listing would also show a folder left behind.
  EXPECT_TRUE(QDir(disk.dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
  // A move the same way keeps the source whole too.
  copyOrMove("M", "D:\\");
  EXPECT_EQ(test::readFile(c + "/p/big.bmp"), bytes);
  EXPECT_TRUE(QDir(disk.dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

TEST(HungReads, APageShowsItsOtherSlotsAndGivesAReadThatHangsThePlaceholder) {
  // A file on a disk that stops answering past its first 64 KB (a FUSE or network file): the
  // page load waits for it no longer than a worker may sit idle, shows every other slot, and
  // leaves the read to return into nothing once the disk answers again.
  QString why;
  const std::unique_ptr<test::Mount> mount =
      test::Mount::make(test::Mount::Kind::TestFs, {"--hang-read", "big.jpg", "--hang-seconds", "30"}, &why);
  if (!mount) GTEST_SKIP() << why.toStdString();
  test::ProgramScope program;
  test::MessageLog log;
  // Written to the folder behind the mount, so preparing the files does not go through the file
  // system that hangs.
  for (const char* name : {"a.bmp", "b.bmp", "c.bmp"})
    test::writeFile(mount->backing(), name, test::samples::encode(test::samples::filled(40, 30, Qt::red), "BMP"));
  // Noise compresses badly, which keeps the JPEG well over the 64 KB that can still be read. The
  // assertion below makes sure of it; a smaller file would never reach the hang.
  QImage noise(900, 700, QImage::Format_RGB32);
  for (int y = 0; y < noise.height(); ++y)
    for (int x = 0; x < noise.width(); ++x)
      noise.setPixel(x, y, qRgb((x * 7919 + y * 104729) % 251, (x ^ y) & 0xFF, (x * y) % 253));
  const QByteArray photo = test::samples::encode(noise, "JPEG", 95);
  ASSERT_GT(photo.size(), 3 * 65536);
  test::writeFile(mount->backing(), "big.jpg", photo);
  fs::DriveMap map;
  map.add('C', mount->path());
  const test::DriveMapScope drives(map);

  QElapsedTimer clock;
  clock.start();
  // The hanging file is second of four, so the slots after it show that it does not hold up the
  // rest.
  frmMain* m = test::showList({"C:\\A.BMP", "C:\\BIG.JPG", "C:\\B.BMP", "C:\\C.BMP"});
  const qint64 took = clock.elapsed();
  EXPECT_LT(took, 2 * decoding::PageDecoder::kStuckAfter.count() + 1000);
  EXPECT_TRUE(m->Image1[1]->Tag.isEmpty());  // the placeholder
  EXPECT_EQ(m->Image1[1]->picture().size(), pictures::placeholder().image.size());
  for (const int i : {0, 2, 3}) EXPECT_FALSE(m->Image1[i]->Tag.isEmpty()) << i;
  EXPECT_TRUE(log.messages.empty());
  test::writeFile(mount->backing(), "big.jpg.release");
}

TEST(HungReads, ADiskThatFailsAReadIsNotCalledAChange) {
  // Reads past a file's first 64 KB fail with EIO, as a failing disk's do: the thumbnail and the
  // full decode both fail (the placeholder) and say the picture could not be read, never that
  // it changed, whether the bytes came through a mapping's fault or a read.
  QString why;
  const std::unique_ptr<test::Mount> mount =
      test::Mount::make(test::Mount::Kind::TestFs, {"--fail-read", "big.jpg"}, &why);
  if (!mount) GTEST_SKIP() << why.toStdString();
  QImage noise(900, 700, QImage::Format_RGB32);
  for (int y = 0; y < noise.height(); ++y)
    for (int x = 0; x < noise.width(); ++x)
      noise.setPixel(x, y, qRgb((x * 31 + y * 17) % 256, (x ^ y) & 0xFF, (x * y) % 251));
  test::writeFile(mount->backing(), "big.jpg", test::samples::encode(noise, "JPEG", 95));
  const QString path = mount->path() + QStringLiteral("/big.jpg");
  // The empty QSize asks for the full decode, the other for a thumbnail.
  for (const QSize box : {QSize(192, 155), QSize()}) {
    try {
      pictures::loadHostFile(path, box);
      ADD_FAILURE() << "decoded past the failing reads";
    } catch (const PictureError& e) {
      EXPECT_TRUE(e.reason().startsWith(QLatin1String("Picture could not be read"))) << e.reason().toStdString();
      // A failed read says nothing about the picture itself, so the failure must be classed as IO
      // and must not count as lasting.
      EXPECT_EQ(e.failure(), Failure::IO);
      EXPECT_FALSE(lasting(e.failure()));
    }
  }
}
