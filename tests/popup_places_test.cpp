// Where the gui popups of parallel steps stand: never over one another, each whole on the
// monitor, and the list that the processes share.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "popup/popup_places.h"

namespace {

const ScreenRect kMonitor{0, 0, 1280, 1024};

bool Inside(const ScreenRect& r, const ScreenRect& area) {
    return r.x >= area.x && r.y >= area.y && r.x + r.width <= area.x + area.width && r.y + r.height <= area.y + area.height;
}

// Places `count` popups of these sizes one after the other, as parallel steps show them.
std::vector<ScreenRect> PlaceAll(const ScreenRect& area, const std::vector<std::pair<int, int>>& sizes) {
    std::vector<ScreenRect> taken;
    for (const auto& [width, height] : sizes) taken.push_back(FreePlace(area, width, height, taken));
    return taken;
}

void ExpectApartAndOnScreen(const std::vector<ScreenRect>& places, const ScreenRect& area) {
    for (size_t i = 0; i < places.size(); ++i) {
        EXPECT_TRUE(Inside(places[i], area)) << "popup " << i << " is not whole on the monitor";
        for (size_t j = i + 1; j < places.size(); ++j) EXPECT_FALSE(Overlap(places[i], places[j])) << i << " and " << j;
    }
}

TEST(PopupPlaces, EightQuestionsFitSideBySideOn1280x1024) {
    // A question's window with its frame, bold unit line included, under openbox and mutter.
    for (const auto& [width, height] : std::vector<std::pair<int, int>>{{592, 245}, {600, 250}, {620, 240}}) {
        std::vector<ScreenRect> places = PlaceAll(kMonitor, std::vector<std::pair<int, int>>(8, {width, height}));
        ExpectApartAndOnScreen(places, kMonitor);
    }
}

TEST(PopupPlaces, FirstPopupStandsNearTheCentreAndTheNextBesideIt) {
    std::vector<ScreenRect> places = PlaceAll(kMonitor, std::vector<std::pair<int, int>>(2, {592, 245}));
    EXPECT_LT(std::abs(places[0].y + places[0].height / 2 - 512), places[0].height) << "not in the middle rows";
    EXPECT_EQ(places[1].y, places[0].y) << "the second does not stand beside the first";
}

TEST(PopupPlaces, PopupsOfOtherSizesAndAMonitorAwayFromTheOrigin) {
    const ScreenRect second{1280, 0, 1920, 1080};  // the pointer's monitor, right of another
    std::vector<ScreenRect> places =
        PlaceAll(second, {{592, 245}, {592, 700}, {400, 160}, {592, 245}, {800, 300}, {592, 245}});
    ExpectApartAndOnScreen(places, second);
}

TEST(PopupPlaces, AFullMonitorStillShowsEveryTitle) {
    std::vector<ScreenRect> places = PlaceAll(kMonitor, std::vector<std::pair<int, int>>(12, {600, 400}));
    for (const ScreenRect& r : places) EXPECT_TRUE(Inside(r, kMonitor));
    for (size_t i = 0; i < places.size(); ++i)
        for (size_t j = i + 1; j < places.size(); ++j)
            EXPECT_FALSE(places[i].x == places[j].x && places[i].y == places[j].y) << i << " exactly on " << j;
}

TEST(PopupPlaces, PopupLargerThanTheMonitorStaysOnIt) {
    ScreenRect r = FreePlace(kMonitor, 2000, 1500, {});
    EXPECT_TRUE(Inside(r, kMonitor));
}

// The shared list: a place is taken until it is given up, a popup of an ended process
// frees its place, and the longest waiting popup is named for the focus.
TEST(PopupPlaces, SharedListOfOneDisplay) {
    const std::string display = "test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                                std::to_string(reinterpret_cast<std::uintptr_t>(&display));
    {
        PopupPlacesFile file(display);
        ASSERT_TRUE(file.open());
        // The popup of a process that has ended (a killed step): no such process.
        file.write("999999999.1 77 0 0 1280 1024\n");
    }
    bool others = true;
    ScreenRect mine = TakePopupPlace(display, 42, kMonitor, 592, 245, others);
    EXPECT_FALSE(others) << "an ended process's popup still counted";
    EXPECT_TRUE(Inside(mine, kMonitor));
    {
        PopupPlacesFile file(display);
        std::string text = file.read();
        EXPECT_EQ(text.find("999999999"), std::string::npos) << text;
        EXPECT_NE(text.find(ThisProcess() + " 42 "), std::string::npos) << text;
    }
    EXPECT_EQ(LeavePopupPlace(display), 0u) << "no other popup waits";
    PopupPlacesFile file(display);
    EXPECT_EQ(file.read(), "");
    EXPECT_TRUE(ProcessRunning(ThisProcess()));
    EXPECT_FALSE(ProcessRunning("999999999.1"));
}

}  // namespace
