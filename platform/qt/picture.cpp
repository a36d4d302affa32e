// Pictures from files through Qt's image readers: BMP, JPEG and whatever
// else the installed plugins read. The pixels come out as decoded: no
// scaling, no rotation from EXIF, no colour-space conversion.
//
// A file is read once, whole, into memory (one open, one pass), and both the
// check of a BMP's pixels and the decode work on those bytes: a file that
// changes or is replaced meanwhile cannot make them disagree, and the same
// bytes always give the same picture. A picture's pixels are bounded before
// any is decoded, so that a small file cannot make a large load.
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "platform/common/bmp.h"
#include "platform/common/color.h"
#include "platform/common/picture_limits.h"
#include "platform/platform.h"
#include "platform/posix/files.h"

namespace plat {
namespace {

int decodeMessages = 0;

void CountDecodeMessage(QtMsgType, const QMessageLogContext&, const QString&) { ++decodeMessages; }

// A reader that complained while it decoded has given no picture, whatever
// it returned; Qt's readers cannot be stopped at the complaint itself, so
// the decoded image goes at once, before it is converted.
bool ReaderComplained() { return decodeMessages > 0; }

Color FromQRgb(QRgb p) { return color::ToColor(p); }

// The bytes of an image of Qt's in the given size and format.
qint64 ImageBytes(QSize size, QImage::Format format) {
    const qint64 bits = QImage::toPixelFormat(format).bitsPerPixel();
    return (qint64(size.width()) * bits + 31) / 32 * 4 * size.height();
}

qint64 PictureBytes(QSize size) { return qint64(size.width()) * size.height() * 4; }

// A decoder's image of this size and format and the picture made from it fit
// in the pixel budget together.
bool FitsBesidePicture(QSize size, QImage::Format format) {
    return PictureBytes(size) + ImageBytes(size, format) <= kPicturePixelBytes;
}

// Converts a decoder's image into the picture row by row: the image and the
// picture are the only full copies, each row of another format going through
// a one-row image of its own. An image of 4 bytes a pixel or more (16-bit
// samples, other 32-bit layouts) is first converted into 32-bit colours in
// its own memory, which Qt does in place where it can, and then gives back
// what the rows shrank by; where it cannot, the copy is the size of the
// picture, which the budget has room for.
Picture ToPicture(QImage image) {
    if (image.isNull() || ReaderComplained() || !FitsBesidePicture(image.size(), image.format())) return {};
    const QImage::Format wide = image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    if (image.format() != QImage::Format_ARGB32 && image.depth() >= 32) {
        image.convertTo(wide);
        if (image.isNull()) return {};
    }
    const QImage::Format f = image.format();
    const bool direct = f == QImage::Format_Indexed8 || f == QImage::Format_RGB32 || f == QImage::Format_ARGB32;
    Picture pic;
    pic.width = image.width();
    pic.height = image.height();
    pic.pixels.resize(static_cast<size_t>(pic.width) * pic.height);
    QList<QRgb> table = image.colorTable();
    table.resize(256, qRgb(0, 0, 0));
    for (int y = 0; y < pic.height; ++y) {
        Color* out = &pic.pixels[static_cast<size_t>(y) * pic.width];
        if (f == QImage::Format_Indexed8) {
            const uchar* in = image.constScanLine(y);
            for (int x = 0; x < pic.width; ++x) out[x] = FromQRgb(table[in[x]]);
            continue;
        }
        QImage row;
        if (!direct) {
            // Over the image's own row, without a copy; the conversion makes
            // the one new row.
            QImage view(image.constScanLine(y), pic.width, 1, image.bytesPerLine(), f);
            if (!image.colorTable().isEmpty()) view.setColorTable(image.colorTable());
            row = view.convertToFormat(wide);
            if (row.isNull()) return {};
        }
        const auto* in = reinterpret_cast<const QRgb*>(direct ? image.constScanLine(y) : row.constScanLine(0));
        for (int x = 0; x < pic.width; ++x) out[x] = FromQRgb(in[x]);
    }
    return pic;
}

// Widens an image of one bit to two bytes a pixel (rows of bytesPerLine <= 4
// x width bytes at the start of the picture's own memory) into its 4-byte
// colours in place, colourAt(row, x) giving each from the bytes of pixel x
// of its row, which lie within the first 2x + 2 bytes of the row. It runs
// from the last pixel back: pixel k = y * width + x is read from bytes that
// all lie below y * 4 * width + 4x + 4 = 4k + 4, where the pixels after it
// were written, and then written to bytes 4k..4k+3: no byte is overwritten
// before it has been read.
template <typename ColourAt>
void WidenInPlace(Picture& pic, int bytesPerLine, ColourAt colourAt) {
    auto* bytes = reinterpret_cast<const uchar*>(pic.pixels.data());
    for (int y = pic.height - 1; y >= 0; --y) {
        const uchar* in = bytes + static_cast<size_t>(y) * bytesPerLine;
        Color* out = pic.pixels.data() + static_cast<size_t>(y) * pic.width;
        for (int x = pic.width - 1; x >= 0; --x) out[x] = colourAt(in, x);
    }
}

// The sample of pixel x of a row of Sample-sized samples.
template <typename Sample>
Sample SampleAt(const uchar* row, int x) {
    Sample sample;
    std::memcpy(&sample, row + static_cast<size_t>(x) * sizeof sample, sizeof sample);
    return sample;
}

// The colour-table index of pixel x of a row of one bit a pixel, the first
// pixel in the highest bit of each byte (Format_Mono) or the lowest.
int BitAt(const uchar* row, int x, bool lowBitFirst) {
    const int shift = lowBitFirst ? (x & 7) : 7 - (x & 7);
    return (row[x >> 3] >> shift) & 1;
}

// A 16-bit grey level as 8 bits, rounded as Qt's own conversions round it.
Color Grey16(uint16_t v) {
    const int g = (v + 128 - ((v + 128) >> 8)) >> 8;
    return FromQRgb(qRgb(g, g, g));
}

// Decodes straight into the memory of the picture, which the surface takes
// over: the peak of a load is one decoded picture. The readers fill an image
// that they are handed when its size and format are the ones they would
// make (32-bit colours; 8-bit indexes or grey; 16-bit grey; one bit a
// pixel); anything else goes the long way through an image of Qt's own,
// which must fit in the budget beside the picture. A picture over the budget is
// refused here, before a pixel is decoded.
Picture DecodeInPlace(QImageReader& reader) {
    const QSize size = reader.size();
    const QImage::Format format = reader.imageFormat();
    // A reader that cannot tell the size beforehand: the allocation limit
    // bounds its image, and ToPicture bounds the two together.
    if (!size.isValid()) return ToPicture(reader.read());
    if (size.isEmpty() || PictureBytes(size) > kPicturePixelBytes) return {};
    const bool wide = format == QImage::Format_RGB32 || format == QImage::Format_ARGB32;
    const bool narrow = format == QImage::Format_Indexed8 || format == QImage::Format_Grayscale8;
    const bool grey16 = format == QImage::Format_Grayscale16;
    const bool mono = format == QImage::Format_Mono || format == QImage::Format_MonoLSB;
    if (!wide && !narrow && !grey16 && !mono) {
        // A format announced as Invalid says nothing about the image's bytes;
        // the allocation limit and ToPicture guard that one.
        if (format != QImage::Format_Invalid && !FitsBesidePicture(size, format)) return {};
        return ToPicture(reader.read());
    }
    Picture pic;
    pic.width = size.width();
    pic.height = size.height();
    pic.pixels.resize(static_cast<size_t>(pic.width) * pic.height);
    auto* memory = reinterpret_cast<uchar*>(pic.pixels.data());
    const int bytesPerLine = wide   ? pic.width * 4
                             : mono ? (pic.width + 31) / 32 * 4
                                    : (pic.width * (grey16 ? 2 : 1) + 3) & ~3;
    QImage target(memory, pic.width, pic.height, bytesPerLine, format);
    if (!reader.read(&target) || ReaderComplained()) return {};
    if (target.constBits() != memory || target.size() != size || target.format() != format) {
        pic = Picture{};  // the reader made an image of its own; the picture's memory goes first
        return ToPicture(std::move(target));
    }
    if (wide) {
        color::SwapRedBlue(pic.pixels.data(), pic.pixels.size());
        return pic;
    }
    QList<QRgb> table = target.colorTable();
    target = QImage();  // lets go of the memory before it is rewritten
    if (grey16) {
        WidenInPlace(pic, bytesPerLine, [](const uchar* row, int x) { return Grey16(SampleAt<uint16_t>(row, x)); });
        return pic;
    }
    if (format == QImage::Format_Grayscale8) {
        table.resize(256);
        for (int i = 0; i < 256; ++i) table[i] = qRgb(i, i, i);
    }
    table.resize(256, qRgb(0, 0, 0));
    if (mono) {
        const bool lowBitFirst = format == QImage::Format_MonoLSB;
        WidenInPlace(pic, bytesPerLine, [&table, lowBitFirst](const uchar* row, int x) {
            return FromQRgb(table[BitAt(row, x, lowBitFirst)]);
        });
        return pic;
    }
    WidenInPlace(pic, bytesPerLine,
                 [&table](const uchar* row, int x) { return FromQRgb(table[SampleAt<uchar>(row, x)]); });
    return pic;
}

// The file's bytes as the decoder sees them. Qt's BMP reader stops quietly
// where a file's pixel data ends early, and reads headers it does not know
// with another layout; the pixels it does not write then hold whatever the
// memory held. Such a file is no picture.
Picture Decode(const std::string& bytes) {
    const QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer;
    buffer.setData(data);
    if (!buffer.open(QIODevice::ReadOnly)) return {};
    // The format from the bytes alone: a name's suffix says nothing here.
    const QByteArray format = QImageReader::imageFormat(&buffer);
    if (format.isEmpty()) return {};
    if (format == "bmp" &&
        !BmpDefinesEveryPixel(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()))
        return {};
    QImageReader reader(&buffer, format);
    reader.setAutoTransform(false);
    return DecodeInPlace(reader);
}

}  // namespace

Picture LoadPictureFile(const std::string& path) {
    if (path.empty()) return {};
    // Anything but a regular file (a FIFO, a device, a folder), a file that
    // cannot be read and one over the size limit is no picture, the same as
    // a corrupt one.
    std::string bytes;
    if (!posix::ReadRegularFile(path, bytes, static_cast<size_t>(kPictureFileBytes))) return {};
    // A second guard, for any allocation of a reader's own.
    QImageReader::setAllocationLimit(static_cast<int>(kPicturePixelBytes >> 20));
    // A file the readers complain about (a cut-off JPEG, say) is no picture;
    // their complaints are not shown.
    decodeMessages = 0;
    const QtMessageHandler previous = qInstallMessageHandler(CountDecodeMessage);
    Picture pic = Decode(bytes);
    qInstallMessageHandler(previous);
    if (pic.empty() || decodeMessages > 0) return {};
    return pic;
}

}  // namespace plat
