/*
 * Plays the window, screen, timer, menus, chooser and display modes from one global State, which
 * tests script beforehand and read afterwards. Posted input waits in a queue until PumpEvents runs
 * it, and due timer ticks follow. Time is a counter moved by AdvanceTime, Sleep and a successful
 * mode switch, so ticks depend on no real clock. Handlers may call back into these functions, so
 * queues and flags are updated before control passes to them. Nothing is locked: all calls belong
 * on one thread.
 */
#include "platform/headless/headless.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/common/color.h"
#include "platform/common/picture_limits.h"

namespace plat::headless {
namespace {
State state;
}

State& Get() { return state; }

void Reset(int screenW, int screenH) {
    // The program's wiring survives: a test starts a fresh run of the same
    // program, whose window object lives as long as the process.
    Handlers handlers = state.handlers;
    bool created = state.windowCreated;
    state = State{};
    state.handlers = handlers;
    state.windowCreated = created;
    // A window that was closed in the last run counts as open again, because a closed one would
    // get no DisplayChange and make PumpEvents return 0.
    state.windowOpen = created;
    state.screenW = screenW;
    state.screenH = screenH;
    state.current = {32, static_cast<uint32_t>(screenW), static_cast<uint32_t>(screenH), 60};
}

void PostKey(int keyCode, int shift) {
    // Only the arguments are captured. The handler is looked up when the event runs, so one set
    // after posting still gets it.
    state.events.push_back([=] {
        if (state.handlers.KeyDown) state.handlers.KeyDown(keyCode, shift);
    });
}

void PostMouseDown(int button, int x, int y) {
    state.events.push_back([=] {
        if (state.handlers.MouseDown) state.handlers.MouseDown(button, 0, x, y);
    });
}

void PostClose() {
    state.events.push_back([] { UnloadMainWindow(); });
}

void AdvanceTime(int ms) { state.now += ms; }

namespace {
void NotifyDisplayChange() {
    ++state.displayChanges;
    if (state.windowOpen && state.handlers.DisplayChange) state.handlers.DisplayChange();
}

// Catches up one tick per elapsed interval: with interval 100, due 100 and now 350 it ticks three
// times and leaves timerDue at 400. The due time moves before the handler runs, so a
// SetTimerInterval call inside the handler has the last word, and stopping the timer there ends
// the loop.
void FireDueTicks() {
    while (state.timerInterval > 0 && state.now >= state.timerDue) {
        state.timerDue += state.timerInterval;
        if (state.handlers.Timer) state.handlers.Timer();
    }
}

// Sets both records of the size together: ScreenWidth and ScreenHeight read screenW and screenH,
// while GetScreenCaps reads current.
void SetScreenMode(const Mode& m) {
    state.current = m;
    state.screenW = static_cast<int>(m.width);
    state.screenH = static_cast<int>(m.height);
}
}  // namespace

void ChangeScreen(Mode m) {
    SetScreenMode(m);
    state.events.push_back(NotifyDisplayChange);
}

}  // namespace plat::headless

