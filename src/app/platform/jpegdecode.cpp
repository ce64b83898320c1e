#include "app/platform/jpegdecode.h"

#include <sys/mman.h>

#include <algorithm>
#include <csetjmp>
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
