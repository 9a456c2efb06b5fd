/*
 * Answers a chat with a GGUF model on this machine, through a C library looked up at run time.
 * generate() checks the model path, starts a thread for the request and awaits it; the thread
 * loads the model, builds the prompt, runs the completion and releases the model. A Run carries
 * the stop signal in and the reply or failure out, and its `done` result tells the caller when to
 * read them. Workers lists the running threads so that they can be stopped and joined at exit.
 */
#include "features/ai/data/gguf_inference_engine.h"

#include "core/async/pending_result.h"
#include "features/ai/data/tarvik_llm_abi.h"
#include "features/ai/domain/chat_completion_formatter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace tarvik {

namespace {

// The ChatML text as the library gets it: sanitized piece by piece (the
// clean-up removes single code units, so the pieces still join into the
// sanitized whole text), in UTF-8, with the byte ranges of the markers the
// template placed. The same characters inside a turn are not among them.
struct EncodedPrompt {
    QString text;
    QByteArray utf8;
    // Offsets and lengths count bytes of `utf8`, not characters of `text`.
    std::vector<tarvik_llm_span> markers;
};

EncodedPrompt encodePrompt(const QList<ChatCompletionFormatter::Piece>& pieces)
{
    EncodedPrompt out;
    for (const ChatCompletionFormatter::Piece& piece : pieces) {
        const QString clean = ChatCompletionFormatter::sanitizePrompt(piece.text);
        const QByteArray bytes = clean.toUtf8();
        // The range starts where the bytes end so far, so it is taken before the piece is
        // appended. After 13 bytes of text, a marker of 10 bytes gives {13, 10}.
        if (piece.marker)
            out.markers.push_back({static_cast<size_t>(out.utf8.size()), static_cast<size_t>(bytes.size())});
        out.text += clean;
        out.utf8 += bytes;
    }
    return out;
}

// The library's three functions, from a file or from the process itself.
struct LlmLibrary {
    tarvik_llm_init_fn init = nullptr;
    tarvik_llm_complete_fn complete = nullptr;
    tarvik_llm_free_fn release = nullptr;
};

std::optional<LlmLibrary> symbolsOf(void* handle)
{
    LlmLibrary lib;
    lib.init = reinterpret_cast<tarvik_llm_init_fn>(dlsym(handle, TARVIK_LLM_INIT_SYMBOL));
    lib.complete = reinterpret_cast<tarvik_llm_complete_fn>(dlsym(handle, TARVIK_LLM_COMPLETE_SYMBOL));
    lib.release = reinterpret_cast<tarvik_llm_free_fn>(dlsym(handle, TARVIK_LLM_FREE_SYMBOL));
    // All three or none: a library that lacks one of the functions counts as not found.
    if (!lib.init || !lib.complete || !lib.release)
        return std::nullopt;
    return lib;
}

// The library calls this with the pointer it got as stop_user. That is a stop token on the
// worker's stack, which outlives both the loading and the completion.
int stopRequested(void* user)
{
    return static_cast<const std::stop_token*>(user)->stop_requested() ? 1 : 0;
}

// One request's worker and what it hands back.
struct Run {
    // The run has its own source besides the caller's token, so that exit can stop a request its
    // caller still wants.
    std::stop_source stop;
    std::thread thread;
    // Made together with the Run on the caller's thread, so calls queued to it run on that thread.
    std::shared_ptr<PendingResult> done = std::make_shared<PendingResult>();
    // Written by the worker before `done` completes, read after.
    std::optional<QString> reply;
    std::optional<QString> failure;
    bool stopped = false;
    // What was written when the stop came (worker, before `done`).
    QString partial;
    // Used on the caller's thread only.
    AnswerSoFar soFar;
};

// The reply as the library writes it: collected on the worker, and handed
// to the caller's thread now and then (not for every token: each hand-over
// copies the whole text).
struct WrittenText {
    std::shared_ptr<Run> run;
    QByteArray bytes;
    std::chrono::steady_clock::time_point lastShown{};

