// One decode of one file through the picture service, as the wall or the viewer asks for it:
//   bench_hostile FILE quick|exact|full|again
//   bench_hostile BOMB.png cached|failure|renamed
// quick: a thumbnail that may take a quick first look; exact: the exact thumbnail; full: the
// viewer's picture; again: the exact thumbnail a second time, with the thumbnail cache on and a
// lasting failure of the first recorded in it as the wall records it (the second is timed).
// For a PNG (a bomb of tools/make-hostile), planted with valid keys in a thumbnail cache of its
// own for a photo made here: cached, the photo's thumbnail decoded with it as the cached
// thumbnail; failure, the same with it as DaxRen's failure entry; renamed, the photo renamed
// (the cache's entries carried, as the file commands do). Prints "<seconds> s, <peak resident
// MB> MB, <outcome>" to stdout, where the outcome is the picture's size or the error, and exits
// 0 either way.
#include <sys/stat.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>

#include "files/thumbcache/thumbcache.h"
#include "files/thumbcache/thumbstore.h"
#include "hostile_rasters.h"
#include "pictures/picture.h"
#include "sample_pictures.h"

namespace {

using namespace daxren;

const QSize kBox(192, 155);  // the largest cell of a 1920 x 1080 work area

QString describe(const Picture& p) {
  return QStringLiteral("%1 x %2%3%4")
      .arg(p.image.width())
      .arg(p.image.height())
      .arg(p.exact ? "" : " quick look")
      .arg(p.cached ? " from the cache" : "");
}

fs::FileIdentity identityOf(const QString& path) {
  struct stat st {};
  ::stat(QFile::encodeName(path).constData(), &st);
  return {quint64(st.st_dev), quint64(st.st_ino), st.st_size,
          qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  if (f.open(QIODevice::WriteOnly)) f.write(bytes);
}

// The bomb planted for a photo of 800 x 600 (its thumbnail in the large folder), with the photo's
// own keys put before the bomb's chunks; what to time comes back.
std::function<QString()> planted(const QTemporaryDir& home, const QByteArray& bomb, const QString& path) {
  qputenv("XDG_CACHE_HOME", home.path().toUtf8());
  pictures::setThumbnailCache(true);
  const QString photo = home.filePath(QStringLiteral("photo.jpg"));
  writeFile(photo, test::samples::encode(test::samples::filled(800, 600, Qt::red), "jpeg", 80));
  const fs::FileIdentity id = identityOf(photo);
  const QString root = thumbcache::cacheRoot();
  const QByteArray host = QFile::encodeName(photo), uri = thumbcache::fileUri(host);
  const QByteArray keys = test::hostile::pngChunk("tEXt", "Thumb::URI" + QByteArray(1, '\0') + uri) +
                          test::hostile::pngChunk("tEXt", "Thumb::MTime" + QByteArray(1, '\0') +
                                                              QByteArray::number(id.modifiedNs / 1000000000));
  const QString name = thumbcache::thumbnailName(uri);
  const QByteArray png = test::hostile::pngWithChunks(bomb, keys);
  if (path == QLatin1String("failure")) {
    thumbcache::storeFailure(root, host, id);
    const QStringList versions = QDir(root + QStringLiteral("/fail")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    writeFile(root + QStringLiteral("/fail/") + versions.value(0) + QLatin1Char('/') + name, png);
  } else {
    writeFile(root + QStringLiteral("/large/") + name, png);
  }
  if (path == QLatin1String("renamed")) {
    const QString to = home.filePath(QStringLiteral("renamed.jpg"));
    return [=] {
      QFile::rename(photo, to);
      thumbcache::moved(root, host, id, QFile::encodeName(to), identityOf(to));
      return thumbcache::lookup(root, QFile::encodeName(to), identityOf(to), 256) ? QStringLiteral("carried")
                                                                                  : QStringLiteral("dropped");
    };
  }
  return [=] { return describe(pictures::loadHostFile(photo, kBox)); };
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  pictures::init();
  const QStringList args = app.arguments();
  const QStringList filePaths = {"quick", "exact", "full", "again"}, bombPaths = {"cached", "failure", "renamed"};
  if (args.size() != 3 || !(filePaths + bombPaths).contains(args[2])) {
    std::fprintf(
        stderr, "usage: bench_hostile FILE quick|exact|full|again, or bench_hostile BOMB.png cached|failure|renamed\n");
    return 2;
  }
  const QString file = args[1], path = args[2];
  QTemporaryDir home;
  std::function<QString()> run;
  if (bombPaths.contains(path)) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return 2;
    run = planted(home, f.readAll(), path);
  } else if (path == QLatin1String("again")) {
    qputenv("XDG_CACHE_HOME", home.path().toUtf8());
    pictures::setThumbnailCache(true);
    try {
      pictures::loadHostFile(file, kBox);
    } catch (const PictureError& e) {
      if (lasting(e.failure()))
        thumbcache::storeFailure(thumbcache::cacheRoot(), QFile::encodeName(QFileInfo(file).absoluteFilePath()),
                                 identityOf(file));
    }
    run = [file] { return describe(pictures::loadHostFile(QFileInfo(file).absoluteFilePath(), kBox)); };
  } else {
    run = [file, path] {
      return describe(path == QLatin1String("quick")   ? pictures::loadHostFile(file, kBox, 134)
                      : path == QLatin1String("exact") ? pictures::loadHostFile(file, kBox)
                                                       : pictures::loadHostFile(file));
    };
  }
  QElapsedTimer t;
  t.start();
  QString outcome;
  try {
    outcome = run();
  } catch (const PictureError& e) {
    outcome = e.reason();
  }
  const double s = double(t.nsecsElapsed()) / 1e9;
  // The high-water mark of resident memory, from the kernel's own accounting.
  QFile status(QStringLiteral("/proc/self/status"));
  long kib = -1;
  if (status.open(QIODevice::ReadOnly | QIODevice::Text))
    for (const QByteArray& line : status.readAll().split('\n'))
      if (line.startsWith("VmHWM:")) kib = line.mid(6).trimmed().split(' ').value(0).toLong();
  std::printf("%.3f s, %.0f MB, %s\n", s, double(kib) / 1024.0, qPrintable(outcome));
  return 0;
}
