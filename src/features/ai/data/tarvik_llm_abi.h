#pragma once

// The C interface of the on-device inference library (libtarvik_llm.so, built
// from native/). The engine loads it at run time; only these three functions
// are exported. Every text is UTF-8 with an explicit length: model output may
// hold NUL bytes and invalid sequences.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum tarvik_llm_status {
    TARVIK_LLM_OK = 0,
    TARVIK_LLM_INVALID_ARGUMENT = 1,
    TARVIK_LLM_MODEL_LOAD_FAILED = 2,
    TARVIK_LLM_CONTEXT_FAILED = 3,
    TARVIK_LLM_TOKENIZE_FAILED = 4,
    TARVIK_LLM_DECODE_FAILED = 5,
    TARVIK_LLM_STOPPED = 6,
    TARVIK_LLM_INTERNAL_ERROR = 7,
};

// Asked between steps (model loading, each token); a non-zero answer stops
// the work with TARVIK_LLM_STOPPED.
typedef int (*tarvik_llm_stop_fn)(void* user);

// Given each piece of the reply as it is written (UTF-8, not NUL-terminated;
// a piece may end inside a character). The pieces together are the reply.
typedef void (*tarvik_llm_text_fn)(void* user, const char* piece, size_t length);

typedef struct tarvik_llm_model_settings {
    const char* model_path;
    int32_t threads;
    int32_t context_size;
    // A LoRA adapter applied on top of the model; NULL or "" for none.
    const char* adapter_path;
    // Layers offloaded to a GPU; this build is CPU only and ignores it.
    int32_t gpu_layers;
    tarvik_llm_stop_fn stop;
    void* stop_user;
} tarvik_llm_model_settings;

// A byte range of a prompt.
typedef struct tarvik_llm_span {
    size_t offset;
    size_t length;
} tarvik_llm_span;

typedef struct tarvik_llm_completion_settings {
    int32_t max_new_tokens;
    float temperature;
    // 0xFFFFFFFF: a random seed.
    uint32_t seed;
    tarvik_llm_stop_fn stop;
    void* stop_user;
    // The prompt's own turn markers, in increasing order and not
    // overlapping: only these ranges may be read as the model's special
    // tokens. Everything else is read as plain text, so a marker that a
    // remote host wrote or a user typed stays text and cannot open a turn.
    // NULL and 0: no special tokens at all.
    const tarvik_llm_span* special_spans;
    size_t special_span_count;
    // NULL: the reply is only returned at the end.
    tarvik_llm_text_fn on_text;
    void* on_text_user;
} tarvik_llm_completion_settings;

typedef struct tarvik_llm tarvik_llm;

typedef int (*tarvik_llm_init_fn)(const tarvik_llm_model_settings* settings, tarvik_llm** instance);
// TARVIK_LLM_INVALID_ARGUMENT for spans out of order, overlapping or past
// the prompt. On success *text is a malloc'd buffer of *length bytes (plus a NUL after
// them) that the caller frees with free().
typedef int (*tarvik_llm_complete_fn)(tarvik_llm* instance, const char* prompt, size_t prompt_length,
                                      const tarvik_llm_completion_settings* settings, char** text, size_t* length);
typedef void (*tarvik_llm_free_fn)(tarvik_llm* instance);

#define TARVIK_LLM_INIT_SYMBOL "tarvik_llm_init"
#define TARVIK_LLM_COMPLETE_SYMBOL "tarvik_llm_complete"
#define TARVIK_LLM_FREE_SYMBOL "tarvik_llm_free"

#ifdef __cplusplus
}
#endif
