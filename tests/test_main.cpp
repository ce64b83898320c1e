#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include "program/application.h"

int main(int argc, char** argv) {
  // Test discovery runs the binaries at build time without ctest's environment, and
  // QApplication aborts without a display: use the offscreen platform unless told otherwise.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" DAXREN_OFFSCREEN_CONFIG);
  // The desktop's thumbnail cache is never the user's in a test: each run gets an empty one,
  // and only the tests of the cache turn it on, so other tests see every picture decoded.
  QTemporaryDir cache;
  qputenv("XDG_CACHE_HOME", cache.path().toUtf8());
  qputenv("DAXREN_NO_THUMBNAIL_CACHE", "1");
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  daxren::initApplication(app);
  return RUN_ALL_TESTS();
}
