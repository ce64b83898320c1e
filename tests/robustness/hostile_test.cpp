// Trees a user's disk may hold: odd names, a named pipe, a wide and a deep folder tree, and a
// file that vanishes between the search and the page load. The search and the wall finish.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <algorithm>

#include "app/forms.h"
#include "sample_pictures.h"
#include "scan/HeadlessScanView.h"
#include "scan/ScanFolders.h"
#include "state/Module1.h"
#include "testutil.h"
#include "wall/ImageBox.h"
#include "wall/frmMain.h"

using namespace daxren;
namespace M = daxren::Module1;

TEST(HostileTrees, OddNamesPipesWideAndDeepTreesAndAVanishedFile) {
  test::ProgramScope program;
  test::MessageLog log;
  test::TempDriveC tmp;
  const QByteArray jpg = test::samples::encode(test::samples::filled(16, 12, Qt::blue), "JPEG", 90);
  for (const char* name : {"with space.jpg", " leading space.jpg",
                           "\xC3\x9Cn\xC3\xAF"
                           "c\xC3\xB6"
                           "d\xC3\xA9.jpg",
                           "back\\slash.jpg", "vanish.jpg", "later pipe.jpg"})
    test::writeFile(tmp.path(), QString::fromUtf8(name), jpg);
  ASSERT_EQ(::mkfifo(QFile::encodeName(tmp.filePath("pipe.jpg")).constData(), 0600), 0);
  for (int i = 0; i < 1000; ++i) test::makeDir(tmp.path(), QStringLiteral("wide/s%1").arg(i, 4, 10, QChar('0')));
  test::writeFile(tmp.path(), "wide/s0999/last.jpg", jpg);
  QString deep = "deep";
  for (int i = 0; i < 150; ++i) deep += "/d";
  test::writeFile(tmp.path(), deep + "/bottom.jpg", jpg);

  forms::frmMain()->Show();
  frmMain* main = forms::frmMain().get();
  HeadlessScanView view;
  view.path = "C:\\";
  view.checked[3] = true;  // jpg
  QElapsedTimer t;
  t.start();
  const ScanStats s = ScanFolders(view);
  EXPECT_LT(t.elapsed(), 30000);
  EXPECT_EQ(s.dirsScanned, 1 + 1 + 1000 + 1 + 150);
  QStringList found;
  for (int i = 1; i <= M::picCount; ++i) found << M::picList[i];
  QString deepPath = "C:\\DEEP";
  for (int i = 0; i < 150; ++i) deepPath += "\\D";
  // The pipe and the name holding a "\" are no pictures to list; the other names keep their
  // spaces and letters, in upper case.
  EXPECT_EQ(found, QStringList({"C:\\ LEADING SPACE.JPG", "C:\\LATER PIPE.JPG", "C:\\VANISH.JPG", "C:\\WITH SPACE.JPG",
                                QString::fromUtf8("C:\\\xC3\x9CN\xC3\x8F"
                                                  "C\xC3\x96"
                                                  "D\xC3\x89.JPG"),
                                deepPath + "\\BOTTOM.JPG", "C:\\WIDE\\S0999\\LAST.JPG"}));

  // Between the search and the page load one file goes and another becomes a pipe.
  ASSERT_TRUE(QFile::remove(tmp.filePath("vanish.jpg")));
  ASSERT_TRUE(QFile::remove(tmp.filePath("later pipe.jpg")));
  ASSERT_EQ(::mkfifo(QFile::encodeName(tmp.filePath("later pipe.jpg")).constData(), 0600), 0);
  M::listPos = 0;
  t.restart();
  main->DisplayPics();
  EXPECT_LT(t.elapsed(), 10000);  // nothing waits on the pipe
  for (int i = 0; i < found.size(); ++i) {
    SCOPED_TRACE(found[i].toStdString());
    const bool gone = found[i] == "C:\\VANISH.JPG" || found[i] == "C:\\LATER PIPE.JPG";
    EXPECT_EQ(main->Image1[i]->Tag.isEmpty(), gone);
    EXPECT_FALSE(main->Image1[i]->picture().isNull());  // a picture or the placeholder
  }
  EXPECT_TRUE(log.messages.empty());
}

TEST(HostileTrees, TwelveThousandPicturesKeep9999WithOneMessage) {
  test::TempDriveC tmp;
  for (int f = 0; f < 12; ++f)
    for (int i = 0; i < 1000; ++i)
      test::writeFile(tmp.path(), QStringLiteral("f%1/p%2.jpg").arg(f, 2, 10, QChar('0')).arg(i, 4, 10, QChar('0')));
  HeadlessScanView view;
  view.path = "C:\\";
  view.checked[3] = true;
  QStringList messages;
  view.onMessage = [&](const QString& text, const QString& title) { messages << text + " | " + title; };
  ScanFolders(view);
  EXPECT_EQ(messages, QStringList({"More than 9,999 images found, scanning stopped | Daxren - Drive Scan"}));
  EXPECT_EQ(M::picCount, 9999);
  QStringList l;
  for (int i = 1; i <= 9999; ++i) l << M::picList[i];
  EXPECT_TRUE(std::is_sorted(l.begin(), l.end()));
  EXPECT_EQ(l.first(), "C:\\F00\\P0000.JPG");
  M::Reset();
}
