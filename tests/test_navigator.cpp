/*
 * Exercises Navigator with real widgets in a shown window: pages, dialogs on their barrier,
 * overlays and snack bars. push() and the dialog calls return a task that ends when the page or
 * dialog goes, with its result or with an invalid QVariant if it was dismissed. The tests
 * therefore keep the task, act on the navigator and only then await it. init() builds a new window
 * with a one-field home page for each test, and cleanup() destroys it with everything inside.
 */
#include "core/presentation/dialogs.h"
#include "core/presentation/navigator.h"
#include "core/theme/app_palette.h"
#include "test_support.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace tarvik;
using namespace tarvik::test;

namespace {
// A page that can refuse to be left. It counts how often it was asked and answers with
// `intercept`, which the test flips; true means the page dealt with the request and stays.
class InterceptingPage : public QWidget, public BackHandler {
public:
    bool handleBack() override
    {
        ++asked;
        return intercept;
    }
    int asked = 0;
    bool intercept = true;
};

// The page comes back without a parent, for the navigator to take over. The edit belongs to the
// page, so the pointer handed out is good only as long as the page lives.
QWidget* pageWithEdit(QLineEdit** edit)
{
    auto* page = new QWidget();
    auto* l = new QVBoxLayout(page);
    *edit = new QLineEdit(page);
    l->addWidget(*edit);
    return page;
}
} // namespace

class TestNavigator : public QObject {
    Q_OBJECT
    std::unique_ptr<QWidget> m_window;
    // Both plain pointers refer to children of m_window. They are valid from init() to cleanup()
    // and must not be deleted separately.
    Navigator* m_nav = nullptr;
    QLineEdit* m_homeEdit = nullptr;

private Q_SLOTS:
    void init()
    {
        m_window = std::make_unique<QWidget>();
        m_window->resize(800, 600);
        auto* l = new QVBoxLayout(m_window.get());
        // No margins, so that the navigator fills the whole window.
        l->setContentsMargins(0, 0, 0, 0);
        m_nav = new Navigator(m_window.get());
        l->addWidget(m_nav);
        m_nav->setHome(pageWithEdit(&m_homeEdit));
        m_window->show();
        m_window->activateWindow();
        // isVisible() and the focus are only meaningful once the window is really on screen, so no
        // test starts before that.
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }
    void cleanup() { m_window.reset(); }

    void pushedPageReturnsItsResult()
    {
        auto* page = new QWidget();
        // Awaiting here would never end, as the pop that completes the task comes further down.
        // The count of 2 includes the home page.
        auto task = m_nav->push(page);
        QCOMPARE(m_nav->pageCount(), 2);
        QCOMPARE(m_nav->topPage(), page);
        QVERIFY(!m_homeEdit->isVisible());
        m_nav->pop(page, 42);
        QCOMPARE(await(std::move(task)).toInt(), 42);
        QCOMPARE(m_nav->pageCount(), 1);
        QVERIFY(m_homeEdit->isVisible());
    }

