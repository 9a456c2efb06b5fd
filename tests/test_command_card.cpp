/*
 * Drives command cards inside a real navigator and checks what reaches the terminal callbacks,
 * with or without a confirmation in between. A helper builds each card with callbacks that only
 * record, so a test compares lists of strings and no command is run. Calls that open a dialog are
 * started detached, then the test waits for the dialog's button, clicks it and looks at the lists.
 * The navigator and the lists are renewed for each row.
 */
#include "core/async/fire_and_forget.h"
#include "core/presentation/navigator.h"
#include "core/presentation/selectable_text.h"
#include "core/theme/app_tokens.h"
#include "features/ai/presentation/command_card.h"
#include "modal_buttons.h"
#include "test_support.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>

using namespace tarvik;
using namespace tarvik::test;

// Cards in a shown navigator; Insert and Run recorded.
class TestCommandCard : public QObject {
    Q_OBJECT

    std::unique_ptr<Navigator> m_nav;
    QStringList m_inserted;
    QStringList m_ran;
    // What insertWouldRun answers. The callback reads it when it is called, so a test may change
    // it after the card has been built.
    bool m_insertRuns = false;

    // Builds a card on a new host widget and makes that host the navigator's home page. The host
    // has no layout, so the card is sized by hand, 360 wide. The returned pointer is for looking
    // at and calling, not for deleting.
    CommandCard* card(const QString& code, std::optional<QString> language = std::nullopt)
    {
        CommandActions a;
        // The callbacks capture the test object, which outlives the navigator and the cards in it.
        a.onInsert = [this](const QString& c) { m_inserted << c; };
        a.onRun = [this](const QString& c) { m_ran << c; };
        a.insertWouldRun = [this](const QString&) { return m_insertRuns; };
        auto* host = new QWidget();
        auto* c = new CommandCard(code, std::move(language), a, host);
        m_nav->setHome(host);
        c->resize(360, c->sizeHint().height());
        return c;
    }
    // The qualified name is needed, as the plain one would find this member instead of the helper.
    // The tests poll it until the button they wait for appears.
    QPushButton* modalButton(const QString& text) const { return test::modalButton(*m_nav, text); }

private Q_SLOTS:
    void initTestCase() { AppTokens::apply(*qApp); }
    // Runs before each data row. A new navigator means that a dialog left open by a failed row
    // cannot be found by the next one.
    void init()
    {
        resetServices(std::nullopt);
        m_nav = std::make_unique<Navigator>();
        m_nav->resize(600, 500);
        m_nav->show();
        m_inserted.clear();
        m_ran.clear();
        m_insertRuns = false;
    }
    void cleanup() { m_nav.reset(); }

