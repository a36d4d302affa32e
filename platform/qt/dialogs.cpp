// The popup menu and the open-file chooser, both modal: while they run, the
// frame loop waits for them.
#include <QCursor>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QPixmapCache>
#include <cstring>

#include "platform/qt/backend.h"

namespace plat {
namespace {

// The chooser's filter: NUL-separated description/pattern pairs. Qt reads
// the patterns from a trailing "(...)" and, with the details hidden, shows
// only the description, so "BitMap(*,bmp)" listing "*.bmp" becomes
// "BitMap(*,bmp) (*.bmp)".
QStringList NameFilters(const std::string& filter) {
    QStringList parts;
    size_t start = 0;
    while (start < filter.size()) {
        size_t end = filter.find('\0', start);
        if (end == std::string::npos) end = filter.size();
        if (end == start) break;  // the double NUL ends the list
        parts << QString::fromLocal8Bit(filter.data() + start, static_cast<qsizetype>(end - start));
        start = end + 1;
    }
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(';', ' ');
        filters << parts[i] + " (" + patterns + ")";
    }
    return filters;
}

// Copies text with its NUL into a buffer of size bytes; false when it does not fit.
bool CopyOut(const QByteArray& text, char* buf, int size) {
    if (!buf || text.size() + 1 > size) return false;
    std::memcpy(buf, text.constData(), static_cast<size_t>(text.size()) + 1);
    return true;
}

// Notes whether a widget was ever painted, that is, shown on the screen.
class PaintWatch : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) painted = true;
        return false;
    }
};

// Shows the chooser as a popup until it closes. Not modal: Qt drops the keys
// of a window that a modal dialog blocks, and the keys of a popup arrive at
// its parent, our window. While it is open the window takes no click of its
// own (Qt may pass on the click that closes the popup).
int RunPopupOnce(QDialog& dialog) {
    dialog.setWindowFlags(Qt::Popup);
    PaintWatch watch;
    dialog.installEventFilter(&watch);
    QEventLoop loop;
    QObject::connect(&dialog, &QDialog::finished, &loop, &QEventLoop::quit);
    qt::backend.chooserOpen = true;
    dialog.show();
    if (dialog.isVisible()) loop.exec(QEventLoop::DialogExec);
    qt::backend.chooserOpen = false;
    dialog.removeEventFilter(&watch);
    if (watch.painted || dialog.result() == QDialog::Accepted) return dialog.result();
    // Dismissed before it was ever shown: the compositor refused the popup.
    // weston does when the input the popup answers is no longer the latest
    // (a key released while the chooser was being made). The chooser then
    // runs as a window of its own, which such a compositor gives the keys.
    dialog.setWindowFlags(Qt::Dialog);
    return dialog.exec();
}

// Runs the chooser as a popup until it is cancelled or given a name it takes.
int RunPopup(QFileDialog& dialog, bool mustExist) {
    for (;;) {
        const int result = RunPopupOnce(dialog);
        // A name that names no file leaves the chooser open, as the dialog
        // would, only without its message box.
        if (result != QDialog::Accepted || !mustExist || dialog.selectedFiles().isEmpty() ||
            QFileInfo::exists(dialog.selectedFiles().first()))
            return result;
    }
}

}  // namespace

int TrackPopupMenu(const MenuEntry* entries, int count) {
    QMenu menu(qt::backend.window);
    for (int i = 0; i < count; ++i) {
        const MenuEntry& e = entries[i];
        if (std::strcmp(e.caption, "-") == 0) {
            menu.addSeparator();
            continue;
        }
        QAction* action = menu.addAction(QString::fromUtf8(e.caption));
        action->setData(i);
        action->setCheckable(e.checked);  // only a checked item shows a mark
        action->setChecked(e.checked);
        action->setEnabled(e.enabled);
    }
    QAction* chosen = menu.exec(QCursor::pos());
    qt::RegainFocus();
    return chosen ? chosen->data().toInt() : -1;
}

bool GetOpenFileName(OpenFileName& ofn) {
    // The owner is the handle SurfaceHandle gave out: our window.
    QWidget* owner = ofn.owner == qt::backend.window ? qt::backend.window : nullptr;
    QFileDialog dialog(owner, QString::fromUtf8(ofn.title));
    // Qt's own dialog behaves the same on every desktop and takes typed paths.
    dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::HideNameFilterDetails);
    // On Wayland a window cannot take the keyboard itself, and a compositor
    // may keep it on the full-screen window when another opens over it (sway
    // does, and only marks an activation request urgent): there the chooser
    // opens as a popup of our window, which has the keyboard and hands its
    // keys to its popup, as it does for the menu. Without an owner it stays
    // a window of its own.
    const bool popup = owner && QGuiApplication::platformName().startsWith(QStringLiteral("wayland"));
    const bool mustExist = ofn.flags & kOfnFileMustExist;
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // The popup checks the name itself (RunPopup): the message box with which
    // Qt's dialog refuses a missing file would close a popup.
    dialog.setFileMode(mustExist && !popup ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    const QStringList filters = NameFilters(ofn.filter);
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
        if (ofn.filterIndex >= 1 && ofn.filterIndex <= filters.size()) dialog.selectNameFilter(filters[ofn.filterIndex - 1]);
    }
    if (!ofn.initialDir.empty()) dialog.setDirectory(QFile::decodeName(ofn.initialDir.c_str()));
    if (ofn.file && ofn.maxFile > 0 && ofn.file[0]) {
        const size_t proposed = strnlen(ofn.file, static_cast<size_t>(ofn.maxFile));
        dialog.selectFile(QFile::decodeName(QByteArray(ofn.file, static_cast<qsizetype>(proposed))));
    }
    const int result = popup ? RunPopup(dialog, mustExist) : dialog.exec();
    qt::RegainFocus();
    // Each chooser makes its icons anew, and Qt's pixmap cache keeps their
    // scaled copies under keys that no later chooser asks for: over a long
    // run they would pile up to the cache's limit, 10 MiB. Nothing else of
    // the program paints through that cache.
    QPixmapCache::clear();
    if (result != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;

    const QString chosen = dialog.selectedFiles().first();
    // A path that does not fit the caller's buffer fails the call, as the
    // common dialog does.
    if (!CopyOut(QFile::encodeName(QDir::toNativeSeparators(chosen)), ofn.file, ofn.maxFile)) return false;
    if (ofn.fileTitle && ofn.maxFileTitle > 0) {
        QByteArray title = QFile::encodeName(QFileInfo(chosen).fileName());
        if (!CopyOut(title, ofn.fileTitle, ofn.maxFileTitle)) ofn.fileTitle[0] = '\0';
    }
    return true;
}

}  // namespace plat
