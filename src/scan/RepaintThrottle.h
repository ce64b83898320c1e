#pragma once
// Forced repaints at most about 60 times a second: a search sets every label text, but a
// walk over 100,000 folders must not spend its time painting them.
#include <QElapsedTimer>

namespace daxren {

class RepaintThrottle {
 public:
  explicit RepaintThrottle(qint64 intervalMs = 16) : interval_(intervalMs) {}
  // True when a repaint may happen now (and counts it); the first call always may.
  bool due() {
    if (!clock_.isValid() || clock_.elapsed() >= interval_) {
      clock_.start();
      return true;
    }
    return false;
  }
  // After the last change of a run, the final texts are painted whatever the clock says.
  void reset() { clock_.invalidate(); }

 private:
  qint64 interval_;
  QElapsedTimer clock_;
};

}  // namespace daxren