    static void append(void* user, const char* piece, size_t length)
    {
        auto* self = static_cast<WrittenText*>(user);
        // Appended before the time check, so a piece that is not shown now is part of the next
        // hand-over and of the text kept after a stop.
        self->bytes.append(piece, static_cast<qsizetype>(length));
        const auto now = std::chrono::steady_clock::now();
        // With pieces at 0, 10, 25 and 40 ms, the ones at 0 and 40 are handed over, the second
        // with everything written in between.
        if (now - self->lastShown < std::chrono::milliseconds(30))
            return;
        self->lastShown = now;
        // All bytes are decoded anew each time, so a character split over two pieces is whole once
        // its second part is in.
        const QString text = ChatCompletionFormatter::cleanReply(GgufInferenceEngine::decodeReply(self->bytes.constData(),
                                                                             static_cast<size_t>(self->bytes.size())));
        // The queued call keeps the Run alive by itself, as this object on the worker's stack may
        // be gone when it runs.
        std::shared_ptr<Run> run = self->run;
        QMetaObject::invokeMethod(
            run->done.get(),
            [run, text] {
                if (run->soFar)
                    run->soFar(text);
            },
            Qt::QueuedConnection);
    }
};

// Every running worker, so that exit can stop and join them.
class Workers {
public:
    static Workers& instance()
    {
        // Made at first use and destroyed at exit, when the destructor joins the threads still
        // running.
        static Workers workers;
        return workers;
    }
    ~Workers() { stopAndJoinAll(); }

    void add(const std::shared_ptr<Run>& run)
    {
        std::lock_guard lock(m_mutex);
        m_runs.push_back(run);
    }
    // The request has its answer: its worker has ended or is ending.
    void finish(const std::shared_ptr<Run>& run)
    {
        {
            std::lock_guard lock(m_mutex);
            std::erase(m_runs, run);
        }
        // Joined outside the lock, so that waiting for one worker does not hold up other requests.
        // The thread is no longer joinable if stopAndJoinAll() came first.
        if (run->thread.joinable())
            run->thread.join();
    }
    void stopAndJoinAll()
    {
        std::vector<std::shared_ptr<Run>> runs;
        {
            std::lock_guard lock(m_mutex);
            // The list is emptied under the lock and worked through without it, so finish() can
            // still take the mutex meanwhile.
            runs.swap(m_runs);
        }
        // All are told to stop before the first join, so they wind down side by side and not one
        // after another.
        for (auto& run : runs)
            run->stop.request_stop();
        for (auto& run : runs)
            if (run->thread.joinable())
                run->thread.join();
    }

private:
    std::mutex m_mutex;
    std::vector<std::shared_ptr<Run>> m_runs;
};

// Works the reason out from the file itself, since init() gives only a status number. A file
// shorter than four bytes also counts as not a GGUF model.
QString loadFailureReason(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("the file cannot be read");
    if (file.read(4) != QByteArrayLiteral("GGUF"))
        return QStringLiteral("the file is not a GGUF model");
    return QStringLiteral("the file is damaged, incomplete or of an unsupported model type");
}

} // namespace

// Held by the engine and by every worker, so a worker can go on after the engine is destroyed.
struct GgufInferenceEngine::Shared {
    Options options;
    std::mutex mutex;
    std::optional<LlmLibrary> library;

    // Looked up once; a failed look-up is tried again on the next request
    // (the library may have been installed meanwhile).
    std::optional<LlmLibrary> loadLibrary(const QStringList& files)
    {
        // Held during the whole look-up, so requests that start together do not load the library
        // twice.
        std::lock_guard lock(mutex);
        if (library)
            return library;
        for (const QString& file : files) {
            // For a bare name dlopen would search the system's library folders, so only full paths
            // are tried.
            if (!QFileInfo(file).isAbsolute())
                continue;
            // Kept loaded for the life of the process: the runtime keeps
            // global state that does not survive being unloaded.
            void* handle = dlopen(QFile::encodeName(file).constData(), RTLD_NOW | RTLD_LOCAL);
            if (!handle)
                continue;
            // A failed look-up leaves `library` empty, so the loop goes on to the next file and a
            // later request starts afresh.
            if ((library = symbolsOf(handle)))
                return library;
            dlclose(handle);
        }
        // The last resort: functions that are already part of the process, with no file opened.
        if (options.useProcessSymbols)
            library = symbolsOf(RTLD_DEFAULT);
        return library;
    }
};

GgufInferenceEngine::GgufInferenceEngine() : GgufInferenceEngine(Options{}) {}

GgufInferenceEngine::GgufInferenceEngine(Options options) : m_shared(std::make_shared<Shared>())
{
    m_shared->options = std::move(options);
}

