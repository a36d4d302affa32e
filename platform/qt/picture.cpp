// Pictures from files through Qt's image readers: BMP, JPEG and whatever
// else the installed plugins read. The pixels come out as decoded: no
// scaling, no rotation from EXIF, no colour-space conversion.
#include <QFile>
#include <QImage>
#include <QImageReader>

#include "platform/common/bmp.h"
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

Color FromQRgb(QRgb p) { return ((p & 0xFFu) << 16) | (p & 0xFF00u) | ((p >> 16) & 0xFFu); }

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

}  // namespace

Picture LoadPictureFile(const std::string& path) {
    if (path.empty()) return {};
    const QString file = QFile::decodeName(path.c_str());
    QImageReader::setAllocationLimit(kDecodeLimitMiB);
    // A file the readers complain about (a cut-off JPEG, say) is no picture;
    // their complaints are not shown.
    decodeMessages = 0;
    const QtMessageHandler previous = qInstallMessageHandler(CountDecodeMessage);
    QImage image;
    {
        QImageReader reader(file);
        reader.setAutoTransform(false);
        if (reader.format() != "bmp" || BmpDefinesEveryPixel(file)) image = reader.read();
    }
    qInstallMessageHandler(previous);
    if (image.isNull() || decodeMessages > 0) return {};
    return ToPicture(std::move(image));
}

}  // namespace plat
