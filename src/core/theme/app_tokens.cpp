/*
 * Turns the active colour palette into the look of the whole application: a font, a QPalette and
 * one style sheet. dark() reads the palette, fills the QPalette roles and replaces the named
 * placeholders in the style sheet template with colours; apply() hands the three results to the
 * QApplication. Nothing here follows a theme change by itself, so AppColors::activate has to come
 * first and apply() after it. apply() also installs, once per application, an event filter that
 * takes scroll areas out of the Tab order.
 */
#include "core/theme/app_tokens.h"

#include "core/theme/app_palette.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QScrollArea>
#include <QFontDatabase>

namespace tarvik {

namespace {
// Writes a colour as style sheet text, with alpha from 0 to 255 like the other channels: the
// classic accentDim, 0x1FF2A93B, becomes rgba(242,169,59,31).
QString c(const QColor& color)
{
    // rgba() keeps alpha in a form Qt style sheets parse.
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(color.alpha());
}
} // namespace

// In order of preference: Qt takes the first family that is installed, so the generic name has to
// stay last.
QStringList AppTokens::fontFamilies()
{
    return {QStringLiteral("Roboto"), QStringLiteral("Noto Sans"), QStringLiteral("DejaVu Sans"),
            QStringLiteral("Sans Serif")};
}

QFont AppTokens::font(int pixelSize, int weight)
{
    QFont f;
    f.setFamilies(fontFamilies());
    // Pixels rather than points, to agree with the px sizes in the style sheet whatever the
    // screen's resolution.
    f.setPixelSize(pixelSize);
    // The number is passed on unchecked, so it has to lie on QFont's own weight scale, the one
    // where 700 is bold.
    f.setWeight(QFont::Weight(weight));
    return f;
}

QFont AppTokens::monospaceFont(int pixelSize)
{
    // Starts from the system's fixed-width font, so that attributes not set below keep the values
    // the desktop gives them.
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setFamilies({QStringLiteral("JetBrains Mono"), QStringLiteral("DejaVu Sans Mono"),
                   QStringLiteral("Liberation Mono"), QStringLiteral("Monospace")});
    // Guides Qt's choice of a substitute when none of the families above is installed.
    f.setStyleHint(QFont::Monospace);
    f.setPixelSize(pixelSize);
    return f;
}

// Builds everything anew from the palette active at the time of the call. The result holds copies,
// so a theme activated later leaves it unchanged.
AppTheme AppTokens::dark()
{
    const AppPalette& p = AppColors::palette();
    AppTheme t;
    // The same 15 pixels as the QWidget rule in the style sheet, so text drawn with the
    // application font matches text styled by the sheet.
    t.font = font(15);

    // Widgets and custom painting that take their colours from the palette instead of a style rule
    // get the theme through these roles.
    QPalette& pal = t.palette;
    pal.setColor(QPalette::Window, p.bg);
    pal.setColor(QPalette::WindowText, p.text);
    pal.setColor(QPalette::Base, p.bgAlt);
    pal.setColor(QPalette::AlternateBase, p.surface);
    pal.setColor(QPalette::Text, p.text);
    pal.setColor(QPalette::PlaceholderText, p.textFaint);
    pal.setColor(QPalette::Button, p.surface);
    pal.setColor(QPalette::ButtonText, p.text);
    // accentDim is translucent (alpha 31 of 255 in the classic theme), so a selection only tints
    // what lies behind it, and the selected text can keep its normal colour.
    pal.setColor(QPalette::Highlight, p.accentDim);
    pal.setColor(QPalette::HighlightedText, p.text);
    pal.setColor(QPalette::ToolTipBase, p.surfaceElevated);
    pal.setColor(QPalette::ToolTipText, p.text);
    pal.setColor(QPalette::Link, p.accent);
    pal.setColor(QPalette::BrightText, p.bg);
    pal.setColor(QPalette::Mid, p.border);
    pal.setColor(QPalette::Dark, p.borderStrong);
    // Has to come after the calls above: setColor without a group sets every group, the disabled
    // one included, and would overwrite these fainter colours.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        pal.setColor(QPalette::Disabled, role, p.textFaint);

    // A template: each name between percent signs is replaced by a colour below. Rules starting
    // with # match a widget's objectName, and those in square brackets match a dynamic property
    // such as role or variant, so renaming either in the code silently loses the style. A property
    // changed after the widget was polished needs a repolish to show. Order matters between rules
    // of equal weight: QPushButton:focus stands after the outlined variant, so its 2px accent
    // border wins over that variant's 1px one.
    t.styleSheet = QStringLiteral(R"(
QWidget { color: %text%; font-size: 15px; }
#TarvikApp, #Navigator { background: %bg%; }
QToolTip { background: %surfaceElevated%; color: %text%; border: 1px solid %border%; padding: 4px 6px; border-radius: 6px; }

/* Title bars */
#TitleBar { background: %bg%; border-bottom: 1px solid %border%; }
#TitleBarText { font-size: 17px; font-weight: 700; color: %text%; }

/* Header */
#Header { background: %bgAlt%; border-bottom: 1px solid %border%; }
#HeaderTitle { font-size: 16px; font-weight: 700; color: %text%; }
#HeaderTagline { font-size: 11px; color: %textMuted%; }

/* Navigation */
#NavRail { background: %bg%; }
#BottomBar { background: %bgAlt%; border-top: 1px solid %border%; }
#NavDivider { background: %border%; }

/* Type scale */
[role="headline"] { font-size: 28px; font-weight: 700; color: %text%; }
[role="titleLarge"] { font-size: 20px; font-weight: 700; color: %text%; }
[role="titleMedium"] { font-size: 16px; font-weight: 700; color: %text%; }
[role="body"] { font-size: 15px; color: %text%; }
[role="bodySmall"] { font-size: 12px; font-weight: 500; color: %textMuted%; }
[role="muted"] { color: %textMuted%; }
[role="faint"] { color: %textFaint%; }
[role="sectionHeading"] { color: %accent%; font-size: 11px; font-weight: 700; letter-spacing: 1.1px; }
[role="note"] { color: %textMuted%; font-size: 12px; }

/* Cards, dialogs, sheets */
[role="card"] { background: %bgAlt%; border: 1px solid %border%; border-radius: 10px; }
#Dialog { background: %surface%; border: 1px solid %borderStrong%; border-radius: 14px; }
#BottomSheet { background: %surface%; border-top-left-radius: 14px; border-top-right-radius: 14px; }
#DialogContent, #DialogContent QLabel, #DialogContent QCheckBox, #DialogContent QRadioButton { background: transparent; }
#DialogTitle { font-size: 20px; font-weight: 700; color: %text%; }
#DialogText { font-size: 15px; color: %textMuted%; }
#SnackBar { background: %surfaceElevated%; border: 1px solid %border%; border-radius: 10px; }
#SnackBarText { font-size: 14px; color: %text%; background: transparent; }
#SnackBarAction { color: %accent%; font-weight: 700; background: transparent; border: none; padding: 6px 10px; }

/* Inputs */
QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox, QComboBox {
  background: %bgAlt%; color: %text%; border: 1px solid %border%; border-radius: 10px; padding: 12px;
  selection-background-color: %accentDim%; selection-color: %text%; lineedit-password-character: 8226; }
QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QSpinBox:focus, QComboBox:focus { border-color: %accent%; }
QLineEdit[error="true"], QPlainTextEdit[error="true"] { border-color: %danger%; }
[role="inputLabel"] { color: %textMuted%; font-size: 12px; }
[role="inputHelper"] { color: %textFaint%; font-size: 12px; }
[role="inputError"] { color: %danger%; font-size: 12px; }

/* Buttons (label 13 / 700 / +0.4) */
QPushButton { font-size: 13px; font-weight: 700; letter-spacing: 0.4px; border-radius: 10px; padding: 9px 16px;
  color: %text%; background: %surfaceElevated%; border: 1px solid %border%; }
QPushButton:hover { background: %surfaceHover%; }
QPushButton:disabled { color: %textFaint%; }
QPushButton[variant="filled"] { background: %accent%; color: %bg%; border: none; }
QPushButton[variant="filled"]:hover { background: %accent2%; }
QPushButton[variant="danger"] { background: %danger%; color: %bg%; border: none; }
QPushButton[variant="danger"]:hover { background: %ansiBrightRed%; }
QPushButton[variant="filled"]:disabled, QPushButton[variant="danger"]:disabled {
  background: %surfaceHover%; color: %textFaint%; }
QPushButton[variant="outlined"] { background: transparent; color: %textMuted%; border: 1px solid %border%; }
QPushButton[variant="outlined"]:hover { background: %surfaceHover%; }
QPushButton[variant="text"] { background: transparent; color: %accent%; border: none; }
QPushButton[variant="text"]:hover { background: %accentDim%; }
QPushButton[variant="tonal"] { background: %accentDim%; color: %text%; border: none; }
QPushButton[variant="tonal"]:hover { background: %surfaceHover%; }
QPushButton[variant="dangerText"] { background: transparent; color: %danger%; border: none; }
QPushButton[variant="dangerText"]:hover { background: %surfaceHover%; }
QPushButton:focus { border: 2px solid %accent%; }
QPushButton[variant="filled"]:focus, QPushButton[variant="danger"]:focus, QPushButton[variant="tonal"]:focus {
  border: 2px solid %bg%; text-decoration: underline; }
QPushButton[variant="text"]:focus, QPushButton[variant="dangerText"]:focus { border: 2px solid %accent%; }
QPushButton[segment="true"] { background: transparent; color: %textMuted%; border: 1px solid %border%; border-radius: 0;
  padding: 10px 12px; }
QPushButton[segment="true"][position="first"] { border-top-left-radius: 10px; border-bottom-left-radius: 10px; }
QPushButton[segment="true"][position="last"] { border-top-right-radius: 10px; border-bottom-right-radius: 10px; }
QPushButton[segment="true"]:checked { background: %accentDim%; color: %text%; border-color: %accent%; }
QPushButton#NewHostButton { border-radius: 16px; padding: 14px 20px; font-size: 14px; }
QToolButton { background: transparent; border: none; border-radius: 8px; padding: 4px; color: %textMuted%; }
QToolButton:hover { background: %surfaceHover%; }
QToolButton:checked { background: %accentDim%; color: %text%; }
QToolButton:disabled { color: %textFaint%; }
QToolButton:focus { border: 2px solid %accent%; }
QCheckBox:focus, QRadioButton:focus { color: %accent%; }

/* Choices */
QRadioButton { spacing: 8px; }
QRadioButton::indicator { width: 14px; height: 14px; border-radius: 9px; border: 2px solid %textMuted%;
  background: transparent; }
QRadioButton::indicator:checked { border: 2px solid %accent%;
  background: qradialgradient(cx:0.5, cy:0.5, radius:0.5, fx:0.5, fy:0.5, stop:0 %accent%, stop:0.55 %accent%,
  stop:0.6 transparent); }
QRadioButton::indicator:focus { border-color: %accent2%; }
QSlider::groove:horizontal { height: 4px; background: %surfaceHover%; border-radius: 2px; }
QSlider::sub-page:horizontal { background: %accent%; border-radius: 2px; }
QSlider::handle:horizontal { width: 16px; height: 16px; margin: -6px 0; border-radius: 8px; background: %accent%; }
QSlider::handle:horizontal:focus { border: 2px solid %accent2%; }
QSlider::sub-page:horizontal:disabled, QSlider::handle:horizontal:disabled { background: %textFaint%; }

/* Progress */
QProgressBar { background: %surface%; border: none; border-radius: 2px; max-height: 4px; }
QProgressBar::chunk { background: %accent%; border-radius: 2px; }

/* Scrolling */
QScrollArea, QScrollArea > QWidget > QWidget#ScrollContent { background: transparent; border: none; }
QScrollBar:vertical { background: transparent; width: 10px; margin: 0; }
QScrollBar::handle:vertical { background: %borderStrong%; border-radius: 4px; min-height: 32px; margin: 2px; }
QScrollBar:horizontal { background: transparent; height: 10px; margin: 0; }
QScrollBar::handle:horizontal { background: %borderStrong%; border-radius: 4px; min-width: 32px; margin: 2px; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }

/* Lists and dividers */
[role="divider"] { background: %border%; max-height: 1px; min-height: 1px; }
[role="listTitle"] { color: %text%; }
[role="listSubtitle"] { color: %textMuted%; }

/* Logs screen */
#LastCrashCard QLabel, #NoCrashBanner QLabel, #LogDetails, #CrashDetails { background: transparent; }
#CrashCardTitle { font-size: 12px; font-weight: 700; letter-spacing: 1.1px; color: %danger%; }
#CrashCardTime { font-size: 11px; color: %textMuted%; }
#CrashCardMessage { font-size: 13px; font-weight: 600; color: %text%; }
QPushButton#CrashToggle { font-size: 12px; font-weight: 600; color: %accent%; background: transparent; border: none;
  padding: 0; text-align: left; }
#CrashDetails { background: %bg%; border: 1px solid %borderStrong%; border-radius: 6px; padding: 8px;
  font-size: 11px; color: %ansiBrightRed%; }
#LogDetails { background: %bg%; border: 1px solid %border%; border-radius: 6px; padding: 8px;
  font-size: 11px; color: %ansiCyan%; }
