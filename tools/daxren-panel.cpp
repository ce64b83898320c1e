// daxren-panel: a stand-in for a desktop's panel or dock, for the tests of window placement on
// desktops with several monitors. It opens a borderless dock window at one edge, reserves that
// strip with the EWMH struts (which window managers subtract from the work area), prints its
// window id once it is mapped, and stays until it is killed.
//
//   daxren-panel --edge left|right|top|bottom --size N --from A --to B [--at P]
//
// The panel is N pixels thick and spans A..B (root-window pixels, both ends included) along its
// edge. Its own position across the edge is P: its left x for left and right panels, its top y
// for top and bottom ones; by default it is flush with the root window's edge. A panel on an
// inner monitor edge (the bottom of the upper of two stacked monitors) needs P; its strut is
// then counted from the root window's edge, as EWMH has it.
#include <xcb/xcb.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

int usage(const char* why) {
  std::fprintf(stderr, "daxren-panel: %s\n", why);
  std::fprintf(stderr, "usage: daxren-panel --edge left|right|top|bottom --size N --from A --to B [--at P]\n");
  return 2;
}

std::optional<long> number(std::string_view s) {
  long v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  if (r == nullptr) return XCB_ATOM_NONE;
  const xcb_atom_t a = r->atom;
  std::free(r);
  return a;
}

// A property change checked at once, so that a refused one is reported rather than lost.
bool setProperty(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type, std::uint8_t format,
                 const void* data, std::uint32_t count) {
  xcb_generic_error_t* e = xcb_request_check(
      c, xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, w, property, type, format, count, data));
  if (e == nullptr) return true;
  std::fprintf(stderr, "daxren-panel: X refused a property (error %d)\n", e->error_code);
  std::free(e);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::string edge;
  std::optional<long> size, from, to, at;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) return usage(("missing value after " + std::string(arg)).c_str());
    const std::string_view value = argv[++i];
    if (arg == "--edge") {
      edge = value;
      continue;
    }
    std::optional<long>* target = arg == "--size"   ? &size
                                  : arg == "--from" ? &from
                                  : arg == "--to"   ? &to
                                  : arg == "--at"   ? &at
                                                    : nullptr;
    if (target == nullptr) return usage(("unknown option " + std::string(arg)).c_str());
    *target = number(value);
    if (!*target) return usage(("not a whole number: " + std::string(value)).c_str());
  }
  const bool vertical = edge == "left" || edge == "right";  // a panel standing along a side
  if (!vertical && edge != "top" && edge != "bottom") return usage("--edge is left, right, top or bottom");
  if (!size || !from || !to) return usage("--edge, --size, --from and --to are all needed");
  if (*size <= 0) return usage("--size must be positive");
  if (*from < 0 || *to < *from) return usage("--from and --to must give a span A <= B, A >= 0");

  int screenNumber = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
  if (xcb_connection_has_error(c) != 0) {
    std::fprintf(stderr, "daxren-panel: cannot open the X display (DISPLAY=%s)\n",
                 std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
    return 1;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screenNumber && it.rem > 0; ++i) xcb_screen_next(&it);
  const xcb_screen_t* screen = it.data;
  const long rootW = screen->width_in_pixels, rootH = screen->height_in_pixels;

  // The panel's rectangle, then its strut: the thickness reserved from the root window's edge to
  // the panel's far side, along the panel's span.
  const long length = *to - *from + 1;
  long x = 0, y = 0, w = 0, h = 0;
  if (vertical) {
    x = at.value_or(edge == "left" ? 0 : rootW - *size), y = *from, w = *size, h = length;
  } else {
    x = *from, y = at.value_or(edge == "top" ? 0 : rootH - *size), w = length, h = *size;
  }
  if (x < 0 || y < 0 || x + w > rootW || y + h > rootH || w > 65535 || h > 65535) {
    std::fprintf(stderr, "daxren-panel: %ldx%ld at %ld,%ld does not fit the %ldx%ld root window\n", w, h, x, y, rootW,
                 rootH);
    return 1;
  }
  // left, right, top, bottom, then the start and end of each: left_start_y, left_end_y,
  // right_start_y, right_end_y, top_start_x, top_end_x, bottom_start_x, bottom_end_x.
  std::uint32_t strut[12] = {};
  const auto u = [](long v) { return static_cast<std::uint32_t>(v); };
  if (edge == "left") strut[0] = u(x + w), strut[4] = u(y), strut[5] = u(y + h - 1);
  if (edge == "right") strut[1] = u(rootW - x), strut[6] = u(y), strut[7] = u(y + h - 1);
  if (edge == "top") strut[2] = u(y + h), strut[8] = u(x), strut[9] = u(x + w - 1);
  if (edge == "bottom") strut[3] = u(rootH - y), strut[10] = u(x), strut[11] = u(x + w - 1);

  const xcb_window_t win = xcb_generate_id(c);
  const std::uint32_t values[] = {0x303a48, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, win, screen->root, static_cast<std::int16_t>(x),
                    static_cast<std::int16_t>(y), static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);

  // The position and size as the user's own (USPosition, USSize) and fixed (min = max), so
  // that the window manager keeps them.
  std::uint32_t hints[18] = {};
  hints[0] = 1 | 2 | 16 | 32;  // USPosition, USSize, PMinSize, PMaxSize
  hints[1] = u(x), hints[2] = u(y), hints[3] = u(w), hints[4] = u(h);
  hints[5] = u(w), hints[6] = u(h), hints[7] = u(w), hints[8] = u(h);
  const std::string name = "daxren-panel " + edge;
  const char wmClass[] = "daxren-panel\0DaxRenPanel";
  const xcb_atom_t dock = atom(c, "_NET_WM_WINDOW_TYPE_DOCK"), sticky = atom(c, "_NET_WM_STATE_STICKY");
  const std::uint32_t allDesktops = 0xFFFFFFFF;
  const bool ok =
      setProperty(c, win, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, hints, 18) &&
      setProperty(c, win, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, name.data(), static_cast<std::uint32_t>(name.size())) &&
      setProperty(c, win, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, wmClass, sizeof wmClass) &&
      setProperty(c, win, atom(c, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, &dock, 1) &&
      setProperty(c, win, atom(c, "_NET_WM_STATE"), XCB_ATOM_ATOM, 32, &sticky, 1) &&
      setProperty(c, win, atom(c, "_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, 32, &allDesktops, 1) &&
      setProperty(c, win, atom(c, "_NET_WM_STRUT_PARTIAL"), XCB_ATOM_CARDINAL, 32, strut, 12) &&
      setProperty(c, win, atom(c, "_NET_WM_STRUT"), XCB_ATOM_CARDINAL, 32, strut, 4);
  if (!ok) return 1;
  xcb_map_window(c, win);
  xcb_flush(c);

  bool announced = false;
  while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
    const bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
    std::free(event);
    if (mapped && !announced) {
      std::printf("0x%08x\n", win);
      std::fflush(stdout);
      announced = true;
    }
  }
  // The server went away: the desktop this panel belonged to has ended.
  std::fprintf(stderr, "daxren-panel: the X connection closed\n");
  return 1;
}
