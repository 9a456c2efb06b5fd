#pragma once

#include "features/ai/domain/local_inference_engine.h"

#include <QStringList>

#include <memory>
#include <optional>

namespace tarvik {

// Runs a GGUF model through the on-device inference library
// (libtarvik_llm.so). Each request runs as a whole on a worker thread of its
// own: load the model, complete the ChatML prompt, free the model; the UI
// thread only waits. Preconditions fail with the texts the user sees inside
// the assistant's "On-device model failed" message.
class GgufInferenceEngine : public LocalInferenceEngine {
public:
    static constexpr int maxPathLength = 4096;
    static constexpr int maxPromptLength = 100000;
    static inline const QString libraryFileName = QStringLiteral("libtarvik_llm.so");

    struct Options {
        int threads = 4;
        int contextSize = 1024;
        int maxNewTokens = 256;
        float temperature = 0.2f;
        // None: a fresh random seed per request.
        std::optional<quint32> seed;
        // Empty: defaultLibraryFiles().
        QStringList libraryFiles;
        // After the files, the running process's own symbols.
        bool useProcessSymbols = true;
    };

    GgufInferenceEngine();
    explicit GgufInferenceEngine(Options options);
    ~GgufInferenceEngine() override;

    QCoro::Task<QString> generate(QList<AiChatMessage> history, QString modelPath, QString systemPrompt,
                                  QString userPrompt, std::stop_token stop, AnswerSoFar soFar) override;

    // The three candidate library files, absolute, from the executable's
    // folder: beside it, in its lib/ folder, in ../lib/.
    static QStringList defaultLibraryFiles();
    // The failure text for a model path the engine refuses, or none.
    static std::optional<QString> modelPathProblem(const QString& path);
    // At most maxPromptLength units and nothing below 32 but tab, LF and CR.
    static bool isValidPrompt(const QString& prompt);
    // Model output as the library returned it: every byte counts (a NUL
    // included), invalid UTF-8 becomes U+FFFD.
    static QString decodeReply(const char* text, size_t length);

    // Stops every running request and joins its worker; called once at exit.
    static void stopAllWorkers();

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

} // namespace tarvik
