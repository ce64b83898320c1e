// The search keeps, for each entry, the file it was found as: names and folders that differ only
// in case are separate entries under one upper-case path, each naming its own file.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "files/filesystem.h"
#include "scan/HeadlessScanView.h"
#include "scan/ScanFolders.h"
#include "state/Module1.h"
#include "testutil.h"

using namespace daxren;
namespace M = daxren::Module1;

TEST(ScanTwins, NamesAndFoldersThatDifferOnlyInCaseAreEachTheirOwnEntry) {
  QTemporaryDir tmp;
  fs::DriveMap map;
  map.add('C', tmp.path());
  test::DriveMapScope scope(map);
  M::Reset();
  for (const char* rel : {"cat.gif", "Cat.gif", "Photos/b.gif", "PHOTOS/b.gif", "PHOTOS/B.gif", "Photos/a.gif"})
    test::writeFile(tmp.path(), rel, rel);  // each file holds its own name
  HeadlessScanView view;
  view.path = "C:\\";
  view.checked[1] = true;  // gif
  ScanFolders(view);
  QStringList shown, files;
  for (int i = 1; i <= int(M::picCount); ++i) {
    shown << M::picList[i];
    files << M::picFile[i];
    // Each entry's file is the one it was found as, whatever its twins are called.
    bool exists = false;
    const QString host = fs::resolve(M::picFile[i], &exists);
    ASSERT_TRUE(exists) << M::picFile[i].toStdString();
    EXPECT_EQ(test::readFile(host), host.mid(tmp.path().size() + 1).toUtf8());
  }
  // The designed order: folders by their upper-case paths, names by upper case; twins keep the
  // listing's order (upper case, then the exact name).
  EXPECT_EQ(shown, QStringList({"C:\\CAT.GIF", "C:\\CAT.GIF", "C:\\PHOTOS\\A.GIF", "C:\\PHOTOS\\B.GIF",
                                "C:\\PHOTOS\\B.GIF", "C:\\PHOTOS\\B.GIF"}));
  EXPECT_EQ(files, QStringList({"C:\\Cat.gif", "C:\\cat.gif", "C:\\Photos\\a.gif", "C:\\PHOTOS\\B.gif",
                                "C:\\PHOTOS\\b.gif", "C:\\Photos\\b.gif"}));
  M::Reset();
}
