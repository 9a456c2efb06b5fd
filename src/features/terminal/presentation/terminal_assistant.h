#pragma once

#include <QSize>
#include <QWidget>

#include <functional>

namespace tarvik {

class TerminalSession;

// What the terminal screen hands its assistant dock.
struct AssistantDockRequest {
    TerminalSession* session = nullptr;
    // Types text into the session (a paste), then focuses the terminal.
    std::function<void(const QString&)> insert;
    // The same, then one Enter.
    std::function<void(const QString&)> run;
    // Whether inserting `text` would already run some of it: several lines
    // while the remote has not asked for bracketed paste.
    std::function<bool(const QString&)> insertWouldRun;
    std::function<void()> close;
};

// The assistant beside a session, provided by the application root (the
// terminal screen does not know the assistant's screens). Both may be
// absent: the screen then has no dock and no status chip.
struct TerminalAssistant {
    std::function<QWidget*(const AssistantDockRequest& request)> makeDock;
    // The footer's status chip: `toggle` opens or closes the dock; `isOpen`
    // tells the chip how to look. Making it starts the status's refresh.
    std::function<QWidget*(std::function<void()> toggle, std::function<bool()> isOpen)> makeChip;
    // Puts `text` into an open dock's question field, ready to finish.
    std::function<void(QWidget* dock, const QString& text)> setQuestion;
};

// Where the open dock stands: right of the terminal on a wide screen (at
// least 760 wide), 45 % of the width but at most 380; below it on a narrow
// one, half the height (45 % while the system keyboard covers the screen).
struct AssistantDockPlacement {
    bool beside = true;
    int extent = 0; // width when beside, height when below
    bool operator==(const AssistantDockPlacement&) const = default;
};
AssistantDockPlacement assistantDockPlacement(QSize available, bool systemKeyboardShown = false);

} // namespace tarvik
