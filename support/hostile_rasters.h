#pragma once
// Bitmaps, GIFs and icons made to hurt a decoder, for the robustness tests and
// tools/make-hostile: headers of a few bytes declaring gigapixel pictures over run-length or
// LZW data that could never hold them, a GIF screen far larger than its image, a picture
// thousands of times longer than it is tall, icons whose directory lies about the PNG inside,
// a PNG named like a GIF, PNGs whose text chunks are bombs, and metafiles past their budget. Each comes with the
// outcome a sound decoder gives it, per path.
#include <zlib.h>

#include <QByteArray>
#include <QImage>
#include <QtEndian>
#include <vector>

#include "hostile_pictures.h"
#include "sample_pictures.h"
#include "wmf_writer.h"

namespace daxren::test::hostile {

inline void putLe16(QByteArray& b, int v) { b.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF)); }
inline void putLe32(QByteArray& b, quint32 v) {
  for (int i = 0; i < 4; ++i) b.append(char((v >> (8 * i)) & 0xFF));
}
inline void putBe32(QByteArray& b, quint32 v) {
  for (int i = 3; i >= 0; --i) b.append(char((v >> (8 * i)) & 0xFF));
}

// A BMP of w x h, 8 bits a pixel, run-length coded (RLE8): a grey palette, then `runs` runs of
// 255 pixels of one colour (a row's end after each row's worth), then the end of the bitmap.
inline QByteArray rleBmp(int w, int h, int runs) {
  QByteArray data;
  qint64 x = 0;
  for (int i = 0; i < runs; ++i) {
    data.append(char(255)).append(char(i % 200 + 20));
    x += 255;
    if (x >= w) {
      data.append(char(0)).append(char(0));
      x = 0;
    }
  }
  data.append(char(0)).append(char(1));
  QByteArray b("BM");
  const quint32 offset = 14 + 40 + 256 * 4;
  putLe32(b, quint32(offset + data.size()));
  putLe32(b, 0);
  putLe32(b, offset);
  putLe32(b, 40);
  putLe32(b, quint32(w));
  putLe32(b, quint32(h));
  putLe16(b, 1);
  putLe16(b, 8);
  putLe32(b, 1);  // RLE8
  putLe32(b, quint32(data.size()));
  putLe32(b, 2835);
  putLe32(b, 2835);
  putLe32(b, 256);
  putLe32(b, 0);
  for (int i = 0; i < 256; ++i) putLe32(b, quint32(i * 0x010101));
  return b + data;
}

// LZW codes (minimum code size 2) for `pixels` pixels of colour 0, the longest strings it can
// make: each code the one being made, a pixel longer than the last, and once the table is full
// its longest string again and again (or a clear code and a new start, as common encoders do).
inline QByteArray flatLzw(qint64 pixels, bool clearWhenFull) {
  QByteArray out;
  quint64 acc = 0;
  int bits = 0;
  auto put = [&](int code, int width) {
    acc |= quint64(code) << bits;
    bits += width;
    while (bits >= 8) {
      out.append(char(acc & 0xFF));
      acc >>= 8;
      bits -= 8;
    }
  };
  const int clear = 4, end = 5;
  int width = 3, next = end + 1;
  bool fresh = true;  // after a clear the next code makes no entry
  put(clear, width);
  qint64 done = 0;
  while (done < pixels) {
    const qint64 left = pixels - done;
    // In this run, the entry k holds k - 4 pixels.
    qint64 length = fresh ? 1 : next < 4096 ? next - 4 : 4091;
    int code = fresh ? 0 : next < 4096 ? next : 4095;
    if (!fresh && next == 4096 && clearWhenFull) {
      put(clear, width);
      width = 3;
      next = end + 1;
      fresh = true;
      continue;
    }
    if (length > left) {  // the last code: an entry of just the pixels left
      code = left == 1 ? 0 : int(left + 4);
      length = left;
    }
    put(code, width);
    done += length;
    if (!fresh && next < 4096) {
      ++next;
      if (next == (1 << width) && width < 12) ++width;
    }
    fresh = false;
  }
  put(end, width);
  if (bits) out.append(char(acc & 0xFF));
  return out;
}

// A GIF: logical screen sw x sh, one image of w x h at (0, 0) over a black-and-white palette,
// with the given LZW data (minimum code size 2) in sub-blocks.
inline QByteArray gifOf(int sw, int sh, int w, int h, const QByteArray& lzw) {
  QByteArray g("GIF89a");
  putLe16(g, sw);
  putLe16(g, sh);
  g.append(char(0x80)).append(char(0)).append(char(0));
  g.append(QByteArray("\x00\x00\x00\xFF\xFF\xFF", 6));
  g.append(char(0x2C));
  putLe16(g, 0);
  putLe16(g, 0);
  putLe16(g, w);
  putLe16(g, h);
  g.append(char(0)).append(char(2));
  for (qsizetype i = 0; i < lzw.size(); i += 255) {
    const QByteArray block = lzw.mid(i, 255);
    g.append(char(block.size())).append(block);
  }
  g.append(char(0)).append(char(0x3B));
  return g;
}

