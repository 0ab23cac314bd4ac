/*
 * Provides the gui popup back end that the loaded module hands out. Message popups become failure
 * or plain dialogs according to their title, and confirms become question dialogs, all through
 * RunDialog. StepToolsGuiPopupBackend starts the gui once and returns the one back end, or null
 * when that start failed.
 */
#include "popup/popup_gui.h"

#include "popup/popup.h"

namespace {

constexpr const char* kFailureTitle = "The following Test failed";

class GuiBackend : public PopupBackend {
public:
    int message(const char* title, const char* unit, const char* text) override {
        return RunDialog(KindOf(title, false), title, unit, text);
    }
    int confirm(const char* title, const char* unit, const char* text) override {
        return RunDialog(PopupKind::Question, title, unit, text);
    }
};

}  // namespace

PopupKind KindOf(const char* title, bool question) {
    if (question) return PopupKind::Question;
    // A title that begins with the failure title, such as "The following Test failed: X", is a
    // Failure.
    return std::string(title).rfind(kFailureTitle, 0) == 0 ? PopupKind::Failure : PopupKind::Message;
}

std::string FailureHeading(const char* title) {
    std::string heading = title;
    // Trailing blanks go; an all-blank title becomes empty, because npos + 1 wraps to 0.
    heading.erase(heading.find_last_not_of(' ') + 1);
    return heading;
}

// The module's entry point: the back end, or null when no desktop can be opened.
extern "C" PopupBackend* StepToolsGuiPopupBackend() {
    static GuiBackend backend;
    // StartGui runs only on the first call; later calls reuse its result.
    static bool opened = StartGui();
    return opened ? &backend : nullptr;
}
