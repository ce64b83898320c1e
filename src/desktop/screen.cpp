#include "desktop/screen.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHash>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "codecs/colour.h"

#include <xcb/xcb.h>

namespace daxren {
namespace {
std::optional<std::optional<WorkArea>> override_;
std::optional<QByteArray> profileOverride_;
// The profiles read, by screen name; forgotten when the desktop publishes new ones.
QHash<QString, QByteArray>& profilesRead() {
  static QHash<QString, QByteArray> read;
  return read;
}

bool empty(const WorkArea& r) { return r.right <= r.left || r.bottom <= r.top; }
WorkArea intersected(const WorkArea& a, const WorkArea& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}
bool contains(const WorkArea& outer, const WorkArea& inner) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}
long long area(const WorkArea& r) { return empty(r) ? 0 : (long long)(r.right - r.left) * (r.bottom - r.top); }
// Whether a span of an edge (ends included) meets the monitor's range [from, to).
bool spans(int start, int end, int from, int to) { return start < to && end >= from; }

// The monitor less the bands of the panels on it. A band that reaches across the whole monitor
// belongs to a panel on the inner edge of another monitor beyond it, and does not cut this one.
WorkArea lessStruts(const WorkArea& m, const std::vector<Strut>& struts, int rootWidth, int rootHeight) {
  WorkArea w = m;
  for (const Strut& s : struts) {
    if (s.left > 0 && spans(s.leftStartY, s.leftEndY, m.top, m.bottom) && s.left > m.left && s.left < m.right)
      w.left = std::max(w.left, s.left);
    const int right = rootWidth - s.right;
    if (s.right > 0 && spans(s.rightStartY, s.rightEndY, m.top, m.bottom) && right > m.left && right < m.right)
      w.right = std::min(w.right, right);
    if (s.top > 0 && spans(s.topStartX, s.topEndX, m.left, m.right) && s.top > m.top && s.top < m.bottom)
      w.top = std::max(w.top, s.top);
    const int bottom = rootHeight - s.bottom;
    if (s.bottom > 0 && spans(s.bottomStartX, s.bottomEndX, m.left, m.right) && bottom > m.top && bottom < m.bottom)
      w.bottom = std::min(w.bottom, bottom);
  }
  return empty(w) ? m : w;
}

// --- What an X desktop publishes, read through Qt's own connection.

struct X11 {
  xcb_connection_t* c = nullptr;
  xcb_window_t root = 0;
};
std::optional<X11> x11() {
  auto* app = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (!app || !app->connection()) return std::nullopt;
  xcb_connection_t* c = app->connection();
  const xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  if (!it.rem) return std::nullopt;
  return X11{c, it.data->root};
}

template <class R>
using Reply = std::unique_ptr<R, decltype(&std::free)>;
template <class R>
Reply<R> own(R* r) {
  return Reply<R>(r, &std::free);
}

xcb_atom_t atom(xcb_connection_t* c, const QByteArray& name) {
  auto r = own(xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(name.size()), name.constData()), nullptr));
  return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// Desktops publish a few hundred numbers at most; a property longer than this is none of theirs.
constexpr uint32_t kMaxLongs = 4096;
xcb_get_property_cookie_t askLongs(xcb_connection_t* c, xcb_window_t w, xcb_atom_t a) {
  return xcb_get_property(c, 0, w, a, XCB_GET_PROPERTY_TYPE_ANY, 0, kMaxLongs);
}
std::vector<uint32_t> longs(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
  auto r = own(xcb_get_property_reply(c, cookie, nullptr));
  if (!r || r->format != 32) return {};
  const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r.get()));
  return {v, v + xcb_get_property_value_length(r.get()) / 4};
}
int clampInt(uint32_t v) { return int(std::min<uint32_t>(v, 1U << 24)); }
WorkArea rectAt(const std::vector<uint32_t>& v, size_t i) {
  const int x = clampInt(v[i]), y = clampInt(v[i + 1]);
  return {x, y, x + clampInt(v[i + 2]), y + clampInt(v[i + 3])};
}

