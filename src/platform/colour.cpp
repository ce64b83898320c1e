#include "platform/colour.h"

#include <QHash>
#include <QImage>
#include <QMutex>
#include <QMutexLocker>
#include <QtEndian>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "platform/decodecontrol.h"

#include <lcms2.h>
#include <lcms2_plugin.h>

namespace daxren::colour {
namespace {

// --- The memory lcms2 may take while it reads a profile and makes its transform: every block
// carries its size before it, so that the context's total is known; past the bound, none is given
// and lcms2 fails the profile as it does any it cannot read.
struct Budget {
  std::atomic<qint64> used{0};
};
constexpr std::size_t kHead = 16;  // keeps the blocks' alignment
constexpr int kRowsABand = 256, kMostBands = 16;
Budget* budgetOf(cmsContext id) { return id ? static_cast<Budget*>(cmsGetContextUserData(id)) : nullptr; }
void* budgetMalloc(cmsContext id, cmsUInt32Number size) {
  Budget* b = budgetOf(id);
  if (b && b->used.fetch_add(size) + qint64(size) > kTransformMemory) {
    b->used.fetch_sub(size);
    return nullptr;
  }
  auto* p = static_cast<unsigned char*>(std::malloc(kHead + size));
  if (!p) {
    if (b) b->used.fetch_sub(size);
    return nullptr;
  }
  std::memcpy(p, &size, sizeof size);
  return p + kHead;
}
void budgetFree(cmsContext id, void* ptr) {
  if (!ptr) return;
  auto* p = static_cast<unsigned char*>(ptr) - kHead;
  cmsUInt32Number size = 0;
  std::memcpy(&size, p, sizeof size);
  if (Budget* b = budgetOf(id)) b->used.fetch_sub(size);
  std::free(p);
}
void* budgetRealloc(cmsContext id, void* ptr, cmsUInt32Number size) {
  void* fresh = budgetMalloc(id, size);
  if (!fresh || !ptr) return fresh;
  cmsUInt32Number old = 0;
  std::memcpy(&old, static_cast<unsigned char*>(ptr) - kHead, sizeof old);
  std::memcpy(fresh, ptr, std::min(old, size));
  budgetFree(id, ptr);
  return fresh;
}
cmsPluginMemHandler memoryPlugin() {
  cmsPluginMemHandler h{};
  h.base.Magic = cmsPluginMagicNumber;
  h.base.ExpectedVersion = 2060;
  h.base.Type = cmsPluginMemHandlerSig;
  h.MallocPtr = budgetMalloc;
  h.FreePtr = budgetFree;
  h.ReallocPtr = budgetRealloc;
  return h;
}

// One profile's transform to sRGB, with the context that holds its memory; identity when the
// profile maps every colour to itself (sRGB, however it is written).
struct Transform {
  Budget budget;
  cmsContext context = nullptr;
  cmsHTRANSFORM transform = nullptr;
  bool identity = false;
  ~Transform() {
    if (transform) cmsDeleteTransform(transform);
    if (context) cmsDeleteContext(context);
  }
};

// Whether the transform leaves a few telling colours as they are (within a level).
bool mapsToItself(cmsHTRANSFORM t) {
  const quint32 probes[] = {0xFF000000, 0xFFFFFFFF, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF,
                            0xFF808080, 0xFF204060, 0xFFC08040, 0xFF3A9E5C, 0xFFE0D0F0};
  constexpr int n = sizeof probes / sizeof probes[0];
  quint32 out[n];
  cmsDoTransform(t, probes, out, n);
  for (int i = 0; i < n; ++i)
    for (int shift : {0, 8, 16}) {
      const int a = int((probes[i] >> shift) & 0xFF), b = int((out[i] >> shift) & 0xFF);
      if (std::abs(a - b) > 1) return false;
    }
  return true;
}

std::shared_ptr<Transform> make(const QByteArray& profile, cmsUInt32Number input) {
  auto t = std::make_shared<Transform>();
  // What the reading may hold is taken from the one bound every decode shares.
  const decoding::Reservation memory(kTransformMemory);
  cmsPluginMemHandler plugin = memoryPlugin();
  t->context = cmsCreateContext(&plugin, &t->budget);
  if (!t->context) return nullptr;
  cmsHPROFILE in = cmsOpenProfileFromMemTHR(t->context, profile.constData(), cmsUInt32Number(profile.size()));
  if (!in) return nullptr;
  cmsHPROFILE out = cmsCreate_sRGBProfileTHR(t->context);
  const bool rgb = T_COLORSPACE(input) == PT_RGB;
  const bool fits = cmsGetColorSpace(in) == (rgb ? cmsSigRgbData : cmsSigCmykData);
  if (fits && out)
    t->transform =
        cmsCreateTransformTHR(t->context, in, input, out, TYPE_BGRA_8, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
  cmsCloseProfile(in);
  if (out) cmsCloseProfile(out);
  if (!t->transform) return nullptr;
  t->identity = rgb && mapsToItself(t->transform);
  return t;
}

// The transforms made, by profile; a damaged or unsupported profile is kept as none, so it is
// read once. A run meets few profiles; past this many the store starts again.
constexpr int kKept = 64;
QMutex storeLock;
QHash<QByteArray, std::shared_ptr<Transform>>& store() {
  static QHash<QByteArray, std::shared_ptr<Transform>> s;
  return s;
}
std::atomic<int> made{0};

// Kept by the profile's bytes and the pixels' layout.
std::shared_ptr<Transform> transformFor(const QByteArray& profile, cmsUInt32Number input) {
  const QByteArray key = profile + QByteArray::number(input);
  QMutexLocker lock(&storeLock);
  if (auto it = store().constFind(key); it != store().constEnd()) return it.value();
  if (store().size() >= kKept) store().clear();
  std::shared_ptr<Transform> t = make(profile, input);
  ++made;
  store().insert(key, t);
  return t;
}

// Whether the bytes can be a profile at all: as long as its header says, within the bound.
bool plausible(const QByteArray& profile) {
  return profile.size() >= 132 && profile.size() <= kMaxProfile &&
         qFromBigEndian<quint32>(profile.constData()) <= quint32(profile.size());
}

// The picture's rows through the transform, in place, shared among the cores for a large one.
void transformRows(QImage& image, const Transform& t) {
  const int h = image.height();
  const int bands = std::clamp(std::min(int(std::thread::hardware_concurrency()), h / kRowsABand), 1, kMostBands);
  uchar* const bits = image.bits();
  const qsizetype stride = image.bytesPerLine();
  const auto band = [&](int i) {
    for (int y = h * i / bands; y < h * (i + 1) / bands; ++y)
      cmsDoTransform(t.transform, bits + y * stride, bits + y * stride, cmsUInt32Number(image.width()));
  };
  std::vector<std::thread> helpers;
  helpers.reserve(std::size_t(bands - 1));
  for (int i = 1; i < bands; ++i) helpers.emplace_back(band, i);
  band(0);
  for (std::thread& th : helpers) th.join();
}

}  // namespace

bool toSrgb(QImage& image, const QByteArray& profile) {
  if (!plausible(profile) || image.isNull()) return false;
  if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32) return false;
  const std::shared_ptr<Transform> t = transformFor(profile, TYPE_BGRA_8);
  if (!t || t->identity) return false;
  transformRows(image, *t);
  return true;
}

bool cmykToSrgb(QImage& image, const QByteArray& profile, bool inverted) {
  if (!plausible(profile) || image.isNull() || image.depth() != 32) return false;
  const std::shared_ptr<Transform> t = transformFor(profile, inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8);
  if (!t) return false;
  transformRows(image, *t);
  // The fourth byte held K: the pixels are opaque.
  for (int y = 0; y < image.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) row[x] |= 0xFF000000u;
  }
  return true;
}