GgufInferenceEngine::~GgufInferenceEngine() = default;

QStringList GgufInferenceEngine::defaultLibraryFiles()
{
    const QString dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath()
                                                     : QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    // Tried in this order. For an app in /opt/app/bin, cleanPath turns the third folder into
    // /opt/app/lib.
    return {QDir::cleanPath(dir + QLatin1Char('/') + libraryFileName),
            QDir::cleanPath(dir + QStringLiteral("/lib/") + libraryFileName),
            QDir::cleanPath(dir + QStringLiteral("/../lib/") + libraryFileName)};
}

// Looks at the text of the path only. Some system folders count only at its start, while "..",
// "/proc/" and "/dev/" are refused anywhere in it, so "/home/a..b.gguf" is refused as well.
std::optional<QString> GgufInferenceEngine::modelPathProblem(const QString& path)
{
    const bool bad = path.contains(QChar(0)) || path.contains(QStringLiteral("..")) ||
                     path.startsWith(QStringLiteral("/etc/")) || path.startsWith(QStringLiteral("/usr/")) ||
                     path.startsWith(QStringLiteral("/system/")) || path.contains(QStringLiteral("/proc/")) ||
                     path.contains(QStringLiteral("/dev/")) || path.size() > maxPathLength;
    if (bad)
        return QStringLiteral("Invalid model path: ") + path;
    return std::nullopt;
}

bool GgufInferenceEngine::isValidPrompt(const QString& prompt)
{
    if (prompt.size() > maxPromptLength)
        return false;
    for (const QChar c : prompt) {
        const char16_t u = c.unicode();
        // Of the control characters below 32, only tab, line feed and carriage return pass.
        if (u < 32 && u != 9 && u != 10 && u != 13)
            return false;
    }
    return true;
}

QString GgufInferenceEngine::decodeReply(const char* text, size_t length)
{
    if (!text || length == 0)
        return {};
    // Not a streaming decoder: a sequence cut off at the end is replaced too.
    return QString::fromUtf8(QByteArrayView(text, static_cast<qsizetype>(length)));
}

void GgufInferenceEngine::stopAllWorkers()
{
    // Blocks until the listed workers have ended, and a worker sees the stop only when the library
    // calls stopRequested().
    Workers::instance().stopAndJoinAll();
}

