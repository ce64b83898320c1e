#include "jpeg/jpegdecode.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "codecs/codec.h"
#include "codecs/colour.h"
#include "jpeg/jpegsegments.h"

extern "C" {
#include <jerror.h>
#include <jpeglib.h>
}

namespace daxren::jpeg {

Budget Budget::forFile(qint64 fileBytes, qint64 framePixels, qint64 memoryBytes) {
  return {.memoryBytes = memoryBytes, .clock = codecs::FileClock::forFile(fileBytes, framePixels)};
}

Budget Budget::part(std::chrono::milliseconds most) const {
  Budget b = *this;
  b.clock = clock.part(most);
  return b;
}

namespace {

// libjpeg reports a fatal error by calling error_exit, which must not return: it jumps back
// to the setjmp of the step that called libjpeg. Those steps hold no C++ object that needs
// unwinding. The progress monitor ends a decode over its budget the same way.
struct ErrorManager {
  jpeg_error_mgr mgr;
  jpeg_progress_mgr progress;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  const Budget* budget = nullptr;
  bool overBudget = false;
  Failure failure = Failure::NotAPicture;  // of a decode stopped over its budget
  unsigned rows = 0;                       // the progress calls so far
};

void errorExit(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<ErrorManager*>(cinfo->err);
  if (!e->overBudget) (*cinfo->err->format_message)(cinfo, e->message);
  std::longjmp(e->jump, 1);
}
void quiet(j_common_ptr, int) {}  // warnings: a damaged stream decodes as far as it goes, as in Qt's reader

[[noreturn]] void stopOverBudget(j_common_ptr cinfo, Failure failure, const char* why) {
  auto* e = reinterpret_cast<ErrorManager*>(cinfo->err);
  e->overBudget = true;
  e->failure = failure;
  std::snprintf(e->message, sizeof e->message, "%s", why);
  errorExit(cinfo);
  std::abort();  // not reached: errorExit jumps
}

// Called by libjpeg once per row of blocks it reads or writes, in every scan. The thread's
// processor clock is a system call (no fast path, unlike the wall clock): it is read every
// eighth row, which took it from 190 calls a photo's thumbnail to 24, and a decode over its time
// still stops within a few rows.
constexpr unsigned kRowsAClockLook = 8;
void checkBudget(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<ErrorManager*>(cinfo->err);
  const auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number > e->budget->maxScans) stopOverBudget(cinfo, Failure::TooLarge, "has too many scans");
  if (codecs::cancelled()) stopOverBudget(cinfo, Failure::Cancelled, "takes too long to decode");
  if (++e->rows % kRowsAClockLook == 0 && e->budget->clock.expired())
    stopOverBudget(cinfo, Failure::TooLong, "takes too long to decode");
}

// One libjpeg decompressor, destroyed however its user leaves.
struct Decoder {
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  const uchar* data = nullptr;  // the file, for what its markers say of its colours
  qint64 size = 0;
  explicit Decoder(const Budget& budget) {
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = errorExit;
    err.mgr.emit_message = quiet;
    err.message[0] = 0;
    err.budget = &budget;
    jpeg_create_decompress(&cinfo);
    err.progress.progress_monitor = checkBudget;
    cinfo.progress = &err.progress;
  }
  ~Decoder() { jpeg_destroy_decompress(&cinfo); }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  [[noreturn]] void fail() const {
    if (err.overBudget) throw PictureError(err.failure, QStringLiteral("Picture ") + QString::fromLatin1(err.message));
    // libjpeg asks for a backing store when its buffers would pass the memory it may take.
    if (err.mgr.msg_code == JERR_NO_BACKING_STORE || err.mgr.msg_code == JERR_OUT_OF_MEMORY)
      throw PictureError(Failure::TooLarge, QStringLiteral("Picture needs too much memory"));
    throw PictureError(Failure::NotAPicture,
                       QStringLiteral("Cannot decode (") + QString::fromLocal8Bit(err.message) + QLatin1Char(')'));
  }
  // The pixels about to be written count against the memory libjpeg may take for itself.
  void reserveOutput(qint64 bytes) {
    const qint64 left = err.budget->memoryBytes - bytes;
    if (left <= 0) throw PictureError(Failure::TooLarge, QStringLiteral("Picture needs too much memory"));
    cinfo.mem->max_memory_to_use = long(left);
  }
};

bool readHeader(Decoder& dec, const uchar* data, qint64 size) {
  if (setjmp(dec.err.jump)) return false;
  jpeg_mem_src(&dec.cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&dec.cinfo, TRUE);
  return true;
}

// Every block of a Huffman-coded picture costs at least one bit (its DC coefficient's code),
// so scans shorter than the blocks declared cannot be a picture: a header of a hundred bytes
// claiming gigapixels is refused here, before anything is allocated. (Arithmetic coding can
// go below a bit a block; those rare files are left to the other limits.)
void checkDataHoldsBlocks(const Decoder& dec, const uchar* data, qint64 size) {
  const jpeg_decompress_struct& c = dec.cinfo;
  if (c.arith_code) return;
  const qint64 dataBytes = size - qint64(c.src->next_input_byte - data);
  double blocks = 0;
  for (int i = 0; i < c.num_components; ++i)
    blocks += double(c.comp_info[i].width_in_blocks) * c.comp_info[i].height_in_blocks;
  if (double(dataBytes) * 8 < blocks)
    throw PictureError(Failure::CutOff, QStringLiteral("Picture data is too short for its size"));
}

// A progressive picture keeps every coefficient of every block (128 bytes a block) until its
// last scan: one whose buffer alone is over the budget is refused before its scans are walked.
void checkCoefficientMemory(const Decoder& dec) {
  const jpeg_decompress_struct& c = dec.cinfo;
  if (!c.progressive_mode) return;
  double bytes = 0;
  for (int i = 0; i < c.num_components; ++i)
    bytes += double(c.comp_info[i].width_in_blocks) * c.comp_info[i].height_in_blocks * sizeof(JBLOCK);
  if (bytes > double(dec.err.budget->memoryBytes))
    throw PictureError(Failure::TooLarge, QStringLiteral("Picture needs too much memory"));
}

void openHeader(Decoder& dec, const uchar* data, qint64 size) {
  dec.data = data;
  dec.size = size;
  if (!readHeader(dec, data, size)) dec.fail();
  checkDataHoldsBlocks(dec, data, size);
  checkCoefficientMemory(dec);
}

// Grey stays grey, colour and CMYK go to 32-bit pixels.
QImage::Format chooseOutput(jpeg_decompress_struct* cinfo) {
  if (cinfo->jpeg_color_space == JCS_GRAYSCALE) {
    cinfo->out_color_space = JCS_GRAYSCALE;
    return QImage::Format_Grayscale8;
  }
  if (cinfo->num_components == 4) {
    cinfo->out_color_space = JCS_CMYK;
    return QImage::Format_RGB32;
  }
  if (cinfo->num_components != 3) return QImage::Format_Invalid;
  // B, G, R, X in memory is QImage's RGB32 on a little-endian machine.
  cinfo->out_color_space = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? JCS_EXT_BGRX : JCS_EXT_XRGB;
  return QImage::Format_RGB32;
}

// CMYK as stored by Adobe's programs (inverted), turned into RGB the way Qt's reader does.
void cmykToRgb(QImage& image) {
  for (int y = 0; y < image.height(); ++y) {
    uchar* in = image.scanLine(y);
    auto* out = reinterpret_cast<QRgb*>(in);
    for (int x = 0; x < image.width(); ++x, in += 4) {
      const int k = in[3];
      out[x] = qRgb(k * in[0] / 255, k * in[1] / 255, k * in[2] / 255);
    }
  }
}

// CMYK in the colours its profile describes, when it carries a CMYK one; else as Qt's reader
// turns it. Adobe's programs store it inverted, and mark it so.
void cmykOut(const Decoder& dec, QImage& image) {
  if (!colour::cmykToSrgb(image, jpeg::iccProfile(dec.data, dec.size), dec.cinfo.saw_Adobe_marker)) cmykToRgb(image);
}

// The output pass's rows, straight into the picture, each band told to who follows them. Called
// under the caller's setjmp.
void readRows(jpeg_decompress_struct* cinfo, uchar* bits, qsizetype bytesPerLine, colour::RowsToSrgb* follow) {
  JSAMPROW rows[16];
  while (cinfo->output_scanline < cinfo->output_height) {
    const unsigned n = std::min<unsigned>(16, cinfo->output_height - cinfo->output_scanline);
    for (unsigned i = 0; i < n; ++i) rows[i] = bits + qsizetype(cinfo->output_scanline + i) * bytesPerLine;
    jpeg_read_scanlines(cinfo, rows, n);
    if (follow) follow->rowsDone(int(cinfo->output_scanline));
  }
}

bool readPixels(Decoder& dec, QImage& image, colour::RowsToSrgb* follow = nullptr) {
  if (setjmp(dec.err.jump)) return false;
  jpeg_start_decompress(&dec.cinfo);
  readRows(&dec.cinfo, image.bits(), image.bytesPerLine(), follow);
  jpeg_finish_decompress(&dec.cinfo);
  return true;
}

bool calcOutput(Decoder& dec) {
  if (setjmp(dec.err.jump)) return false;
  jpeg_calc_output_dimensions(&dec.cinfo);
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
QImage allocate(int w, int h, QImage::Format format) {
  const int depthBytes = format == QImage::Format_Grayscale8 ? 1 : 4;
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

// The output picture for the scale set on the decoder, counted against the budget's memory.
QImage outputPicture(Decoder& dec, QImage::Format format) {
  if (!calcOutput(dec)) dec.fail();
  const int depthBytes = format == QImage::Format_Grayscale8 ? 1 : 4;
  dec.reserveOutput(qint64(dec.cinfo.output_width) * dec.cinfo.output_height * depthBytes);
  QImage image = allocate(int(dec.cinfo.output_width), int(dec.cinfo.output_height), format);
  if (image.isNull()) throw PictureError(Failure::Memory, QStringLiteral("Not enough memory for the picture"));
  return image;
}

// The whole decode at the scale set on the decoder; the picture as stored.
QImage decodeAtSetScale(Decoder& dec, QImage::Format format) {
  QImage image = outputPicture(dec, format);
  if (!readPixels(dec, image)) dec.fail();
  if (dec.cinfo.out_color_space == JCS_CMYK) cmykOut(dec, image);
  return image;
}

// The scale Qt's reader asks of libjpeg for a scaled size: M/8 with M the smallest eighth
// that keeps the picture at least as large as asked, between 1 and 8.
void setReaderScale(jpeg_decompress_struct* cinfo, QSize target) {
  const double f = std::min(double(cinfo->image_width) / target.width(), double(cinfo->image_height) / target.height());
  cinfo->scale_num = unsigned(std::clamp(int(std::ceil(8 / f)), 1, 8));
  cinfo->scale_denom = 8;
}

// One scan of a file: its components, its band of coefficients and its place in the bytes.
struct Scan {
  ScanHeader header;
  qint64 begin = 0, end = 0;  // from its marker to the end of its entropy-coded data
  bool has(int id) const { return std::count(header.components, header.components + header.count, id) > 0; }
};

// The scans of a JPEG and where its other segments lie; false for a structure this path does
// not take (a stray marker). More scans than the budget allows end the decode at once.
bool listSegments(const uchar* d, qint64 n, int maxScans, std::vector<Scan>* scans,
                  std::vector<std::pair<qint64, qint64>>* others) {
  SegmentWalker w(d, n);
  Segment s;
  if (!w.next(&s)) return false;  // the start marker
  while (w.next(&s)) {
    if (s.marker == 0xD9) return true;
    if (s.marker == 0x01 || (s.marker >= 0xD0 && s.marker <= 0xD8)) return false;
    if (s.marker != 0xDA) {
      others->push_back({s.begin, s.end});
      continue;
    }
    Scan scan;
    if (int(scans->size()) >= maxScans)
      throw PictureError(Failure::TooLarge, QStringLiteral("Picture has too many scans"));
    if (!readScanHeader(w, s, &scan.header)) return false;
    scan.begin = s.begin;
    scan.end = s.end;
    scans->push_back(scan);
  }
  return false;
}

// A progressive file without the AC scans of the components that get one pixel per block at
// the scale set on the decoder (read from its header); empty when there are none to leave
// out or when leaving them out would change the reader's pixels.
QByteArray withoutUnusedScans(const Decoder& header, const uchar* data, qint64 size) {
  const jpeg_decompress_struct& c = header.cinfo;
  if (!c.progressive_mode) return {};
  std::vector<int> dcOnly, componentIds;
  for (int i = 0; i < c.num_components; ++i) {
    componentIds.push_back(c.comp_info[i].component_id);
    if (c.comp_info[i].DCT_scaled_size == 1) dcOnly.push_back(c.comp_info[i].component_id);
  }
  if (dcOnly.empty()) return {};
  std::vector<Scan> scans;
  std::vector<std::pair<qint64, qint64>> others;
  if (!listSegments(data, size, header.err.budget->maxScans, &scans, &others)) return {};
  // The reader smooths the blocks when any component's first nine AC coefficients end short of
  // full precision; this decode does not smooth, so it is only taken where the reader would not.
  for (int id : componentIds)
    for (int k = 1; k <= 9; ++k)
      if (std::none_of(scans.begin(), scans.end(), [&](const Scan& s) {
            return s.header.al == 0 && s.header.ss <= k && k <= s.header.se && s.has(id);
          }))
        return {};
  auto skipped = [&](const Scan& s) {
    return s.header.ss > 0 && s.header.count == 1 && std::count(dcOnly.begin(), dcOnly.end(), s.header.components[0]);
  };
  if (std::none_of(scans.begin(), scans.end(), skipped)) return {};

  // The file again without those scans, every other segment in its place.
  QByteArray pruned;
  pruned.reserve(qsizetype(size));
  pruned.append(reinterpret_cast<const char*>(data), 2);
  auto append = [&](qint64 b, qint64 e) { pruned.append(reinterpret_cast<const char*>(data + b), qsizetype(e - b)); };
  size_t o = 0;
  for (const Scan& s : scans) {
    for (; o < others.size() && others[o].first < s.begin; ++o) append(others[o].first, others[o].second);
    if (!skipped(s)) append(s.begin, s.end);
  }
  for (; o < others.size(); ++o) append(others[o].first, others[o].second);
  pruned.append("\xFF\xD9", 2);
  return pruned;
}

// A progressive file's scans up to the one that completes every component's DC coefficients,
// set up for an eighth-size output. Nothing after them is read: the rest of the file only
// sharpens what an eighth cannot show. False when the file is not progressive or the eighth is
// too small; over budget, libjpeg's stop jumps here as well.
bool bufferFirstScans(Decoder& dec, int minLongSide) {
  jpeg_decompress_struct* cinfo = &dec.cinfo;
  if (setjmp(dec.err.jump)) return false;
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
    // jpeg_consume_input calls no progress monitor: the budget is checked here, once a row.
    checkBudget(reinterpret_cast<j_common_ptr>(cinfo));
    const int r = jpeg_consume_input(cinfo);
    if (r == JPEG_SUSPENDED || r == JPEG_REACHED_EOI) break;
    if (r == JPEG_SCAN_COMPLETED && dcComplete()) break;
  }
  return dcComplete();
}

bool readBufferedPass(Decoder& dec, QImage& image) {
  if (setjmp(dec.err.jump)) return false;
  jpeg_start_output(&dec.cinfo, dec.cinfo.input_scan_number);
  readRows(&dec.cinfo, image.bits(), image.bytesPerLine(), nullptr);
  jpeg_finish_output(&dec.cinfo);
  return true;
}

}  // namespace

QSize readHeaderSize(const uchar* data, qint64 size) {
  const Budget none = Budget::forFile(size, 0, 0);
  Decoder dec(none);
  if (!readHeader(dec, data, size)) return {};
  return QSize(int(dec.cinfo.image_width), int(dec.cinfo.image_height));
}

QImage decodeFull(const uchar* data, qint64 size, const Budget& budget, const QByteArray& profile) {
  Decoder dec(budget);
  openHeader(dec, data, size);
  // The scans are counted before any is read: a file of thousands of empty scans is refused at
  // once rather than when the clock runs out.
  if (dec.cinfo.progressive_mode) {
    std::vector<Scan> scans;
    std::vector<std::pair<qint64, qint64>> others;
    listSegments(data, size, budget.maxScans, &scans, &others);
  }
  const QImage::Format format = chooseOutput(&dec.cinfo);
  if (format == QImage::Format_Invalid)
    throw PictureError(Failure::NotAPicture, QStringLiteral("Unsupported JPEG colour components"));
  if (format != QImage::Format_RGB32 || dec.cinfo.out_color_space == JCS_CMYK || profile.isEmpty())
    return decodeAtSetScale(dec, format);
  QImage image = outputPicture(dec, format);
  colour::RowsToSrgb colours(image, profile);
  if (!readPixels(dec, image, colours.active() ? &colours : nullptr)) dec.fail();
  colours.finish();
  return image;
}

QImage decodeScaled(const uchar* data, qint64 size, QSize target, const Budget& budget) {
  if (target.isEmpty()) throw PictureError(Failure::NotAPicture, QStringLiteral("Picture has no size"));
  Decoder dec(budget);
  openHeader(dec, data, size);
  QImage::Format format = chooseOutput(&dec.cinfo);
  if (format == QImage::Format_Invalid)
    throw PictureError(Failure::NotAPicture, QStringLiteral("Unsupported JPEG colour components"));
  setReaderScale(&dec.cinfo, target);
  if (!calcOutput(dec)) dec.fail();
  QImage image;
  const QByteArray pruned = withoutUnusedScans(dec, data, size);
  if (!pruned.isEmpty()) {
    Decoder fewer(budget);
    const auto* bytes = reinterpret_cast<const uchar*>(pruned.constData());
    if (!readHeader(fewer, bytes, pruned.size())) fewer.fail();
    format = chooseOutput(&fewer.cinfo);
    fewer.cinfo.do_block_smoothing = FALSE;  // the AC coefficients left out are not missing at this scale
    setReaderScale(&fewer.cinfo, target);
    image = decodeAtSetScale(fewer, format);
  } else {
    image = decodeAtSetScale(dec, format);
  }
  // The reader's last step: the decoded eighths scaled smoothly to the size asked for.
  if (image.size() != target) image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  return image;
}

QImage decodeCovering(const uchar* data, qint64 size, int minLongSide, const Budget& budget) {
  Decoder dec(budget);
  openHeader(dec, data, size);
  const QImage::Format format = chooseOutput(&dec.cinfo);
  if (format == QImage::Format_Invalid)
    throw PictureError(Failure::NotAPicture, QStringLiteral("Unsupported JPEG colour components"));
  const double longSide = std::max(dec.cinfo.image_width, dec.cinfo.image_height);
  dec.cinfo.scale_num = unsigned(std::clamp(int(std::ceil(8.0 * minLongSide / std::max(longSide, 1.0))), 1, 8));
  dec.cinfo.scale_denom = 8;
  return decodeAtSetScale(dec, format);
}

QImage decodeFirstScan(const uchar* data, qint64 size, int minLongSide, const Budget& budget) {
  Decoder dec(budget);
  openHeader(dec, data, size);
  const QImage::Format format = chooseOutput(&dec.cinfo);
  if (format == QImage::Format_Invalid || !dec.cinfo.progressive_mode) return {};
  // The coefficient buffer is made when the first scans are read: the eighth's pixels are
  // counted before it.
  dec.cinfo.scale_num = 1;
  dec.cinfo.scale_denom = 8;
  if (!calcOutput(dec)) dec.fail();
  dec.reserveOutput(qint64(dec.cinfo.output_width) * dec.cinfo.output_height *
                    (format == QImage::Format_Grayscale8 ? 1 : 4));
  if (!bufferFirstScans(dec, minLongSide)) {
    if (dec.err.overBudget) dec.fail();
    return {};  // libjpeg stopped on the data: the exact decode judges the file
  }
  QImage image = allocate(int(dec.cinfo.output_width), int(dec.cinfo.output_height), format);
  if (image.isNull()) throw PictureError(Failure::Memory, QStringLiteral("Not enough memory for the picture"));
  if (!readBufferedPass(dec, image)) {
    if (dec.err.overBudget) dec.fail();
    return {};
  }
  if (dec.cinfo.out_color_space == JCS_CMYK) cmykOut(dec, image);
  return image;
}

}  // namespace daxren::jpeg