QPushButton#CrashDismiss { font-size: 12px; padding: 5px 10px; color: %textMuted%; background: transparent;
  border: 1px solid %border%; border-radius: 8px; }
QPushButton#CrashCopy { font-size: 12px; padding: 5px 10px; color: %bg%; background: %danger%; border: none;
  border-radius: 8px; }
#NoCrashBanner { background: %bgAlt%; border: 1px solid %border%; border-radius: 10px; }
#NoCrashText { font-size: 12px; font-weight: 500; color: %textMuted%; }
#EmptyFilterText { color: %textMuted%; }
)");
    // Every placeholder used in the template needs a row here, or its name stays in the sheet
    // where a colour should be. The closing percent sign is part of the token, so %text% cannot
    // match the start of %textMuted%, nor %accent% that of %accent2%, and the rows may stand in
    // any order.
    const std::pair<const char*, QColor> roles[] = {
        {"%bg%", p.bg},
        {"%bgAlt%", p.bgAlt},
        {"%surface%", p.surface},
        {"%surfaceElevated%", p.surfaceElevated},
        {"%surfaceHover%", p.surfaceHover},
        {"%border%", p.border},
        {"%borderStrong%", p.borderStrong},
        {"%text%", p.text},
        {"%textMuted%", p.textMuted},
        {"%textFaint%", p.textFaint},
        {"%accent%", p.accent},
        {"%accentDim%", p.accentDim},
        {"%accent2%", p.accent2},
        {"%success%", p.success},
        {"%warning%", p.warning},
        {"%danger%", p.danger},
        {"%ansiCyan%", p.ansi[6]},
        {"%ansiBrightRed%", p.ansi[9]},
    };
    // Each pass replaces all occurrences of one token. The inserted rgba() text contains no
    // percent sign, so a later pass cannot alter it.
    for (const auto& [token, color] : roles)
        t.styleSheet.replace(QLatin1String(token), c(color));
    return t;
}