std::optional<DesktopReport> readDesktop() {
  const std::optional<X11> x = x11();
  if (!x) return std::nullopt;
  xcb_connection_t* c = x->c;
  DesktopReport d;
  auto geometry = own(xcb_get_geometry_reply(c, xcb_get_geometry(c, x->root), nullptr));
  if (!geometry) return std::nullopt;
  d.rootWidth = geometry->width;
  d.rootHeight = geometry->height;
  const std::vector<uint32_t> current = longs(c, askLongs(c, x->root, atom(c, "_NET_CURRENT_DESKTOP")));
  const uint32_t desk = current.empty() ? 0 : std::min<uint32_t>(current[0], 1024);
  // Per monitor, as GNOME's window manager gives them: x, y, width, height each.
  if (const xcb_atom_t gtk = atom(c, "_GTK_WORKAREAS_D" + QByteArray::number(desk)); gtk != XCB_ATOM_NONE) {
    const std::vector<uint32_t> v = longs(c, askLongs(c, x->root, gtk));
    for (size_t i = 0; i + 4 <= v.size(); i += 4) d.monitorWorkAreas.push_back(rectAt(v, i));
  }
  if (const std::vector<uint32_t> v = longs(c, askLongs(c, x->root, atom(c, "_NET_WORKAREA")));
      v.size() >= 4 * (size_t(desk) + 1))
    d.workArea = rectAt(v, 4 * size_t(desk));
  // Every managed window's strut, asked for all at once.
  const xcb_atom_t clients = atom(c, "_NET_CLIENT_LIST");
  const std::vector<uint32_t> windows =
      clients == XCB_ATOM_NONE ? std::vector<uint32_t>{} : longs(c, askLongs(c, x->root, clients));
  if (!windows.empty()) {
    const xcb_atom_t partial = atom(c, "_NET_WM_STRUT_PARTIAL"), whole = atom(c, "_NET_WM_STRUT");
    std::vector<std::pair<xcb_get_property_cookie_t, xcb_get_property_cookie_t>> asked;
    asked.reserve(windows.size());
    for (const uint32_t w : windows) asked.emplace_back(askLongs(c, w, partial), askLongs(c, w, whole));
    std::vector<Strut> struts;
    for (const auto& [p, s] : asked) {
      const std::vector<uint32_t> v = longs(c, p), old = longs(c, s);
      Strut t;
      if (v.size() >= 12) {
        t = {clampInt(v[0]), clampInt(v[1]), clampInt(v[2]), clampInt(v[3]), clampInt(v[4]),  clampInt(v[5]),
             clampInt(v[6]), clampInt(v[7]), clampInt(v[8]), clampInt(v[9]), clampInt(v[10]), clampInt(v[11])};
      } else if (old.size() >= 4) {
        const int h = d.rootHeight - 1, w = d.rootWidth - 1;
        t = {clampInt(old[0]), clampInt(old[1]), clampInt(old[2]), clampInt(old[3]), 0, h, 0, h, 0, w, 0, w};
      } else {
        continue;
      }
      struts.push_back(t);
    }
    d.struts = std::move(struts);
  }
  return d;
}

// The root window's profile for the n-th monitor, whole, or empty.
QByteArray readProfile(int n) {
  const std::optional<X11> x = x11();
  if (!x) return {};
  const xcb_atom_t a = atom(x->c, n == 0 ? QByteArray("_ICC_PROFILE") : "_ICC_PROFILE_" + QByteArray::number(n));
  if (a == XCB_ATOM_NONE) return {};
  const auto longs = uint32_t((colour::kMaxProfile + 3) / 4);
  auto r = own(xcb_get_property_reply(x->c, xcb_get_property(x->c, 0, x->root, a, XCB_GET_PROPERTY_TYPE_ANY, 0, longs),
                                      nullptr));
  if (!r || r->format != 8 || r->bytes_after > 0) return {};
  return QByteArray(static_cast<const char*>(xcb_get_property_value(r.get())), xcb_get_property_value_length(r.get()));
}

