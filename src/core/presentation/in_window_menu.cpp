/*
 * Builds a column of buttons from the menu entries, shows it as an anchored modal layer and waits
 * for a choice. Each button closes the layer with its entry's index, which travels through the
 * navigator as a QVariant and comes back as an optional. MenuColumn keeps the buttons in entry
 * order so that its arrow handling can step over disabled ones.
 */
#include "core/presentation/in_window_menu.h"

#include "core/presentation/navigator.h"
#include "core/theme/app_palette.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarvik {

namespace {
// The entries' column; arrows step between the enabled ones, wrapping.
class MenuColumn : public QFrame {
public:
    explicit MenuColumn(QWidget* parent = nullptr) : QFrame(parent) {}
    // In entry order and without the separator lines; the widgets belong to the column as its
    // children.
    std::vector<QPushButton*> buttons;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        const int key = event->key();
        if (key != Qt::Key_Down && key != Qt::Key_Up) {
            QFrame::keyPressEvent(event);
            return;
        }
        event->accept();
        const int n = static_cast<int>(buttons.size());
        // Stays 0 when no button has the focus, so Down then tries entry 1 first.
        int at = 0;
        for (int i = 0; i < n; ++i)
            if (buttons[static_cast<size_t>(i)]->hasFocus())
                at = i;
        for (int step = 1; step <= n; ++step) {
            // Adding n before the second % keeps the index positive when going up: with 4 entries,
            // Up from 0 gives (-1 + 4) % 4 = 3. The last step, n, comes back to the starting
            // entry.
            const int next = ((at + (key == Qt::Key_Down ? step : -step)) % n + n) % n;
            QPushButton* b = buttons[static_cast<size_t>(next)];
            if (b->isEnabled()) {
                b->setFocus(Qt::TabFocusReason);
                return;
            }
        }
    }
};
} // namespace

QCoro::Task<std::optional<int>> showInWindowMenu(Navigator* navigator, std::vector<MenuEntry> entries, QPoint at)
{
    auto* menu = new MenuColumn();
    menu->setObjectName(QStringLiteral("InWindowMenu"));
    // The highlight is written as HexArgb because a plain name() would drop its alpha.
    menu->setStyleSheet(QStringLiteral("#InWindowMenu { background: %1; border: 1px solid %2; border-radius: 6px; }"
                                       "#InWindowMenu QPushButton { text-align: left; border: none; padding: 6px 12px; "
                                       "border-radius: 4px; background: transparent; color: %3; }"
                                       "#InWindowMenu QPushButton:focus, #InWindowMenu QPushButton:hover { "
                                       "background: %4; }"
                                       "#InWindowMenu QPushButton:disabled { color: %5; }")
                            .arg(AppColors::surfaceElevated().name(), AppColors::border().name(),
                                 AppColors::text().name(), withAlpha(AppColors::accent(), 60).name(QColor::HexArgb),
                                 AppColors::textMuted().name()));
    auto* col = new QVBoxLayout(menu);
    col->setContentsMargins(4, 4, 4, 4);
    col->setSpacing(0);
    for (size_t i = 0; i < entries.size(); ++i) {
        const MenuEntry& e = entries[i];
        // A separator asked for above the first entry is ignored, as there is nothing to divide.
        if (e.separatorBefore && i > 0) {
            auto* line = new QFrame(menu);
            line->setFixedHeight(1);
            line->setStyleSheet(QStringLiteral("background: %1; margin: 3px 6px;").arg(AppColors::border().name()));
            col->addWidget(line);
        }
        const QString keys = e.shortcut.toString(QKeySequence::NativeText);
        auto* b = new QPushButton(keys.isEmpty() ? e.label : e.label + QStringLiteral("    ") + keys, menu);
        b->setObjectName(QStringLiteral("MenuEntry"));
        b->setProperty("menuIndex", static_cast<int>(i));
        // The label alone, without the key text that the button's caption carries.
        b->setAccessibleName(e.label);
        b->setEnabled(e.enabled);
        b->setFocusPolicy(Qt::StrongFocus);
        // i is the position in entries, so separators do not shift the result.
        QObject::connect(b, &QPushButton::clicked, menu, [navigator, menu, i] {
            navigator->closeModal(menu, static_cast<int>(i));
        });
        col->addWidget(b);
        menu->buttons.push_back(b);
    }
    ModalOptions options;
    // With an anchor the layer is placed at this point and leaves the window undimmed.
    options.anchor = at;
    const QVariant chosen = co_await navigator->showDialog(menu, options);
    // Dismissal gives an invalid variant, which keeps it apart from a chosen index 0.
    if (!chosen.isValid())
        co_return std::nullopt;
    co_return chosen.toInt();
}

} // namespace tarvik
