// Where gui popups stand on the screen. A multi-up station shows the popups of several
// steps at once, one process each: they must never cover one another, so that the operator
// sees every unit that waits. The processes share a list of the popups on screen (one file
// per display, under a lock): each popup takes a free place, and gives it up when it is
// answered, handing the focus to the popup that has waited longest.
// popup_places_posix.cpp and popup_places_win32.cpp keep the list file per system.
#pragma once

#include <string>
#include <vector>

struct ScreenRect {
    int x = 0, y = 0, width = 0, height = 0;
};

bool Overlap(const ScreenRect& a, const ScreenRect& b);

// The place for a popup of `width` x `height` (its frame included) in `area`, the monitor's
// work area, clear of `taken`: the popups tile the area in a grid of their own size, nearest
// its centre first, with a gap between them. Where no such cell is clear (popups of other
// sizes), any clear place nearest the centre; where none is, a step down and right of the
// last, so that every title still shows.
ScreenRect FreePlace(const ScreenRect& area, int width, int height, const std::vector<ScreenRect>& taken);

// Takes a free place on display `display` for this process's popup `window` and lists it
// there. `others` tells whether other popups were on screen (the new one then leaves the
// focus where it is and waits its turn).
ScreenRect TakePopupPlace(const std::string& display, unsigned long long window, const ScreenRect& area, int width,
                          int height, bool& others);

// Corrects this process's listed place to where the window manager put it, frame included.
void MovePopupPlace(const std::string& display, const ScreenRect& place);

// The window of the popup that has waited longest on display `display` (0 when none): its
// turn.
unsigned long long FrontPopup(const std::string& display);

// Gives this process's place up. Returns the window of the popup that has waited longest,
// which takes the focus next, or 0 when none waits.
unsigned long long LeavePopupPlace(const std::string& display);

// Each system's side: the shared list's file, locked while it is open; and processes.
class PopupPlacesFile {
public:
    explicit PopupPlacesFile(const std::string& display);
    ~PopupPlacesFile();
    PopupPlacesFile(const PopupPlacesFile&) = delete;
    PopupPlacesFile& operator=(const PopupPlacesFile&) = delete;
    bool open() const;
    std::string read();
    void write(const std::string& text);

private:
    long long handle_;
};
// This process, as "<id>.<start time>", so that a reused process id is not taken for it.
std::string ThisProcess();
bool ProcessRunning(const std::string& process);
