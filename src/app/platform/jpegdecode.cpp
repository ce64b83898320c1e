#include "app/platform/jpegdecode.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <utility>
#include <vector>
#include <cstdio>
#include <cstring>

#include "app/platform/picture.h"

extern "C" {
#include <jpeglib.h>
}

namespace daxren::jpeg {
namespace {

// libjpeg reports a fatal error by calling error_exit, which must not return: it jumps back
// to the setjmp of the function below. Those functions hold no C++ object that needs unwinding.
struct ErrorManager {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void errorExit(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->message);
  std::longjmp(e->jump, 1);
}
void quiet(j_common_ptr, int) {}  // warnings (a damaged stream is refused before decoding)

void create(jpeg_decompress_struct* cinfo, ErrorManager* err) {
  cinfo->err = jpeg_std_error(&err->mgr);
  err->mgr.error_exit = errorExit;
  err->mgr.emit_message = quiet;
  err->message[0] = 0;
  jpeg_create_decompress(cinfo);
}

bool readHeader(jpeg_decompress_struct* cinfo, ErrorManager* err, const uchar* data, qint64 size) {
  if (setjmp(err->jump)) return false;
  jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(cinfo, TRUE);
  return true;
}

// Grey stays grey, colour goes to 32-bit pixels; anything else (CMYK) is left to Qt's reader.
QImage::Format chooseOutput(jpeg_decompress_struct* cinfo) {
  if (cinfo->jpeg_color_space == JCS_GRAYSCALE) {
    cinfo->out_color_space = JCS_GRAYSCALE;
    return QImage::Format_Grayscale8;
  }
  if (cinfo->num_components != 3) return QImage::Format_Invalid;
  // B, G, R, X in memory is QImage's RGB32 on a little-endian machine.
  cinfo->out_color_space = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? JCS_EXT_BGRX : JCS_EXT_XRGB;
  return QImage::Format_RGB32;
}

// The output pass's rows, straight into the picture. Called under the caller's setjmp.
void readRows(jpeg_decompress_struct* cinfo, uchar* bits, qsizetype bytesPerLine) {
  JSAMPROW rows[16];
  while (cinfo->output_scanline < cinfo->output_height) {
    const unsigned n = std::min<unsigned>(16, cinfo->output_height - cinfo->output_scanline);
    for (unsigned i = 0; i < n; ++i) rows[i] = bits + qsizetype(cinfo->output_scanline + i) * bytesPerLine;
    jpeg_read_scanlines(cinfo, rows, n);
  }
}

bool readPixels(jpeg_decompress_struct* cinfo, ErrorManager* err, uchar* bits, qsizetype bytesPerLine) {
  if (setjmp(err->jump)) return false;
  jpeg_start_decompress(cinfo);
  readRows(cinfo, bits, bytesPerLine);
  jpeg_finish_decompress(cinfo);
  return true;
}

// A progressive file's scans up to the one that completes every component's DC coefficients,
// set up for an eighth-size output. Nothing after them is read: the rest of the file only
// sharpens what an eighth cannot show.
bool bufferFirstScans(jpeg_decompress_struct* cinfo, ErrorManager* err, int minLongSide) {
  if (setjmp(err->jump)) return false;
  if (!cinfo->progressive_mode) return false;
  cinfo->buffered_image = TRUE;
  // At an eighth a block gives one pixel, mostly its DC coefficient: smoothing would only guess
  // at AC coefficients the first look does without.
  cinfo->scale_num = 1;
  cinfo->scale_denom = 8;
  cinfo->do_block_smoothing = FALSE;
  jpeg_calc_output_dimensions(cinfo);
  if (int(std::max(cinfo->output_width, cinfo->output_height)) < minLongSide) return false;
  jpeg_start_decompress(cinfo);  // in buffered-image mode this reads no scan yet
  auto dcComplete = [cinfo] {
    for (int c = 0; c < cinfo->num_components; ++c)
      if (cinfo->coef_bits[c][0] < 0) return false;
    return true;
  };
  for (;;) {
    const int r = jpeg_consume_input(cinfo);
    if (r == JPEG_SUSPENDED || r == JPEG_REACHED_EOI) break;
    if (r == JPEG_SCAN_COMPLETED && dcComplete()) break;
  }
  return dcComplete();
}

bool readBufferedPass(jpeg_decompress_struct* cinfo, ErrorManager* err, uchar* bits, qsizetype bytesPerLine) {
  if (setjmp(err->jump)) return false;
  jpeg_start_output(cinfo, cinfo->input_scan_number);
  readRows(cinfo, bits, bytesPerLine);
  jpeg_finish_output(cinfo);
  return true;
}

// The scale Qt's reader asks of libjpeg for a scaled size: M/8 with M the smallest eighth
// that keeps the picture at least as large as asked, between 1 and 8.
bool setReaderScale(jpeg_decompress_struct* cinfo, ErrorManager* err, QSize target) {
  if (setjmp(err->jump)) return false;
  const double f = std::min(double(cinfo->image_width) / target.width(), double(cinfo->image_height) / target.height());
  cinfo->scale_num = unsigned(std::clamp(int(std::ceil(8 / f)), 1, 8));
  cinfo->scale_denom = 8;
  jpeg_calc_output_dimensions(cinfo);
  return true;
}

// One scan of a file: its components, its band of coefficients and its place in the bytes.
struct Scan {
  std::vector<int> components;  // component ids
  int ss = 0, se = 0, al = 0;
  qint64 begin = 0, end = 0;    // from its marker to the end of its entropy-coded data
};

// The scans of a JPEG and where its other segments lie; false for a structure this path does
// not take (the caller then leaves the file to Qt's reader, which judges it).
bool listSegments(const uchar* d, qint64 n, std::vector<Scan>* scans, std::vector<std::pair<qint64, qint64>>* others) {
  qint64 p = 2;
  for (;;) {
    if (p + 1 >= n || d[p] != 0xFF) return false;
    while (p < n && d[p] == 0xFF) ++p;  // fill bytes
    if (p >= n) return false;
    const qint64 marker = p - 1;
    const uchar m = d[p++];
    if (m == 0xD9) return true;
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) return false;
    if (p + 1 >= n) return false;
    const qint64 len = (qint64(d[p]) << 8) | d[p + 1];
    if (len < 2 || p + len > n) return false;
    if (m != 0xDA) {
      others->push_back({marker, p + len});
      p += len;
      continue;
    }
    Scan s;
    const int count = len >= 3 ? d[p + 2] : 0;
    if (count < 1 || count > 4 || len != 6 + 2 * count) return false;
    for (int i = 0; i < count; ++i) s.components.push_back(d[p + 3 + 2 * i]);
    s.ss = d[p + 3 + 2 * count];
    s.se = d[p + 4 + 2 * count];
    s.al = d[p + 5 + 2 * count] & 0x0F;
    s.begin = marker;
    // The entropy-coded data ends at the first marker that is neither a stuffed zero nor a
    // restart marker.
    qint64 q = p + len;
    for (;;) {
      const void* ff = std::memchr(d + q, 0xFF, size_t(n - q));
      if (!ff) return false;
      q = static_cast<const uchar*>(ff) - d;
      if (q + 1 >= n) return false;
      const uchar next = d[q + 1];
      if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
        q += 2;
        continue;
      }
      break;
    }
    s.end = q;
    scans->push_back(std::move(s));
    p = q;
  }
}

