// The headless backend: a real backend without a display. Surfaces live in
// memory and "the screen" is one more bitmap that Present copies into, in
// colour values (0x00BBGGRR) as GetPixel gives them.
// Everything a user or the system would do (keys, clicks, menu choices, the
// chooser's answer, the passing of time, the display's mode list) is
// scripted through the calls below. Tests and benches drive it.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/raster/raster.h"

namespace plat::headless {

// Thrown by EndProcess, so that a test sees the process end and goes on.
struct ProcessEnded {};

struct ShownMenu {
    std::vector<std::string> captions;
    std::vector<bool> checked, enabled;
};

struct ChooserCall {
    OpenFileName ofn;  // as handed in (buffers not kept)
    std::string fileBefore;
};

struct Mode {
    uint32_t bits, width, height, rate;
};

struct State {
    // process
    bool otherInstance = false;
    bool claimed = false;
    std::string commandLine;
    std::string appPath = "/tmp";
    std::string exeName = "flurn";
    std::string currentDir = "/tmp";
    int endCount = 0;
    // window
    bool windowCreated = false;
    bool windowOpen = false;
    bool shown = false;
    bool maximized = false;
    int screenW = 1024, screenH = 768;
    Handlers handlers;
    // time and timer, in virtual milliseconds
    long long now = 0;
    int timerInterval = 0;
    long long timerDue = 0;
    // input waiting for the next pump
    std::deque<std::function<void()>> events;
    // menu: answers for the coming popups (-1 dismisses); what was shown
    std::deque<int> menuChoices;
    std::vector<ShownMenu> shownMenus;
    // chooser: answers for the coming calls (nullopt cancels); what was asked
    std::deque<std::optional<std::string>> chooserAnswers;
    std::vector<ChooserCall> chooserCalls;
    // display
    std::vector<Mode> modes;
    Mode current{32, 1024, 768, 60};
    int testResult = 0;
    int applyResult = 0;
    std::vector<Mode> applied;
    std::vector<Mode> tested;
    // Events that a successful ApplyDisplaySettings handles while it waits
    // for the screen to settle, as the Qt backend's wait does: whatever is
    // here at that moment, then due timer ticks after settleMs of time.
    std::deque<std::function<void()>> whileSettling;
    int settleMs = 0;
    int displayChanges = 0;  // DisplayChange notifications sent
    // The record of the mode to return to, as KeepReturnMode left it. A
    // test that plays a killed run carries it over Reset, as the file in
    // the session's runtime folder outlives the process.
    struct ReturnRecord {
        DisplayMode returnTo, switched;
    };
    std::optional<ReturnRecord> returnRecord;
    // the screen as presented; without keepScreen a present goes as far as
    // the real ones do before the screen reads the pixels (the frame bench)
    bool keepScreen = true;
    raster::Bitmap screen;
    int presents = 0;
    size_t presentedPixels = 0;  // pixels copied by the last present
    std::vector<raster::Rect> presentedRects;  // what the last present put, in the surface's pixels
    Surface* visibleSurface = nullptr;
};

State& Get();
// Back to a fresh state with the given screen. The handlers and the window
// stay (the window lives as long as the process); the program's own state is
// the tests' business.
void Reset(int screenW = 1024, int screenH = 768);

void PostKey(int keyCode, int shift = 0);
void PostMouseDown(int button, int x = 0, int y = 0);
void PostClose();
void AdvanceTime(int ms);  // lets time pass; due ticks fire in the next pump
// Someone else sets the screen to this mode: the size changes now, the
// DisplayChange notification comes in the next pump.
void ChangeScreen(Mode m);

}  // namespace plat::headless
