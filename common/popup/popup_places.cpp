#include "popup/popup_places.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kGap = 8;         // between two popups
constexpr int kScanStep = 16;   // where popups of other sizes leave no grid cell clear
constexpr int kCascadeStep = 40;

struct Listed {
    std::string process;
    unsigned long long window = 0;
    ScreenRect place;
};

// One line a popup, in the order they came: "<process> <window> <x> <y> <width> <height>".
// Plain C formatting: the gui toolkit sets the process's locale.
std::vector<Listed> parse(const std::string& text) {
    std::vector<Listed> list;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        char process[64];
        Listed l;
        if (std::sscanf(line.c_str(), "%63s %llu %d %d %d %d", process, &l.window, &l.place.x, &l.place.y,
                        &l.place.width, &l.place.height) == 6) {
            l.process = process;
            list.push_back(l);
        }
    }
    return list;
}

std::string format(const std::vector<Listed>& list) {
    std::string out;
    for (const Listed& l : list) {
        char line[160];
        std::snprintf(line, sizeof line, "%s %llu %d %d %d %d\n", l.process.c_str(), l.window, l.place.x, l.place.y,
                      l.place.width, l.place.height);
        out += line;
    }
    return out;
}

// This process, as the list names it: read once (its start time comes from the system).
const std::string& me() {
    static const std::string process = ThisProcess();
    return process;
}

// The popups still on screen: those of ended processes (a killed step) are dropped.
std::vector<Listed> running(PopupPlacesFile& file) {
    std::vector<Listed> list = parse(file.read());
    list.erase(std::remove_if(list.begin(), list.end(), [](const Listed& l) { return !ProcessRunning(l.process); }),
               list.end());
    return list;
}

// The popups on screen but this process's.
std::vector<Listed> othersListed(PopupPlacesFile& file) {
    std::vector<Listed> list = running(file);
    list.erase(std::remove_if(list.begin(), list.end(), [](const Listed& l) { return l.process == me(); }), list.end());
    return list;
}

bool inside(const ScreenRect& r, const ScreenRect& area) {
    return r.x >= area.x && r.y >= area.y && r.x + r.width <= area.x + area.width &&
           r.y + r.height <= area.y + area.height;
}

bool clear(const ScreenRect& r, const std::vector<ScreenRect>& taken) {
    return std::none_of(taken.begin(), taken.end(), [&](const ScreenRect& t) { return Overlap(r, t); });
}

// The first clear place of `candidates`, nearest the area's centre (then top, then left).
bool nearestClear(std::vector<ScreenRect>& candidates, const ScreenRect& area, const std::vector<ScreenRect>& taken,
                  ScreenRect& place) {
    long long cx = 2LL * area.x + area.width, cy = 2LL * area.y + area.height;
    auto distance = [&](const ScreenRect& r) {
        long long dx = 2LL * r.x + r.width - cx, dy = 2LL * r.y + r.height - cy;
        return dx * dx + dy * dy;
    };
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](const ScreenRect& a, const ScreenRect& b) { return distance(a) < distance(b); });
    for (const ScreenRect& r : candidates) {
        if (clear(r, taken)) {
            place = r;
            return true;
        }
    }
    return false;
}

}  // namespace

bool Overlap(const ScreenRect& a, const ScreenRect& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

ScreenRect FreePlace(const ScreenRect& area, int width, int height, const std::vector<ScreenRect>& taken) {
    width = std::max(1, std::min(width, area.width));
    height = std::max(1, std::min(height, area.height));
    // The grid: as many cells of this size as fit, the whole grid centred in the area.
    int columns = std::max(1, (area.width + kGap) / (width + kGap));
    int rows = std::max(1, (area.height + kGap) / (height + kGap));
    int left = area.x + (area.width - (columns * (width + kGap) - kGap)) / 2;
    int top = area.y + (area.height - (rows * (height + kGap) - kGap)) / 2;
    std::vector<ScreenRect> cells;
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column)
            cells.push_back({left + column * (width + kGap), top + row * (height + kGap), width, height});
    ScreenRect place;
    if (nearestClear(cells, area, taken, place)) return place;

    // Popups of other sizes: any clear place, with a gap to the others.
    std::vector<ScreenRect> spaced;
    for (const ScreenRect& t : taken) spaced.push_back({t.x - kGap, t.y - kGap, t.width + 2 * kGap, t.height + 2 * kGap});
    std::vector<ScreenRect> scan;
    for (int y = area.y; y + height <= area.y + area.height; y += kScanStep)
        for (int x = area.x; x + width <= area.x + area.width; x += kScanStep) scan.push_back({x, y, width, height});
    if (nearestClear(scan, area, spaced, place)) return place;

    // A full screen: down and right of the last, inside the area.
    ScreenRect last = taken.empty() ? ScreenRect{area.x, area.y, width, height} : taken.back();
    place = {last.x + kCascadeStep, last.y + kCascadeStep, width, height};
    if (!inside(place, area)) place = {area.x + static_cast<int>(taken.size() % 8) * kCascadeStep / 2,
                                       area.y + static_cast<int>(taken.size() % 8) * kCascadeStep / 2, width, height};
    if (!inside(place, area)) place = {area.x, area.y, width, height};
    return place;
}

ScreenRect TakePopupPlace(const std::string& display, unsigned long long window, const ScreenRect& area, int width,
                          int height, bool& others) {
    PopupPlacesFile file(display);
    std::vector<Listed> list = file.open() ? othersListed(file) : std::vector<Listed>{};
    std::vector<ScreenRect> taken;
    for (const Listed& l : list) taken.push_back(l.place);
    others = !list.empty();
    ScreenRect place = FreePlace(area, width, height, taken);
    if (file.open()) {
        list.push_back({me(), window, place});
        file.write(format(list));
    }
    return place;
}

void MovePopupPlace(const std::string& display, const ScreenRect& place) {
    PopupPlacesFile file(display);
    if (!file.open()) return;
    std::vector<Listed> list = running(file);
    for (Listed& l : list)
        if (l.process == me()) l.place = place;
    file.write(format(list));
}

unsigned long long FrontPopup(const std::string& display) {
    PopupPlacesFile file(display);
    if (!file.open()) return 0;
    std::vector<Listed> list = running(file);
    return list.empty() ? 0 : list.front().window;
}

unsigned long long LeavePopupPlace(const std::string& display) {
    PopupPlacesFile file(display);
    if (!file.open()) return 0;
    std::vector<Listed> list = othersListed(file);
    file.write(format(list));
    return list.empty() ? 0 : list.front().window;
}
