// Pictures from files through Qt's image readers: BMP, JPEG and whatever
// else the installed plugins read. The pixels come out as decoded: no
// scaling, no rotation from EXIF, no colour-space conversion.
#include <QFile>
#include <QImage>
#include <QImageReader>

#include "platform/platform.h"

namespace plat {
namespace {

// Large enough for 8000 x 6000 at 32 bits (183 MiB) with room to spare,
// small enough that a forged header cannot make us allocate without end.
constexpr int kDecodeLimitMiB = 512;

int decodeMessages = 0;

void CountDecodeMessage(QtMsgType, const QMessageLogContext&, const QString&) { ++decodeMessages; }

uint32_t Le32(const uchar* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t Le16(const uchar* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Qt's BMP reader stops quietly at the end of a short file and hands back a
// picture whose unread rows hold whatever the memory held. A BMP counts only
// when the file holds all the pixel data its header announces.
bool BmpComplete(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QByteArray head = f.read(54);
    if (head.size() < 26) return false;
    const auto* p = reinterpret_cast<const uchar*>(head.constData());
    const uint64_t offset = Le32(p + 10);
    int64_t width = 0, height = 0;
    uint32_t bits = 0, compression = 0, imageSize = 0;
    if (Le32(p + 14) == 12) {  // OS/2 core header
        width = Le16(p + 18);
        height = Le16(p + 20);
        bits = Le16(p + 24);
    } else {
        if (head.size() < 54) return false;
        width = static_cast<int32_t>(Le32(p + 18));
        height = static_cast<int32_t>(Le32(p + 22));
        bits = Le16(p + 28);
        compression = Le32(p + 30);
        imageSize = Le32(p + 34);
    }
    if (height < 0) height = -height;
    uint64_t need;
    if (compression == 1 || compression == 2)  // RLE: the size field is mandatory
        need = offset + imageSize;
    else if (compression == 0 || compression == 3 || compression == 6)
        need = offset + ((static_cast<uint64_t>(width) * bits + 31) / 32) * 4 * static_cast<uint64_t>(height);
    else
        return true;  // embedded JPEG or PNG: the reader judges those
    return need <= static_cast<uint64_t>(f.size());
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
        if (reader.format() != "bmp" || BmpComplete(file)) image = reader.read();
    }
    qInstallMessageHandler(previous);
    if (image.isNull() || decodeMessages > 0) return {};
    return ToPicture(std::move(image));
}

}  // namespace plat
