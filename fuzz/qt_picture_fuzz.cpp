// The Linux program's picture load (platform/qt/picture.cpp) through Qt's
// real image readers, from a file of the input's bytes. The heap that a load
// takes at its peak stays within the picture budget (the picture and a
// decoder's image beside it) and the file's bytes. A BMP that the BMP check
// accepts is also read twice by Qt's reader, over images filled with 0x00
// and with 0xFF beforehand: the two must come out alike, or the file left
// pixels undefined.
#include <sanitizer/allocator_interface.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <atomic>
#include <cstdint>
#include <string>

#include "fuzz/fuzz.h"
#include "platform/common/bmp.h"
#include "platform/common/picture_limits.h"
#include "platform/platform.h"

namespace {

std::atomic<int64_t> live{0}, peak{0};

void OnMalloc(const volatile void*, size_t size) {
    const int64_t now = live += static_cast<int64_t>(size);
    int64_t seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
}

void OnFree(const volatile void* p) {
    live -= static_cast<int64_t>(__sanitizer_get_allocated_size(const_cast<const void*>(p)));
}

void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

QImage ReadOver(const QByteArray& bytes, QSize size, QImage::Format format, int fill) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "bmp");
    reader.setAutoTransform(false);
    QImage image(size, format);
    if (image.isNull()) return {};
    image.fill(fill ? 0xFFFFFFFFu : 0u);
    if (format == QImage::Format_Indexed8 || format == QImage::Format_Mono || format == QImage::Format_MonoLSB)
        image.setColorCount(format == QImage::Format_Indexed8 ? 256 : 2);
    if (!reader.read(&image)) return {};
    return image.convertToFormat(QImage::Format_ARGB32);
}

// The BMP check's promise, against Qt's reader.
void CheckDefinedness(const uint8_t* data, size_t size) {
    if (!plat::BmpDefinesEveryPixel(data, size)) return;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "bmp");
    const QSize px = reader.size();
    if (!px.isValid() || px.isEmpty() || int64_t{px.width()} * px.height() > (int64_t{1} << 22)) return;
    const QImage::Format format = reader.imageFormat();
    const QImage zeros = ReadOver(bytes, px, format, 0), ones = ReadOver(bytes, px, format, 1);
    if (zeros.isNull() != ones.isNull() || zeros != ones)
        fuzz::Fail("a BMP that the check accepts leaves pixels undefined");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qInstallMessageHandler(Quiet);
    __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz::Folder() + "/picture";
    fuzz::WriteFile(path, std::string(reinterpret_cast<const char*>(data), size));
    const int64_t before = live.load();
    peak = before;
    const plat::Picture pic = plat::LoadPictureFile(path);
    const int64_t took = peak.load() - before;
    // The picture and a decoder's image within the budget, the file's bytes
    // while they are decoded, and a little for the readers' own.
    if (took > plat::kPicturePixelBytes + 2 * static_cast<int64_t>(size) + (int64_t{16} << 20))
        fuzz::Fail("a picture load took more heap than its budget");
    if (!pic.empty() && int64_t{pic.width} * pic.height * 4 > plat::kPicturePixelBytes)
        fuzz::Fail("a picture over the limit");
    CheckDefinedness(data, size);
    return 0;
}
