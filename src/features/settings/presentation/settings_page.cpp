/*
 * Shows the settings form behind a spinner until the stored values have arrived. Controls write
 * into two in-memory records, m_terminal and m_security, and mostly call redraw(), which copies
 * the records back into the widgets; the Save button then stores both and updates the app lock.
 * The theme is the exception: a click goes straight to the appearance controller, which applies
 * and stores it without Save. The m_redrawing flag breaks the loop between the two directions,
 * because setting a slider or switch from code emits the same signal as a user's change. Store
 * access runs in detached coroutines that may outlive the page.
 */
#include "features/settings/presentation/settings_page.h"

#include "core/async/fire_and_forget.h"
#include "core/di/service_locator.h"
#include "core/error/app_error.h"
#include "core/platform/abstract_platform_service.h"
#include "core/presentation/common_widgets.h"
#include "core/presentation/navigator.h"
#include "core/presentation/title_bar.h"
#include "core/theme/app_palette.h"
#include "core/theme/material_icons.h"
#include "features/security/data/app_lock_controller.h"
#include "features/security/data/security_settings_store.h"
#include "features/settings/data/appearance_controller.h"
#include "features/settings/data/terminal_settings_store.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPointer>
#include <QRadioButton>
#include <QScrollArea>
#include <QSlider>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>

namespace tarvik {

namespace {

// A swatch of a theme's accent colour.
class Swatch : public QWidget {
public:
    Swatch(QColor color, QWidget* parent) : QWidget(parent), m_color(color) { setFixedSize(14, 14); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(AppColors::border(), 1));
        p.setBrush(m_color);
        // The half-pixel inset keeps the one-pixel outline inside the widget: in a 14 by 14 box
        // the ellipse spans 0.5 to 13.5, so the pen covers 0 to 14 and is not clipped.
        p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }

private:
    QColor m_color;
};

// Title and description beside a control: a radio button, a switch or a
// value.
struct Row {
    QWidget* widget;
    QLabel* title;
    QLabel* subtitle;
};

// Builds one line of the form and returns its labels, so the caller can change the subtitle later.
// An empty glyph leaves out the icon, and a null trailing widget leaves the right side free.
Row row(const QString& glyph, const QString& title, const QString& subtitle, QWidget* trailing, QWidget* parent)
{
    auto* w = new QWidget(parent);
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 4, 0, 4);
    h->setSpacing(12);
    if (!glyph.isEmpty())
        h->addWidget(new MaterialIconWidget(glyph, 20, &AppColors::textMuted, w), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    QLabel* t = plainLabel(title, w);
    t->setStyleSheet(QStringLiteral("font-size: 14px; font-weight: 600;"));
    texts->addWidget(t);
    QLabel* s = plainLabel(subtitle, w);
    s->setWordWrap(true);
    s->setProperty("role", QStringLiteral("note"));
    // An empty subtitle is hidden rather than left out, so the returned pointer is valid in either
    // case and a caller that fills the text later must also show the label.
    s->setVisible(!subtitle.isEmpty());
    texts->addWidget(s);
    h->addLayout(texts, 1);
    if (trailing) {
        // Callers may create the control without a parent; it becomes owned by the row here. The
        // accessible name is taken from the title because the visible text is a separate label
        // that assistive tools would not connect to the control.
        trailing->setParent(w);
        h->addWidget(trailing, 0, Qt::AlignVCenter);
        trailing->setAccessibleName(title);
    }
    return {w, t, s};
}

// Groups digits the English way whatever the system locale is, so 10000 reads "10,000", in line
// with the English texts of the page.
QString thousands(int n)
{
    QLocale english(QLocale::English);
    return english.toString(n);
}

const QList<int> scrollbackChoices = {1000, 5000, 10000, 50000};

} // namespace