// A large picture's pixels in memory of their own, asked for in huge pages where the system
// gives them, so that touching 100 MB costs dozens of page faults instead of 25,000.
struct Block {
  void* p;
  size_t n;
};
void release(void* info) {
  auto* b = static_cast<Block*>(info);
  ::munmap(b->p, b->n);
  delete b;
}
QImage allocate(int w, int h, QImage::Format format, int depthBytes) {
  const qsizetype bpl = (qsizetype(w) * depthBytes + 3) & ~qsizetype(3);
  const size_t n = size_t(bpl) * size_t(h);
  if (n < (8u << 20)) return QImage(w, h, format);
  void* p = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return {};
#ifdef MADV_HUGEPAGE
  ::madvise(p, n, MADV_HUGEPAGE);
#endif
  return QImage(static_cast<uchar*>(p), w, h, bpl, format, release, new Block{p, n});
}

}  // namespace

QImage decodeFull(const uchar* data, qint64 size) {
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  create(&cinfo, &err);
  QImage image;
  bool ok = readHeader(&cinfo, &err, data, size);
  if (ok) {
    const QImage::Format format = chooseOutput(&cinfo);
    if (format != QImage::Format_Invalid) {
      image = allocate(int(cinfo.image_width), int(cinfo.image_height), format,
                       format == QImage::Format_Grayscale8 ? 1 : 4);
      if (image.isNull()) {
        jpeg_destroy_decompress(&cinfo);
        throw PictureError(QStringLiteral("Not enough memory for the picture"));
      }
      ok = readPixels(&cinfo, &err, image.bits(), image.bytesPerLine());
    }
  }
  jpeg_destroy_decompress(&cinfo);
  if (!ok) throw PictureError(QStringLiteral("Cannot decode: ") + QString::fromLocal8Bit(err.message));
  return image;
}

