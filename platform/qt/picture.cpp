// Pictures from files through Qt's image readers: BMP, JPEG and whatever
// else the installed plugins read. The pixels come out as decoded: no
// scaling, no rotation from EXIF, no colour-space conversion.
#include <QFile>
#include <QImage>
#include <QImageReader>

#include "platform/common/bmp.h"
#include "platform/common/color.h"
#include "platform/platform.h"

namespace plat {
namespace {

// Large enough for 8000 x 6000 at 32 bits (183 MiB) with room to spare,
// small enough that a forged header cannot make us allocate without end.
constexpr int kDecodeLimitMiB = 512;

int decodeMessages = 0;

void CountDecodeMessage(QtMsgType, const QMessageLogContext&, const QString&) { ++decodeMessages; }

size_t ReadFileAt(void* source, uint64_t offset, unsigned char* buf, size_t n) {
    auto& file = *static_cast<QFile*>(source);
    if (!file.seek(static_cast<qint64>(offset))) return 0;
    const qint64 got = file.read(reinterpret_cast<char*>(buf), static_cast<qint64>(n));
    return got > 0 ? static_cast<size_t>(got) : 0;
}

// Qt's BMP reader stops quietly where a file's pixel data ends early, and
// reads headers it does not know with another layout; the pixels it does not
// write then hold whatever the memory held. Such a file is no picture.
bool BmpDefinesEveryPixel(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    return plat::BmpDefinesEveryPixel(static_cast<uint64_t>(f.size()), ReadFileAt, &f);
}

Color FromQRgb(QRgb p) { return color::ToColor(p); }

// Converts row by row into the picture, so that the decoded image is the only
// full copy besides the result.
Picture ToPicture(QImage image) {
    const QImage::Format f = image.format();
    if (f != QImage::Format_Indexed8 && f != QImage::Format_RGB32 && f != QImage::Format_ARGB32)
        image.convertTo(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull()) return {};
    Picture pic;
    pic.width = image.width();
    pic.height = image.height();
    pic.pixels.resize(static_cast<size_t>(pic.width) * pic.height);
    QList<QRgb> table = image.colorTable();
    table.resize(256, qRgb(0, 0, 0));
    for (int y = 0; y < pic.height; ++y) {
        Color* out = &pic.pixels[static_cast<size_t>(y) * pic.width];
        if (image.format() == QImage::Format_Indexed8) {
            const uchar* in = image.constScanLine(y);
            for (int x = 0; x < pic.width; ++x) out[x] = FromQRgb(table[in[x]]);
        } else {
            const auto* in = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < pic.width; ++x) out[x] = FromQRgb(in[x]);
        }
    }
    return pic;
}

// Widens an image of one byte a pixel (rows of bytesPerLine bytes at the
// start of the picture's own memory) into its 4-byte colours in place. It
// runs from the last pixel back: pixel k is read from byte y * bytesPerLine
// + x <= k + 3y and written to bytes 4k..4k+3, so no byte is overwritten
// before it has been read.
void WidenInPlace(Picture& pic, int bytesPerLine, const QList<QRgb>& table) {
    auto* bytes = reinterpret_cast<const uchar*>(pic.pixels.data());
    for (int y = pic.height - 1; y >= 0; --y) {
        const uchar* in = bytes + static_cast<size_t>(y) * bytesPerLine;
        Color* out = pic.pixels.data() + static_cast<size_t>(y) * pic.width;
        for (int x = pic.width - 1; x >= 0; --x) {
            const uchar index = in[x];
            out[x] = FromQRgb(table[index]);
        }
    }
}

// Decodes straight into the memory of the picture, which the surface takes
// over: the peak of a load is one decoded picture. The readers fill an image
// that they are handed when its size and format are the ones they would
// make; anything else goes the long way through an image of Qt's own.
Picture DecodeInPlace(QImageReader& reader) {
    const QSize size = reader.size();
    const QImage::Format format = reader.imageFormat();
    const bool wide = format == QImage::Format_RGB32 || format == QImage::Format_ARGB32;
    const bool narrow = format == QImage::Format_Indexed8 || format == QImage::Format_Grayscale8;
    if (!size.isValid() || size.isEmpty() || (!wide && !narrow)) return ToPicture(reader.read());
    // The same limit as the readers' own allocation: 4 bytes a pixel.
    const qint64 bytes = qint64(size.width()) * size.height() * 4;
    if (bytes > (qint64(kDecodeLimitMiB) << 20)) return {};
    Picture pic;
    pic.width = size.width();
    pic.height = size.height();
    pic.pixels.resize(static_cast<size_t>(pic.width) * pic.height);
    auto* memory = reinterpret_cast<uchar*>(pic.pixels.data());
    const int bytesPerLine = wide ? pic.width * 4 : (pic.width + 3) & ~3;
    QImage target(memory, pic.width, pic.height, bytesPerLine, format);
    if (!reader.read(&target)) return {};
    if (target.constBits() != memory || target.size() != size || target.format() != format) return ToPicture(target);
    if (wide) {
        color::SwapRedBlue(pic.pixels.data(), pic.pixels.size());
    } else {
        QList<QRgb> table = target.colorTable();
        if (format == QImage::Format_Grayscale8) {
            table.resize(256);
            for (int i = 0; i < 256; ++i) table[i] = qRgb(i, i, i);
        }
        table.resize(256, qRgb(0, 0, 0));
        target = QImage();  // lets go of the memory before it is rewritten
        WidenInPlace(pic, bytesPerLine, table);
    }
    return pic;
}

}  // namespace

Picture LoadPictureFile(const std::string& path) {
    if (path.empty()) return {};
    const QString file = QFile::decodeName(path.c_str());
    QImageReader::setAllocationLimit(kDecodeLimitMiB);
    // A file the readers complain about (a cut-off JPEG, say) is no picture;
    // their complaints are not shown.
    decodeMessages = 0;
    const QtMessageHandler previous = qInstallMessageHandler(CountDecodeMessage);
    Picture pic;
    {
        QImageReader reader(file);
        reader.setAutoTransform(false);
        if (reader.format() != "bmp" || BmpDefinesEveryPixel(file)) pic = DecodeInPlace(reader);
    }
    qInstallMessageHandler(previous);
    if (pic.empty() || decodeMessages > 0) return {};
    return pic;
}

}  // namespace plat
