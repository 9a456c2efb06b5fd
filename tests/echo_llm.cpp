// A stand-in for the on-device inference library that shows what the engine
// sends: it records the settings and the prompt, answers with the prompt
// itself or a scripted reply, fails with scripted status codes, and can hold
// a completion until the engine asks it to stop. Test-only.

#include "features/ai/data/tarvik_llm_abi.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#define ECHO_EXPORT extern "C" __attribute__((visibility("default")))

struct tarvik_llm {
    int unused = 0;
};

namespace {
std::mutex g_mutex;
int g_initStatus = 0;
int g_completeStatus = 0;
bool g_holdUntilStop = false;
bool g_scripted = false;
std::string g_reply;
std::string g_prompt;
std::string g_modelPath;
std::string g_settings;
std::string g_specials;
std::atomic<int> g_frees{0};
std::atomic<int> g_inits{0};
} // namespace

ECHO_EXPORT void echo_llm_configure(int initStatus, int completeStatus, int holdUntilStop, const char* reply,
                                    size_t length)
{
    std::lock_guard lock(g_mutex);
    g_initStatus = initStatus;
    g_completeStatus = completeStatus;
    g_holdUntilStop = holdUntilStop != 0;
    g_scripted = reply != nullptr;
    g_reply = reply ? std::string(reply, length) : std::string();
    g_prompt.clear();
    g_settings.clear();
    g_specials.clear();
    g_frees = 0;
    g_inits = 0;
}

// What the last request sent: 0 the prompt, 1 the model path, 2 the settings,
// 3 the special spans ("offset+length" each, separated by spaces).
ECHO_EXPORT const char* echo_llm_last(int what, size_t* length)
{
    std::lock_guard lock(g_mutex);
    const std::string& s = what == 0 ? g_prompt : what == 1 ? g_modelPath : what == 2 ? g_settings : g_specials;
    *length = s.size();
    return s.data();
}

ECHO_EXPORT int echo_llm_counts(int what)
{
    return what == 0 ? g_inits.load() : g_frees.load();
}

ECHO_EXPORT int tarvik_llm_init(const tarvik_llm_model_settings* settings, tarvik_llm** instance)
{
    ++g_inits;
    std::lock_guard lock(g_mutex);
    g_modelPath = settings->model_path;
    g_settings = "threads=" + std::to_string(settings->threads) + " context=" +
                 std::to_string(settings->context_size) + " adapter=" +
                 (settings->adapter_path ? settings->adapter_path : "(null)") +
                 " gpu_layers=" + std::to_string(settings->gpu_layers);
    if (g_initStatus != 0)
        return g_initStatus;
    *instance = new tarvik_llm;
    return 0;
}

ECHO_EXPORT int tarvik_llm_complete(tarvik_llm*, const char* prompt, size_t length,
                                    const tarvik_llm_completion_settings* settings, char** text, size_t* out)
{
    std::string reply;
    bool hold = false;
    {
        std::lock_guard lock(g_mutex);
        g_prompt.assign(prompt, length);
        char temp[32];
        std::snprintf(temp, sizeof temp, "%.2f", static_cast<double>(settings->temperature));
        g_settings += " max_new=" + std::to_string(settings->max_new_tokens) + " temperature=" + temp;
        g_specials.clear();
        for (size_t i = 0; i < settings->special_span_count; ++i)
            g_specials += (i ? " " : "") + std::to_string(settings->special_spans[i].offset) + "+" +
                          std::to_string(settings->special_spans[i].length);
        if (g_completeStatus != 0)
            return g_completeStatus;
        reply = g_scripted ? g_reply : g_prompt;
        hold = g_holdUntilStop;
    }
    if (hold) {
        // A scripted reply is written before the hold, as far as it goes.
        if (g_scripted && settings->on_text)
            settings->on_text(settings->on_text_user, reply.data(), reply.size());
        while (!settings->stop(settings->stop_user))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return TARVIK_LLM_STOPPED;
    }
    // Written in two pieces, the cut inside a character when there is one.
    if (settings->on_text) {
        const size_t half = reply.size() / 2;
        settings->on_text(settings->on_text_user, reply.data(), half);
        settings->on_text(settings->on_text_user, reply.data() + half, reply.size() - half);
    }
    *text = static_cast<char*>(std::malloc(reply.size() + 1));
    std::memcpy(*text, reply.data(), reply.size());
    (*text)[reply.size()] = '\0';
    *out = reply.size();
    return 0;
}

ECHO_EXPORT void tarvik_llm_free(tarvik_llm* instance)
{
    ++g_frees;
    delete instance;
}