QImage decodeProgressiveScaled(const uchar* data, qint64 size, QSize target) {
  if (target.isEmpty()) return {};
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  create(&cinfo, &err);
  // Which components give one pixel per block at the reader's scale.
  std::vector<int> dcOnly;
  std::vector<int> componentIds;
  bool ok = readHeader(&cinfo, &err, data, size) && cinfo.progressive_mode &&
            chooseOutput(&cinfo) != QImage::Format_Invalid && setReaderScale(&cinfo, &err, target);
  if (ok) {
    for (int c = 0; c < cinfo.num_components; ++c) {
      componentIds.push_back(cinfo.comp_info[c].component_id);
      if (cinfo.comp_info[c].DCT_scaled_size == 1) dcOnly.push_back(cinfo.comp_info[c].component_id);
    }
  }
  jpeg_destroy_decompress(&cinfo);
  if (!ok || dcOnly.empty()) return {};

  std::vector<Scan> scans;
  std::vector<std::pair<qint64, qint64>> others;
  if (!listSegments(data, size, &scans, &others)) return {};
  // The reader smooths the blocks when any component's first nine AC coefficients end short of
  // full precision; this decode does not smooth, so it is only taken where the reader would not.
  for (int id : componentIds)
    for (int k = 1; k <= 9; ++k) {
      bool final = false;
      for (const Scan& s : scans)
        if (s.al == 0 && s.ss <= k && k <= s.se && std::count(s.components.begin(), s.components.end(), id)) final = true;
      if (!final) return {};
    }
  auto skipped = [&](const Scan& s) {
    return s.ss > 0 && s.components.size() == 1 && std::count(dcOnly.begin(), dcOnly.end(), s.components[0]);
  };
  if (std::none_of(scans.begin(), scans.end(), skipped)) return {};

  // The file again without those scans, every other segment in its place.
  QByteArray pruned;
  pruned.reserve(qsizetype(size));
  pruned.append(reinterpret_cast<const char*>(data), 2);
  size_t o = 0;
  for (const Scan& s : scans) {
    for (; o < others.size() && others[o].first < s.begin; ++o)
      pruned.append(reinterpret_cast<const char*>(data + others[o].first), qsizetype(others[o].second - others[o].first));
    if (!skipped(s)) pruned.append(reinterpret_cast<const char*>(data + s.begin), qsizetype(s.end - s.begin));
  }
  for (; o < others.size(); ++o)
    pruned.append(reinterpret_cast<const char*>(data + others[o].first), qsizetype(others[o].second - others[o].first));
  pruned.append("\xFF\xD9", 2);

  create(&cinfo, &err);
  const auto* bytes = reinterpret_cast<const uchar*>(pruned.constData());
  QImage image;
  ok = readHeader(&cinfo, &err, bytes, pruned.size());
  if (ok) {
    const QImage::Format format = chooseOutput(&cinfo);
    cinfo.do_block_smoothing = FALSE;  // the AC coefficients left out are not missing at this scale
    ok = setReaderScale(&cinfo, &err, target);
    if (ok) {
      image = QImage(int(cinfo.output_width), int(cinfo.output_height), format);
      ok = !image.isNull() && readPixels(&cinfo, &err, image.bits(), image.bytesPerLine());
    }
  }
  jpeg_destroy_decompress(&cinfo);
  if (!ok) return {};  // Qt's reader judges the file
  // The reader's last step: the decoded eighths scaled smoothly to the size asked for.
  if (image.size() != target) image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  return image;
}

QImage decodeFirstScan(const uchar* data, qint64 size, int minLongSide) {
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  create(&cinfo, &err);
  QImage image;
  if (readHeader(&cinfo, &err, data, size)) {
    const QImage::Format format = chooseOutput(&cinfo);
    if (format != QImage::Format_Invalid && bufferFirstScans(&cinfo, &err, minLongSide)) {
      image = QImage(int(cinfo.output_width), int(cinfo.output_height), format);
      if (!image.isNull() && !readBufferedPass(&cinfo, &err, image.bits(), image.bytesPerLine())) image = QImage();
    }
  }
  jpeg_destroy_decompress(&cinfo);
  return image;
}

}  // namespace daxren::jpeg
