// Damaged pictures of every type: each one ends as a picture or the placeholder, in bounded
// time and memory, through the picture service and through page loads.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <cstdio>
#include <map>

#include "app/forms.h"
#include "corrupt_pictures.h"
#include "jpeg/jpegdecode.h"
#include "pictures/picture.h"
#include "state/Module1.h"
#include "testutil.h"
#include "wall/ImageBox.h"
#include "wall/frmMain.h"

using namespace daxren;
namespace M = daxren::Module1;

namespace {

constexpr int kPerFormat = 1000;

struct CorruptTest : ::testing::Test {
  test::TempDriveC tmp;
  QStringList paths;  // drive paths of every file written, upper case as the list holds them

  void SetUp() override {
    const auto samples = test::corrupt::validSamples();
    const QStringList exts = {"bmp", "gif", "ico", "jpg", "wmf"};
    for (const auto& s : samples) {
      ASSERT_FALSE(s.bytes.isEmpty()) << s.ext.toStdString();
      for (int n = 0; n < kPerFormat; ++n) {
        // Every 50th file carries another type's extension: the content decides. (The same
        // files as tools/make-corrupt writes.)
        const QString ext = n % 50 == 7 ? exts[(exts.indexOf(s.ext) + 1) % exts.size()] : s.ext;
        const QString name = QStringLiteral("%1-%2.%3").arg(s.prefix()).arg(n, 4, 10, QLatin1Char('0')).arg(ext);
        test::writeFile(tmp.path(), name, test::corrupt::mutate(s, n, 2026));
        paths << QStringLiteral("C:\\") + name.toUpper();
      }
    }
    test::writeFile(tmp.path(), "empty.jpg", {});
    test::makeDir(tmp.path(), "folder.jpg");
    paths << "C:\\EMPTY.JPG"
          << "C:\\FOLDER.JPG";
  }
};

}  // namespace

TEST_F(CorruptTest, EveryDamagedFileIsAPictureOrAnErrorInBoundedTime) {
  std::map<QString, std::pair<int, int>> outcome;  // per type: pictures, errors
  std::map<QString, qint64> spent;                 // per type: milliseconds
  qint64 slowest = 0;
  QString slowestPath;
  int quickLooks = 0;  // thumbnails that came from a preview or the first scans
  for (const QString& p : paths) {
    // A thumbnail, a thumbnail that may take a quick first look (the preview, the first
    // scans), the full picture, and a thumbnail small enough for an eighth (where a progressive
    // file's AC scans are left out).
    for (int mode : {0, 1, 2, 3}) {
      QElapsedTimer t;
      t.start();
      bool ok = false;
      try {
        const Picture pic = mode == 0   ? pictures::loadForBox(p, QSize(192, 155))
                            : mode == 1 ? pictures::loadForBox(p, QSize(192, 155), 50)
                            : mode == 2 ? pictures::load(p)
                                        : pictures::loadForBox(p, QSize(48, 32));
        ok = !pic.image.isNull();
        if (!pic.exact) ++quickLooks;
        EXPECT_TRUE(ok) << p.toStdString() << ": a picture without pixels";
      } catch (const PictureError&) {
      } catch (const std::exception& e) {
        ADD_FAILURE() << p.toStdString() << ": " << e.what();
      }
      if (t.elapsed() > slowest) slowest = t.elapsed(), slowestPath = p;
      const QString type = p.section(QLatin1Char('-'), 0, 0).mid(3);
      spent[type] += t.elapsed();
      auto& o = outcome[type];
      (ok ? o.first : o.second)++;
    }
  }
  for (const auto& [type, o] : outcome)
    std::printf("%s: %d decoded, %d refused, %lld ms\n", qPrintable(type), o.first, o.second, spent[type]);
  std::printf("slowest %lld ms (%s), peak memory %ld MiB\n", slowest, qPrintable(slowestPath), test::peakRssMiB());
  std::printf("quick looks: %d\n", quickLooks);
  EXPECT_GT(quickLooks, 0);  // the damage reached the quick paths too
  // A hang guard: the metafile playback limit is 3 s of the player's own work, which a
  // slower build stretches on the wall.
  EXPECT_LT(slowest, 5000 * jpeg::Budget::kSlowdown);
  EXPECT_LT(test::peakRssMiB(), 1024);
}

TEST_F(CorruptTest, PageLoadsOfDamagedFilesShowPicturesOrThePlaceholder) {
  test::ProgramScope program;
  test::MessageLog log;
  forms::frmMain()->Show();
  frmMain* main = forms::frmMain().get();
  for (int i = 0; i < paths.size() && i < 9999; ++i) M::picList[i + 1] = M::picFile[i + 1] = paths[i];
  M::picCount = std::min<qsizetype>(paths.size(), 9999);
  int placeholders = 0, pictures = 0;
  for (int start = 0; start < M::picCount; start += 70) {
    M::listPos = static_cast<std::int16_t>(start);
    main->DisplayPics();
    // The exact pictures behind quick first looks come in (or fail) before the slots are read.
    // They are made at idle priority, so beside other tests on every core (and slower under the
    // sanitizers) they may come late; the guard is against a hang.
    QElapsedTimer wait;
    wait.start();
    while (main->exactPending() > 0 && wait.elapsed() < 240000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_EQ(main->exactPending(), 0);
    for (int i = 0; i < 70 && start + i < M::picCount; ++i) {
      const ImageBox* slot = main->Image1[i];
      ASSERT_TRUE(slot->isVisible());
      ASSERT_FALSE(slot->picture().isNull());
      (slot->Tag.isEmpty() ? placeholders : pictures)++;
    }
  }
  std::printf("page loads: %d pictures, %d placeholders, peak memory %ld MiB\n", pictures, placeholders,
              test::peakRssMiB());
  EXPECT_GT(pictures, 0);
  EXPECT_GT(placeholders, 0);
  EXPECT_TRUE(log.messages.empty());
}
