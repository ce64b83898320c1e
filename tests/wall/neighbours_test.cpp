// Pictures prepared before the user asks: the pages next to the one shown, and the viewer's
// neighbours. Taken only for the same entry, path and box while the file is unchanged.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "app/forms.h"
#include "decoding/PreparedCache.h"
#include "runtime/twipsgeometry.h"
#include "sample_pictures.h"
#include "state/Module1.h"
#include "testutil.h"
#include "viewer/PictureBox.h"
#include "viewer/frmPic.h"
#include "wall/ImageBox.h"
#include "wall/frmMain.h"

using namespace daxren;
using namespace daxren::test::samples;
namespace M = daxren::Module1;

namespace {

// Counts the decodes on the workers, in all and by path, each giving a 64 x 48 picture. The
// counts are shared with the workers, which may still be preparing pages when the test ends.
class CountingDecoder {
 public:
  CountingDecoder() : saved_(decoding::PageDecoder::decodeFunction()) {
    decoding::PageDecoder::decodeFunction() = [c = counts_](const QString& path, QSize, int) {
      {
        std::lock_guard lock(c->mutex);
        ++c->all;
        ++c->byPath[path];
      }
      return test::standInPicture();
    };
  }
  ~CountingDecoder() { decoding::PageDecoder::decodeFunction() = saved_; }
  int calls() const {
    std::lock_guard lock(counts_->mutex);
    return counts_->all;
  }
  int callsFor(const QString& path) const {
    std::lock_guard lock(counts_->mutex);
    return counts_->byPath.value(path);
  }

 private:
  struct Counts {
    std::mutex mutex;
    int all = 0;
    QHash<QString, int> byPath;
  };
  std::shared_ptr<Counts> counts_ = std::make_shared<Counts>();
  decoding::PageDecoder::DecodeFn saved_;
};

// Waits, handling events, until done() holds or five seconds pass.
bool waitFor(const std::function<bool()>& done) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < 5000) {
    QCoreApplication::processEvents();
    QThread::msleep(2);
  }
  return done();
}

struct NeighboursTest : ::testing::Test {
  test::ProgramScope program;
  test::MessageLog log;
  test::TempDriveC tmp;
  // Files P00001.JPG ... on drive C:, as the list of a search.
  QStringList files(int n) {
    QStringList l;
    for (int i = 1; i <= n; ++i) {
      const QString name = QStringLiteral("P%1.JPG").arg(i, 5, 10, QLatin1Char('0'));
      test::writeFile(tmp.path(), name, QByteArray("picture ") + QByteArray::number(i));
      l << "C:\\" + name;
    }
    return l;
  }
};

}  // namespace

