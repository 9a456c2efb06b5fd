// On-device inference speed: the app's engine (library loaded at run time,
// a worker per request, model loaded per request) against llama.cpp's own
// llama-bench on the same model, threads and sizes.
//
//   bench_inference [--threads N] [--prompt TOKENS] [--tokens N] [--model FILE] [--load N]
//
// --load N keeps N other processes busy for the whole run (a loaded
// machine: both sides share the cores with them).
//
// Without --model a model is generated (llama architecture, 8 layers, width
// 512, byte vocabulary: one token per byte, so a prompt of P bytes is P
// tokens and the reply's length counts the tokens written).
// Figures are medians of three runs.

#include "features/ai/data/gguf_inference_engine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <vector>

using namespace tarvik;

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

QString runOnce(GgufInferenceEngine& engine, const QString& model, const QString& prompt, double& seconds)
{
    QString out;
    std::exception_ptr error;
    bool done = false;
    QElapsedTimer t;
    t.start();
    auto task = [&]() -> QCoro::Task<> {
        try {
            out = co_await engine.generate({}, model, QString(), prompt, {}, {});
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    };
    task();
    // An idle wait, as the app's UI thread waits (a processEvents loop would
    // keep one core busy and slow the generation's threads down).
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done)
            loop.quit();
    });
    poll.start(5);
    if (!done)
        loop.exec();
    seconds = t.nsecsElapsed() / 1e9;
    if (error)
        std::rethrow_exception(error);
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int threads = 1;
    int promptTokens = 256;
    int newTokens = 128;
    int load = 0;
    QString model;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--threads"))
            threads = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--prompt"))
            promptTokens = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--tokens"))
            newTokens = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--model"))
            model = args[i + 1];
        else if (args[i] == QLatin1String("--load"))
            load = args[i + 1].toInt();
    }
    std::vector<std::unique_ptr<QProcess>> hogs;
    for (int i = 0; i < load; ++i) {
        hogs.push_back(std::make_unique<QProcess>());
        hogs.back()->start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
    }
    QTemporaryDir dir;
    if (model.isEmpty()) {
        model = dir.filePath(QStringLiteral("bench.gguf"));
        if (QProcess::execute(QStringLiteral(TARVIK_MAKE_TINY_GGUF),
                              {model, QStringLiteral("--printable"), QStringLiteral("--layers"), QStringLiteral("8"),
                               QStringLiteral("--width"), QStringLiteral("512")}) != 0) {
            std::fprintf(stderr, "could not generate the model\n");
            return 1;
        }
    }
    std::printf("model %s (%.1f MB), threads %d, prompt %d tokens, %d new tokens\n", qPrintable(model),
                QFile(model).size() / 1048576.0, threads, promptTokens, newTokens);

    // The ChatML frame adds its own tokens: the user text is shortened so
    // the whole prompt is `promptTokens` long (one token per byte).
    const int frame = static_cast<int>(
        QStringLiteral("<|im_start|>system\n<|im_end|>\n<|im_start|>user\n<|im_end|>\n<|im_start|>assistant\n").size());
    const QString prompt = QString(std::max(1, promptTokens - frame + 6), QLatin1Char('a'));

    auto engineWith = [&](int maxNew) {
        GgufInferenceEngine::Options o;
        o.threads = threads;
        o.contextSize = promptTokens + newTokens + 64;
        o.maxNewTokens = maxNew;
        o.temperature = 0.2f;
        o.seed = 1;
        return GgufInferenceEngine(o);
    };
    auto first = engineWith(1);
    auto full = engineWith(newTokens);
    double s = 0;
    runOnce(first, model, prompt, s); // warm the page cache and the library
    std::vector<double> ttft, total;
    int written = 0;
    for (int i = 0; i < 3; ++i) {
        runOnce(first, model, prompt, s);
        ttft.push_back(s);
        written = static_cast<int>(runOnce(full, model, prompt, s).toUtf8().size());
        total.push_back(s);
    }
    const double firstToken = median(ttft);
    const double all = median(total);
    // The reply is trimmed: count what was written, at least one.
    const double generated = std::max(1, written) - 1;
    const double appRate = generated / std::max(1e-9, all - firstToken);
    std::printf("app: time to first token %.1f ms (load + prompt + 1 token), %d tokens in %.1f ms, "
                "generation %.1f tokens/s\n",
                firstToken * 1000, written, all * 1000, appRate);

    // llama-bench: the prompt on an empty context, and the generation at the
    // depth of that prompt (as in the app, where it follows the prompt).
    auto llamaBench = [&](int prompt, int gen, int depth) -> double {
        QProcess bench;
        bench.start(QStringLiteral(TARVIK_LLAMA_BENCH),
                    {QStringLiteral("-m"), model, QStringLiteral("-t"), QString::number(threads), QStringLiteral("-p"),
                     QString::number(prompt), QStringLiteral("-n"), QString::number(gen), QStringLiteral("-d"),
                     QString::number(depth), QStringLiteral("-r"), QStringLiteral("3"), QStringLiteral("-o"),
                     QStringLiteral("json")});
        if (!bench.waitForFinished(600000) || bench.exitCode() != 0) {
            std::fprintf(stderr, "llama-bench failed: %s\n", bench.readAllStandardError().constData());
            return 0;
        }
        const QJsonArray results = QJsonDocument::fromJson(bench.readAllStandardOutput()).array();
        return results.isEmpty() ? 0 : results.first().toObject().value(QStringLiteral("avg_ts")).toDouble();
    };
    const double pp = llamaBench(promptTokens, 0, 0);
    const double tg = llamaBench(0, newTokens, promptTokens);
    std::printf("llama-bench: prompt %.1f tokens/s (%.1f ms for the prompt), generation at depth %d %.1f tokens/s\n", pp,
                pp > 0 ? promptTokens / pp * 1000 : 0.0, promptTokens, tg);
    std::printf("ratio app / llama-bench generation: %.2f\n", tg > 0 ? appRate / tg : 0.0);
    return 0;
}