namespace {
QByteArray saved(cmsHPROFILE p) {
  QByteArray bytes;
  cmsUInt32Number n = 0;
  if (p && cmsSaveProfileToMem(p, nullptr, &n) && n > 0) {
    bytes.resize(qsizetype(n));
    if (!cmsSaveProfileToMem(p, bytes.data(), &n)) bytes.clear();
  }
  if (p) cmsCloseProfile(p);
  return bytes;
}
}  // namespace

QByteArray calibratedRgb(const double primaries[9], const double gamma[3]) {
  cmsCIExyYTRIPLE xyY;
  cmsCIExyY* ends[3] = {&xyY.Red, &xyY.Green, &xyY.Blue};
  cmsCIEXYZ white{0, 0, 0};
  for (std::size_t i = 0; i < 3; ++i) {
    const cmsCIEXYZ e{primaries[3 * i], primaries[3 * i + 1], primaries[3 * i + 2]};
    if (!(e.X >= 0 && e.Y > 0 && e.Z >= 0 && e.X + e.Y + e.Z > 0) || !(gamma[i] > 0.1 && gamma[i] < 10)) return {};
    cmsXYZ2xyY(ends[i], &e);
    white.X += e.X, white.Y += e.Y, white.Z += e.Z;
  }
  cmsCIExyY w;
  cmsXYZ2xyY(&w, &white);
  cmsToneCurve* curves[3] = {cmsBuildGamma(nullptr, gamma[0]), cmsBuildGamma(nullptr, gamma[1]),
                             cmsBuildGamma(nullptr, gamma[2])};
  cmsHPROFILE p = curves[0] && curves[1] && curves[2] ? cmsCreateRGBProfile(&w, &xyY, curves) : nullptr;
  for (cmsToneCurve* c : curves)
    if (c) cmsFreeToneCurve(c);
  return saved(p);
}

const QByteArray& adobeRgb() {
  static const QByteArray profile = [] {
    // Its white point, primaries and curve as the standard gives them (a gamma of 563/256).
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.6400, 0.3300, 1.0}, {0.2100, 0.7100, 1.0}, {0.1500, 0.0600, 1.0}};
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 563.0 / 256.0);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    return saved(p);
  }();
  return profile;
}

namespace testing {
int transformsMade() { return made.load(); }
}  // namespace testing

}  // namespace daxren::colour
