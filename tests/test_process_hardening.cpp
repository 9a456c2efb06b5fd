#include "core/platform/process_hardening.h"

#include <QTest>

#include <sys/prctl.h>
#include <sys/resource.h>

using namespace tarvik;

class TestProcessHardening : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Secrets in this process's memory never reach a core file.
    void noCoreDumps()
    {
        QVERIFY(disableCoreDumps());
        rlimit core{};
        QCOMPARE(getrlimit(RLIMIT_CORE, &core), 0);
        QCOMPARE(core.rlim_cur, rlim_t(0));
        QCOMPARE(core.rlim_max, rlim_t(0));
#if !defined(__SANITIZE_ADDRESS__)
        QCOMPARE(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
#endif
    }
};

QTEST_APPLESS_MAIN(TestProcessHardening)
#include "test_process_hardening.moc"
