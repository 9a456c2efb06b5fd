// Development tool: shows the terminal view on a local command running in a
// pseudo-terminal, so the terminal engine can be used and looked at without
// an SSH server. Not part of the application.
#include "core/di/service_locator.h"
#include "core/platform/clipboard_service.h"
#include "core/theme/app_palette.h"
#include "core/theme/app_tokens.h"
#include "core/util/utf8_chunk_decoder.h"
#include "features/terminal/domain/terminal_context.h"
#include "features/terminal/domain/terminal_emulator.h"
#include "features/terminal/presentation/terminal_view.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarvik;

// Bytes the emulator sends go through writeAll to the pseudo-terminal's master side. Output from
// the command wakes the notifier, is decoded and then written to the emulator that the view shows.
// The master descriptor ties the two directions together, so forkpty has to run before the
// callbacks that copy it are built.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tarvik-terminal-harness"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Development tool: runs a local command in a pseudo-terminal and shows it in Tarvik's terminal view.\n"
        "It is not part of the application and connects to nothing remote."));
    parser.addHelpOption();
    QCommandLineOption command(QStringLiteral("command"), QStringLiteral("Command line to run (default: $SHELL)."),
                               QStringLiteral("cmd"));
    QCommandLineOption fontSize(QStringLiteral("font-size"), QStringLiteral("Font size (default 14)."),
                                QStringLiteral("px"), QStringLiteral("14"));
    QCommandLineOption theme(QStringLiteral("theme"), QStringLiteral("classic, crtAmber or crtGreen."),
                             QStringLiteral("name"), QStringLiteral("classic"));
    QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                  QStringLiteral("Save a PNG of the window after --screenshot-delay ms and quit."),
                                  QStringLiteral("file"));
    QCommandLineOption delay(QStringLiteral("screenshot-delay"), QStringLiteral("Delay before the screenshot."),
                             QStringLiteral("ms"), QStringLiteral("1500"));
    parser.addOptions({command, fontSize, theme, screenshot, delay});
    // Exits the process itself on --help or an unknown option, which is still before any child has
    // been started.
    parser.process(app);

    // What the view reaches for beyond the emulator: the system clipboard
    // (copy, paste, middle click, a drag's selection).
    ServiceLocator::instance().registerSingleton<ClipboardService>(std::make_shared<SystemClipboardService>());

    if (auto choice = themeChoiceFromName(parser.value(theme)))
        AppColors::activate(*choice);
    AppTokens::apply(app);

    // An absent and an empty --command both end up here as an empty string. The fallback is
    // $SHELL, or /bin/sh when that variable is not set.
    QString cmd = parser.value(command);
    if (cmd.isEmpty())
        cmd = qEnvironmentVariable("SHELL", QStringLiteral("/bin/sh"));

    // Start size only, so the command finds a usable 80 by 24 terminal before the view exists.
    // Later sizes arrive through the emulator's resize callback.
    struct winsize ws {};
    ws.ws_col = 80;
    ws.ws_row = 24;
    int master = -1;
    const pid_t child = forkpty(&master, nullptr, nullptr, &ws);
    if (child < 0) {
        perror("forkpty");
        return 1;
    }
    if (child == 0) {
        setenv("TERM", "xterm-256color", 1);
        // The whole command line is one argument to sh -c, so pipes, quotes and variables in it
        // work. The cast matters because the end marker of a variadic call must have pointer type.
        execl("/bin/sh", "sh", "-c", cmd.toLocal8Bit().constData(), static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit skips the exit handlers and stdio buffers copied from
        // the parent; 127 is the shell's usual code for a command that could not be run.
        _exit(127);
    }
    // Adds the flag to those already set. Without it, a read with nothing waiting would block the
    // event loop and freeze the window.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

    auto writeAll = [master](const QByteArray& bytes) {
        const char* p = bytes.constData();
        qsizetype left = bytes.size();
        while (left > 0) {
            const ssize_t n = ::write(master, p, static_cast<size_t>(left));
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN)
                    continue;
                return;
            }
            // A write may take only part of the data: if 4 of 10 bytes go out, the next round
            // starts at the fifth with 6 left.
            p += n;
            left -= n;
        }
    };

    QWidget window;
    window.setWindowTitle(QStringLiteral("Terminal harness (development tool)"));
    TerminalEmulator emulator(
        writeAll,
        [master](int cols, int rows, int pw, int ph) {
            struct winsize size {};
            size.ws_col = static_cast<unsigned short>(cols);
            size.ws_row = static_cast<unsigned short>(rows);
            size.ws_xpixel = static_cast<unsigned short>(pw);
            size.ws_ypixel = static_cast<unsigned short>(ph);
            // The kernel stores the new size and signals SIGWINCH to the foreground process group,
            // which is how full-screen programs learn to redraw.
            ioctl(master, TIOCSWINSZ, &size);
        },
        [&window](const QString& title) {
            // An empty title leaves the previous one standing.
            if (!title.isEmpty())
                window.setWindowTitle(title + QStringLiteral(" — terminal harness"));
        });
    auto* view = new TerminalView(&emulator);
    view->setFontSize(parser.value(fontSize).toDouble());
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);

    // Must outlive the single reads, because a character can be split between two of them: "é" is
    // C3 A9, and one read may end right after C3.
    Utf8ChunkDecoder decoder;
    TerminalContext context;
    QSocketNotifier notifier(master, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        // One bounded read per wake-up keeps the window responsive under a
        // flood of output.
        char buf[65536];
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) {
            // Nothing to read just now, or a signal interrupted the call; the notifier stays on
            // and fires again. Other errors count as the end, since Linux reports EIO on the
            // master once the child's side is closed.
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                return;
            // A closed terminal keeps reporting as readable, so the handler would otherwise be
            // called over and over.
            notifier.setEnabled(false);
            // The screenshot timer ends the program in this case, so a command that finishes
            // early, such as ls, is still captured.
            if (parser.isSet(screenshot))
                return;
            QTimer::singleShot(300, &app, &QApplication::quit);
            return;
        }
        const QString text = decoder.add(QByteArray(buf, static_cast<qsizetype>(n)));
        emulator.write(text);
        context.append(TerminalContext::stripAnsi(text));
    });

    window.resize(view->sizeHint());
    window.show();
    view->setFocus();
    if (parser.isSet(screenshot)) {
        // The delay counts from here, not from the command's first output. Text that is not a
        // number becomes 0, which takes the picture as soon as the event loop runs.
        QTimer::singleShot(parser.value(delay).toInt(), &app, [&] {
            window.grab().save(parser.value(screenshot));
            app.quit();
        });
    }
    const int rc = app.exec();
    // The child has not been waited for yet, so its process id still belongs to it even if it has
    // already exited. The result returned is the event loop's, not the command's.
    kill(child, SIGHUP);
    waitpid(child, nullptr, 0);
    return rc;
}
