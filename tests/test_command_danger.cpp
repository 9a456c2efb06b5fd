#include "features/ai/domain/command_danger.h"

#include <QTest>

using namespace tarvik;

class TestCommandDanger : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Every alternative, its case rules, and the near misses next to it.
    void danger_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("dangerous");
        QTest::addColumn<QString>("reason");
        const QString rf = QStringLiteral("recursively deletes files (-rf)");
        const QString fallback = QStringLiteral("is irreversible or destructive");
        const QString dd = QStringLiteral("writes raw blocks to a device (dd)");
        const QString down = QStringLiteral("shuts down or reboots the machine");
        const QString perms = QStringLiteral("changes ownership/permissions across the whole root tree");
        QTest::newRow("sudo rm -rf") << "sudo rm -rf /var/tmp/x" << true << rf;
        QTest::newRow("rm -i") << "rm -i notes.txt" << false << "";
        QTest::newRow("rm -fv") << "rm -fv notes.txt" << true << fallback;
        QTest::newRow("RM -RF capitals") << "RM -RF /data" << true << rf;
        QTest::newRow("rm -r -f two groups") << "rm -r -f build" << true << fallback;
        QTest::newRow("x;rm -rf") << "x;rm -rf y" << true << rf;
        QTest::newRow("fork bomb") << ":(){ :|:&};:" << true
                                   << "is a fork bomb risks (self-multiplying processes)";
        QTest::newRow("fork bomb as usually written") << ":(){ :|:& };:" << true
                                                      << "is a fork bomb risks (self-multiplying processes)";
        QTest::newRow("fork bomb with blanks everywhere") << ": ( ) { : | : & } ; :" << true
                                                          << "is a fork bomb risks (self-multiplying processes)";
        QTest::newRow("mkfs") << "mkfs /dev/sdb1" << true << "formats a disk/filesystem";
        QTest::newRow("mkfs.ext4") << "sudo mkfs.ext4 /dev/sdb1" << true << "formats a disk/filesystem";
        // The reason test for mkfs is case-sensitive text: capitals fall through.
        QTest::newRow("MKFS capitals") << "MKFS.EXT4 /dev/sdb1" << true << fallback;
        QTest::newRow("dd disk to disk") << "dd if=/dev/sda of=/dev/sdb bs=4M" << true << dd;
        QTest::newRow("dd with count=0 after") << "dd if=/dev/sda of=/dev/sdb count=0" << false << "";
        QTest::newRow("dd to a file") << "dd if=/dev/sda of=disk.img" << false << "";
        QTest::newRow("sudo shutdown") << "sudo shutdown -h now" << true << down;
        QTest::newRow("systemctl poweroff") << "systemctl poweroff" << true << down;
        QTest::newRow("Halt capitalised") << "Halt" << true << down;
        QTest::newRow("reboot alone") << "reboot" << false << "";
        QTest::newRow("reboot -f") << "reboot -f" << true << down;
        QTest::newRow("reboot --force") << "reboot --force" << true << down;
        QTest::newRow("redirect to /dev/sda") << "echo x > /dev/sda" << true
                                              << "redirects into a raw block device";
        QTest::newRow("read from /dev/sdb") << "gzip < /dev/sdb" << true << "redirects into a raw block device";
        QTest::newRow("/dev/zero redirected") << "cat /dev/zero > big" << true << fallback;
        QTest::newRow("redirect to /dev/zero") << "echo x >/dev/zero" << true << fallback;
        QTest::newRow("rm on /.") << "rm -x /.config" << true << fallback;
        QTest::newRow("chmod -R 777 /") << "chmod -R 777 /" << true << perms;
        QTest::newRow("chmod 644 file") << "chmod 644 notes.txt" << false << "";
        QTest::newRow("chown -R user:group /") << "chown -R me:staff /" << true << perms;
        QTest::newRow("urandom to disk") << "cat /dev/urandom > /dev/sda" << true
                                         << "redirects into a raw block device";
        QTest::newRow("git push --force") << "git push --force origin main" << true
                                          << "force-pushes and can overwrite remote history";
        QTest::newRow("git push -f at the end") << "git push -f" << true
                                                << "force-pushes and can overwrite remote history";
        QTest::newRow("git push") << "git push origin main" << false << "";
        QTest::newRow("git push --force-with-lease") << "git push --force-with-lease" << false << "";
        QTest::newRow("kill -9 1") << "kill -9 1" << true << fallback;
        QTest::newRow("kill -9 1234") << "kill -9 1234" << false << "";
        QTest::newRow("dd from urandom") << "dd if=/dev/urandom of=key bs=32 count=1" << true << dd;
        QTest::newRow("second line dangerous") << "ls\nrm -rf /tmp/x" << true << rf;
        QTest::newRow("harmless") << "ls -la /var/log" << false << "";
    }
    void danger()
    {
        QFETCH(QString, command);
        QFETCH(bool, dangerous);
        QFETCH(QString, reason);
        QCOMPARE(isDangerousCommand(command), dangerous);
        if (dangerous)
            QCOMPARE(dangerReason(command), reason);
    }

    // Model output reaches a remote shell: nothing but text, tabs and line
    // feeds survives.
    void proposedCommandsLoseControlCharacters_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("clean");
        QTest::newRow("plain") << "ls -la" << "ls -la";
        QTest::newRow("tab and line feed kept") << "a\tb\nc" << "a\tb\nc";
        QTest::newRow("bracketed paste end marker") << QStringLiteral("echo hi\x1b[201~; rm -rf ~") << "echo hi[201~; rm -rf ~";
        QTest::newRow("carriage return") << "ls\r\nid\r" << "ls\nid";
        QTest::newRow("C1 CSI and DEL") << QStringLiteral("a\u009b2Jb\u007fc") << "a2Jbc";
        QTest::newRow("BEL, NUL, backspace") << QString::fromUtf16(u"x\u0007y\u0000z\bw", 8) << "xyzw";
        QTest::newRow("non-ASCII kept") << "echo Grüße 東京" << "echo Grüße 東京";
    }
    void proposedCommandsLoseControlCharacters()
    {
        QFETCH(QString, raw);
        QFETCH(QString, clean);
        QCOMPARE(sanitizeProposedCommand(raw), clean);
    }
};

QTEST_APPLESS_MAIN(TestCommandDanger)
#include "test_command_danger.moc"