// Builds every widget before connecting to the controllers, since redraw() uses them without null
// checks. A change signal that arrives before the load has finished merely redraws the hidden form
// from the initial records.
SettingsPage::SettingsPage(QWidget* parent)
    : QWidget(parent),
      m_appearance(locate<AppearanceController>()),
      m_lock(locate<AppLockController>()),
      m_terminalStore(locate<TerminalSettingsStore>()),
      m_securityStore(locate<SecuritySettingsStore>()),
      m_isMobile(locate<AbstractPlatformService>()->isMobile()),
      m_lockTexts(LockTexts::forPlatform(locate<AbstractPlatformService>()->isDesktop()))
{
    setObjectName(QStringLiteral("SettingsPage"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(new TitleBar(QStringLiteral("Settings"), this));
    m_stack = new QStackedWidget(this);
    auto* waiting = new QWidget(m_stack);
    auto* waitingLayout = new QVBoxLayout(waiting);
    waitingLayout->addWidget(new ProgressSpinner(36, waiting), 0, Qt::AlignCenter);
    // The order of these two pages matters: the spinner gets index 0 and is shown first, and
    // load() switches to index 1 for the form.
    m_stack->addWidget(waiting);
    m_stack->addWidget(buildContent());
    outer->addWidget(m_stack, 1);
    connect(m_appearance.get(), &AppearanceController::changed, this, &SettingsPage::redraw);
    connect(m_lock.get(), &AppLockController::changed, this, &SettingsPage::redraw);
}

// Creates the form section by section and wires each control to its field in the records. It sets
// no stored values; those appear with the first redraw(). m_stack must exist already, as it
// becomes the parent of the scroll area.
QWidget* SettingsPage::buildContent()
{
    auto* scroll = new QScrollArea(m_stack);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget();
    content->setObjectName(QStringLiteral("ScrollContent"));
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(16, 16, 16, 24);
    col->setSpacing(8);
    // The layout is installed before the widget is handed over, as QScrollArea requires for the
    // content to be shown. The scroll area owns the content from here on.
    scroll->setWidget(content);

    // APPEARANCE
    col->addWidget(sectionHeading(QStringLiteral("APPEARANCE"), content));
    col->addWidget(
        noteLabel(QStringLiteral("Theme applies to the whole app. The two CRT modes add scanlines, a screen glow "
                                 "and a vignette on top of a phosphor color palette."),
                  content));
    m_themes = new QButtonGroup(this);
    const struct {
        AppThemeChoice choice;
        const char* title;
        const char* description;
    } themes[] = {
        {AppThemeChoice::classic, "Classic", "Quillfen amber-on-black look with the app's default surface."},
        {AppThemeChoice::crtAmber, "CRT Amber", ""},
        {AppThemeChoice::crtGreen, "CRT Green", "Classic TRON green phosphor with the same CRT treatment."},
    };
    for (const auto& t : themes) {
        auto* w = new QWidget(content);
        auto* h = new QHBoxLayout(w);
        h->setContentsMargins(0, 2, 0, 2);
        h->setSpacing(10);
        auto* radio = new QRadioButton(w);
        radio->setObjectName(QStringLiteral("Theme-") + QString::fromLatin1(t.title));
        radio->setAccessibleName(QString::fromLatin1(t.title));
        // The enum value serves as the button id, so the click handler can cast the id back to a
        // choice and redraw() can find the button for the current one.
        m_themes->addButton(radio, static_cast<int>(t.choice));
        h->addWidget(radio, 0, Qt::AlignTop);
        h->addWidget(new Swatch(AppPalette::forChoice(t.choice).accent, w), 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout();
        texts->setSpacing(2);
        QLabel* title = plainLabel(QString::fromLatin1(t.title), w);
        // Plain labels do not react for the radio button; the buddy link ties this title to it for
        // keyboard focus and accessibility.
        title->setBuddy(radio);
        texts->addWidget(title);
        if (*t.description)
            texts->addWidget(noteLabel(QString::fromLatin1(t.description), w));
        h->addLayout(texts, 1);
        col->addWidget(w);
    }
    // idClicked is emitted for clicks but not for setChecked(), so redraw() can tick a button
    // without selecting the theme again. The coroutine lambda captures nothing and takes its data
    // as parameters: these are kept in the coroutine frame, while captures would vanish with the
    // temporary lambda at the first suspension.
    connect(m_themes, &QButtonGroup::idClicked, this, [this](int id) {
        // The theme applies at once; a failure to store it is said.
        startDetached([](QPointer<SettingsPage> self, std::shared_ptr<AppearanceController> appearance,
                         AppThemeChoice choice) -> QCoro::Task<> {
            // The error text is kept for use after the try block, so reporting happens in one
            // place once the page is known to exist.
            std::optional<QString> failure;
            try {
                co_await appearance->select(choice);
            } catch (const std::exception& e) {
                failure = errorText(e);
            }
            // The page may have been closed while the choice was being saved. The shared pointer
            // keeps the controller alive for the save, but the message needs a live page to find
            // its navigator.
            if (self && failure)
                if (Navigator* navigator = Navigator::of(self))
                    navigator->showSnackBar(
                        {QStringLiteral("Could not store the theme: ") + *failure, AppColors::danger(), {}, {}, 6000});
        }(this, m_appearance, static_cast<AppThemeChoice>(id)));
    });

    // TERMINAL
    col->addSpacing(12);
    col->addWidget(sectionHeading(QStringLiteral("TERMINAL"), content));
    m_modes = new QButtonGroup(this);
    const struct {
        TerminalScreenMode mode;
        const char* title;
        const char* description;
    } modes[] = {
        {TerminalScreenMode::autoMode, "Auto (fill)", "Fill available space. Font size set by the slider below."},
        {TerminalScreenMode::pc43, "PC 4:3 screen (80\u00d760)",
         "Locked 80-column, 60-row grid like a classic PC. Font size computed automatically."},
    };
    for (const auto& m : modes) {
        auto* radio = new QRadioButton();
        radio->setObjectName(m.mode == TerminalScreenMode::pc43 ? QStringLiteral("ModePc43")
                                                                : QStringLiteral("ModeAuto"));
        m_modes->addButton(radio, static_cast<int>(m.mode));
        const Row r = row({}, QString::fromUtf8(m.title), QString::fromLatin1(m.description), nullptr, content);
        // row() places controls on the right, so the radio button is inserted at position 0 to
        // stand before the texts. The cast holds because row() installs a QHBoxLayout. Inserting
        // also gives the so far parentless button its parent.
        static_cast<QHBoxLayout*>(r.widget->layout())->insertWidget(0, radio, 0, Qt::AlignTop);
        radio->setAccessibleName(QString::fromUtf8(m.title));
        col->addWidget(r.widget);
    }
    connect(m_modes, &QButtonGroup::idClicked, this, [this](int id) {
        // The mode changes only in the record until Save. The redraw is still needed at once,
        // because the mode decides whether the group below is enabled.
        m_terminal.screenMode = static_cast<TerminalScreenMode>(id);
        redraw();
    });

    // Font size, scrollback, bell and TERM type share this container, so redraw() can disable and
    // dim them together when the fixed 80 by 60 grid is selected.
    m_terminalGroup = new QWidget(content);
    m_terminalGroup->setObjectName(QStringLiteral("TerminalGroup"));
    auto* group = new QVBoxLayout(m_terminalGroup);
    group->setContentsMargins(0, 0, 0, 0);
    group->setSpacing(6);
    m_fontValue = plainLabel({}, m_terminalGroup);
    m_fontValue->setObjectName(QStringLiteral("FontSizeValue"));
    group->addWidget(row({}, QStringLiteral("Font size"), {}, m_fontValue, m_terminalGroup).widget);
    m_font = new QSlider(Qt::Horizontal, m_terminalGroup);
    m_font->setObjectName(QStringLiteral("FontSizeSlider"));
    m_font->setAccessibleName(QStringLiteral("Font size"));
    m_font->setRange(18, 48); // half points: 9 to 24 in 30 steps
    group->addWidget(m_font);
    connect(m_font, &QSlider::valueChanged, this, [this](int v) {
        // valueChanged also fires when redraw() moves the slider. Without this check, a stored
        // size that the slider rounds or clamps would be overwritten merely by being displayed,
        // and redraw() would run inside itself.
        if (m_redrawing)
            return;
        // The slider counts half points, so position 25 gives 12.5; redraw() doubles it back to 25
        // and the slider stays where it is.
        m_terminal.fontSize = v / 2.0;
        redraw();
    });
    m_scrollback = new QComboBox();
    m_scrollback->setObjectName(QStringLiteral("ScrollbackChoice"));
    group->addWidget(
        row(QStringLiteral("dialpad"), QStringLiteral("Scrollback lines"), {}, m_scrollback, m_terminalGroup).widget);
    // activated reports only choices made by the user, so this handler needs no m_redrawing check
    // even though redraw() empties and refills the list every time.
    connect(m_scrollback, &QComboBox::activated, this, [this](int index) {
        // The count is read from the item data, not from the label, which contains a thousands
        // separator.
        m_terminal.scrollbackLines = m_scrollback->itemData(index).toInt();
        redraw();
    });
    m_bell = new QComboBox();
    m_bell->setObjectName(QStringLiteral("BellChoice"));
    m_bell->setAccessibleName(QStringLiteral("Bell"));
    m_bell->addItem(QStringLiteral("Off"), static_cast<int>(TerminalBell::off));
    m_bell->addItem(QStringLiteral("Flash the screen"), static_cast<int>(TerminalBell::visual));
    m_bell->addItem(QStringLiteral("Sound"), static_cast<int>(TerminalBell::sound));
    group->addWidget(row(QStringLiteral("notifications"), QStringLiteral("Bell"), {}, m_bell, m_terminalGroup).widget);
    connect(m_bell, &QComboBox::activated, this, [this](int index) {
        m_terminal.bell = static_cast<TerminalBell>(m_bell->itemData(index).toInt());
        redraw();
    });
    m_termType = new QLineEdit(m_terminalGroup);
    m_termType->setObjectName(QStringLiteral("TermTypeInput"));
    m_termType->setAccessibleName(QStringLiteral("TERM type"));
    QLabel* termLabel = plainLabel(QStringLiteral("TERM type"), m_terminalGroup);
    termLabel->setProperty("role", QStringLiteral("inputLabel"));
    termLabel->setBuddy(m_termType);
    group->addWidget(termLabel);
    group->addWidget(m_termType);
    // textEdited is not emitted by setText(), so filling the field from redraw() does not come
    // back here. The record gets the trimmed text while the field keeps what was typed, and no
    // redraw is needed as nothing else on the page depends on it.
    connect(m_termType, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_terminal.termType = text.trimmed(); });
    // The effect is installed once, fully opaque, and belongs to the group afterwards. redraw()
    // casts the group's effect to this type without a check, so it must not be removed or replaced
    // by another kind.
    auto* dim = new QGraphicsOpacityEffect(m_terminalGroup);
    dim->setOpacity(1.0);
    m_terminalGroup->setGraphicsEffect(dim);
    col->addWidget(m_terminalGroup);

    // ON-SCREEN KEYBOARD
    col->addSpacing(12);
    col->addWidget(sectionHeading(QStringLiteral("ON-SCREEN KEYBOARD"), content));
    m_keyboard = new SwitchButton();
    m_keyboard->setObjectName(QStringLiteral("TerminalKeyboardSwitch"));
    col->addWidget(row(QStringLiteral("keyboard"), QStringLiteral("Terminal keyboard"),
                       QStringLiteral("Uses the built-in terminal OSK with Tab, Esc, Ctrl, arrows and modifers. Turn "
                                      "off to use the system keyboard. Auto-detected on touch devices when unset."),
                       m_keyboard, content)
                       .widget);
    connect(m_keyboard, &QAbstractButton::toggled, this, [this](bool on) {
        if (m_redrawing)
            return;
        // Any use of the switch turns an unset preference into an explicit on or off, after which
        // the detected device type no longer decides.
        m_terminal.terminalKeyboardOn = on;
        redraw();
    });
    const Row recommended =
        row(QStringLiteral("touch_app"), QStringLiteral("Recommended default"), {}, nullptr, content);
    m_recommended = recommended.subtitle;
    m_recommended->setObjectName(QStringLiteral("RecommendedKeyboard"));
    // row() hid this label because its subtitle was empty; redraw() supplies the text but does not
    // change the visibility.
    m_recommended->show();
    col->addWidget(recommended.widget);

    // MINIMUM TERMINAL SIZE
    col->addSpacing(12);
    col->addWidget(sectionHeading(QStringLiteral("MINIMUM TERMINAL SIZE"), content));
    col->addWidget(
        noteLabel(QStringLiteral("Full-screen TUI apps (ncdu, htop, vim, htop) need at least 80 columns \u00d7 24 "
                                 "rows. The remote PTY is always sized to at least the values below."),
                  content));
    m_colsValue = plainLabel({}, content);
    m_colsValue->setObjectName(QStringLiteral("MinColsValue"));
    col->addWidget(row({}, QStringLiteral("Min columns"), {}, m_colsValue, content).widget);
    m_cols = new QSlider(Qt::Horizontal, content);
    m_cols->setObjectName(QStringLiteral("MinColsSlider"));
    m_cols->setAccessibleName(QStringLiteral("Min columns"));
    // The range is also the limit for what the user can pick: no fewer than 80 columns here, and
    // no fewer than 24 rows below.
    m_cols->setRange(80, 200);
    col->addWidget(m_cols);
    m_rowsValue = plainLabel({}, content);
    m_rowsValue->setObjectName(QStringLiteral("MinRowsValue"));
    col->addWidget(row({}, QStringLiteral("Min rows"), {}, m_rowsValue, content).widget);
    m_rows = new QSlider(Qt::Horizontal, content);
    m_rows->setObjectName(QStringLiteral("MinRowsSlider"));
    m_rows->setAccessibleName(QStringLiteral("Min rows"));
    m_rows->setRange(24, 60);
    col->addWidget(m_rows);
    col->addWidget(
        noteLabel(QStringLiteral("80 \u00d7 24 is the default minimum \u2014 ncdu, htop and vim all work at that "
                                 "size."),
                  content));
    connect(m_cols, &QSlider::valueChanged, this, [this](int v) {
        // Same guard as for the font size: a stored value outside 80 to 200 moves the slider only
        // to its nearest end, and that clamped position must not replace the record's value.
        if (m_redrawing)
            return;
        m_terminal.minCols = v;
        redraw();
    });
    connect(m_rows, &QSlider::valueChanged, this, [this](int v) {
        if (m_redrawing)
            return;
        m_terminal.minRows = v;
        redraw();
    });

    // SECURITY
    col->addSpacing(12);
    col->addWidget(sectionHeading(QStringLiteral("SECURITY"), content));
    m_appLock = new SwitchButton();
    m_appLock->setObjectName(QStringLiteral("AppLockSwitch"));
    // The dash is a placeholder that keeps row() from hiding the label; redraw() replaces it with
    // the normal or the unavailable text.
    const Row lockRow =
        row(QStringLiteral("fingerprint"), QStringLiteral("App lock"), QStringLiteral("-"), m_appLock, content);
    m_appLockText = lockRow.subtitle;
    m_appLockText->setObjectName(QStringLiteral("AppLockText"));
    col->addWidget(lockRow.widget);
    connect(m_appLock, &QAbstractButton::toggled, this, [this](bool on) {
        // redraw() shows this switch as off when the device cannot verify the user. Without the
        // check, that display alone would clear the stored wish to lock the app.
        if (m_redrawing)
            return;
        // Only the record changes here. The running lock controller learns of it in save(), so
        // leaving the page without saving does not alter the lock.
        m_security.appLockEnabled = on;
        redraw();
    });
    m_grace = new QComboBox();
    m_grace->setObjectName(QStringLiteral("LockGraceChoice"));
    // Each entry carries its enum value as data, which lets the handler and redraw() work
    // independently of the order and wording of the list.
    for (LockGrace g : allLockGraces())
        m_grace->addItem(lockGraceLabel(g), static_cast<int>(g));
    const Row graceRow = row({}, QStringLiteral("Re-lock after"),
                             QStringLiteral("How long the app may sit in the background before the lock screen comes "
                                            "back."),
                             m_grace, content);
    // Kept so that redraw() can hide the whole row, texts included, and not just the combo box.
    m_graceRow = graceRow.widget;
    col->addWidget(m_graceRow);
    connect(m_grace, &QComboBox::activated, this, [this](int index) {
        m_security.lockGrace = static_cast<LockGrace>(m_grace->itemData(index).toInt());
        redraw();
    });
    m_savedPassword = new SwitchButton();
    m_savedPassword->setObjectName(QStringLiteral("SavedPasswordSwitch"));
    col->addWidget(row(QStringLiteral("key"), QStringLiteral("Saved password at prompts"),
                       QStringLiteral("When the remote shell asks for a password (sudo, su, doas, key passphrase), "
                                      "offer to send the password already stored for this host. Nothing is sent "
                                      "until you confirm on screen."),
                       m_savedPassword, content)
                       .widget);
    connect(m_savedPassword, &QAbstractButton::toggled, this, [this](bool on) {
        if (m_redrawing)
            return;
        // The redraw makes the "Verify every insert" row appear or disappear along with this
        // switch.
        m_security.allowSavedPasswordForSudo = on;
        redraw();
    });
    m_verifyEach = new SwitchButton();
    m_verifyEach->setObjectName(QStringLiteral("VerifyEachSwitch"));
    m_verifyRow = row(QStringLiteral("verified_user"), QStringLiteral("Verify every insert"),
                      m_lockTexts.verifyEachSubtitle, m_verifyEach, content)
                      .widget;
    col->addWidget(m_verifyRow);
    connect(m_verifyEach, &QAbstractButton::toggled, this, [this](bool on) {
        if (m_redrawing)
            return;
        m_security.biometricEveryInsert = on;
        redraw();
    });

    col->addSpacing(16);
    auto* saveButton = new GlyphPushButton(QStringLiteral("save"), QStringLiteral("Save"), QStringLiteral("filled"), 18,
                                           &AppColors::bg, content);
    saveButton->setObjectName(QStringLiteral("SaveSettings"));
    // The platform's standard save key triggers the same click as the mouse, so both ways go
    // through one handler. The tooltip spells the key in native notation.
    saveButton->setShortcut(QKeySequence::Save);
    saveButton->setToolTip(
        QStringLiteral("Save (%1)").arg(QKeySequence(QKeySequence::Save).toString(QKeySequence::NativeText)));
    connect(saveButton, &QPushButton::clicked, this, [this] { startDetached(save()); });
    col->addWidget(saveButton);
    col->addStretch(1);
    return scroll;
}

// Starts the load on the first show only. Later shows, for instance on returning from another
// page, must not reload, as that would overwrite edits that have not been saved.
void SettingsPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_loadStarted) {
        m_loadStarted = true;
        startDetached(load());
    }
}

