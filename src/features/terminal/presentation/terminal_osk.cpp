/*
 * Lays the touch keyboard out as rows of push buttons and turns a click on a key into one OskInput
 * for the callback given at construction. A click ends in tapKey() or tapText(), which copy the
 * latches into the input; emitInput() delivers it and then drops the latches. What is drawn
 * depends on m_shift, m_ctrl, m_alt and m_symbols, so whatever changes one of them also queues
 * rebuild(), which deletes the buttons and creates new ones. Pointers returned by key() are
 * therefore good only until the next rebuild.
 */
#include "features/terminal/presentation/terminal_osk.h"

#include "core/theme/app_palette.h"
#include "core/theme/app_tokens.h"
#include "core/theme/material_icons.h"

#include <QGridLayout>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace tarvik {

namespace {

// Splits at single spaces, so an entry cannot itself contain a space and a doubled space would
// give a key with no label.
QStringList chars(const char* list)
{
    return QString::fromUtf8(list).split(QLatin1Char(' '));
}

} // namespace

TerminalOsk::TerminalOsk(std::function<void(const OskInput&)> onInput, std::function<void()> onSystemKeyboard,
                         QWidget* parent)
    : QWidget(parent),
      m_onInput(std::move(onInput)),
      m_onSystemKeyboard(std::move(onSystemKeyboard))
{
    setObjectName(QStringLiteral("TerminalOsk"));
    // Without this attribute a QWidget subclass does not paint the background its style sheet
    // sets.
    setAttribute(Qt::WA_StyledBackground, true);
    // Keys are clicked, never focused: typing stays with the terminal.
    setFocusPolicy(Qt::NoFocus);
    m_rows = new QVBoxLayout(this);
    m_rows->setContentsMargins(6, 6, 6, 6);
    m_rows->setSpacing(4);
    rebuild();
}

// Character keys are named by the label shown, so with Shift latched "Q" is found and "q" gives
// null, as does a key of the other layer. In the shifted symbols layer "$" appears twice; both
// buttons send the same text.
QPushButton* TerminalOsk::key(const QString& name) const
{
    return findChild<QPushButton*>(QStringLiteral("OskKey:") + name);
}

void TerminalOsk::tapKey(TerminalKey key)
{
    emitInput({key, {}, m_shift, m_ctrl, m_alt});
}

// Goes through UCS-4 so that a character outside the basic plane stays one code point. The text is
// the label as shown: with Shift latched, the q key gives 'Q' and shift = true, and the receiver
// must not shift it again.
void TerminalOsk::tapText(const QString& text)
{
    OskInput input{std::nullopt, {}, m_shift, m_ctrl, m_alt};
    for (char32_t cp : text.toUcs4())
        input.codePoints.append(cp);
    emitInput(std::move(input));
}

// The callback runs before the latches are cleared, and the input carries its own copy of them.
// With nothing latched no label or highlight changes, so the buttons are left alone.
void TerminalOsk::emitInput(OskInput input)
{
    if (m_onInput)
        m_onInput(input);
    if (m_shift || m_ctrl || m_alt) {
        m_shift = m_ctrl = m_alt = false;
        // Later: the key that was pressed is one of those rebuilt.
        QTimer::singleShot(0, this, &TerminalOsk::rebuild);
    }
}