// A PNG of w x h, 8-bit grey, all black, made row by row with zlib (no picture in memory).
inline QByteArray blackPng(quint32 w, quint32 h) {
  auto chunk = [](QByteArray& png, const char* type, const QByteArray& data) {
    putBe32(png, quint32(data.size()));
    const QByteArray typed = QByteArray(type, 4) + data;
    png.append(typed);
    putBe32(png, quint32(crc32(0, reinterpret_cast<const Bytef*>(typed.constData()), uInt(typed.size()))));
  };
  QByteArray png("\x89PNG\r\n\x1A\n", 8);
  QByteArray ihdr;
  putBe32(ihdr, w);
  putBe32(ihdr, h);
  ihdr.append(char(8)).append(char(0)).append(char(0)).append(char(0)).append(char(0));
  chunk(png, "IHDR", ihdr);
  z_stream z{};
  deflateInit(&z, 9);
  const QByteArray row(qsizetype(w) + 1, '\0');
  QByteArray idat;
  std::vector<Bytef> buf(1 << 16);
  for (quint32 y = 0; y <= h; ++y) {
    const bool last = y == h;
    z.next_in = last ? nullptr : reinterpret_cast<Bytef*>(const_cast<char*>(row.constData()));
    z.avail_in = last ? 0 : uInt(row.size());
    do {
      z.next_out = buf.data();
      z.avail_out = uInt(buf.size());
      deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      idat.append(reinterpret_cast<const char*>(buf.data()), qsizetype(buf.size() - z.avail_out));
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  chunk(png, "IDAT", idat);
  chunk(png, "IEND", {});
  return png;
}

// A PNG chunk: length, type, body, CRC.
inline QByteArray pngChunk(const char* type, const QByteArray& body) {
  QByteArray out;
  putBe32(out, quint32(body.size()));
  const QByteArray typed = QByteArray(type, 4) + body;
  out.append(typed);
  putBe32(out, quint32(crc32(0, reinterpret_cast<const Bytef*>(typed.constData()), uInt(typed.size()))));
  return out;
}

// A PNG with chunks put right after its header (signature and IHDR: 33 bytes).
inline QByteArray pngWithChunks(const QByteArray& png, const QByteArray& chunks) {
  return png.left(33) + chunks + png.mid(33);
}

// Bytes as one zlib stream, at the best compression.
inline QByteArray zlibOf(const QByteArray& raw) {
  uLongf size = compressBound(uLong(raw.size()));
  QByteArray z(qsizetype(size), Qt::Uninitialized);
  compress2(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(raw.constData()),
            uLong(raw.size()), 9);
  z.truncate(qsizetype(size));
  return z;
}

// zlib data that inflates to n zero bytes: about 1,000 to 1.
inline QByteArray zeros(qsizetype n) { return zlibOf(QByteArray(n, '\0')); }

// Text bombs: `count` compressed text chunks (zTXt and iTXt in turn, keys of no reader's
// interest), each 7.7 KB inflating to 7.9 MB; a reader that inflates every text chunk holds
// and spends all of it before it looks at a pixel.
inline QByteArray textBombChunks(int count) {
  static const QByteArray z = zeros(qsizetype(7900) * 1000);
  QByteArray out;
  for (int i = 0; i < count; ++i)
    out += i % 2 == 0 ? pngChunk("zTXt", "Comment" + QByteArray(2, '\0') + z)
                      : pngChunk("iTXt", "Description" + QByteArray("\0\1\0\0\0", 5) + z);
  return out;
}

// `count` empty plain text chunks: nothing to inflate, but each one text a reader keeps.
inline QByteArray emptyTextChunks(int count) {
  const QByteArray one = pngChunk("tEXt", QByteArray("a\0", 2));
  QByteArray out;
  out.reserve(one.size() * count);
  for (int i = 0; i < count; ++i) out += one;
  return out;
}

// A compressed Thumb::URI that inflates to 7.9 MB: the key a thumbnail reader must open.
inline QByteArray uriBombChunk() {
  return pngChunk("zTXt", "Thumb::URI" + QByteArray(2, '\0') + zeros(qsizetype(7900) * 1000));
}

// The PNG bombs, each a 16 x 16 picture: what an icon entry or a cached thumbnail may carry.
struct PngBomb {
  const char* name;
  QByteArray chunks;
  // Whether a sound reader still reads the picture: in an icon (no text read at all) and as a
  // cached thumbnail (its keys read) when the text keeps within the reader's caps.
  bool iconPicture, cachedTaken;
};
inline std::vector<PngBomb> pngBombs() {
  return {{"png-ztxt-77k", textBombChunks(10), true, true},
          {"png-ztxt-308k", textBombChunks(40), false, false},
          {"png-text-390000", emptyTextChunks(390000), false, false},
          {"png-uri-bomb", uriBombChunk(), true, false}};
}

// An icon file of one entry whose directory says dw x dh, around the given picture bytes.
inline QByteArray iconAround(int dw, int dh, const QByteArray& picture) {
  QByteArray ico;
  putLe16(ico, 0);
  putLe16(ico, 1);
  putLe16(ico, 1);
  ico.append(char(dw & 0xFF)).append(char(dh & 0xFF)).append(char(0)).append(char(0));
  putLe16(ico, 1);
  putLe16(ico, 32);
  putLe32(ico, quint32(picture.size()));
  putLe32(ico, 22);
  return ico + picture;
}

inline std::vector<Case> rasterCases() {
  using O = Outcome;
  std::vector<Case> c;
  // 1 KB of run-length data declaring 16,000 x 16,000: at 128 pixels a byte it could hold 128 K.
  c.push_back({"bmp-rle-16000", rleBmp(16000, 16000, 200), O::Error, O::Error, O::Error, "bmp"});
  // 16,000 x 16,000 in one LZW run that never clears its table: about 100 KB, 2,600 pixels a
  // byte, more than any real picture that large.
  c.push_back({"gif-lzw-16000", gifOf(16000, 16000, 16000, 16000, flatLzw(16000LL * 16000, false)), O::Error, O::Error,
               O::Error, "gif"});
  // A logical screen of 16,383 x 400 around a 1 x 1 image: the picture is the screen, and the
  // size checked is the size decoded.
  c.push_back(
      {"gif-screen-16383x400", gifOf(16383, 400, 1, 1, flatLzw(1, false)), O::Picture, O::Picture, O::Picture, "gif"});
  // 65,535 x 150 from a few bytes: a thumbnail of it holds about the box's pixels, not 37 MB.
  c.push_back({"gif-65535x150", gifOf(65535, 150, 65535, 150, flatLzw(65535, false)), O::Picture, O::Picture,
               O::Picture, "gif"});
  // Icons whose directory names a small picture around a PNG far larger: the PNG's own header
  // decides, and no icon picture is larger than 1,024 x 1,024.
  c.push_back({"ico-png-16000", iconAround(0, 0, blackPng(16000, 16000)), O::Error, O::Error, O::Error, "ico"});
  c.push_back({"ico-png-2048-says-1", iconAround(1, 1, blackPng(2048, 2048)), O::Error, O::Error, O::Error, "ico"});
  // Icons around PNGs whose text is a bomb: no text of an icon is read, and the text past the
  // reader's caps refuses the entry before anything is inflated.
  static std::vector<QByteArray> bombNames;
  if (bombNames.empty())
    for (const PngBomb& b : pngBombs()) bombNames.push_back(QByteArray("ico-") + b.name);
  const QByteArray small = samples::encode(samples::filled(16, 16, Qt::blue), "png");
  const std::vector<PngBomb> bombs = pngBombs();
  for (size_t i = 0; i < bombs.size(); ++i) {
    const O o = bombs[i].iconPicture ? O::Picture : O::Error;
    c.push_back({bombNames[i].constData(), iconAround(16, 16, pngWithChunks(small, bombs[i].chunks)), o, o, o, "ico"});
  }
  // A PNG named like a GIF: not one of DaxRen's formats, whatever its name.
  c.push_back(
      {"png-named-gif", samples::encode(samples::filled(64, 48, Qt::red), "png"), O::Error, O::Error, O::Error, "gif"});
  return c;
}

// Metafiles past their budget (wmf_writer.h): each still shows what it draws within it.
inline std::vector<Case> metafileCases() {
  using O = Outcome;
  std::vector<Case> c;
  // The names must outlive the cases, which keep them as C strings.
  static std::vector<QByteArray> names;
  for (auto& [name, bytes] : hostileMetafiles()) {
    names.push_back(name.toLatin1());
    c.push_back({names.back().constData(), bytes, O::Picture, O::Picture, O::Picture, "wmf"});
  }
  return c;
}

// Every class that is not a JPEG.
inline std::vector<Case> otherCases() {
  std::vector<Case> c = rasterCases();
  for (auto& m : metafileCases()) c.push_back(std::move(m));
  return c;
}

}  // namespace daxren::test::hostile
