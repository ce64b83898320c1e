#include "codecs/colour.h"

#include <QHash>
#include <QImage>
#include <QMutex>
#include <QMutexLocker>
#include <QtEndian>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "codecs/decodecontrol.h"
#include "codecs/fileclock.h"
#include "codecs/workclock.h"

#include <lcms2.h>
#include <lcms2_plugin.h>

namespace daxren::colour {
namespace {

// The clock's allowance in milliseconds, a slow build's slowdown included (codecs::FileClock's).
std::atomic<double> transformClock{double(kTransformClockMillis) * codecs::FileClock::kSlowdown};

// --- The memory lcms2 may take while it reads a profile and makes its transform: every block
// carries its size before it, so that the context's total is known; past the bound, none is given
// and lcms2 fails the profile as it does any it cannot read.
struct Budget {
  std::atomic<qint64> used{0};
  // While a profile is read and its transform made, on that thread's processor clock; none after.
  std::optional<codecs::FileClock> clock;
};
constexpr std::size_t kHead = 16;  // keeps the blocks' alignment
constexpr int kRowsABand = 256, kMostBands = 16;
Budget* budgetOf(cmsContext id) { return id ? static_cast<Budget*>(cmsGetContextUserData(id)) : nullptr; }
void* budgetMalloc(cmsContext id, cmsUInt32Number size) {
  Budget* b = budgetOf(id);
  // Past the clock, no block is given either: lcms2 asks for one at every tag and every stage
  // it reads or builds, so a profile made to take long fails as one it cannot read.
  if (b && b->clock && b->clock->expired()) return nullptr;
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

// A profile of matrix and curves taken to another such, in our own arithmetic: the numbers
// through the first's curves to linear light, both matrices as one, and the second's curves back,
// each curve a table. Little CMS's own 8-bit path for these takes about five times as long, and a
// camera photo's colours would then cost more than its decode. The way back is indexed by the
// square root of the light, so that the steep start of a curve still gets a step a level.
struct Shaper {
  static constexpr int kSteps = 4096;
  float in[3][256];
  float m[9];
  uchar out[3][kSteps];
  // Pixels as B, G, R, A bytes; the fourth passes through. A run of pixels at a time in three
  // passes, the middle one four lanes wide: the tables' lookups cannot be, the arithmetic can.
  void run(const uchar* from, uchar* to, cmsUInt32Number n) const {
    constexpr cmsUInt32Number kRun = 256;
    alignas(16) float light[3][kRun];
    alignas(16) qint32 at[3][kRun];
    for (cmsUInt32Number start = 0; start < n; start += kRun) {
      const cmsUInt32Number count = std::min(kRun, n - start);
      const uchar* f = from + std::size_t(4) * start;
      for (std::size_t i = 0; i < count; ++i) {
        light[0][i] = in[0][f[4 * i + 2]];
        light[1][i] = in[1][f[4 * i + 1]];
        light[2][i] = in[2][f[4 * i]];
      }
      steps(light, at, count);
      uchar* t = to + std::size_t(4) * start;
      for (std::size_t i = 0; i < count; ++i) {
        const uchar a = f[4 * i + 3];
        t[4 * i + 2] = out[0][at[0][i]];
        t[4 * i + 1] = out[1][at[1][i]];
        t[4 * i] = out[2][at[2][i]];
        t[4 * i + 3] = a;
      }
    }
  }

 private:
  // The matrix, then each light's place in the tables back: the square root of the light,
  // held within 0 and 1, in kSteps steps.
  template <std::size_t N>
  void steps(const float (&light)[3][N], qint32 (&at)[3][N], cmsUInt32Number count) const {
    std::size_t i = 0;
#ifdef __SSE2__
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), scale = _mm_set1_ps(float(kSteps - 1));
    for (; i + 4 <= count; i += 4) {
      const __m128 r = _mm_load_ps(light[0] + i), g = _mm_load_ps(light[1] + i), b = _mm_load_ps(light[2] + i);
      for (std::size_t c = 0; c < 3; ++c) {
        const __m128 v =
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(m[3 * c]), r), _mm_mul_ps(_mm_set1_ps(m[3 * c + 1]), g)),
                       _mm_mul_ps(_mm_set1_ps(m[3 * c + 2]), b));
        const __m128 held = _mm_min_ps(_mm_max_ps(v, zero), one);
        _mm_store_si128(reinterpret_cast<__m128i*>(at[c] + i), _mm_cvtps_epi32(_mm_mul_ps(_mm_sqrt_ps(held), scale)));
      }
    }
#endif
    for (; i < count; ++i)
      for (std::size_t c = 0; c < 3; ++c) {
        const float v = m[3 * c] * light[0][i] + m[3 * c + 1] * light[1][i] + m[3 * c + 2] * light[2][i];
        at[c][i] = qint32(std::lround(std::sqrt(std::clamp(v, 0.0f, 1.0f)) * float(kSteps - 1)));
      }
  }
};

