// The window system the program asks for, from the session's environment.
#include <gtest/gtest.h>

#include "desktop/windowsystem.h"

using daxren::windowsystem::choose;

TEST(WindowSystem, AWaylandSessionWithXRunsOnXUnlessTheUserChose) {
  struct Case {
    const char *qpa, *wayland, *display;
    const char* platform;
    bool note;
  };
  const Case cases[] = {
      {"", "wayland-0", ":0", "xcb", false},      // both offered: X, through XWayland
      {"", "wayland-0", "", "", true},            // Wayland alone: it starts, and says so
      {"wayland", "wayland-0", ":0", "", false},  // the user's choice stands
      {"offscreen", "", "", "", false},
      {"", "", ":0", "", false},  // plain X
      {"", "", "", "", false},    // nothing: Qt says what it lacks
  };
  for (const Case& c : cases) {
    const auto got = choose(c.qpa, c.wayland, c.display);
    SCOPED_TRACE(std::string(c.qpa) + "|" + c.wayland + "|" + c.display);
    EXPECT_EQ(got.platform, QByteArray(c.platform));
    EXPECT_EQ(!got.note.isEmpty(), c.note);
    if (c.note) {
      EXPECT_FALSE(got.note.contains('\n'));  // one line
      EXPECT_TRUE(got.note.contains("placement"));
    }
  }
}