// A non-empty label wins over the icon. An icon key has no text for a screen reader, so its
// accessible name is the tooltip, or the key's name when there is none.
QPushButton* TerminalOsk::addKey(QGridLayout* row, int column, int span, const QString& name, const QString& label,
                                 const QString& icon, const QString& tooltip, bool active, int height,
                                 std::function<void()> action)
{
    auto* b = new QPushButton(this);
    b->setObjectName(QStringLiteral("OskKey:") + name);
    b->setFocusPolicy(Qt::NoFocus);
    b->setMinimumHeight(height);
    // The label's own width is ignored, so the column stretches below decide alone; otherwise
    // "Home" would be wider than "End".
    b->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    b->setToolTip(tooltip);
    const QColor ink = active ? AppColors::bg() : AppColors::text();
    if (!label.isEmpty()) {
        b->setText(label);
        QFont f = AppTokens::monospaceFont(active ? 12 : 13);
        f.setWeight(QFont::DemiBold);
        b->setFont(f);
        b->setAccessibleName(label);
    } else {
        b->setIcon(materialIcon(icon, ink));
        b->setIconSize(QSize(18, 18));
        b->setAccessibleName(tooltip.isEmpty() ? name : tooltip);
    }
    b->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3; border-radius: "
                                    "6px; padding: 2px; letter-spacing: 0; }"
                                    "QPushButton:pressed { background: %4; }")
                         .arg((active ? AppColors::accent() : AppColors::surfaceElevated()).name(), ink.name(),
                              AppColors::border().name(), AppColors::surfaceHover().name()));
    connect(b, &QPushButton::clicked, this, [action] { action(); });
    row->addWidget(b, 0, column, 1, span);
    // Every key an equal share of its row (the space bar three).
    for (int i = 0; i < span; ++i)
        row->setColumnStretch(column + i, 1);
    return b;
}

