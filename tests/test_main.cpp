#include <gtest/gtest.h>

#include <QApplication>

#include "app/application.h"

int main(int argc, char** argv) {
  // Test discovery runs the binaries at build time without ctest's environment, and
  // QApplication aborts without a display: use the offscreen platform unless told otherwise.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" DAXREN_OFFSCREEN_CONFIG);
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  daxren::initApplication(app);
  return RUN_ALL_TESTS();
}
