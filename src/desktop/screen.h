#pragma once
// The desktop work area (a monitor less the panels on it) and what tells the program it changed.
#include <QByteArray>
#include <QObject>
#include <optional>
#include <vector>

class QScreen;

namespace daxren {

struct WorkArea {
  int left = 0, top = 0, right = 0, bottom = 0;  // pixels, 32-bit signed; right and bottom exclusive
  bool operator==(const WorkArea&) const = default;
};

// The space a panel keeps, as it asks the window manager to keep it: a band along an edge of
// the root window, so many pixels deep, over a span of that edge (ends included). A panel of
// the older kind spans the whole edge.
struct Strut {
  int left = 0, right = 0, top = 0, bottom = 0;
  int leftStartY = 0, leftEndY = 0, rightStartY = 0, rightEndY = 0;
  int topStartX = 0, topEndX = 0, bottomStartX = 0, bottomEndX = 0;
};

// What the desktop publishes about its panels, in the root window's pixels.
struct DesktopReport {
  int rootWidth = 0, rootHeight = 0;
  std::vector<WorkArea> monitorWorkAreas;    // one a monitor, where the window manager gives them
  std::optional<std::vector<Strut>> struts;  // of every window it manages, when it lists them
  std::optional<WorkArea> workArea;          // the one work area over all monitors
};

// The work area of one monitor (root pixels): the one the window manager publishes for it, else
// the monitor less the bands of the panels on it, else the desktop's one work area clipped to
// it, else the whole monitor.
WorkArea monitorWorkArea(const WorkArea& monitor, const DesktopReport& report);

// A rectangle of a monitor's device pixels in the program's logical pixels: the monitor keeps its
// top-left corner and is ratio times smaller (how Qt maps a monitor of another scale).
WorkArea toLogical(const WorkArea& device, int originX, int originY, double ratio);

// A window's outer rectangle moved, as little as it takes, to lie within the area; a window
// larger than the area keeps its top-left corner at the area's.
WorkArea heldWithin(const WorkArea& window, const WorkArea& area);

// The work area of a screen in logical pixels, read from the desktop on X and from Qt elsewhere;
// no value when there is no screen to ask. Without a screen: the primary one.
std::optional<WorkArea> queryWorkArea(const QScreen* screen = nullptr);

// Tests set the work area the query answers (or a failed query), and clear it again.
void setWorkAreaOverride(std::optional<std::optional<WorkArea>> answer);

// The colour profile the desktop publishes for a screen, as colour daemons set it on the X root
// window: _ICC_PROFILE for the first monitor (the primary one), _ICC_PROFILE_<n> for the n-th
// after it. Empty where none is published, or one is larger than a picture's profile may be.
// Read once a screen, until the desktop says its profiles changed.
QByteArray screenProfile(const QScreen* screen);

// Tests set the profile every screen answers with (an empty one: none), and clear it again.
void setScreenProfileOverride(std::optional<QByteArray> profile);

// Tells, once the events of a moment have been taken in, that monitors came or went or moved, or
// that the desktop's panels changed (a panel started or closed): work areas measured before may
// no longer hold. One for the program.
class DesktopWatch : public QObject {
  Q_OBJECT
 public:
  static DesktopWatch& instance();
  // Tests play a change the desktop reports: of the panels, or of the screens' profiles.
  void notify();
  void notifyProfiles();
 signals:
  void changed();
  // A screen's colour profile was published anew or taken away: pictures are painted again.
  void profilesChanged();

 private:
  DesktopWatch();
  void watchScreen(QScreen* s);
  bool pending_ = false;
};

}  // namespace daxren