// Taking an item out of a layout hands it to the caller, and deleting a layout does not delete its
// widgets. The buttons are therefore deleted one by one; left alone they would stay children of
// the keyboard, and key() could still find them.
void TerminalOsk::rebuild()
{
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        if (QLayout* l = item->layout()) {
            while (QLayoutItem* inner = l->takeAt(0)) {
                delete inner->widget();
                delete inner;
            }
        }
        // For a row, the item is the grid layout itself, so this one delete frees it.
        delete item;
    }
    const auto newRow = [this] {
        auto* grid = new QGridLayout();
        grid->setSpacing(4);
        m_rows->addLayout(grid);
        return grid;
    };
    // The returned closures hold their key or text by value, because they run long after this
    // function has ended.
    const auto special = [this](TerminalKey k) { return [this, k] { tapKey(k); }; };
    const auto text = [this](const QString& t) { return [this, t] { tapText(t); }; };
    const int h = 34;

    // 1. The top row, the same in both layers.
    QGridLayout* top = newRow();
    // Three keys here and seven in the table below make ten columns, as many as the q to p row.
    int c = 0;
    addKey(top, c++, 1, QStringLiteral("Esc"), QStringLiteral("Esc"), {}, {}, false, h, special(TerminalKey::escape));
    addKey(top, c++, 1, QStringLiteral("Ctrl"), QStringLiteral("Ctrl"), {}, QStringLiteral("Control (latch)"), m_ctrl,
           h, [this] {
               // A second tap releases the latch again without sending anything.
               m_ctrl = !m_ctrl;
               QTimer::singleShot(0, this, &TerminalOsk::rebuild);
           });
    addKey(top, c++, 1, QStringLiteral("Alt"), QStringLiteral("Alt"), {}, QStringLiteral("Alt (latch)"), m_alt, h,
           [this] {
               m_alt = !m_alt;
               QTimer::singleShot(0, this, &TerminalOsk::rebuild);
           });
    const struct {
        const char* label;
        TerminalKey key;
    } edits[] = {{"Tab", TerminalKey::tab},         {"Home", TerminalKey::home},     {"End", TerminalKey::end},
                 {"PgUp", TerminalKey::pageUp},     {"PgDn", TerminalKey::pageDown}, {"Del", TerminalKey::del},
                 {"\u232B", TerminalKey::backspace}};
    for (const auto& e : edits)
        addKey(top, c++, 1, QString::fromUtf8(e.label), QString::fromUtf8(e.label), {}, {}, false, h, special(e.key));

    // 2.-4. Character rows; a shifted label replaces the plain one.
    const auto characterRow = [&](const QStringList& plain, const QStringList& shifted, int startColumn,
                                  QGridLayout* row) {
        // An empty shifted list means the caller has already chosen the labels; any other must be
        // at least as long as the plain one, since both are read by the same index.
        for (int i = 0; i < plain.size(); ++i) {
            const QString shown = m_shift && !shifted.isEmpty() ? shifted.at(i) : plain.at(i);
            addKey(row, startColumn + i, 1, shown, shown, {}, {}, false, h, text(shown));
        }
    };
    if (!m_symbols) {
        characterRow(chars("q w e r t y u i o p"), chars("Q W E R T Y U I O P"), 0, newRow());
        characterRow(chars("a s d f g h j k l"), chars("A S D F G H J K L"), 0, newRow());
    } else {
        characterRow(chars("1 2 3 4 5 6 7 8 9 0"), chars("! @ # $ % ^ & * ( )"), 0, newRow());
        characterRow(chars("- = [ ] \\ ; ' , . /"), chars("_ + { } | : \" < > ?"), 0, newRow());
    }
    QGridLayout* bottom = newRow();
    addKey(bottom, 0, 1, QStringLiteral("\u21E7"), QStringLiteral("\u21E7"), {}, QStringLiteral("Shift (latch)"),
           m_shift, h, [this] {
               m_shift = !m_shift;
               QTimer::singleShot(0, this, &TerminalOsk::rebuild);
           });
    if (!m_symbols) {
        // Upper-casing leaves the last three keys as they are: 'z' becomes 'Z', '/' stays '/'.
        QStringList letters = chars("z x c v b n m / . -");
        if (m_shift)
            for (QString& l : letters)
                l = l.toUpper();
        characterRow(letters, {}, 1, bottom);
    } else {
        // This row looks the same with Shift latched, though the input still carries the latch.
        characterRow(chars("~ ^ ` $ & * ( ) _ +"), {}, 1, bottom);
    }

    // 5. Arrows.
    QGridLayout* arrows = newRow();
    const struct {
        const char* name;
        const char* icon;
        TerminalKey key;
    } arrowKeys[] = {{"up", "keyboard_arrow_up", TerminalKey::arrowUp},
                     {"down", "keyboard_arrow_down", TerminalKey::arrowDown},
                     {"left", "keyboard_arrow_left", TerminalKey::arrowLeft},
                     {"right", "keyboard_arrow_right", TerminalKey::arrowRight}};
    c = 0;
    for (const auto& a : arrowKeys)
        addKey(arrows, c++, 1, QString::fromLatin1(a.name), {}, QString::fromLatin1(a.icon), {}, false, h,
               special(a.key));

    // 6. Control row, taller keys; the space bar takes three shares.
    QGridLayout* control = newRow();
    // The row has six shares: one each for keyboard, layer and enter, three for space, which so
    // takes half the width.
    addKey(control, 0, 1, QStringLiteral("keyboard"), {}, QStringLiteral("keyboard"),
           QStringLiteral("Switch to the system keyboard"), false, 40, [this] {
               if (m_onSystemKeyboard)
                   m_onSystemKeyboard();
           });
    addKey(control, 1, 1, QStringLiteral("layer"), m_symbols ? QStringLiteral("ABC") : QStringLiteral("123"), {},
           m_symbols ? QStringLiteral("Letters") : QStringLiteral("Numbers & symbols"), false, 40, [this] {
               // The latches survive a change of layer: with Shift latched, the first symbols row
               // opens as ! @ # and so on.
               m_symbols = !m_symbols;
               QTimer::singleShot(0, this, &TerminalOsk::rebuild);
           });
    addKey(control, 2, 3, QStringLiteral("space"), {}, QStringLiteral("space_bar"), QStringLiteral("Space"), false, 40,
           special(TerminalKey::space));
    addKey(control, 5, 1, QStringLiteral("enter"), {}, QStringLiteral("keyboard_return"), QStringLiteral("Enter"),
           false, 40, special(TerminalKey::enter));
    setStyleSheet(QStringLiteral("#TerminalOsk { background: %1; border-top: 1px solid %2; }")
                      .arg(AppColors::bgAlt().name(), AppColors::border().name()));
}

} // namespace tarvik