namespace {
// A scroll area shows nothing when it has the focus: it is never a Tab
// stop (its contents are, and it scrolls to the one focused).
class ScrollAreaFocus : public QObject {
public:
    using QObject::QObject;

protected:
    // Installed on the application, so it sees an event before the object it is meant for does.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Qt sends Polish after a widget is constructed and before it is first shown, so this
        // overrides a policy chosen in a constructor, while one set after polishing stays.
        // Comparing the type first keeps the cast away from the bulk of the events. The cast
        // matches QScrollArea and its subclasses only; text editors and item views derive from
        // QAbstractScrollArea and keep their focus policy.
        if (event->type() == QEvent::Polish)
            if (auto* area = qobject_cast<QScrollArea*>(watched))
                area->setFocusPolicy(Qt::NoFocus);
        // The event goes on to its widget; returning true would swallow it, and with it the
        // widget's own polishing.
        return false;
    }
};
} // namespace

void AppTokens::apply(QApplication& app)
{
    // One call supplies all three parts, so the palette and the style sheet come from the same
    // theme.
    const AppTheme t = dark();
    app.setPalette(t.palette);
    app.setFont(t.font);
    // Makes Qt restyle the widgets that already exist. The StyleChange event they get is also what
    // makes the glyph buttons recolour their icons.
    app.setStyleSheet(t.styleSheet);
    static QPointer<QObject> installed;
    // apply() runs again on each theme change, and a second filter would only repeat the work of
    // the first. The filter is a child of the application and is destroyed with it, which clears
    // the QPointer; a new QApplication in the same process, as in tests, therefore gets a filter
    // of its own.
    if (!installed || installed->parent() != &app) {
        installed = new ScrollAreaFocus(&app);
        app.installEventFilter(installed);
    }
}

} // namespace tarvik
