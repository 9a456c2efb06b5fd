/*
 * Turns a prompt and its list of spans into one token list. Text inside a span is tokenized with
 * special tokens recognised, and the text around it without, so a marker spelled out in ordinary
 * text does not become a control token. All spans are checked before the first piece is tokenized.
 */
#include "prompt_tokens.h"

#include <climits>

namespace tarvik {

namespace {
// One piece, tokens appended. No start or end token: those are added once
// for the whole prompt.
bool appendPiece(const llama_vocab* vocab, const char* text, size_t length, bool special,
                 std::vector<llama_token>& out)
{
    if (length == 0)
        return true;
    const auto n = static_cast<int32_t>(length);
    const size_t at = out.size();
    // Every byte can be a token of its own.
    out.resize(at + length + 1);
    int32_t count =
        llama_tokenize(vocab, text, n, out.data() + at, static_cast<int32_t>(length + 1), false, special);
    // A negative count is the needed size negated: -12 asks for 12 slots, and the second call gets
    // exactly those.
    if (count < 0) {
        out.resize(at + static_cast<size_t>(-count));
        count = llama_tokenize(vocab, text, n, out.data() + at, -count, false, special);
    }
    if (count < 0)
        return false;
    out.resize(at + static_cast<size_t>(count));
    return true;
}
} // namespace

int tokenizePrompt(const llama_vocab* vocab, const char* text, size_t length, const tarvik_llm_span* spans,
                   size_t spanCount, std::vector<llama_token>& out)
{
    out.clear();
    // The upper limit keeps length + 1 within int32_t in appendPiece.
    if ((spanCount > 0 && !spans) || (length > 0 && !text) || length > static_cast<size_t>(INT32_MAX / 2))
        return TARVIK_LLM_INVALID_ARGUMENT;
    size_t at = 0;
    for (size_t i = 0; i < spanCount; ++i) {
        const tarvik_llm_span& s = spans[i];
        // Spans must be in order without overlap. Testing the offset first keeps the subtraction
        // from wrapping: with length 10 and offset 8, at most 2 bytes fit.
        if (s.offset < at || s.offset > length || s.length > length - s.offset)
            return TARVIK_LLM_INVALID_ARGUMENT;
        at = s.offset + s.length;
    }
    if (llama_vocab_get_add_bos(vocab))
        out.push_back(llama_vocab_bos(vocab));
    at = 0;
    for (size_t i = 0; i < spanCount; ++i) {
        const tarvik_llm_span& s = spans[i];
        if (!appendPiece(vocab, text + at, s.offset - at, false, out)
            || !appendPiece(vocab, text + s.offset, s.length, true, out))
            return TARVIK_LLM_TOKENIZE_FAILED;
        at = s.offset + s.length;
    }
    if (!appendPiece(vocab, text + at, length - at, false, out))
        return TARVIK_LLM_TOKENIZE_FAILED;
    if (llama_vocab_get_add_eos(vocab))
        out.push_back(llama_vocab_eos(vocab));
    if (out.empty())
        return TARVIK_LLM_TOKENIZE_FAILED;
    return TARVIK_LLM_OK;
}

} // namespace tarvik
