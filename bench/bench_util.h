#pragma once
// Shared by the benchmark programs that run DaxRen's windows.
#include <QApplication>
#include <QByteArray>
#include <QFile>

namespace bench {

// The high-water mark of resident memory, from the kernel's own accounting; -1 if unreadable.
inline long peakRssKiB() {
  // /proc files report no size, so the whole text is read rather than tested for its end.
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return -1;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
  return -1;
}

inline void settle() {
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// A desktop-sized screen without a display (the tests' 1920 x 1080 offscreen screen).
inline void useOffscreenScreen() {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" DAXREN_OFFSCREEN_CONFIG);
}

}  // namespace bench
