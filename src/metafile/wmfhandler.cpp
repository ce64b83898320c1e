/*
 * Serves metafiles to Qt's image reading. WmfPlugin recognises the data and creates a WmfHandler,
 * whose load() reads the device into a Reader once; read() and option() share that Reader. A
 * scaled size has to be set before read(), which hands it to the renderer.
 */
#include "metafile/wmfhandler.h"

#include <QIODevice>
#include <QImage>
#include <QVariant>

#include "codecs/codec.h"
#include "metafile/wmfreader.h"

namespace daxren::wmf {

namespace {
constexpr qint64 kMaxFileBytes = 256LL << 20;  // a metafile beyond this is no picture
}

WmfHandler::WmfHandler() = default;
WmfHandler::~WmfHandler() = default;

// Peeking leaves the device's position alone, so a later load() still starts at the first byte.
bool WmfHandler::canRead(QIODevice* device) { return device && looksLikeWmf(device->peek(18 + 22)); }

bool WmfHandler::canRead() const {
  if (!canRead(device())) return false;
  setFormat("wmf");
  return true;
}

bool WmfHandler::load() const {
  if (loaded_) return ok_;
  // Set before the work, so a failed attempt is not repeated on a device whose bytes may already
  // be consumed; later calls return ok_.
  loaded_ = true;
  QIODevice* d = device();
  if (!d) return false;
  const qint64 size = d->size();
  if (size > kMaxFileBytes) return false;
  // A device that reports no size is read up to the cap instead.
  reader_ = std::make_unique<Reader>(d->read(size > 0 ? size : kMaxFileBytes));
  ok_ = reader_->open();
  return ok_;
}

bool WmfHandler::read(QImage* image) {
  if (!load()) return false;
  QImage img = reader_->render(scaled_);
  if (img.isNull()) return false;
  // Stopped by time rather than by the file's own records: another run would draw more.
  const QString why = reader_->stopReason();
  // The reasons are matched by their text, so these strings must stay identical to the ones the
  // Reader gives. A partial picture still counts as read and carries the reason as image text.
  if (reader_->stoppedEarly() && (why == QLatin1String("cancelled") || why == QLatin1String("playback took too long")))
    img.setText(QLatin1String(codecs::kPartialKey), why);
  *image = img;
  return true;
}

QVariant WmfHandler::option(ImageOption option) const {
  if (option == Size) return load() ? QVariant(reader_->info().pixels) : QVariant();
  if (option == ImageFormat) return QImage::Format_ARGB32_Premultiplied;
  // The option is tested first, so asking for an unrelated one does not load the file. A failed
  // load describes its error, or gives nothing when it ended before a Reader was made. Past this
  // test, a Description request can rely on reader_.
  if (option == Description && !load())
    return reader_ ? QStringLiteral("DaxRenError: %1\n\nDaxRenFailure: %2")
                         .arg(reader_->error())
                         .arg(int(reader_->failure()))
                   : QVariant();
  if (option == Description) {
    // The natural size in HIMETRIC, read by the picture service.
    return QStringLiteral("%1: %2 %3")
        .arg(QLatin1String(codecs::kHimetricKey))
        .arg(reader_->info().himetricWidth)
        .arg(reader_->info().himetricHeight);
  }
  if (option == ScaledSize) return scaled_;
  return {};
}

void WmfHandler::setOption(ImageOption option, const QVariant& value) {
  if (option == ScaledSize) scaled_ = value.toSize();
}

bool WmfHandler::supportsOption(ImageOption option) const {
  return option == Size || option == ScaledSize || option == Description || option == ImageFormat;
}

QImageIOPlugin::Capabilities WmfPlugin::capabilities(QIODevice* device, const QByteArray& format) const {
  // A format named outright is accepted without looking at the device; only an empty name leads to
  // probing the content.
  if (format == "wmf") return CanRead;
  if (!format.isEmpty()) return {};
  return device && device->isReadable() && WmfHandler::canRead(device) ? CanRead : Capabilities();
}

// The caller takes ownership of the handler, as Qt's plugin interface expects.
QImageIOHandler* WmfPlugin::create(QIODevice* device, const QByteArray& format) const {
  auto* h = new WmfHandler();
  h->setDevice(device);
  h->setFormat(format.isEmpty() ? QByteArray("wmf") : format);
  return h;
}

}  // namespace daxren::wmf