namespace plat {
using headless::state;

const raster::StoreSource raster::kVisibleStore = {
    [](size_t, void**) -> Color* { return nullptr; },  // the heap serves
    [](Color*, size_t, void*) {},
};

void raster::BackendSettle(Surface&) {}  // a present here is done when it returns

void raster::BackendPresent(Surface& s, const std::vector<Rect>& given, bool all) {
    // The same put list as a real screen gets: merged, clipped to the screen.
    std::vector<Rect> rects = raster::PresentRects(s, given, all);
    raster::ClipAll(rects, s.bmp.width, s.bmp.height);
    raster::Bitmap& screen = state.screen;
    // After a size change the kept screen holds nothing usable, so the whole surface is put
    // instead of the changed parts. This also makes presentedPixels and presentedRects report a
    // full present.
    if (state.keepScreen && (screen.width != s.bmp.width || screen.height != s.bmp.height)) {
        screen.resize(s.bmp.width, s.bmp.height, 0);
        rects.assign(1, {0, 0, s.bmp.width, s.bmp.height});
    }
    ++state.presents;
    state.presentedPixels = 0;
    for (const Rect& r : rects) state.presentedPixels += static_cast<size_t>(r.w) * r.h;
    if (state.keepScreen)
        for (const Rect& r : rects)
            for (int y = r.y; y < r.y + r.h; ++y) {
                const size_t at = static_cast<size_t>(y) * s.bmp.width + r.x;
                Color* out = screen.px.data() + at;
                std::memcpy(out, s.bmp.px.data() + at, static_cast<size_t>(r.w) * sizeof(Color));
                // The copied words are screen pixels, red in the high colour byte; the kept screen
                // holds colour values, so each row is swapped after the copy.
                color::SwapRedBlue(out, static_cast<size_t>(r.w));
            }
    state.presentedRects.swap(rects);
}

void* SurfaceHandle(const Surface* s) { return const_cast<Surface*>(s); }

void SetHandlers(const Handlers& h) { state.handlers = h; }

bool CreateMainWindow() {
    state.windowCreated = true;
    state.windowOpen = true;
    return true;
}
void ShowMainWindow() { state.shown = true; }
void SetWindowMaximized(bool maximized) { state.maximized = maximized; }
void MoveMainWindow(int, int, int, int) {}
int ScreenWidth() { return state.screenW; }
int ScreenHeight() { return state.screenH; }

int PumpEvents() {
    while (!state.events.empty()) {
        // The event leaves the queue before it runs, so a handler may post or pump again without
        // meeting it twice. What it posts is still handled in this same pump.
        auto ev = std::move(state.events.front());
        state.events.pop_front();
        ev();
    }
    headless::FireDueTicks();
    return state.windowOpen ? 1 : 0;
}

void UnloadMainWindow() {
    if (!state.windowOpen) return;
    // Cleared before the handler runs, so an unload requested from inside Unload returns at once
    // and the handler runs once per open window.
    state.windowOpen = false;
    if (state.handlers.Unload) state.handlers.Unload();
}

int TrackPopupMenu(const MenuEntry* entries, int count) {
    headless::ShownMenu shown;
    for (int i = 0; i < count; ++i) {
        shown.captions.emplace_back(entries[i].caption);
        shown.checked.push_back(entries[i].checked);
        shown.enabled.push_back(entries[i].enabled);
    }
    state.shownMenus.push_back(std::move(shown));
    if (state.menuChoices.empty()) return -1;
    // One scripted answer is used up per popup, even when it turns out to name an entry that
    // cannot be chosen.
    int choice = state.menuChoices.front();
    state.menuChoices.pop_front();
    // A grey item or a separator cannot be chosen; the menu just closes.
    if (choice < 0 || choice >= count || !entries[choice].enabled || std::strcmp(entries[choice].caption, "-") == 0)
        return -1;
    return choice;
}

void SetTimerInterval(int ms) {
    state.timerInterval = ms > 0 ? ms : 0;
    // Due times count from this call, so setting the same interval again puts off the next tick.
    state.timerDue = state.now + state.timerInterval;
}

Picture LoadPictureFile(const std::string& path) {
    if (path.empty()) return {};
    // As on the real backends, only a regular file within the size limit is
    // read: a FIFO would hold the tests up, a device would never end.
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(path, error);  // an error for what is no regular file
    if (error || size > static_cast<uintmax_t>(kPictureFileBytes)) return {};
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes(static_cast<size_t>(size));
    // Fails also when the file has become shorter since its size was taken; a partly filled buffer
    // never reaches the decoder.
    if (!in || !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) return {};
    return DecodeBmp(bytes.data(), bytes.size());
}

bool GetOpenFileName(OpenFileName& ofn) {
    headless::ChooserCall call;
    call.ofn = ofn;
    // The record outlives the call, so the pointers to the caller's buffers are dropped and the
    // proposed name is copied, reading at most maxFile bytes in case no NUL ends it.
    call.ofn.file = nullptr;
    call.ofn.fileTitle = nullptr;
    call.fileBefore = ofn.file ? std::string(ofn.file, strnlen(ofn.file, ofn.maxFile)) : std::string();
    state.chooserCalls.push_back(call);
    if (state.chooserAnswers.empty()) return false;
    std::optional<std::string> answer = state.chooserAnswers.front();
    state.chooserAnswers.pop_front();
    if (!answer) return false;
    // The chooser refuses what does not exist, and a name that does not fit.
    if ((ofn.flags & kOfnFileMustExist) && !FileExists(*answer)) return false;
    // The ending NUL needs room too: a maxFile of 260 takes names of up to 259 bytes. A refused
    // answer leaves the caller's buffer untouched.
    if (answer->size() + 1 > static_cast<size_t>(ofn.maxFile)) return false;
    std::memcpy(ofn.file, answer->c_str(), answer->size() + 1);
    return true;
}

bool EnumDisplaySettings(int modeNum, DisplayMode& rec) {
    if (modeNum < 0 || modeNum >= static_cast<int>(state.modes.size())) return false;
    const headless::Mode& m = state.modes[static_cast<size_t>(modeNum)];
    rec = DisplayMode{};
    rec.bitsPerPel = m.bits;
    rec.pelsWidth = m.width;
    rec.pelsHeight = m.height;
    rec.displayFrequency = m.rate;
    std::memcpy(rec.native, &modeNum, sizeof modeNum);
    return true;
}

namespace {
headless::Mode ModeOf(const DisplayMode& rec) {
    return {rec.bitsPerPel, rec.pelsWidth, rec.pelsHeight, rec.displayFrequency};
}
}  // namespace

int TestDisplaySettings(const DisplayMode& rec) {
    state.tested.push_back(ModeOf(rec));
    return state.testResult;
}

// The attempt is recorded even when the scripted result refuses it, in which case the mode stays
// and no notification goes out. On success, the DisplayChange handler, the scripted events and due
// ticks all run before this returns, so callers must expect their state to change during the call.
int ApplyDisplaySettings(const DisplayMode& rec) {
    state.applied.push_back(ModeOf(rec));
    if (state.applyResult != 0) return state.applyResult;
    headless::SetScreenMode(ModeOf(rec));
    // The wait for the screen to settle: the change's own notification and
    // whatever else was scripted to arrive meanwhile.
    headless::NotifyDisplayChange();
    // Taken out of the state before running, so events that script more or switch the mode again
    // neither disturb this loop nor run twice.
    auto meanwhile = std::move(state.whileSettling);
    state.whileSettling.clear();
    for (auto& ev : meanwhile) ev();
    state.now += state.settleMs;
    headless::FireDueTicks();
    return kDispChangeSuccessful;
}

int GetScreenCaps(int index) {
    switch (index) {
    case kBitsPixel: return static_cast<int>(state.current.bits);
    case kHorzRes: return static_cast<int>(state.current.width);
    case kVertRes: return static_cast<int>(state.current.height);
    case kVRefresh: return static_cast<int>(state.current.rate);
    default: return 0;
    }
}

void KeepReturnMode(const DisplayMode& returnTo, const DisplayMode& switched) {
    // A later call replaces both modes together, so the pair found always stems from one switch.
    state.returnRecord = headless::State::ReturnRecord{returnTo, switched};
}

bool FindReturnMode(DisplayMode& returnTo, DisplayMode& switched) {
    if (!state.returnRecord) return false;
    returnTo = state.returnRecord->returnTo;
    switched = state.returnRecord->switched;
    return true;
}

void ForgetReturnMode() { state.returnRecord.reset(); }

bool OtherInstanceRunning() {
    if (state.otherInstance) return true;
    // The instance is claimed only when no other one is scripted to be running.
    state.claimed = true;
    return false;
}

void EndProcess() {
    // Counted first, since the throw leaves the function; throwing also keeps the promise of never
    // returning to the caller.
    ++state.endCount;
    throw headless::ProcessEnded{};
}

std::string AppPath() { return state.appPath; }
char PathSeparator() { return '/'; }
std::string AppExeName() { return state.exeName; }

std::string SettingsFilePlace(const std::string& besideExe, bool) { return besideExe; }
// Reset assigns to the same object, so this handle and the reference from Get stay valid across
// runs.
void* InstanceHandle() { return &state; }
std::string CurrentDir() { return state.currentDir; }
std::string CommandLine() { return state.commandLine; }
// Only moves the virtual clock; ticks that fall due wait for the next pump or successful mode
// switch.
void Sleep(int ms) { state.now += ms; }

}  // namespace plat