    void headerAndButtonsFollowTheTag_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("tag");
        QTest::addColumn<bool>("runnable");
        // A null string stands for a card without a language and becomes nullopt in the test. Such
        // a card is labelled COMMAND and can be run, just like one tagged as a shell in any letter
        // case; a json card is shown without the two buttons.
        QTest::newRow("untagged") << QString() << "COMMAND" << true;
        QTest::newRow("bash") << "bash"
                              << "BASH" << true;
        QTest::newRow("Shell capitalised") << "Shell"
                                           << "SHELL" << true;
        QTest::newRow("json") << "json"
                              << "JSON" << false;
    }
    void headerAndButtonsFollowTheTag()
    {
        QFETCH(QString, language);
        QFETCH(QString, tag);
        QFETCH(bool, runnable);
        CommandCard* c = card(QStringLiteral("ls -la"), language.isNull() ? std::nullopt : std::optional(language));
        QCOMPARE(c->findChild<QLabel*>(QStringLiteral("CommandTag"))->text(), tag);
        QCOMPARE(c->isRunnable(), runnable);
        // The button must exist exactly when the card is runnable, so a button too many fails as
        // well as a missing one.
        QCOMPARE(c->findChild<QPushButton*>(QStringLiteral("InsertButton")) != nullptr, runnable);
        QCOMPARE(c->findChild<QPushButton*>(QStringLiteral("RunButton")) != nullptr, runnable);
        QVERIFY(!c->findChild<QLabel*>(QStringLiteral("DangerNote")));
    }

    // A safe command runs at once; a dangerous one only after "Run anyway".
    void runConfirmsOnlyDangerousCommands()
    {
        // Can be awaited directly because a harmless command opens no dialog.
        tarvik::test::await(card(QStringLiteral("ls"))->run());
        QCOMPARE(m_ran, QStringList{QStringLiteral("ls")});
        m_ran.clear();

        CommandCard* c = card(QStringLiteral("sudo rm -rf /var/tmp/x"));
        QVERIFY(c->isDangerous());
        QCOMPARE(c->findChild<QLabel*>(QStringLiteral("DangerNote"))->text(),
                 QStringLiteral("Destructive: recursively deletes files (-rf) \u2014 verify before running."));
        // Started detached because run() now waits for an answer: awaiting it here would block
        // before the click below could give one.
        startDetached(c->run());
        QTRY_VERIFY(modalButton(QStringLiteral("Cancel")));
        QTest::mouseClick(modalButton(QStringLiteral("Cancel")), Qt::LeftButton);
        // An absence cannot be polled for, so the event loop gets some time in which a run that
        // ignored Cancel would show up in m_ran.
        spin(50);
        QVERIFY(m_ran.isEmpty());
        startDetached(c->run());
        QTRY_VERIFY(modalButton(QStringLiteral("Run anyway")));
        QTest::mouseClick(modalButton(QStringLiteral("Run anyway")), Qt::LeftButton);
        QTRY_COMPARE(m_ran, QStringList{QStringLiteral("sudo rm -rf /var/tmp/x")});
        // Insert never asks for a dangerous command: it only types it.
        tarvik::test::await(c->insert());
        QCOMPARE(m_inserted, QStringList{QStringLiteral("sudo rm -rf /var/tmp/x")});
    }

    // An Insert that would run lines is confirmed like a dangerous Run.
    void insertThatWouldRunAsks()
    {
        // The flag decides here, not the card's own reading of the two lines; the card only asks
        // the callback.
        m_insertRuns = true;
        CommandCard* c = card(QStringLiteral("cd /tmp\nls"));
        startDetached(c->insert());
        // Waits for "Insert anyway" and not for Cancel, which the dialog for a dangerous Run has
        // too, so it is certain which question is open before it is declined.
        QTRY_VERIFY(modalButton(QStringLiteral("Insert anyway")));
        QTest::mouseClick(modalButton(QStringLiteral("Cancel")), Qt::LeftButton);
        spin(50);
        QVERIFY(m_inserted.isEmpty());
        startDetached(c->insert());
        QTRY_VERIFY(modalButton(QStringLiteral("Insert anyway")));
        QTest::mouseClick(modalButton(QStringLiteral("Insert anyway")), Qt::LeftButton);
        QTRY_COMPARE(m_inserted, QStringList{QStringLiteral("cd /tmp\nls")});
    }

    // What the card shows, what the confirmation shows and what is sent are
    // the same text, and none of it holds a character that changes how it
    // reads: controls, direction overrides and isolates, zero-width and tag
    // characters are shown as escapes, never hidden; a command wider than
    // the card wraps.
    void shownIsSentAndClean_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("expected");
        // CR LF becomes a plain LF, while the escape and bell characters turn into the visible
        // text \x1B and \x07. The harmless "[201~" after the escape stays as it was.
        QTest::newRow("controls") << QStringLiteral("echo hi\x1b[201~\r\nrm -rf ~\x07")
                                  << QStringLiteral("echo hi\\x1B[201~\nrm -rf ~\\x07");
        QTest::newRow("right-to-left override")
            << QStringLiteral("echo safe; \u202Emitciv-iaklaw/~ fr- mr\u202C")
            << QStringLiteral("echo safe; \\u{202E}mitciv-iaklaw/~ fr- mr\\u{202C}");
        QTest::newRow("override hiding the real command")
            << QStringLiteral("echo safe; rm -rf ~/walkai-victim \u2067#\u2069")
            << QStringLiteral("echo safe; rm -rf ~/walkai-victim \\u{2067}#\\u{2069}");
        QTest::newRow("zero width") << QStringLiteral("l\u200Bs; r\u200Dm -\u2060rf /tmp/x")
                                    << QStringLiteral("l\\u{200B}s; r\\u{200D}m -\\u{2060}rf /tmp/x");
        // These characters lie outside the BMP and take two UTF-16 units each, yet each must give
        // a single escape with its full code point.
        QTest::newRow("tag characters") << QStringLiteral("ls") + QString::fromUcs4(U"\U000E0020\U000E0072")
                                        << QStringLiteral("ls\\u{E0020}\\u{E0072}");
        // The 300 blanks are legitimate text and stay, so code and expected are equal and no note
        // appears. The tail is kept in view by wrapping, which the width check in the test covers.
        QTest::newRow("blank padding hides the tail")
            << QStringLiteral("ls") + QString(300, QLatin1Char(' ')) + QStringLiteral("; find / -delete")
            << QStringLiteral("ls") + QString(300, QLatin1Char(' ')) + QStringLiteral("; find / -delete");
    }
    void shownIsSentAndClean()
    {
        QFETCH(QString, code);
        QFETCH(QString, expected);
        CommandCard* c = card(code, QStringLiteral("bash"));
        c->resize(360, c->sizeHint().height());
        auto* shown = c->findChild<LongText*>(QStringLiteral("CommandCode"));
        QVERIFY(shown);
        QCOMPARE(shown->shownText(), expected);
        QCOMPARE(c->code(), expected);
        // The note must appear exactly when escaping or line-end conversion changed something.
        QCOMPARE(c->findChild<QLabel*>(QStringLiteral("HiddenCharactersNote")) != nullptr, code != expected);
        // Nothing is clipped: every line of the text is in the card's width.
        auto* view = shown->findChild<SelectableText*>();
        // With wrapping the document is no wider than its viewport; the one pixel allows for
        // rounding.
        QVERIFY(view->document()->size().width() <= view->viewport()->width() + 1);
        tarvik::test::await(c->insert());
        QCOMPARE(m_inserted, QStringList{expected});
        // The confirmation of a Run shows the same text.
        m_insertRuns = false;
        // Detached because some rows ask first and others do not; the branch below answers the
        // dialog only where one is expected.
        startDetached(c->run());
        if (c->isDangerous()) {
            QTRY_VERIFY(modalButton(QStringLiteral("Run anyway")));
            // Searched from the dialog's content, since the card on the page below has a child
            // with the same name and would otherwise be a possible match.
            auto* confirmed = m_nav->topModalContent()->findChild<LongText*>(QStringLiteral("CommandCode"));
            QCOMPARE(confirmed->shownText(), expected);
            QTest::mouseClick(modalButton(QStringLiteral("Run anyway")), Qt::LeftButton);
        }
        QTRY_COMPARE(m_ran, QStringList{expected});
    }
};

QTEST_MAIN(TestCommandCard)
#include "test_command_card.moc"
