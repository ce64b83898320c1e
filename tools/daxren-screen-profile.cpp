// daxren-screen-profile: publishes a colour profile for a monitor on the X root window, as a
// desktop's colour daemon does, for the tests of pictures painted in a screen's colours.
//
//   daxren-screen-profile [--monitor N] FILE     publish the ICC profile in FILE
//   daxren-screen-profile [--monitor N] --remove  take it away
//
// Monitor 0 (the default) is _ICC_PROFILE, monitor N after it _ICC_PROFILE_N.
#include <xcb/xcb.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

int usage(const char* why) {
  std::fprintf(stderr, "daxren-screen-profile: %s\n", why);
  std::fprintf(stderr, "usage: daxren-screen-profile [--monitor N] FILE|--remove\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int monitor = 0;
  std::string file;
  bool remove = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--monitor" && i + 1 < argc) {
      const std::string_view v = argv[++i];
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), monitor);
      if (ec != std::errc() || end != v.data() + v.size() || monitor < 0) return usage("--monitor takes a number");
    } else if (a == "--remove") {
      remove = true;
    } else if (!a.empty() && a[0] != '-' && file.empty()) {
      file = a;
    } else {
      return usage("unknown argument");
    }
  }
  if (remove == !file.empty()) return usage("give a profile's file or --remove");
  std::vector<char> bytes;
  if (!remove) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return usage("cannot read the file");
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (!c || xcb_connection_has_error(c)) {
    std::fprintf(stderr, "daxren-screen-profile: cannot open the display\n");
    return 1;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const std::string name = monitor == 0 ? "_ICC_PROFILE" : "_ICC_PROFILE_" + std::to_string(monitor);
  xcb_intern_atom_reply_t* r =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.c_str()), nullptr);
  if (!r) return 1;
  const xcb_atom_t atom = r->atom;
  std::free(r);
  const xcb_void_cookie_t done =
      remove ? xcb_delete_property_checked(c, root, atom)
             : xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, root, atom, XCB_ATOM_CARDINAL, 8,
                                           uint32_t(bytes.size()), bytes.data());
  // Waits for the server's answer: a client that leaves at once may leave before it is heard.
  xcb_generic_error_t* error = xcb_request_check(c, done);
  const bool refused = error != nullptr;
  if (refused) std::fprintf(stderr, "daxren-screen-profile: the server refused (error %d)\n", int(error->error_code));
  std::free(error);
  xcb_disconnect(c);
  return refused ? 1 : 0;
}
