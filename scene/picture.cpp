/*
 * Picks or drops the background picture and brings the scene into line. BackImagePath is the
 * shared state: a choice writes it, a load that yields no picture clears it, and ResetScene reads
 * it to decide whether to draw one. So the path settles first, then the field colour, then the
 * scene.
 */
#include "scene/picture.h"

#include <cstring>
#include <vector>

#include "app/form.h"
#include "platform/platform.h"
#include "scene/scene.h"
#include "ui/menu.h"

namespace {
constexpr int kPathBuffer = 256;
constexpr const char* kChooserTitle = "画像ファイルを開く";

std::string BuildFilter() {
    // A literal "\0" would append nothing, as a C string ends at its first NUL.
    const std::string nul(1, '\0');
    return "BitMap(*,bmp)" + nul + "*.bmp" + nul + "Jpeg(*.jpg)" + nul + "*.jpg" + nul;
}
}  // namespace

void LoadBackImage() {
    plat::SetPicture(imgBg, plat::LoadPictureFile(BackImagePath));
    if (!plat::HasPicture(imgBg)) BackImagePath.clear();
}

std::string ShowOpenDialog(void* owner, const std::string& filter, const std::string& initialDir) {
    // ofn holds raw pointers into both buffers, so they must outlive the chooser call.
    std::vector<char> file(kPathBuffer, '\0');
    std::vector<char> fileTitle(kPathBuffer, '\0');
    plat::OpenFileName ofn;
    ofn.owner = owner;
    ofn.instance = plat::InstanceHandle();
    ofn.filter = filter;
    ofn.filterIndex = 1;
    ofn.file = file.data();
    ofn.maxFile = kPathBuffer;
    ofn.fileTitle = fileTitle.data();
    ofn.maxFileTitle = kPathBuffer;
    ofn.initialDir = initialDir;
    ofn.title = kChooserTitle;
    ofn.flags = plat::kOfnExplorer | plat::kOfnFileMustExist | plat::kOfnPathMustExist | plat::kOfnHideReadOnly;
    if (!plat::GetOpenFileName(ofn)) return {};
    return std::string(file.data(), strnlen(file.data(), file.size()));
}

void OpenBackgroundImage() {
    const std::string filter = BuildFilter();
    const std::string chosen = ShowOpenDialog(plat::SurfaceHandle(imgOut), filter, plat::CurrentDir());
    if (!chosen.empty()) {
        BackImagePath = chosen;
        mnuAuto.Enabled = true;
    }
    LoadBackImage();  // after a cancel this loads the current picture again
    // Auto samples the picture's corner pixel, so this must follow the load.
    if (mnuAuto.Checked) SetBackColorMode(2);
    ResetScene();
}

void ClearBackgroundImage() {
    BackImagePath.clear();
    plat::MoveSurface(imgBg, 0, 0, 0, 0);
    plat::SetPicture(imgBg, {});
    mnuDelPic.Enabled = false;
    // A black field turns white here too, not just an automatic one.
    SetBackColorMode(0);
    ResetScene();
}

void mnuOpenFile_Click() { OpenBackgroundImage(); }
void mnuDelPic_Click() { ClearBackgroundImage(); }