// The profile's colorants as the columns of its matrix to XYZ, and its three curves; false for
// a profile that is not matrix and curves alone in the way it would be used.
bool matrixAndCurves(cmsHPROFILE p, bool asInput, double m[9], cmsToneCurve* curves[3]) {
  if (cmsGetColorSpace(p) != cmsSigRgbData || !cmsIsMatrixShaper(p)) return false;
  if (cmsIsCLUT(p, INTENT_RELATIVE_COLORIMETRIC, asInput ? LCMS_USED_AS_INPUT : LCMS_USED_AS_OUTPUT)) return false;
  const cmsTagSignature ends[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
  const cmsTagSignature trcs[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
  for (std::size_t c = 0; c < 3; ++c) {
    const auto* e = static_cast<const cmsCIEXYZ*>(cmsReadTag(p, ends[c]));
    curves[c] = static_cast<cmsToneCurve*>(cmsReadTag(p, trcs[c]));
    if (!e || !curves[c]) return false;
    m[c] = e->X, m[3 + c] = e->Y, m[6 + c] = e->Z;
  }
  return true;
}

std::unique_ptr<Shaper> shaperFor(cmsHPROFILE from, cmsHPROFILE to) {
  double a[9], b[9];
  cmsToneCurve *inCurves[3], *outCurves[3];
  if (!matrixAndCurves(from, true, a, inCurves) || !matrixAndCurves(to, false, b, outCurves)) return nullptr;
  cmsMAT3 back;
  std::memcpy(&back, b, sizeof b);
  cmsMAT3 inverse;
  if (!_cmsMAT3inverse(&back, &inverse)) return nullptr;
  auto s = std::make_unique<Shaper>();
  const double* inv = &inverse.v[0].n[0];
  for (std::size_t r = 0; r < 3; ++r)
    for (std::size_t c = 0; c < 3; ++c)
      s->m[3 * r + c] = float(inv[3 * r] * a[c] + inv[3 * r + 1] * a[3 + c] + inv[3 * r + 2] * a[6 + c]);
  for (std::size_t c = 0; c < 3; ++c) {
    for (int v = 0; v < 256; ++v) s->in[c][v] = cmsEvalToneCurveFloat(inCurves[c], float(v) / 255.0f);
    cmsToneCurve* reverse = cmsReverseToneCurveEx(4096, outCurves[c]);
    if (!reverse) return nullptr;
    for (int i = 0; i < Shaper::kSteps; ++i) {
      const float root = float(i) / float(Shaper::kSteps - 1);
      s->out[c][i] = uchar(std::clamp(std::lround(cmsEvalToneCurveFloat(reverse, root * root) * 255.0f), 0L, 255L));
    }
    cmsFreeToneCurve(reverse);
  }
  return s;
}

// One profile's transform, with the context that holds its memory; identity when the profile
// maps every colour to itself (sRGB, however it is written). Between matrix-and-curve profiles
// the shaper does the work where it agrees with Little CMS.
struct Transform {
  Budget budget;
  cmsContext context = nullptr;
  cmsHTRANSFORM transform = nullptr;
  std::unique_ptr<Shaper> shaper;
  bool identity = false;
  void run(const uchar* from, uchar* to, cmsUInt32Number n) const {
    if (shaper)
      shaper->run(from, to, n);
    else
      cmsDoTransform(transform, from, to, n);
  }
  ~Transform() {
    if (transform) cmsDeleteTransform(transform);
    if (context) cmsDeleteContext(context);
  }
};

// Whether the shaper gives what Little CMS gives, within a level, over a grid of colours.
bool agrees(const Transform& t) {
  std::vector<quint32> grid;
  for (int r = 0; r < 256; r += 17)
    for (int g = 0; g < 256; g += 17)
      for (int b = 0; b < 256; b += 17) grid.push_back(0xFF000000u | quint32(r) << 16 | quint32(g) << 8 | quint32(b));
  std::vector<quint32> ours(grid.size()), theirs(grid.size());
  const auto n = cmsUInt32Number(grid.size());
  t.shaper->run(reinterpret_cast<const uchar*>(grid.data()), reinterpret_cast<uchar*>(ours.data()), n);
  cmsDoTransform(t.transform, grid.data(), theirs.data(), n);
  // In the first eight levels a curve of a pure gamma makes a level a ten-thousandth of the light,
  // and Little CMS's own rounding may stand up to 3 from the exact value there.
  for (std::size_t i = 0; i < grid.size(); ++i)
    for (int shift : {0, 8, 16}) {
      const int a = int((ours[i] >> shift) & 0xFF), b = int((theirs[i] >> shift) & 0xFF);
      if (std::abs(a - b) > (std::max(a, b) < 8 ? 3 : 1)) return false;
    }
  return true;
}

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

// Which way a transform goes: a picture's profile to sRGB, or sRGB to a screen's profile.
enum class Way { ToSrgb, ToScreen };

std::shared_ptr<Transform> make(const QByteArray& profile, cmsUInt32Number input, Way way) {
  auto t = std::make_shared<Transform>();
  // What the reading may hold is taken from the one bound every decode shares.
  const codecs::Reservation memory(kTransformMemory);
  cmsPluginMemHandler plugin = memoryPlugin();
  t->budget.clock.emplace(std::chrono::duration_cast<ThreadCpuClock::duration>(
      std::chrono::duration<double, std::milli>(transformClock.load())));
  struct Ended {
    Budget& b;
    ~Ended() { b.clock.reset(); }
  } ended{t->budget};
  t->context = cmsCreateContext(&plugin, &t->budget);
  if (!t->context) return nullptr;
  cmsHPROFILE given = cmsOpenProfileFromMemTHR(t->context, profile.constData(), cmsUInt32Number(profile.size()));
  if (!given) return nullptr;
  cmsHPROFILE srgb = cmsCreate_sRGBProfileTHR(t->context);
  const bool rgb = T_COLORSPACE(input) == PT_RGB;
  const bool fits = cmsGetColorSpace(given) == (rgb ? cmsSigRgbData : cmsSigCmykData) &&
                    (way == Way::ToSrgb || cmsGetDeviceClass(given) != cmsSigLinkClass);
  cmsHPROFILE from = way == Way::ToSrgb ? given : srgb, to = way == Way::ToSrgb ? srgb : given;
  if (fits && srgb) {
    t->transform =
        cmsCreateTransformTHR(t->context, from, input, to, TYPE_BGRA_8, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    if (t->transform && rgb) t->shaper = shaperFor(from, to);
  }
  cmsCloseProfile(given);
  if (srgb) cmsCloseProfile(srgb);
  if (!t->transform) return nullptr;
  t->identity = rgb && mapsToItself(t->transform);
  if (t->shaper && (t->identity || !agrees(*t))) t->shaper.reset();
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
std::shared_ptr<Transform> transformFor(const QByteArray& profile, cmsUInt32Number input, Way way = Way::ToSrgb) {
  const QByteArray key = profile + QByteArray::number(input) + (way == Way::ToSrgb ? "" : "s");
  QMutexLocker lock(&storeLock);
  if (auto it = store().constFind(key); it != store().constEnd()) return it.value();
  if (store().size() >= kKept) store().clear();
  std::shared_ptr<Transform> t = make(profile, input, way);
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
      t.run(bits + y * stride, bits + y * stride, cmsUInt32Number(image.width()));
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

struct RowsToSrgb::Work {
  std::shared_ptr<Transform> t;
};

RowsToSrgb::RowsToSrgb(QImage& image, const QByteArray& profile) : image_(image) {
  if (!plausible(profile) || image.isNull()) return;
  if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32) return;
  std::shared_ptr<Transform> t = transformFor(profile, TYPE_BGRA_8);
  if (!t || t->identity) return;
  transform_ = std::make_shared<Work>(Work{std::move(t)});
  // The pixels' place is taken here, on the decoder's thread: no helper detaches the image.
  // Through the shaper a row's colours take about as long as its decode, and one helper keeps
  // pace (measured: more of them only contend for the rows); Little CMS's own path needs two.
  uchar* const bits = image.bits();
  bits_ = bits;
  stride_ = image.bytesPerLine();
  const int helpers = transform_->t->shaper || std::thread::hardware_concurrency() < 3 ? 1 : 2;
  for (int i = 0; i < helpers; ++i)
    helpers_.emplace_back([this, bits, stride = image.bytesPerLine()] { work(bits, stride); });
}

RowsToSrgb::~RowsToSrgb() { finish(false); }

void RowsToSrgb::rowsDone(int rows) {
  if (!transform_) return;
  {
    const std::lock_guard<std::mutex> hold(lock_);
    done_ = std::max(done_, std::min(rows, image_.height()));
  }
  more_.notify_one();
}

void RowsToSrgb::finish() {
  if (helpers_.empty()) return;
  rowsDone(image_.height());
  work(bits_, stride_, false);
  finish(true);
}

void RowsToSrgb::finish(bool allRows) {
  if (helpers_.empty()) return;
  {
    const std::lock_guard<std::mutex> hold(lock_);
    if (allRows) done_ = image_.height();
    ended_ = true;
  }
  more_.notify_all();
  for (std::thread& h : helpers_) h.join();
  helpers_.clear();
}

// Each helper takes the next rows the decoder has filled (it writes 16 at once), until it ends.
void RowsToSrgb::work(uchar* bits, qsizetype stride, bool waits) {
  const auto width = cmsUInt32Number(image_.width());
  for (;;) {
    int from = 0, to = 0;
    {
      std::unique_lock<std::mutex> hold(lock_);
      if (waits) more_.wait(hold, [&] { return ended_ || done_ > claimed_; });
      if (done_ == claimed_) return;  // ended (or, for the decoder's thread, nothing left to take)
      from = claimed_;
      to = claimed_ = std::min(done_, claimed_ + kRowsATurn);
    }
    for (int y = from; y < to; ++y) transform_->t->run(bits + y * stride, bits + y * stride, width);
  }
}

bool toScreen(QImage& image, const QByteArray& screenProfile) {
  if (!plausible(screenProfile) || image.isNull()) return false;
  if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32) return false;
  const std::shared_ptr<Transform> t = transformFor(screenProfile, TYPE_BGRA_8, Way::ToScreen);
  if (!t || t->identity) return false;
  transformRows(image, *t);
  return true;
}

bool changesOnScreen(const QByteArray& screenProfile) {
  if (!plausible(screenProfile)) return false;
  const std::shared_ptr<Transform> t = transformFor(screenProfile, TYPE_BGRA_8, Way::ToScreen);
  return t && !t->identity;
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
void setTransformClock(double millis) {
  transformClock = millis < 0 ? double(kTransformClockMillis) * codecs::FileClock::kSlowdown : millis;
}
}  // namespace testing

}  // namespace daxren::colour
