#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace daxren::test {

QString writeFile(const QString& dir, const QString& rel, const QByteArray& bytes) {
  const QString path = QDir(dir).filePath(rel);
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) qFatal("cannot write %s", qPrintable(path));
  return path;
}

QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString makeDir(const QString& dir, const QString& rel) {
  const QString path = QDir(dir).filePath(rel);
  QDir().mkpath(path);
  return path;
}

MessageLog::MessageLog() {
  setMessageRecorder([this](const Message& m) { messages.push_back(m); });
}
MessageLog::~MessageLog() { setMessageRecorder(nullptr); }

}  // namespace daxren::test