// Reads both records and the availability one after the other, and fills the page only when all
// three are there, so the form does not appear half loaded.
QCoro::Task<> SettingsPage::load()
{
    QPointer<SettingsPage> self(this);
    // Local shared pointers keep the stores and the controller alive across the awaits even if the
    // page, and its members with it, is destroyed meanwhile.
    const std::shared_ptr<TerminalSettingsStore> terminalStore = m_terminalStore;
    const std::shared_ptr<SecuritySettingsStore> securityStore = m_securityStore;
    const std::shared_ptr<AppLockController> lock = m_lock;
    const TerminalSettings terminal = co_await terminalStore->load();
    const SecuritySettings security = co_await securityStore->load();
    const bool available = co_await lock->refreshAvailability();
    // From here on members are used again, which is valid only while the page exists.
    if (!self)
        co_return;
    m_terminal = terminal;
    m_security = security;
    m_deviceAvailable = available;
    m_loaded = true;
    // Index 1 is the form added in the constructor. The redraw follows in the same step without an
    // await, so the user does not see the widgets' initial values.
    m_stack->setCurrentIndex(1);
    redraw();
}

// Stores a snapshot of both records, then hands the security part to the lock controller, and
// reports the outcome if the page and a navigator are still there.
QCoro::Task<> SettingsPage::save()
{
    QPointer<SettingsPage> self(this);
    // Copies are taken before the first await, so edits made while saving is under way do not mix
    // into what is written; they wait for the next Save.
    const TerminalSettings terminal = m_terminal;
    const SecuritySettings security = m_security;
    const std::shared_ptr<TerminalSettingsStore> terminalStore = m_terminalStore;
    const std::shared_ptr<SecuritySettingsStore> securityStore = m_securityStore;
    const std::shared_ptr<AppLockController> lock = m_lock;
    std::optional<QString> failure;
    try {
        // The first failure skips the remaining steps. If the security store throws, the terminal
        // settings are already written, but the lock controller keeps its previous settings and so
        // does not run on values that were not stored.
        co_await terminalStore->save(terminal);
        co_await securityStore->save(security);
        co_await lock->update(security);
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    // A page closed during the save gets no message, though the writes themselves have run to
    // their end or failure.
    if (!self)
        co_return;
    Navigator* navigator = Navigator::of(this);
    if (!navigator)
        co_return;
    // A failed save is said; the edited values stay on the page.
    if (failure)
        navigator->showSnackBar(
            {QStringLiteral("Could not save the settings: ") + *failure, AppColors::danger(), {}, {}, 6000});
    else
        navigator->showSnackBar({QStringLiteral("Settings saved"), std::nullopt, {}, {}, 4000});
}

// Copies the records and controller state into the widgets. It may be called at any time after
// construction and as often as needed, since it does not change the records. The flag must stay
// set until the last widget is updated.
void SettingsPage::redraw()
{
    m_redrawing = true;
    // The lookup returns null if no button has the current choice as its id; the selection is then
    // left alone.
    if (QAbstractButton* theme = m_themes->button(static_cast<int>(m_appearance->choice())))
        theme->setChecked(true);
    m_modes->button(static_cast<int>(m_terminal.screenMode))->setChecked(true);
    const bool pc43 = m_terminal.screenMode == TerminalScreenMode::pc43;
    m_terminalGroup->setEnabled(!pc43);
    // The opacity is set by hand in addition to disabling the group, so that its labels and
    // controls fade together. The record keeps its font size, which is shown again when the mode
    // returns to auto.
    static_cast<QGraphicsOpacityEffect*>(m_terminalGroup->graphicsEffect())->setOpacity(pc43 ? 0.4 : 1.0);
    m_fontValue->setText(pc43 ? QStringLiteral("Auto") : QString::number(std::lround(m_terminal.fontSize)));
    // Converts points to slider steps, for example 13.5 to 27. Rounding picks the nearest step for
    // stored sizes that are not whole half points.
    m_font->setValue(static_cast<int>(std::lround(m_terminal.fontSize * 2)));
    // A stored count that is not one of the four choices is shown as it is.
    m_scrollback->clear();
    // Works on a copy so the shared list stays at its four entries. With 20000 stored, it is
    // appended as a fifth item and selected at index 4; with 5000, nothing is added and index 1 is
    // selected.
    QList<int> choices = scrollbackChoices;
    if (!choices.contains(m_terminal.scrollbackLines))
        choices.append(m_terminal.scrollbackLines);
    for (int n : choices)
        m_scrollback->addItem(thousands(n), n);
    m_scrollback->setCurrentIndex(choices.indexOf(m_terminal.scrollbackLines));
    m_bell->setCurrentIndex(m_bell->findData(static_cast<int>(m_terminal.bell)));
    // Compared in trimmed form because the record holds trimmed text. Otherwise a redraw after
    // typing a trailing space would reset the field, dropping the space and moving the cursor.
    if (m_termType->text().trimmed() != m_terminal.termType)
        m_termType->setText(m_terminal.termType);
    // An unset preference shows the device default, on for mobile and off elsewhere, without
    // writing it to the record, so saving leaves it unset.
    m_keyboard->setChecked(m_terminal.terminalKeyboardOn.value_or(m_isMobile));
    m_recommended->setText(m_isMobile ? QStringLiteral("Auto-detected device: terminal keyboard ON")
                                      : QStringLiteral("Auto-detected device: terminal keyboard OFF"));
    m_colsValue->setText(QString::number(m_terminal.minCols));
    m_cols->setValue(m_terminal.minCols);
    m_rowsValue->setText(QString::number(m_terminal.minRows));
    m_rows->setValue(m_terminal.minRows);

    const bool unavailable = m_deviceAvailable == false;
    // Shown as off while verification is unavailable, but the record keeps its value, so the
    // stored choice survives a Save in that state.
    m_appLock->setChecked(m_security.appLockEnabled && !unavailable);
    m_appLock->setEnabled(!unavailable);
    if (unavailable) {
        m_appLockText->setText(m_lockTexts.unavailable(m_lock->unavailableReason()));
        m_appLockText->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(AppColors::warning().name()));
    } else {
        m_appLockText->setText(m_lockTexts.settingsSubtitle);
        // Clearing the style sheet removes the warning colour left from an earlier redraw in the
        // unavailable state.
        m_appLockText->setStyleSheet(QString());
    }
    m_graceRow->setVisible(m_security.appLockEnabled);
    m_grace->setCurrentIndex(m_grace->findData(static_cast<int>(m_security.lockGrace)));
    m_savedPassword->setChecked(m_security.allowSavedPasswordForSudo);
    // Verification per insert matters only when inserting is allowed. Hiding the row keeps the
    // value, so it is back unchanged when the switch above is turned on again.
    m_verifyRow->setVisible(m_security.allowSavedPasswordForSudo);
    m_verifyEach->setChecked(m_security.biometricEveryInsert);
    m_redrawing = false;
}

} // namespace tarvik