TEST_F(NeighboursTest, APreparedThumbnailIsTakenOnlyForItsEntryPathAndBoxWhileTheFileIsUnchanged) {
  CountingDecoder decoder;
  const QStringList paths = files(4);
  decoding::PreparedCache store;
  const QSize box(100, 80);
  store.prepare({{71, {paths[0], paths[1], QString(), paths[2]}}, {1, {paths[3]}}}, box);
  ASSERT_TRUE(waitFor([&] { return store.ready(); }));
  EXPECT_EQ(decoder.calls(), 4);
  // Asked again for the same pages, nothing is decoded again.
  store.prepare({{71, {paths[0], paths[1], QString(), paths[2]}}, {1, {paths[3]}}}, box);
  EXPECT_EQ(decoder.calls(), 4);
  struct Case {
    const char* what;
    int entry;
    QString path;
    QSize box;
    bool taken;
  };
  const Case cases[] = {
      {"another entry's path", 71, paths[1], box, false},
      {"another box", 71, paths[0], QSize(200, 160), false},
      {"an entry on no prepared page", 200, paths[0], box, false},
      {"the entry, its path and box", 71, paths[0], box, true},
      {"taken once", 71, paths[0], box, false},
      {"the previous page's", 1, paths[3], box, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto d = store.take(c.entry, c.path, c.box);
    EXPECT_EQ(d.has_value(), c.taken);
    if (d) {
      EXPECT_EQ(d->picture.image.size(), QSize(64, 48));
    }
  }
  // A file that changed or went after its decode is not taken.
  QThread::msleep(10);
  test::writeFile(tmp.path(), "P00002.JPG", "another picture, longer than the first");
  EXPECT_FALSE(store.take(72, paths[1], box));
  QFile::remove(tmp.filePath("P00003.JPG"));
  EXPECT_FALSE(store.take(74, paths[2], box));
  // Other pages drop what was prepared.
  store.prepare({{1, {paths[3]}}}, box);
  ASSERT_TRUE(waitFor([&] { return store.ready(); }));
  EXPECT_EQ(decoder.calls(), 5);
  store.clear();
  EXPECT_FALSE(store.holds());
}

TEST_F(NeighboursTest, AfterAPageIsCompleteTheNextOneIsPreparedAndPagingTakesIt) {
  CountingDecoder decoder;
  const QStringList list = files(150);
  forms::frmMain()->Show();
  frmMain* m = forms::frmMain().get();
  for (int i = 0; i < list.size(); ++i) M::picList[i + 1] = M::picFile[i + 1] = list[i];
  M::picCount = list.size();
  M::listPos = 0;
  // Decodes of the list's entries first..last, each expected `times` so far.
  const auto decoded = [&](int first, int last, int times) {
    for (int e = first; e <= last; ++e)
      if (decoder.callsFor(list[e - 1]) != times) return false;
    return true;
  };
  m->DisplayPics();
  // The first page, then the second in the background (there is no page before the first).
  ASSERT_TRUE(waitFor([&] { return m->neighbours().ready(); }));
  ASSERT_EQ(m->neighbours().runs().size(), 1u);
  EXPECT_EQ(m->neighbours().runs()[0].firstKey, 71);
  EXPECT_TRUE(decoded(1, 140, 1));
  EXPECT_EQ(decoder.calls(), 140);
  // One file of the second page changes meanwhile: the page load decodes only it again.
  test::writeFile(tmp.path(), "P00075.JPG", "changed since it was prepared");
  m->cmdNext->click();
  EXPECT_EQ(m->slidePage->value(), 2);
  EXPECT_EQ(decoder.callsFor(list[74]), 2);
  EXPECT_TRUE(decoded(71, 74, 1));
  EXPECT_TRUE(decoded(76, 140, 1));
  for (int i : {0, 4, 69}) {
    EXPECT_EQ(m->Image1[i]->Tag, list[70 + i]) << i;
    EXPECT_FALSE(m->Image1[i]->picture().isNull()) << i;
  }
  // Now the third page (ten pictures) and the first are prepared.
  ASSERT_TRUE(waitFor([&] { return m->neighbours().ready(); }));
  ASSERT_EQ(m->neighbours().runs().size(), 2u);
  EXPECT_EQ(m->neighbours().runs()[0].firstKey, 141);
  EXPECT_EQ(m->neighbours().runs()[1].firstKey, 1);
  EXPECT_TRUE(decoded(141, 150, 1));
  EXPECT_TRUE(decoded(1, 70, 2));
  // Back to the first page: nothing of it is decoded again.
  m->cmdPrev->click();
  EXPECT_TRUE(decoded(1, 70, 2));
  EXPECT_EQ(m->Image1[69]->Tag, list[69]);
  EXPECT_TRUE(log.messages.empty());
}

TEST_F(NeighboursTest, TheViewerPreparesItsNeighboursAndTakesThemWhileUnchanged) {
  test::writeFile(tmp.path(), "a.bmp", encode(filled(40, 30, Qt::red), "BMP"));
  test::writeFile(tmp.path(), "b.bmp", encode(filled(50, 20, Qt::blue), "BMP"));
  test::writeFile(tmp.path(), "c.bmp", encode(filled(60, 10, Qt::green), "BMP"));
  frmMain* m = test::showList({"C:\\A.BMP", "C:\\B.BMP", "C:\\C.BMP"});
  bool viewed = false;
  test::whenVisible([] { return forms::frmPic().get(); },
                    [&] {
                      frmPic* v = forms::frmPic().get();
                      viewed = true;
                      // On slot 1: both neighbours are prepared.
                      EXPECT_EQ(v->preparedPaths(), (std::vector<QString>{"C:\\c.bmp", "C:\\a.bmp"}));
                      EXPECT_TRUE(waitFor([v] { return v->preparedReady(); }));
                      // C changes behind the viewer's back: the step shows the file as it is now.
                      test::writeFile(tmp.path(), "c.bmp", encode(filled(70, 35, Qt::green), "BMP"));
                      v->cmdNext->click();
                      EXPECT_NEAR(twips::width(v->Picture1), 70 * 15, 15);
                      // On the last slot only the one before is prepared; it is taken as prepared.
                      EXPECT_EQ(v->preparedPaths(), (std::vector<QString>{"C:\\b.bmp"}));
                      EXPECT_TRUE(waitFor([v] { return v->preparedReady(); }));
                      v->cmdPrev->click();
                      EXPECT_NEAR(twips::width(v->Picture1), 50 * 15, 15);
                      v->cmdClose->click();
                      // Hidden, the viewer holds nothing.
                      EXPECT_TRUE(v->preparedPaths().empty());
                    });
  QTest::mouseClick(m->Image1[1], Qt::LeftButton);
  EXPECT_TRUE(viewed);
  EXPECT_TRUE(log.messages.empty());
}

TEST_F(NeighboursTest, PreparedFullPicturesAreTakenOnceAndOnlyForAnUnchangedFile) {
  test::writeFile(tmp.path(), "a.bmp", encode(filled(40, 30, Qt::red), "BMP"));
  test::writeFile(tmp.path(), "b.bmp", encode(filled(50, 20, Qt::blue), "BMP"));
  decoding::PreparedCache prepared;
  const auto full = decoding::PreparedCache::Kind::FullPictures;
  prepared.prepare({{4, {"C:\\A.BMP"}}, {2, {"C:\\B.BMP"}}}, QSize(), full);
  ASSERT_TRUE(waitFor([&] { return prepared.ready(); }));
  const auto a = prepared.take(4, "C:\\A.BMP");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->picture.image.size(), QSize(40, 30));  // whole, not scaled for a box
  EXPECT_FALSE(prepared.take(4, "C:\\A.BMP"));
  EXPECT_FALSE(prepared.take(2, "C:\\A.BMP"));  // another slot's
  EXPECT_FALSE(prepared.take(3, "C:\\MISSING.BMP"));
  QFile::remove(tmp.filePath("b.bmp"));
  EXPECT_FALSE(prepared.take(2, "C:\\B.BMP"));
}
