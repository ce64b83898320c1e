// A picture cut short by another program while DaxRen decodes it:
//   bench_truncate [N]
// Writes a 48 MB uncompressed BMP (4096 x 4096, 24 bits) in a temporary folder, then N times
// forks a child that decodes it whole (the viewer's full decode) while this process cuts the
// file short after a random 0-200 ms, to a random length up to half of it, and writes it back
// whole for the next round. A child ended by a signal (a read of a mapped page past the file's
// new end raises SIGBUS) is a program that would have died in the user's hands.
// Prints the outcomes, then "truncated while read: K of N without a signal"; exits 1 if any
// child was ended by a signal.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include "pictures/picture.h"

namespace {

constexpr int kSide = 4096;

QByteArray bmp() {
  constexpr qint64 rowBytes = qint64(kSide) * 3;  // a multiple of 4: no padding
  constexpr qint64 pixelBytes = rowBytes * kSide;
  QByteArray b(static_cast<qsizetype>(54 + pixelBytes), Qt::Uninitialized);
  auto* d = reinterpret_cast<uchar*>(b.data());
  std::fill(d, d + 54, uchar(0));
  d[0] = 'B';
  d[1] = 'M';
  qToLittleEndian(quint32(54 + pixelBytes), d + 2);
  qToLittleEndian(quint32(54), d + 10);
  qToLittleEndian(quint32(40), d + 14);
  qToLittleEndian(qint32(kSide), d + 18);
  qToLittleEndian(qint32(kSide), d + 22);
  qToLittleEndian(quint16(1), d + 26);
  qToLittleEndian(quint16(24), d + 28);
  for (qint64 y = 0; y < kSide; ++y) {
    uchar* row = d + 54 + y * rowBytes;
    for (qint64 x = 0; x < kSide; ++x) {
      row[x * 3] = uchar(x);
      row[x * 3 + 1] = uchar(y);
      row[x * 3 + 2] = uchar(x ^ y);
    }
  }
  return b;
}

// The whole file again, in place (the same file, as an editor saving over it would leave it).
bool writeWhole(const QByteArray& path, const QByteArray& bytes) {
  const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  qint64 done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.constData() + done, static_cast<std::size_t>(bytes.size() - done), done);
    if (n <= 0) break;
    done += n;
  }
  const bool ok = done == bytes.size() && ::ftruncate(fd, bytes.size()) == 0;
  ::close(fd);
  return ok;
}

enum Outcome { kDecoded = 0, kRefused = 1, kOther = 2 };

// The child: decodes the file whole as the viewer does, and says how it went by its exit code.
[[noreturn]] void decodeInChild(const QString& path, int readyFd) {
  ::alarm(120);  // a decode that hangs ends too
  daxren::pictures::init();
  // Qt finds its image formats on first use; done before the clock starts, so the 0-200 ms
  // fall on the decode itself.
  (void)QImageReader::supportedImageFormats();
  const char go = 1;
  if (::write(readyFd, &go, 1) != 1) ::_exit(kOther);
  ::close(readyFd);
  try {
    const daxren::Picture p = daxren::pictures::loadHostFile(path);
    ::_exit(p.image.width() == kSide ? kDecoded : kOther);
  } catch (const daxren::PictureError&) {
    ::_exit(kRefused);  // the file was cut off, or changed while read: the placeholder
  } catch (...) {
    ::_exit(kOther);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 100;
  if (argc > 2 || rounds <= 0) {
    std::fprintf(stderr, "usage: bench_truncate [N]\n");
    return 2;
  }
  QTemporaryDir dir;
  if (!dir.isValid()) {
    std::fprintf(stderr, "cannot make a temporary folder\n");
    return 2;
  }
  const QString path = dir.filePath(QStringLiteral("big.bmp"));
  const QByteArray native = QFile::encodeName(path);
  const QByteArray bytes = bmp();
  if (!writeWhole(native, bytes)) {
    std::fprintf(stderr, "cannot write %s\n", native.constData());
    return 2;
  }
  std::mt19937 random(1);  // the same rounds on every run
  std::uniform_int_distribution<int> delayMs(0, 200);
  std::uniform_int_distribution<qint64> cutTo(0, bytes.size() / 2);
  int decoded = 0, refused = 0, signalled = 0, other = 0;
  for (int i = 0; i < rounds; ++i) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return 2;
    const pid_t child = ::fork();
    if (child < 0) return 2;
    if (child == 0) {
      ::close(ready[0]);
      decodeInChild(path, ready[1]);
    }
    ::close(ready[1]);
    char go = 0;
    const bool started = ::read(ready[0], &go, 1) == 1;
    ::close(ready[0]);
    if (started) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random)));
    if (::truncate(native.constData(), static_cast<off_t>(cutTo(random))) != 0) {
      std::fprintf(stderr, "cannot cut the file short\n");
      return 2;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
      if (errno != EINTR) return 2;
    if (WIFSIGNALED(status)) {
      ++signalled;
      std::fprintf(stderr, "round %d: the decode was ended by signal %d\n", i + 1, WTERMSIG(status));
    } else if (WEXITSTATUS(status) == kDecoded) {
      ++decoded;
    } else if (WEXITSTATUS(status) == kRefused) {
      ++refused;
    } else {
      ++other;
    }
    if (!writeWhole(native, bytes)) {
      std::fprintf(stderr, "cannot write %s again\n", native.constData());
      return 2;
    }
  }
  std::printf("outcomes: %d refused (the placeholder), %d decoded before the cut, %d ended by a signal, %d other\n",
              refused, decoded, signalled, other);
  std::printf("truncated while read: %d of %d without a signal\n", rounds - signalled, rounds);
  return signalled > 0 ? 1 : 0;
}
