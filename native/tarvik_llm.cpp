// The on-device inference library: llama.cpp behind the three functions of
// tarvik_llm_abi.h. Built as a shared library with hidden visibility and a
// version script, so those three are all it exports; llama.cpp and ggml are
// linked in statically.

#include "features/ai/data/tarvik_llm_abi.h"
#include "prompt_tokens.h"

#include <ggml-cpu.h>
#include <llama.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#define TARVIK_LLM_EXPORT extern "C" __attribute__((visibility("default")))

struct tarvik_llm {
    llama_model* model = nullptr;
    llama_context* context = nullptr;
    llama_adapter_lora* adapter = nullptr;
    // The instance's own worker threads, made once: without a pool of its
    // own the CPU backend starts and ends its threads for every token, and a
    // two-thread generation ran at a seventh of llama-bench's speed.
    ggml_threadpool* pool = nullptr;
    int32_t threads = 1;
};

namespace {

void quietLog(ggml_log_level level, const char* text, void*)
{
    // The library's own chatter is not the app's output; its errors still
    // reach stderr for whoever runs the app from a terminal.
    if (level == GGML_LOG_LEVEL_ERROR)
        std::fputs(text, stderr);
}

void initBackendOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        llama_log_set(quietLog, nullptr);
        llama_backend_init();
    });
}

struct StopCheck {
    tarvik_llm_stop_fn fn;
    void* user;
    bool requested() const { return fn && fn(user) != 0; }
};

bool keepLoading(float, void* user)
{
    return !static_cast<const StopCheck*>(user)->requested();
}

bool abortCompute(void* user)
{
    return static_cast<const StopCheck*>(user)->requested();
}

// More threads than cores only makes the threads wait for each other, and
// so do threads on cores other programs keep busy: a generation's threads
// meet at a barrier after every step, so one thread that waits for a core
// holds up all of them (two threads on a loaded two-core machine ran many
// times slower than one). The cores the last minute's load leaves free.
int32_t usableThreads(int32_t requested)
{
    const int32_t cores = static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
    int32_t free = cores;
    double load[1] = {0.0};
    if (getloadavg(load, 1) == 1 && load[0] > 0.0)
        free = std::max<int32_t>(1, cores - static_cast<int32_t>(std::lround(load[0])));
    return std::clamp<int32_t>(requested, 1, free);
}

void release(tarvik_llm* instance)
{
    if (!instance)
        return;
    if (instance->context)
        llama_free(instance->context);
    if (instance->pool)
        ggml_threadpool_free(instance->pool);
    if (instance->adapter)
        llama_adapter_lora_free(instance->adapter);
    if (instance->model)
        llama_model_free(instance->model);
    delete instance;
}

// A prompt longer than the context keeps its beginning (the instructions) and
// its end (the question and the latest output), dropping the middle.
void fitToContext(std::vector<llama_token>& tokens, size_t budget)
{
    if (tokens.size() <= budget)
        return;
    const size_t head = budget / 3;
    const size_t tail = budget - head;
    tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(head),
                 tokens.end() - static_cast<std::ptrdiff_t>(tail));
}

int complete(tarvik_llm* instance, const char* prompt, size_t promptLength,
             const tarvik_llm_completion_settings* settings, std::string& out)
{
    llama_context* ctx = instance->context;
    const llama_vocab* vocab = llama_model_get_vocab(instance->model);
    StopCheck stop{settings->stop, settings->stop_user};
    llama_set_abort_callback(ctx, abortCompute, &stop);

    std::vector<llama_token> tokens;
    if (const int status = tarvik::tokenizePrompt(vocab, prompt, promptLength, settings->special_spans,
                                                  settings->special_span_count, tokens);
        status != TARVIK_LLM_OK)
        return status;

    const uint32_t contextSize = llama_n_ctx(ctx);
    const int32_t maxNew = std::clamp<int32_t>(settings->max_new_tokens, 0, static_cast<int32_t>(contextSize) - 1);
    fitToContext(tokens, contextSize - static_cast<uint32_t>(maxNew));

    llama_memory_clear(llama_get_memory(ctx), true);
    const uint32_t batch = llama_n_batch(ctx);
    for (size_t at = 0; at < tokens.size(); at += batch) {
        const auto n = static_cast<int32_t>(std::min<size_t>(batch, tokens.size() - at));
        const int32_t rc = llama_decode(ctx, llama_batch_get_one(tokens.data() + at, n));
        if (stop.requested())
            return TARVIK_LLM_STOPPED;
        if (rc != 0)
            return TARVIK_LLM_DECODE_FAILED;
    }

    llama_sampler* sampler = llama_sampler_chain_init(llama_sampler_chain_default_params());
    if (settings->temperature <= 0.0f) {
        llama_sampler_chain_add(sampler, llama_sampler_init_greedy());
    } else {
        llama_sampler_chain_add(sampler, llama_sampler_init_top_k(40));
        llama_sampler_chain_add(sampler, llama_sampler_init_top_p(0.95f, 1));
        llama_sampler_chain_add(sampler, llama_sampler_init_temp(settings->temperature));
        llama_sampler_chain_add(sampler, llama_sampler_init_dist(settings->seed));
    }
    int status = TARVIK_LLM_OK;
    char piece[256];
    for (int32_t i = 0; i < maxNew; ++i) {
        if (stop.requested()) {
            status = TARVIK_LLM_STOPPED;
            break;
        }
        llama_token next = llama_sampler_sample(sampler, ctx, -1);
        if (llama_vocab_is_eog(vocab, next))
            break;
        const int32_t n = llama_token_to_piece(vocab, next, piece, sizeof piece, 0, /*special=*/false);
        if (n > 0) {
            out.append(piece, static_cast<size_t>(n));
            if (settings->on_text)
                settings->on_text(settings->on_text_user, piece, static_cast<size_t>(n));
        }
        if (i + 1 == maxNew)
            break;
        const int32_t rc = llama_decode(ctx, llama_batch_get_one(&next, 1));
        if (stop.requested()) {
            status = TARVIK_LLM_STOPPED;
            break;
        }
        if (rc != 0) {
            // Context full: what was written stands.
            if (rc == 1)
                break;
            status = TARVIK_LLM_DECODE_FAILED;
            break;
        }
    }
    llama_sampler_free(sampler);
    return status;
}

} // namespace

