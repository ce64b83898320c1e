#pragma once
// The WMF reader as one more Qt image format, "wmf", found by content, with the Size and
// ScaledSize options, so that thumbnails and the viewer need nothing WMF-specific.
#include <QImageIOHandler>
#include <QImageIOPlugin>
#include <memory>

namespace daxren::wmf {

class Reader;

class WmfHandler : public QImageIOHandler {
 public:
  WmfHandler();
  ~WmfHandler() override;
  bool canRead() const override;
  bool read(QImage* image) override;
  QVariant option(ImageOption option) const override;
  void setOption(ImageOption option, const QVariant& value) override;
  bool supportsOption(ImageOption option) const override;
  static bool canRead(QIODevice* device);

 private:
  bool load() const;
  mutable std::unique_ptr<Reader> reader_;
  mutable bool loaded_ = false, ok_ = false;
  QSize scaled_;
};

class WmfPlugin : public QImageIOPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "wmf.json")
 public:
  Capabilities capabilities(QIODevice* device, const QByteArray& format) const override;
  QImageIOHandler* create(QIODevice* device, const QByteArray& format = QByteArray()) const override;
};

}  // namespace daxren::wmf
