// libFuzzer target: any bytes through the metafile reader, header and playback.
#include <QGuiApplication>
#include <QImage>
#include <cstdint>
#include <cstdlib>

#include "metafile/wmfreader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QGuiApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "wmf_fuzz";
    static char* argv[] = {name, nullptr};
    return new QGuiApplication(argc, argv);
  }();
  (void)app;
  daxren::wmf::Limits limits;
  limits.maxMillis = 1000;
  daxren::wmf::Reader r(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)), limits);
  if (r.open()) {
    const QImage img = r.render(QSize(64, 48));
    (void)img;
    // What playback held never goes past its budget.
    if (r.peakHeldBytes() > limits.maxHeldBytes) __builtin_trap();
  }
  return 0;
}