TARVIK_LLM_EXPORT int tarvik_llm_init(const tarvik_llm_model_settings* settings, tarvik_llm** instance)
{
    if (!instance)
        return TARVIK_LLM_INVALID_ARGUMENT;
    *instance = nullptr;
    if (!settings || !settings->model_path || !*settings->model_path || settings->context_size <= 0)
        return TARVIK_LLM_INVALID_ARGUMENT;
    try {
        initBackendOnce();
        StopCheck stop{settings->stop, settings->stop_user};
        auto* made = new tarvik_llm;
        made->threads = usableThreads(settings->threads);

        llama_model_params modelParams = llama_model_default_params();
        modelParams.n_gpu_layers = 0;
        modelParams.progress_callback = keepLoading;
        modelParams.progress_callback_user_data = &stop;
        made->model = llama_model_load_from_file(settings->model_path, modelParams);
        if (!made->model) {
            release(made);
            return stop.requested() ? TARVIK_LLM_STOPPED : TARVIK_LLM_MODEL_LOAD_FAILED;
        }
        if (settings->adapter_path && *settings->adapter_path) {
            made->adapter = llama_adapter_lora_init(made->model, settings->adapter_path);
            if (!made->adapter) {
                release(made);
                return TARVIK_LLM_MODEL_LOAD_FAILED;
            }
        }

        llama_context_params contextParams = llama_context_default_params();
        contextParams.n_ctx = static_cast<uint32_t>(settings->context_size);
        contextParams.n_batch = static_cast<uint32_t>(settings->context_size);
        contextParams.n_threads = made->threads;
        contextParams.n_threads_batch = made->threads;
        contextParams.no_perf = true;
        made->context = llama_init_from_model(made->model, contextParams);
        if (!made->context) {
            release(made);
            return TARVIK_LLM_CONTEXT_FAILED;
        }
        if (made->threads > 1) {
            ggml_threadpool_params pool = ggml_threadpool_params_default(made->threads);
            // Waiting threads sleep instead of spinning: a spinning thread
            // takes the core another thread of this generation needs.
            pool.poll = 0;
            made->pool = ggml_threadpool_new(&pool);
            if (made->pool)
                llama_attach_threadpool(made->context, made->pool, made->pool);
        }
        if (made->adapter) {
            float scale = 1.0f;
            if (llama_set_adapters_lora(made->context, &made->adapter, 1, &scale) != 0) {
                release(made);
                return TARVIK_LLM_CONTEXT_FAILED;
            }
        }
        *instance = made;
        return TARVIK_LLM_OK;
    } catch (const std::bad_alloc&) {
        return TARVIK_LLM_INTERNAL_ERROR;
    } catch (...) {
        return TARVIK_LLM_INTERNAL_ERROR;
    }
}

TARVIK_LLM_EXPORT int tarvik_llm_complete(tarvik_llm* instance, const char* prompt, size_t prompt_length,
                                          const tarvik_llm_completion_settings* settings, char** text,
                                          size_t* length)
{
    if (!text || !length)
        return TARVIK_LLM_INVALID_ARGUMENT;
    *text = nullptr;
    *length = 0;
    if (!instance || !instance->context || !settings || (!prompt && prompt_length > 0))
        return TARVIK_LLM_INVALID_ARGUMENT;
    try {
        std::string out;
        const int status = complete(instance, prompt ? prompt : "", prompt_length, settings, out);
        if (status != TARVIK_LLM_OK)
            return status;
        auto* buffer = static_cast<char*>(std::malloc(out.size() + 1));
        if (!buffer)
            return TARVIK_LLM_INTERNAL_ERROR;
        std::memcpy(buffer, out.data(), out.size());
        buffer[out.size()] = '\0';
        *text = buffer;
        *length = out.size();
        return TARVIK_LLM_OK;
    } catch (...) {
        return TARVIK_LLM_INTERNAL_ERROR;
    }
}

TARVIK_LLM_EXPORT void tarvik_llm_free(tarvik_llm* instance)
{
    release(instance);
}
