#pragma once

#include <QCoroTask>
#include <QKeySequence>
#include <QPoint>
#include <QString>

#include <optional>
#include <vector>

namespace tarvik {

class Navigator;

struct MenuEntry {
    QString label;
    // Shown beside the label; the key itself is bound elsewhere.
    QKeySequence shortcut;
    bool enabled = true;
    // A line above this entry.
    bool separatorBefore = false;
};

// A menu drawn inside the window, as every layer is (the lock gate stays
// above it): a column of entries at `at` (navigator coordinates), moved in
// to fit. Arrows move between entries, Enter or a click chooses, Escape or a
// click outside closes. Completes with the chosen entry's index.
QCoro::Task<std::optional<int>> showInWindowMenu(Navigator* navigator, std::vector<MenuEntry> entries, QPoint at);

} // namespace tarvik