    // The keys are stored as plain ints, which need no meta-type of their own, and are cast back
    // in the test.
    void escapeAndAltLeftGoBack_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("escape") << int(Qt::Key_Escape) << int(Qt::NoModifier);
        QTest::newRow("alt+left") << int(Qt::Key_Left) << int(Qt::AltModifier);
    }
    void escapeAndAltLeftGoBack()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QLineEdit* edit = nullptr;
        auto task = m_nav->push(pageWithEdit(&edit));
        edit->setFocus();
        // The key goes to the line edit inside the page, not to the navigator, so the test also
        // shows that a focused field doesn't swallow it.
        QTest::keyClick(edit, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QVERIFY(!await(std::move(task)).isValid());
        QCOMPARE(m_nav->pageCount(), 1);
        // The home page never goes away.
        QTest::keyClick(m_homeEdit, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(m_nav->pageCount(), 1);
    }

    void pageCanInterceptBack()
    {
        auto* page = new InterceptingPage();
        auto task = m_nav->push(page);
        // back() returns true although the page stayed: the request was handled, just not by
        // popping. The page count tells the two cases apart.
        QVERIFY(m_nav->back());
        QCOMPARE(page->asked, 1);
        QCOMPARE(m_nav->pageCount(), 2);
        page->intercept = false;
        QVERIFY(m_nav->back());
        QCOMPARE(m_nav->pageCount(), 1);
        QVERIFY(!await(std::move(task)).isValid());
    }

    void barrierDismissFollowsTheOption_data()
    {
        QTest::addColumn<bool>("dismissible");
        QTest::newRow("dismissible") << true;
        QTest::newRow("not dismissible") << false;
    }
    void barrierDismissFollowsTheOption()
    {
        QFETCH(bool, dismissible);
        // The button carries the value true, which is what the task returns when it is clicked.
        DialogSpec spec{QStringLiteral("Title"),
                        QStringLiteral("Text"),
                        {{QStringLiteral("OK"), true, DialogButton::Style::filled, true}},
                        dismissible};
        auto task = showStandardDialog(m_nav, spec);
        QCOMPARE(m_nav->modalCount(), 1);
        auto* barrier = m_nav->findChild<ModalBarrier*>();
        QVERIFY(barrier);
        // A point near the corner lies on the barrier and outside the dialog, so this is a click
        // beside it.
        QTest::mouseClick(barrier, Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(m_nav->modalCount(), dismissible ? 0 : 1);
        if (dismissible) {
            QVERIFY(!await(std::move(task)).isValid());
        } else {
            // The dialog is a child of the barrier, so its only button can be found from there.
            // Clicking it also ends the task in the row where the barrier click did nothing.
            auto* ok = barrier->findChild<QPushButton*>();
            QTest::mouseClick(ok, Qt::LeftButton);
            QCOMPARE(await(std::move(task)).toBool(), true);
        }
    }

    void escapeClosesDialogOnlyWhenAllowed()
    {
        auto* content = new QWidget();
        auto* button = new QPushButton(QStringLiteral("x"), content);
        (void)button;
        ModalOptions options;
        options.escapeDismisses = false;
        auto task = m_nav->showDialog(content, options);
        QTest::keyClick(m_nav->findChild<ModalBarrier*>(), Qt::Key_Escape);
        QCOMPARE(m_nav->modalCount(), 1);
        // Escape is not passed on to the page below either.
        QCOMPARE(m_nav->pageCount(), 1);
        // closeModal() finds the dialog from a widget inside it: here a button, in a later test
        // the content itself.
        m_nav->closeModal(button, 7);
        QCOMPARE(await(std::move(task)).toInt(), 7);
    }

    void returnActivatesDefaultAndFocusStaysInside()
    {
        DialogSpec spec{QStringLiteral("Clear?"),
                        QString(),
                        {{QStringLiteral("Cancel"), false, DialogButton::Style::text, false},
                         {QStringLiteral("Clear"), true, DialogButton::Style::danger, true}},
                        true};
        auto task = showStandardDialog(m_nav, spec);
        auto* barrier = m_nav->findChild<ModalBarrier*>();
        const auto buttons = barrier->findChildren<QPushButton*>();
        QCOMPARE(buttons.size(), 2);
        // The default button, second in the list, gets the focus first. The focus may arrive only
        // after some events, so the check polls.
        QTRY_COMPARE(QApplication::focusWidget(), buttons[1]);
        // Tab cycles between the two buttons only.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // Tab on the last button wraps round to the first instead of leaving for the page below.
        QCOMPARE(QApplication::focusWidget(), buttons[0]);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), buttons[1]);
        // Focus taken by the page below comes back into the dialog.
        m_homeEdit->setFocus();
        QTRY_VERIFY(barrier->isAncestorOf(QApplication::focusWidget()));
        buttons[0]->setFocus();
        // Return presses the focused button, Cancel, even though Clear is the default, so the
        // result is false.
        QTest::keyClick(buttons[0], Qt::Key_Return);
        QCOMPARE(await(std::move(task)).toBool(), false);
    }

    void overlaysStayAboveModalsAndPages()
    {
        auto* overlay = new QWidget();
        overlay->setObjectName(QStringLiteral("overlay"));
        overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_nav->addOverlay(overlay);
        // The dialog, the page and the snack bar are all added after the overlay, so plain order
        // of creation would put them above it. The two tasks are never completed by the test.
        auto dialog = showStandardDialog(m_nav, {QStringLiteral("T"), QString(), {}, true});
        auto page = m_nav->push(new QWidget());
        m_nav->showSnackBar({QStringLiteral("Saved")});
        const auto kids = m_nav->children();
        QWidget* last = nullptr;
        // children() lists widgets from the bottom of the stack to the top, so the last visible
        // one found is the topmost.
        for (QObject* o : kids) {
            if (auto* w = qobject_cast<QWidget*>(o); w && w->isVisible())
                last = w;
        }
        QCOMPARE(last, overlay);
        QCOMPARE(overlay->geometry(), m_nav->rect());
        QCOMPARE(m_nav->snackBarText(), QStringLiteral("Saved"));
    }

    // A dialog that asks for something takes typing at once: the focus is
    // in its first field, not on a button; when it closes the focus goes
    // back where it was.
    void questionsTakeTypingAndFocusComesBack()
    {
        m_homeEdit->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), m_homeEdit);
        auto* content = new QWidget();
        auto* l = new QVBoxLayout(content);
        // The button is made before the field and is the default, so neither creation order nor
        // the default flag would lead to the field by chance.
        auto* ok = new QPushButton(QStringLiteral("Connect"), content);
        ok->setDefault(true);
        l->addWidget(new QLabel(QStringLiteral("Password for me@box"), content));
        auto* field = new QLineEdit(content);
        l->addWidget(field);
        l->addWidget(ok);
        auto task = m_nav->showDialog(content);
        QTRY_COMPARE(QApplication::focusWidget(), field);
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("typed"));
        QCOMPARE(field->text(), QStringLiteral("typed"));
        m_nav->closeModal(content, 1);
        QCOMPARE(await(std::move(task)).toInt(), 1);
        // The home field had the focus before the dialog opened, so it is the one that must get it
        // back.
        QTRY_COMPARE(QApplication::focusWidget(), m_homeEdit);
    }

    // While held (the lock screen covers the window) a snack bar waits and
    // shows when released; the one on screen waits too.
    void heldSnackBarsShowWhenReleased()
    {
        // The durations of 5000 and 4000 ms are far longer than the test, so an empty text below
        // comes from the hold and not from a bar that timed out.
        m_nav->showSnackBar({QStringLiteral("Before"), std::nullopt, QString(), {}, 5000});
        m_nav->setSnackBarsHeld(true);
        QCOMPARE(m_nav->snackBarText(), QString());
        m_nav->showSnackBar({QStringLiteral("Settings saved"), std::nullopt, QString(), {}, 4000});
        QTest::qWait(50);
        QCOMPARE(m_nav->snackBarText(), QString());
        m_nav->setSnackBarsHeld(false);
        // After the release the newer message is the one on screen.
        QCOMPARE(m_nav->snackBarText(), QStringLiteral("Settings saved"));
    }

    // On a coloured bar the text and the action take the theme colour that
    // reads on it (the light text on the salmon danger fill was 2.2:1).
    void colouredSnackBarsStayReadable_data()
    {
        QTest::addColumn<int>("theme");
        QTest::newRow("classic") << int(AppThemeChoice::classic);
        QTest::newRow("amber") << int(AppThemeChoice::crtAmber);
        QTest::newRow("green") << int(AppThemeChoice::crtGreen);
    }
    void colouredSnackBarsStayReadable()
    {
        QFETCH(int, theme);
        // The palette is global, so the classic theme is put back at the end for the tests that
        // follow.
        AppColors::activate(static_cast<AppThemeChoice>(theme));
        for (const QColor& background : {AppColors::danger(), AppColors::warning(), AppColors::success()}) {
            m_nav->showSnackBar({QStringLiteral("Connection lost"), background, QStringLiteral("Reconnect"), {}, 4000});
            auto* bar = m_nav->findChild<SnackBar*>();
            QVERIFY(bar);
            auto* text = bar->findChild<QLabel*>(QStringLiteral("SnackBarText"));
            auto* action = bar->findChild<QPushButton*>(QStringLiteral("SnackBarAction"));
            // Colours from a style sheet reach the palette only when the widget is polished, so
            // without this the old colours would be measured.
            text->ensurePolished();
            action->ensurePolished();
            // 4.5:1 is the WCAG AA minimum for text of normal size.
            QVERIFY2(contrastRatio(text->palette().color(QPalette::WindowText), background) >= 4.5,
                     qPrintable(text->palette().color(QPalette::WindowText).name()));
            QVERIFY(contrastRatio(action->palette().color(QPalette::ButtonText), background) >= 4.5);
        }
        AppColors::activate(AppThemeChoice::classic);
    }

    void snackBarHidesAfterItsDuration()
    {
        m_nav->showSnackBar({QStringLiteral("Copied"), std::nullopt, QString(), {}, 100});
        QCOMPARE(m_nav->snackBarText(), QStringLiteral("Copied"));
        // Polls instead of sleeping for exactly 100 ms, so a slow machine doesn't make the test
        // fail.
        QTRY_COMPARE(m_nav->snackBarText(), QString());
    }

    void destroyingNavigatorReleasesWaiters()
    {
        auto task = m_nav->push(new QWidget());
        // Destroys the navigator while its page is still waiting. The task must then end with an
        // invalid value, or the await below would hang; the later reset in cleanup() finds nothing
        // left to do.
        m_window.reset();
        QVERIFY(!await(std::move(task)).isValid());
    }

    // A top-level navigator destroyed while a child has focus: focus moves
    // during its destruction, and its focus handler must not run then (the
    // sanitizer build reports a call on a destroyed navigator otherwise).
    void destroyingTopLevelNavigatorWithFocusInside()
    {
        // A separate window that is still there after the navigator has gone, so the focus has
        // somewhere to move to.
        auto* outside = new QLineEdit();
        outside->show();
        {
            auto nav = std::make_unique<Navigator>();
            auto* page = new QLineEdit();
            nav->setHome(page);
            nav->show();
            // A widget has the focus only in the active window, so this navigator, which is its
            // own window, has to be made active first.
            QApplication::setActiveWindow(nav.get());
            page->setFocus();
            QTRY_VERIFY(page->hasFocus());
            nav.reset();
        }
        // Focus changes after it is gone reach nothing of it.
        outside->setFocus();
        // Lets focus events still in the queue be delivered while the navigator no longer exists.
        spin(20);
        QVERIFY(outside->isVisible());
        delete outside;
    }
};

// Widgets need a full QApplication, so the variant without a GUI would not do here.
QTEST_MAIN(TestNavigator)
#include "test_navigator.moc"
