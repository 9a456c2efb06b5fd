#pragma once

// How the on-device library turns a prompt into tokens: only the byte ranges
// the caller names as the template's own markers may become special tokens;
// the rest is read as plain text whatever it holds.

#include "features/ai/data/tarvik_llm_abi.h"

#include <llama.h>

#include <vector>

namespace tarvik {

// `out` gets the tokens of `text` (the vocabulary's start and end tokens where
// it adds them, then every piece in order). Returns TARVIK_LLM_OK,
// TARVIK_LLM_INVALID_ARGUMENT for spans out of order, overlapping or past the
// text (or a text too long to tokenize), or TARVIK_LLM_TOKENIZE_FAILED.
int tokenizePrompt(const llama_vocab* vocab, const char* text, size_t length, const tarvik_llm_span* spans,
                   size_t spanCount, std::vector<llama_token>& out);

} // namespace tarvik
