#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTest>
#include <QThread>

#include <csignal>
#include <sys/types.h>

namespace tarvik::test {

// Starts and stops the OpenSSH server prepared by tests/scripts/with_sshd.sh.
class SshdFixture {
public:
    static bool available() { return !qEnvironmentVariableIsEmpty("TARVIK_SSH_PORT"); }
    static QString env(const char* name) { return qEnvironmentVariable(name); }
    static int port() { return env("TARVIK_SSH_PORT").toInt(); }
    // pam_wrapper is installed: the "KBD" server can run.
    static bool kbdAvailable() { return !qEnvironmentVariableIsEmpty("TARVIK_SSHD_CONFIG_KBD"); }

    ~SshdFixture() { stop(); }

    // The port and address a set listens on: the main server's, or a jump
    // host's own.
    static int portOf(const QString& set)
    {
        const QString own = env(QStringLiteral("TARVIK_SSHD_PORT_%1").arg(set).toLatin1().constData());
        return own.isEmpty() ? port() : own.toInt();
    }
    static QString addressOf(const QString& set)
    {
        const QString own = env(QStringLiteral("TARVIK_SSHD_ADDRESS_%1").arg(set).toLatin1().constData());
        return own.isEmpty() ? QStringLiteral("127.0.0.1") : own;
    }

    // `set` is "A" or "B" (the same server, different host keys), "NOPTY"
    // (A's keys, every PTY request refused) or "KBD" (A's keys, signing in
    // through PAM's keyboard-interactive questions; see kbdAvailable), all on
    // the main port; or a jump host on its own port: "JUMP1", "JUMP2" (on
    // 127.0.0.2) or "JUMP1KBD" (JUMP1 asking PAM's questions).
    bool start(const QString& set = QStringLiteral("A"))
    {
        stop();
        m_process = std::make_unique<QProcess>();
        m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (set.endsWith(QLatin1String("KBD"))) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("LD_PRELOAD"), env("TARVIK_SSHD_PAM_WRAPPER"));
            environment.insert(QStringLiteral("PAM_WRAPPER"), QStringLiteral("1"));
            environment.insert(QStringLiteral("PAM_WRAPPER_SERVICE_DIR"), env("TARVIK_SSHD_PAM_DIR"));
            m_process->setProcessEnvironment(environment);
        }
        const QString config = env(QStringLiteral("TARVIK_SSHD_CONFIG_%1").arg(set).toLatin1().constData());
        if (config.isEmpty())
            return false;
        m_process->start(QStringLiteral("/usr/sbin/sshd"),
                         {QStringLiteral("-D"), QStringLiteral("-e"), QStringLiteral("-f"), config});
        if (!m_process->waitForStarted(5000))
            return false;
        for (int i = 0; i < 100; ++i) {
            QTcpSocket probe;
            probe.connectToHost(addressOf(set), static_cast<quint16>(portOf(set)));
            if (probe.waitForConnected(100))
                return true;
            QThread::msleep(50);
        }
        return false;
    }

    // Every process below the listener (per-connection children call setsid,
    // so a process group would miss them), then the listener itself.
    void signalTree(int sig, bool includeListener = true)
    {
        if (!m_process || m_process->state() == QProcess::NotRunning)
            return;
        const qint64 root = m_process->processId();
        QList<qint64> tree{root};
        for (int i = 0; i < tree.size(); ++i)
            tree += childrenOf(tree[i]);
        for (qint64 pid : tree)
            if (includeListener || pid != root)
                ::kill(static_cast<pid_t>(pid), sig);
    }

    void stop()
    {
        if (!m_process)
            return;
        signalTree(SIGCONT);
        signalTree(SIGKILL);
        m_process->waitForFinished(5000);
        m_process.reset();
    }

    // OpenSSH's own MD5 fingerprint of a host key, in the stored form
    // (computed by the fixture script with ssh-keygen).
    static QString md5Fingerprint(const QString& set, const QString& type)
    {
        return qEnvironmentVariable(
            QStringLiteral("TARVIK_SSHD_FP_%1_%2").arg(set, type.toUpper()).toLatin1().constData());
    }

private:
    static QList<qint64> childrenOf(qint64 parent)
    {
        QList<qint64> out;
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool ok = false;
            const qint64 pid = entry.toLongLong(&ok);
            if (!ok)
                continue;
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            const QByteArray s = stat.readAll();
            const qsizetype close = s.lastIndexOf(')');
            const QList<QByteArray> fields = s.mid(close + 2).split(' ');
            if (fields.size() > 1 && fields[1].toLongLong() == parent)
                out << pid;
        }
        return out;
    }

    std::unique_ptr<QProcess> m_process;
};

} // namespace tarvik::test
