/*
 * Renders real widgets and judges the pixels or the focus policy that result once the theme tokens
 * are applied to the application. The focus test compares two pictures of one control, the dialog
 * test samples a button's fill, and the screenshot test writes pictures for a person to look at.
 * The palette and the application's styling are shared by the tests, so each one applies the
 * tokens before it builds widgets. Windows must be exposed or active before they are grabbed or
 * given the focus.
 */
#include "core/presentation/common_widgets.h"
#include "core/presentation/dialogs.h"
#include "core/presentation/navigator.h"
#include "core/theme/app_palette.h"
#include "core/theme/app_tokens.h"
#include "test_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

using namespace tarvik;
using namespace tarvik::test;

// Every focusable control shows that it has the focus, in every theme, and
// nothing that shows nothing takes a Tab stop.
class TestAppTokens : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Three themes times eleven kinds give 33 rows. addRow() formats like printf, so a row is
    // named by the theme's number and the kind, and a failure points at one combination.
    void focusIsVisibleOnEveryControl_data()
    {
        QTest::addColumn<int>("theme");
        QTest::addColumn<QString>("kind");
        for (int theme : {int(AppThemeChoice::classic), int(AppThemeChoice::crtAmber), int(AppThemeChoice::crtGreen)})
            for (const char* kind : {"filled", "danger", "text", "outlined", "tonal", "dangerText", "plain", "tool",
                                     "switch", "check", "input"})
                QTest::addRow("%d %s", theme, kind) << theme << QString::fromLatin1(kind);
    }
    // Grabs the control while another button has the focus, moves the focus to the control, grabs
    // it again and requires the two pictures to differ. It does not ask how the focus is shown,
    // only that something in the picture changes.
    void focusIsVisibleOnEveryControl()
    {
        QFETCH(int, theme);
        QFETCH(QString, kind);
        AppColors::activate(static_cast<AppThemeChoice>(theme));
        AppTokens::apply(*qApp);
        QWidget window;
        auto* row = new QHBoxLayout(&window);
        // Holds the focus while the first picture is taken; without it the control could be
        // focused as soon as the window becomes active.
        auto* other = new QPushButton(QStringLiteral("Other"), &window);
        row->addWidget(other);
        QWidget* control = nullptr;
        if (kind == QLatin1String("tool")) {
            auto* b = new QToolButton(&window);
            b->setText(QStringLiteral("Tool"));
            // A QToolButton accepts focus by Tab alone by default; StrongFocus adds clicking.
            b->setFocusPolicy(Qt::StrongFocus);
            control = b;
        } else if (kind == QLatin1String("switch")) {
            control = new SwitchButton(&window);
        } else if (kind == QLatin1String("check")) {
            control = new QCheckBox(QStringLiteral("Remember"), &window);
        } else if (kind == QLatin1String("input")) {
            control = new QLineEdit(QStringLiteral("text"), &window);
        } else {
            // Handles the six styled kinds and "plain", which gets no variant property and so
            // stands for a button nobody has styled. The property is set before the window is
            // shown, so it is in place when the button is first polished.
            auto* b = new QPushButton(QStringLiteral("Connect"), &window);
            if (kind != QLatin1String("plain"))
                b->setProperty("variant", kind);
            control = b;
        }
        row->addWidget(control);
        window.show();
        window.activateWindow();
        // hasFocus() is true only inside the active window, so exposure alone would not be enough
        // here.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        other->setFocus();
        QTRY_VERIFY(other->hasFocus());
        const QImage unfocused = control->grab().toImage();
        // The reason matters: Qt tells keyboard focus from other focus, and a style may draw its
        // ring for the keyboard case only.
        control->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(control->hasFocus());
        // Lets the repaints and style updates queued by the focus change run before the second
        // picture.
        QApplication::processEvents();
        const QImage focused = control->grab().toImage();
        QVERIFY2(focused != unfocused, qPrintable(kind));
        AppColors::activate(AppThemeChoice::classic);
    }

    // The confirmation buttons of a dialog ("Remove", "Clear All") are drawn
    // with their danger fill (they were in the dialog's own colour, 1.1:1).
    void dangerButtonsInDialogsAreFilled()
    {
        AppTokens::apply(*qApp);
        Navigator nav;
        nav.resize(600, 400);
        nav.show();
        QVERIFY(QTest::qWaitForWindowExposed(&nav));
        DialogSpec spec{QStringLiteral("Remove host?"),
                        QStringLiteral("web will be removed."),
                        {{QStringLiteral("Cancel"), false, DialogButton::Style::text, false},
                         {QStringLiteral("Remove"), true, DialogButton::Style::danger, true}},
                        true};
        // The task is held, not awaited: it ends when the dialog closes, and the dialog has to
        // stay open while its button is found and grabbed.
        auto task = showStandardDialog(&nav, spec);
        QPushButton* remove = nullptr;
        for (auto* b : nav.findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("Remove"))
                remove = b;
        QVERIFY(remove);
        QApplication::processEvents();
        const QImage shot = remove->grab().toImage();
        // Halfway across and three pixels down lands above the label, so the sample is the fill
        // and not a letter. In a button 100 wide that is the point (50, 3).
        const QColor fill = shot.pixelColor(remove->width() / 2, 3);
        QVERIFY2(contrastRatio(fill, AppColors::surface()) >= 3.0, qPrintable(fill.name()));
        QVERIFY(contrastRatio(AppColors::bg(), fill) >= 4.5);
        // Closes the dialog without pressing either button, which must give an invalid result.
        // Awaiting the task afterwards lets it finish while nav still exists.
        nav.back();
        QVERIFY(!await(std::move(task)).isValid());
    }

    // A confirmation dialog over a page with an error snack bar, and a
    // warning snack bar, in each theme (looked at by hand:
    // TARVIK_SCREENSHOT_DIR).
    void screenshots()
    {
        // Runs on request only, since nothing compares the pictures. It writes two per theme, such
        // as dialog-amber.png and snack-warning-amber.png. Saving a pixmap creates no directory,
        // so the one named must already exist.
        const QString dir = qEnvironmentVariable("TARVIK_SCREENSHOT_DIR");
        if (dir.isEmpty())
            QSKIP("TARVIK_SCREENSHOT_DIR not set");
        for (const auto& [choice, name] :
             {std::pair{AppThemeChoice::classic, "classic"}, std::pair{AppThemeChoice::crtAmber, "amber"},
              std::pair{AppThemeChoice::crtGreen, "green"}}) {
            AppColors::activate(choice);
            AppTokens::apply(*qApp);
            Navigator nav;
            nav.resize(720, 480);
            nav.setHome(new QWidget());
            nav.show();
            QVERIFY(QTest::qWaitForWindowExposed(&nav));
            nav.showSnackBar({QStringLiteral("Connection lost: Socket error: disconnected."), AppColors::danger(),
                              QStringLiteral("Reconnect"), [] {}, 60000});
            DialogSpec spec{QStringLiteral("Remove host?"),
                            QStringLiteral("\"web\" and its saved password will be removed."),
                            {{QStringLiteral("Cancel"), false, DialogButton::Style::text, false},
                             {QStringLiteral("Remove"), true, DialogButton::Style::danger, true}},
                            true};
            auto task = showStandardDialog(&nav, spec);
            spin(100);
            nav.grab().save(dir + QStringLiteral("/dialog-%1.png").arg(QLatin1String(name)));
            // The dialog is closed and its task finished before the warning bar is shown, so that
            // the second picture holds no dialog.
            nav.back();
            QVERIFY(!await(std::move(task)).isValid());
            nav.showSnackBar({QStringLiteral("The system key ring is unavailable: secrets you save are kept only "
                                             "until the app closes."),
                              AppColors::warning(), QStringLiteral("OK"), [] {}, 60000});
            spin(100);
            nav.grab().save(dir + QStringLiteral("/snack-warning-%1.png").arg(QLatin1String(name)));
        }
        // The loop ends with the green theme active. The palette is switched first and the tokens
        // applied after it, in the same order as inside the loop.
        AppColors::activate(AppThemeChoice::classic);
        AppTokens::apply(*qApp);
    }

    // Qt's scroll areas accept the focus by default, which would add a Tab stop with nothing to
    // show for it. The policy is read after the area is shown, so that a change made while it is
    // being polished counts too. The button inside keeps its own policy.
    void scrollAreasAreNoTabStops()
    {
        AppTokens::apply(*qApp);
        QScrollArea area;
        area.setWidget(new QPushButton(QStringLiteral("Inside")));
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        QCOMPARE(area.focusPolicy(), Qt::NoFocus);
    }
};

QTEST_MAIN(TestAppTokens)
#include "test_app_tokens.moc"
