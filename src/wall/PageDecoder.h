#pragma once
// Decodes the pictures of one page ahead of the page loader, on a pool of worker threads
// (one per core), while the user-interface thread takes the results in slot order and does
// every visible step itself. Workers touch no widget and no shared state: each gets a path
// and a box and hands back a picture or the failure.
#include <QSize>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "app/platform/picture.h"

namespace daxren::wall {

struct Decoded {
  bool ok = false;
  Picture picture;  // valid when ok
  QString error;    // the reason otherwise
};

class PageDecoder {
 public:
  using DecodeFn = std::function<Picture(const QString& drivePath, QSize box)>;
  // The decode every page load uses; tests put in their own.
  static DecodeFn& decodeFunction();

  // Starts decoding paths[i] scaled for box, in index order; empty paths are skipped.
  PageDecoder(std::vector<QString> paths, QSize box);
  // Work not yet started is dropped; a decode under way finishes on its own and is discarded.
  ~PageDecoder();
  PageDecoder(const PageDecoder&) = delete;
  PageDecoder& operator=(const PageDecoder&) = delete;

  // The result for paths[i], waiting for it when it is not ready yet. Each is taken once.
  Decoded take(int i);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The largest picture a slot can show on this work area (the cells of a maximised main
// window), in pixels, so that a thumbnail stays sharp when the window grows.
QSize thumbnailBox(double workWidthTwips, double workHeightTwips, double tppX, double tppY);

}  // namespace daxren::wall