QCoro::Task<QString> GgufInferenceEngine::generate(QList<AiChatMessage> history, QString modelPath,
                                                   QString systemPrompt, QString userPrompt, std::stop_token stop,
                                                   AnswerSoFar soFar)
{
    for (AiChatMessage& m : history)
        m.content = ChatCompletionFormatter::sanitizePrompt(m.content);
    // Refused before any file is touched.
    if (auto problem = modelPathProblem(modelPath))
        throw AppError(*problem);
    if (!QFileInfo(modelPath).isFile())
        throw AppError(QStringLiteral("Model file does not exist: ") + modelPath);
    // A request that is already stopped starts no thread and loads no model.
    if (stop.stop_requested())
        throw InferenceStopped();

    auto run = std::make_shared<Run>();
    run->soFar = std::move(soFar);
    // The caller's stop reaches the worker; this callback lives as long as
    // the request is awaited.
    std::stop_callback forward(stop, [run] { run->stop.request_stop(); });
    // The worker gets this pointer and not `this`, so it does not depend on the engine's lifetime.
    auto shared = m_shared;
    const QByteArray path = QFile::encodeName(modelPath);
    // Worked out here: the application object belongs to this thread.
    const QStringList files =
        shared->options.libraryFiles.isEmpty() ? defaultLibraryFiles() : shared->options.libraryFiles;
    // Listed before the thread starts, so no worker runs unknown to Workers.
    Workers::instance().add(run);
    // The worker holds all it needs by value, because the awaiting coroutine may be destroyed
    // while the thread still runs.
    run->thread = std::thread([run, shared, path, files, modelPath, history = std::move(history),
                               system = std::move(systemPrompt), user = std::move(userPrompt)] {
        const Options& o = shared->options;
        std::stop_token token = run->stop.get_token();
        tarvik_llm* instance = nullptr;
        std::optional<LlmLibrary> lib;
        try {
            lib = shared->loadLibrary(files);
            if (!lib) {
                run->failure = QStringLiteral("The on-device inference library (%1) was not found next to the app")
                                   .arg(libraryFileName);
            } else {
                // The braces zero every field, so one that is not set below is 0 or null.
                tarvik_llm_model_settings settings{};
                settings.model_path = path.constData();
                settings.threads = o.threads;
                settings.context_size = o.contextSize;
                settings.adapter_path = "";
                settings.gpu_layers = 0;
                settings.stop = stopRequested;
                settings.stop_user = &token;
                const int status = lib->init(&settings, &instance);
                // A stop while the model loads is not a failure: the request ends as stopped, with
                // an empty partial text.
                if (status == TARVIK_LLM_STOPPED) {
                    run->stopped = true;
                } else if (status != TARVIK_LLM_OK || !instance) {
                    // Set to null so that release() below is not called with whatever a failed
                    // init() left here.
                    instance = nullptr;
                    run->failure = QStringLiteral("Could not initialize the model (status %1): %2")
                                       .arg(QString::number(status), loadFailureReason(modelPath));
                } else {
                    const EncodedPrompt prompt =
                        encodePrompt(ChatCompletionFormatter::chatmlPieces(
                            system, {AiChatMessage{QStringLiteral("user"), user}}, history));
                    // Checks the whole text with template and history, so a long history can pass
                    // the limit even when the question is short.
                    if (!isValidPrompt(prompt.text)) {
                        run->failure = QStringLiteral("Invalid prompt: contains invalid characters or is too long");
                    } else {
                        const QByteArray& utf8 = prompt.utf8;
                        tarvik_llm_completion_settings completion{};
                        // Points into `prompt`, as `utf8` does, so `prompt` has to live until
                        // complete() returns.
                        completion.special_spans = prompt.markers.data();
                        completion.special_span_count = prompt.markers.size();
                        completion.max_new_tokens = o.maxNewTokens;
                        completion.temperature = o.temperature;
                        completion.seed = o.seed ? *o.seed : 0xFFFFFFFFu;
                        completion.stop = stopRequested;
                        completion.stop_user = &token;
                        WrittenText written{run, {}, {}};
                        completion.on_text = WrittenText::append;
                        completion.on_text_user = &written;
                        char* text = nullptr;
                        size_t length = 0;
                        const int done =
                            lib->complete(instance, utf8.constData(), static_cast<size_t>(utf8.size()), &completion,
                                          &text, &length);
                        // After a stop the text comes from the collected pieces; the buffer in
                        // `text` is read only on success.
                        if (done == TARVIK_LLM_STOPPED) {
                            run->stopped = true;
                            run->partial = ChatCompletionFormatter::cleanReply(
                                decodeReply(written.bytes.constData(), static_cast<size_t>(written.bytes.size())));
                        }
                        else if (done != TARVIK_LLM_OK)
                            run->failure = QStringLiteral("Failed to complete: ") + QString::number(done);
                        else
                            run->reply = ChatCompletionFormatter::cleanReply(decodeReply(text, length));
                        // Freed after a stop or an error status too; free() ignores a null
                        // pointer.
                        std::free(text);
                    }
                }
            }
        } catch (const std::exception& e) {
            // An exception that left the thread function would end the process, so it becomes the
            // failure text.
            run->failure = QString::fromUtf8(e.what());
        }
        // Also after a failure: the model is released before the answer.
        if (lib && instance)
            lib->release(instance);
        auto done = run->done;
        // Queued to the same object as the hand-overs, so it runs after them on the caller's
        // thread: the last text so far is shown before the request ends.
        QMetaObject::invokeMethod(done.get(), [done] { done->complete(QVariant(true)); }, Qt::QueuedConnection);
    });

    co_await awaitResult(run->done);
    // Dropped now, so that a Run still held elsewhere does not keep the caller's callback alive.
    run->soFar = nullptr;
    // The worker has nothing left to do after queuing `done`, so this join is short.
    Workers::instance().finish(run);
    // A reply that was finished before the stop came is still returned, while a failure together
    // with a stop is reported as the stop.
    if (run->stopped || (stop.stop_requested() && !run->reply))
        throw InferenceStopped(run->partial);
    if (run->failure)
        throw AppError(*run->failure);
    QString reply = run->reply.value_or(QString());
    co_return reply;
}

} // namespace tarvik