// Root-window properties whose change means the panels changed: the window manager publishes
// its work areas anew when a panel comes, goes or moves. The window list is not among them: it
// changes with every window shown, the program's own dialogs too.
class RootFilter : public QAbstractNativeEventFilter {
 public:
  RootFilter(const X11& x, DesktopWatch* watch) : x_(x), watch_(watch) {
    for (const char* name : {"_NET_WORKAREA", "_NET_CURRENT_DESKTOP"})
      if (const xcb_atom_t a = atom(x.c, name); a != XCB_ATOM_NONE) atoms_.push_back(a);
    // Qt asks for the root's property changes too; this keeps whatever else it asked for.
    auto attrs = own(xcb_get_window_attributes_reply(x.c, xcb_get_window_attributes(x.c, x.root), nullptr));
    const uint32_t mask = (attrs ? attrs->your_event_mask : 0) | XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(x.c, x.root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(x.c);
  }
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    const auto* e = static_cast<const xcb_generic_event_t*>(message);
    if ((e->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
    const auto* p = static_cast<const xcb_property_notify_event_t*>(message);
    if (p->window != x_.root) return false;
    const Kind kind = kindOf(p->atom);
    if (kind == Kind::Panels) watch_->notify();
    if (kind == Kind::Profile) watch_->notifyProfiles();
    return false;
  }

 private:
  enum class Kind { Other, Panels, Profile };
  Kind kindOf(xcb_atom_t a) {
    if (std::find(atoms_.begin(), atoms_.end(), a) != atoms_.end()) return Kind::Panels;
    if (known_.contains(a)) return known_.value(a);
    auto r = own(xcb_get_atom_name_reply(x_.c, xcb_get_atom_name(x_.c, a), nullptr));
    const QByteArray name =
        r ? QByteArray(xcb_get_atom_name_name(r.get()), xcb_get_atom_name_name_length(r.get())) : QByteArray();
    const Kind kind = name.startsWith("_GTK_WORKAREAS_D") ? Kind::Panels
                      : name.startsWith("_ICC_PROFILE")   ? Kind::Profile
                                                          : Kind::Other;
    known_.insert(a, kind);
    return kind;
  }
  X11 x_;
  DesktopWatch* watch_;
  std::vector<xcb_atom_t> atoms_;
  QHash<xcb_atom_t, Kind> known_;
};
}  // namespace

WorkArea monitorWorkArea(const WorkArea& monitor, const DesktopReport& report) {
  // The largest published area that lies on this monitor.
  const WorkArea* best = nullptr;
  for (const WorkArea& w : report.monitorWorkAreas)
    if (!empty(w) && contains(monitor, w) && (!best || area(w) > area(*best))) best = &w;
  if (best) return *best;
  // One monitor that is the whole desktop: the window manager's own work area is exact.
  const WorkArea root{0, 0, report.rootWidth, report.rootHeight};
  if (report.workArea && monitor == root && !empty(intersected(*report.workArea, monitor)))
    return intersected(*report.workArea, monitor);
  if (report.struts) return lessStruts(monitor, *report.struts, report.rootWidth, report.rootHeight);
  if (report.workArea && !empty(intersected(*report.workArea, monitor))) return intersected(*report.workArea, monitor);
  return monitor;
}

WorkArea toLogical(const WorkArea& device, int originX, int originY, double ratio) {
  if (!(ratio > 0)) ratio = 1;
  const auto x = [&](int v) { return originX + int(std::lround((v - originX) / ratio)); };
  const auto y = [&](int v) { return originY + int(std::lround((v - originY) / ratio)); };
  return {x(device.left), y(device.top), x(device.right), y(device.bottom)};
}

WorkArea heldWithin(const WorkArea& window, const WorkArea& area) {
  const int w = window.right - window.left, h = window.bottom - window.top;
  int left = std::min(window.left, area.right - w), top = std::min(window.top, area.bottom - h);
  left = std::max(left, area.left);
  top = std::max(top, area.top);
  return {left, top, left + w, top + h};
}

void setWorkAreaOverride(std::optional<std::optional<WorkArea>> answer) { override_ = answer; }

std::optional<WorkArea> queryWorkArea(const QScreen* screen) {
  if (override_) return *override_;
  const QScreen* s = screen ? screen : QGuiApplication::primaryScreen();
  if (!s) return std::nullopt;
  const QRect g = s->geometry();
  if (!g.isValid()) return std::nullopt;
  // Qt on X keeps a monitor's top-left corner and divides its size by the monitor's scale.
  if (const std::optional<DesktopReport> desk = readDesktop()) {
    const double ratio = s->devicePixelRatio();
    const WorkArea device{g.left(), g.top(), g.left() + int(std::lround(g.width() * ratio)),
                          g.top() + int(std::lround(g.height() * ratio))};
    return toLogical(monitorWorkArea(device, *desk), g.left(), g.top(), ratio);
  }
  const QRect r = s->availableGeometry();
  if (!r.isValid()) return std::nullopt;
  return WorkArea{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

void setScreenProfileOverride(std::optional<QByteArray> profile) {
  profileOverride_ = std::move(profile);
  profilesRead().clear();
}

QByteArray screenProfile(const QScreen* screen) {
  if (profileOverride_) return *profileOverride_;
  if (!screen) return {};
  const QString name = screen->name();
  if (auto it = profilesRead().constFind(name); it != profilesRead().constEnd()) return it.value();
  // Qt lists the primary screen first, then the others in the order X numbers its monitors.
  QByteArray profile = readProfile(int(QGuiApplication::screens().indexOf(const_cast<QScreen*>(screen))));
  profilesRead().insert(name, profile);
  return profile;
}

void DesktopWatch::notifyProfiles() {
  profilesRead().clear();
  emit profilesChanged();
}

DesktopWatch& DesktopWatch::instance() {
  static DesktopWatch* watch = new DesktopWatch();  // lives as long as the application's event loop
  return *watch;
}

DesktopWatch::DesktopWatch() {
  auto* app = qGuiApp;
  if (!app) return;
  connect(app, &QGuiApplication::screenAdded, this, [this](QScreen* s) {
    watchScreen(s);
    notifyProfiles();
    notify();
  });
  connect(app, &QGuiApplication::screenRemoved, this, [this] {
    notifyProfiles();  // the monitors' numbers may have moved
    notify();
  });
  connect(app, &QGuiApplication::primaryScreenChanged, this, &DesktopWatch::notify);
  for (QScreen* s : QGuiApplication::screens()) watchScreen(s);
  if (const std::optional<X11> x = x11()) app->installNativeEventFilter(new RootFilter(*x, this));
}

void DesktopWatch::watchScreen(QScreen* s) {
  connect(s, &QScreen::geometryChanged, this, &DesktopWatch::notify);
  connect(s, &QScreen::availableGeometryChanged, this, &DesktopWatch::notify);
}

void DesktopWatch::notify() {
  if (pending_) return;
  pending_ = true;
  QTimer::singleShot(0, this, [this] {
    pending_ = false;
    emit changed();
  });
}

}  // namespace daxren
