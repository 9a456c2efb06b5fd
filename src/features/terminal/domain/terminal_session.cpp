#include "features/terminal/domain/terminal_session.h"

#include "features/terminal/domain/shell_report.h"

#include "core/async/fire_and_forget.h"
#include "core/error/app_error.h"
#include "core/logging/app_log.h"
#include "core/util/known_secrets.h"
#include "core/util/wipe_bytes.h"
#include "features/terminal/domain/terminal_emulator.h"

#include <QTime>

namespace tarvik {

TerminalSession::TerminalSession(ConnectionProfile profile, TerminalSessionServices services, QObject* parent)
    : QObject(parent),
      m_profile(std::move(profile)),
      m_services(std::move(services))
{
    m_emulator = std::make_unique<TerminalEmulator>(
        [this](const QByteArray& bytes) {
            if (m_state == PtyConnectionState::closed || m_state == PtyConnectionState::failed) {
                emit inputWhileEnded();
                return;
            }
            if (m_service)
                m_service->writeBytes(bytes);
            if (m_emulator && m_emulator->isProducingUserInput())
                watchTypedSecret(bytes);
            if (m_mirror && m_emulator && m_emulator->isProducingUserInput())
                m_mirror(bytes);
        },
        [this](int, int, int, int) {
            // Only a real change reaches an open session; while connecting
            // the size is sent once the shell is there.
            if (!m_service || m_state != PtyConnectionState::connected)
                return;
            const PtySize size = ptySize();
            if (size == m_ptySize)
                return;
            m_ptySize = size;
            m_service->resize(size.columns, size.rows);
        },
        [this](const QString& title) {
            if (title.isEmpty())
                return;
            m_remoteTitle = title;
            emit titleChanged(title);
        });
}

TerminalSession::~TerminalSession()
{
    // Subscriptions go first so the teardown reports nothing; the close is
    // not waited for.
    for (const auto& c : m_subscriptions)
        QObject::disconnect(c);
    m_subscriptions.clear();
    if (RemotePtyService* service = m_service.data()) {
        m_service.clear();
        startDetached(service->close());
        service->deleteLater();
    }
}

PtySize TerminalSession::ptySize() const
{
    if (m_terminalSettings.screenMode == TerminalScreenMode::pc43)
        return {80, 60};
    return ptySizeFor(m_emulator->columns(), m_emulator->visibleRows(), m_terminalSettings.minCols,
                      m_terminalSettings.minRows);
}

QCoro::Task<> TerminalSession::loadSettings()
{
    QPointer<TerminalSession> self(this);
    auto terminalSource = m_services.terminalSettings;
    auto securitySource = m_services.securitySettings;
    TerminalSettings terminal;
    SecuritySettings security = SecuritySettings::defaults;
    try {
        if (terminalSource)
            terminal = co_await terminalSource->load();
        if (securitySource)
            security = co_await securitySource();
    } catch (const std::exception&) {
        // Unreachable preferences: the defaults stay.
    }
    if (!self)
        co_return;
    m_terminalSettings = terminal;
    m_securitySettings = security;
    m_settingsLoaded = true;
    m_emulator->setScrollbackLimit(m_terminalSettings.usableScrollbackLines());
    emit settingsLoaded();
}

QCoro::Task<> TerminalSession::connect()
{
    QPointer<TerminalSession> self(this);
    co_await teardownService();
    if (!self || m_leaving)
        co_return;
    // No password to offer (none was saved, or the key ring is gone since):
    // ask before connecting. An empty password sent to the server is a failed
    // login in its log and, after a few, a lock-out.
    if (m_profile.authMethod == AuthMethod::password && m_profile.password.isEmpty()) {
        m_errorText = noPasswordText;
        setState(PtyConnectionState::failed);
        emit errorChanged();
        emit credentialNeeded(CredentialKind::password, *m_errorText);
        co_return;
    }
    // TERM goes with the PTY request: the settings are read first.
    if (!m_settingsLoaded) {
        co_await loadSettings();
        if (!self || m_leaving)
            co_return;
    }
    RemotePtyService* service = m_services.makeService();
    service->setParent(this);
    service->setTerminalType(m_terminalSettings.usableTermType());
    service->setBackground(m_background);
    if (m_askPrompts) {
        service->setPromptAnswerer([self](ServerPrompts q) -> QCoro::Task<std::optional<QStringList>> {
            std::optional<QStringList> answers;
            if (!self || !self->m_askPrompts || self->m_leaving)
                co_return answers;
            answers = co_await self->m_askPrompts(std::move(q));
            co_return answers;
        });
    }
    m_service = service;
    m_subscriptions << QObject::connect(service, &RemotePtyService::output, this, &TerminalSession::feed);
    m_subscriptions << QObject::connect(service, &RemotePtyService::stateChanged, this,
                                        &TerminalSession::onServiceState);
    const PtySize size = ptySize();
    m_connectSize = size;
    QPointer<RemotePtyService> guard(service);
    const ConnectionProfile profile = m_profile;
    std::optional<QString> failure;
    bool authRefused = false;
    try {
        ConfirmHostKey confirm = [self](HostKeyQuestion q) -> QCoro::Task<bool> {
            if (!self)
                co_return false;
            const bool trust = co_await self->confirmHostKey(std::move(q));
            co_return trust;
        };
        co_await service->connect(profile, size.columns, size.rows, confirm);
    } catch (const SshAuthError& e) {
        failure = tarvik::errorText(e);
        authRefused = true;
    } catch (const std::exception& e) {
        failure = tarvik::errorText(e);
    }
    // The session may be gone by now (the screen closed while connecting):
    // nothing of it is touched before this check.
    if (!self || !failure)
        co_return;
    const std::optional<QString> described = guard ? guard->lastError() : std::nullopt;
    m_errorText = described ? *described : QStringLiteral("Connection failed: ") + *failure;
    emit errorChanged();
    if (m_leaving)
        co_return;
    // A refused or missing password (or an unreadable key) is asked for, as
    // desktop SSH clients do; a wrong answer asks again.
    if (authRefused && m_profile.authMethod == AuthMethod::password)
        emit credentialNeeded(CredentialKind::password, *m_errorText);
    else if (m_profile.authMethod == AuthMethod::privateKey
             && failure->contains(QLatin1String("Cannot load the private key")))
        emit credentialNeeded(CredentialKind::passphrase, *m_errorText);
}

QCoro::Task<> TerminalSession::retry()
{
    m_errorText.reset();
    setState(PtyConnectionState::connecting);
    m_context.clear();
    m_controlStrings.reset();
    m_controlStrings.takeShellReports();
    m_reportedDirectory.reset();
    m_reportedExitCode.reset();
    m_shellReports = false;
    m_decoder = Utf8ChunkDecoder();
    if (m_everConnected)
        markSessionBoundary();
    co_await connect();
}

void TerminalSession::markSessionBoundary()
{
    // The old session may have ended anywhere: in a full-screen program, with
    // odd modes set, mid-line. The screen goes back to the main screen and
    // the usual modes (scrollback kept), and a dim line marks where the new
    // session starts, on a line of its own.
    // (Leaving the alternate screen restores the cursor saved on entering
    // it: only done when it is on.)
    if (m_emulator->isAlternateBuffer())
        m_emulator->write(QStringLiteral("\x1b[?1049l"));
    m_emulator->write(QStringLiteral("\x1b[!p"));
    QString boundary;
    if (m_emulator->cursorColumn() > 0)
        boundary += QStringLiteral("\r\n");
    boundary += QStringLiteral("\x1b[2m") + sessionBoundaryText(QTime::currentTime()) + QStringLiteral("\x1b[0m\r\n");
    m_emulator->write(boundary);
}

QString TerminalSession::sessionBoundaryText(const QTime& at)
{
    return QStringLiteral("\u2500\u2500 reconnected at %1 \u2500\u2500").arg(at.toString(QStringLiteral("HH:mm:ss")));
}

QCoro::Task<> TerminalSession::retryWithCredential(QString secret, bool remember)
{
    QPointer<TerminalSession> self(this);
    if (m_leaving)
        co_return;
    KnownSecrets::remember(secret, m_profile.authMethod == AuthMethod::privateKey ? QStringLiteral("key passphrase")
                                                                                   : QStringLiteral("host password"));
    m_profile.password = std::move(secret);
    if (remember && m_profile.id && m_services.saveProfile) {
        const std::optional<QString> error = co_await m_services.saveProfile(m_profile);
        if (!self)
            co_return;
        if (error)
            emit profileSaveFailed(*error);
    }
    if (m_leaving)
        co_return;
    co_await retry();
}

void TerminalSession::typeBytes(const QByteArray& bytes)
{
    if (m_service && m_state == PtyConnectionState::connected) {
        m_service->writeBytes(bytes);
        watchTypedSecret(bytes);
    }
}

void TerminalSession::watchTypedSecret(const QByteArray& bytes)
{
    if (!m_atPasswordPrompt)
        return;
    for (const char c : bytes) {
        if (c == '\r' || c == '\n') {
            KnownSecrets::remember(QString::fromUtf8(m_typedSecret), QStringLiteral("typed password"));
            wipeBytes(m_typedSecret);
            m_atPasswordPrompt = false;
            return;
        }
        if (c == 0x7f || c == 0x08) {
            // One character back, whole UTF-8 sequences at a time.
            while (!m_typedSecret.isEmpty() && (static_cast<unsigned char>(m_typedSecret.back()) & 0xC0) == 0x80)
                m_typedSecret.chop(1);
            m_typedSecret.chop(1);
        } else if (c == 0x15) {
            wipeBytes(m_typedSecret); // Ctrl+U
        } else if (c == 0x03 || c == 0x04 || c == 0x1b) {
            // Ctrl+C, Ctrl+D, a key sequence: not a password being typed.
            wipeBytes(m_typedSecret);
            m_atPasswordPrompt = false;
            return;
        } else if (static_cast<unsigned char>(c) >= 0x20 && m_typedSecret.size() < 4096) {
            m_typedSecret.append(c);
        }
    }
}

QCoro::Task<bool> TerminalSession::disconnect()
{
    QPointer<TerminalSession> self(this);
    m_leaving = true;
    m_userDisconnect = true;
    co_await teardownService();
    if (!self)
        co_return false;
    co_return m_everConnected || !showsError();
}

QCoro::Task<bool> TerminalSession::confirmHostKey(HostKeyQuestion question)
{
    if (!m_askHostKey || m_leaving)
        co_return false;
    QPointer<TerminalSession> self(this);
    auto saveHostKey = m_services.saveHostKey;
    const HostKeyAnswer answer = co_await m_askHostKey(question);
    // A trust decision always leaves a record: which host, which key, and
    // for a changed key the one it replaces.
    QString details = QStringLiteral("New fingerprint: %1\nSHA256: %2").arg(question.fingerprint, question.sha256);
    if (question.expectedFingerprint)
        details = QStringLiteral("Previous fingerprint: %1\n").arg(*question.expectedFingerprint) + details;
    if (!answer.trust)
        applog::info(QStringLiteral("Host key of %1 refused").arg(question.hostPort), QStringLiteral("SECURITY"));
    else if (question.isMismatch)
        applog::warning(QStringLiteral("Changed host key of %1 accepted").arg(question.hostPort),
                        QStringLiteral("SECURITY"), details);
    else
        applog::warning(QStringLiteral("Host key of %1 trusted on first use").arg(question.hostPort),
                        QStringLiteral("SECURITY"), details);
    if (answer.trust && answer.remember && saveHostKey) {
        try {
            co_await saveHostKey(question.hostPort, question.fingerprint);
        } catch (const std::exception& e) {
            // Trusted for this session only: the user is told, and the log
            // keeps the decision that could not be stored.
            const QString reason = tarvik::errorText(e);
            applog::error(QStringLiteral("Could not save the host key of %1").arg(question.hostPort),
                          QStringLiteral("SECURITY"),
                          QStringLiteral("Fingerprint: %1\nReason: %2").arg(question.fingerprint, reason));
            if (self)
                emit self->hostKeySaveFailed(reason);
        }
    }
    co_return answer.trust;
}

QString TerminalSession::recentScreenText(qsizetype limit) const
{
    return m_emulator->recentText(limit);
}

void TerminalSession::feed(const QByteArray& chunk)
{
    const QString text = m_decoder.add(chunk);
    if (text.isEmpty())
        return;
    m_emulator->write(text);
    // Control strings (titles, hyperlinks, DCS) carry no output text: their
    // payload never reaches the context or what is sent to a model.
    const QString plain = TerminalContext::stripAnsi(m_controlStrings.filter(text));
    for (const QString& report : m_controlStrings.takeShellReports()) {
        const std::optional<ShellReport> r = parseShellReport(report);
        if (!r)
            continue;
        m_shellReports = true;
        if (r->kind == ShellReport::Kind::directory)
            m_reportedDirectory = r->directory;
        else if (r->kind == ShellReport::Kind::commandEnd)
            m_reportedExitCode = r->exitCode;
    }
    if (m_secretPrompt.add(plain, m_profile.username)) {
        m_atPasswordPrompt = true;
        wipeBytes(m_typedSecret);
    } else if (m_atPasswordPrompt && plain.contains(QLatin1Char('\n'))) {
        // The prompt has moved on without Enter from here.
        m_atPasswordPrompt = false;
        wipeBytes(m_typedSecret);
    }
    m_context.append(plain);
    emit textReceived(plain);
}

void TerminalSession::setState(PtyConnectionState state)
{
    m_state = state;
    emit stateChanged(state);
}

void TerminalSession::onServiceState(PtyConnectionState state)
{
    switch (state) {
    case PtyConnectionState::idle: break;
    case PtyConnectionState::connecting: setState(state); break;
    case PtyConnectionState::connected: {
        m_everConnected = true;
        m_lostReason.reset();
        setState(state);
        // Resizes while connecting were dropped by the service: the PTY gets
        // the view's size now if it changed since connect.
        const PtySize now = ptySize();
        m_ptySize = now;
        if (m_service && !(now == m_connectSize))
            m_service->resize(now.columns, now.rows);
        break;
    }
    case PtyConnectionState::closed: {
        m_lostReason = m_service ? m_service->lostReason() : std::nullopt;
        setState(state);
        if (m_userDisconnect)
            break;
        if (m_lostReason) {
            const QString hostPort = m_profile.host + QLatin1Char(':') + QString::number(m_profile.port);
            applog::warning(QStringLiteral("SSH connection to %1 lost: %2").arg(hostPort, *m_lostReason),
                            QStringLiteral("SSH"), QStringLiteral("User: %1").arg(m_profile.username));
            emit connectionLost(*m_lostReason);
        } else {
            emit remoteClosed();
        }
        break;
    }
    case PtyConnectionState::failed: {
        const std::optional<QString> described = m_service ? m_service->lastError() : std::nullopt;
        m_errorText = described.value_or(QStringLiteral("Connection failed"));
        setState(state);
        emit errorChanged();
        break;
    }
    }
}

QCoro::Task<> TerminalSession::teardownService()
{
    for (const auto& c : m_subscriptions)
        QObject::disconnect(c);
    m_subscriptions.clear();
    RemotePtyService* service = m_service.data();
    m_service.clear();
    if (!service)
        co_return;
    QPointer<RemotePtyService> guard(service);
    co_await service->close();
    if (guard)
        guard->deleteLater();
}

QCoro::Task<> TerminalSession::storeTerminalSettings(TerminalSettings settings)
{
    QPointer<TerminalSession> self(this);
    const std::shared_ptr<TerminalSettingsSource> source = m_services.terminalSettings;
    if (source)
        co_await source->save(settings);
    if (self)
        m_terminalSettings = settings;
}

void TerminalSession::setBackground(bool background)
{
    if (m_background == background)
        return;
    m_background = background;
    if (m_service)
        m_service->setBackground(background);
}

} // namespace tarvik
