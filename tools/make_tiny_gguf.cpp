// Writes a tiny GGUF language model for tests and benchmarks: llama
// architecture, two layers, width 64, a byte-level vocabulary (every byte is
// a token, so any text tokenizes) with the ChatML turn markers as control
// tokens. The weights are pseudo-random from a fixed seed, so the file is the
// same on every build; the model loads and generates in milliseconds, and
// what it writes is gibberish.
//
//   make_tiny_gguf OUT.gguf [--printable]
//
// --printable marks every byte token other than tab, line feed and 0x20-0x7E
// as a control token: such a model still reads any input but writes printable
// ASCII only (a server peer then always answers with valid JSON text).
// --layers N and --width N make a larger model for the benchmark.

#include <ggml.h>
#include <gguf.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kTokenNormal = 1;
constexpr int kTokenUnknown = 2;
constexpr int kTokenControl = 3;
constexpr int kTokenByte = 6;

const char* const kChatTemplate =
    "{% for message in messages %}{{'<|im_start|>' + message['role'] + '\\n' + message['content'] + '<|im_end|>' + "
    "'\\n'}}{% endfor %}{% if add_generation_prompt %}{{ '<|im_start|>assistant\\n' }}{% endif %}";

bool printableByte(int b)
{
    return b == '\t' || b == '\n' || (b >= 0x20 && b <= 0x7e);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUT.gguf [--printable] [--layers N] [--width N]\n", argv[0]);
        return 2;
    }
    const char* out = argv[1];
    bool printable = false;
    int layers = 2;
    int width = 64;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--printable") == 0)
            printable = true;
        else if (std::strcmp(argv[i], "--layers") == 0 && i + 1 < argc)
            layers = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--width") == 0 && i + 1 < argc)
            width = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "unknown argument: %s\n", argv[i]);
            return 2;
        }
    }
    if (layers < 1 || layers > 64 || width < 16 || width > 4096 || width % 16 != 0) {
        std::fprintf(stderr, "layers must be 1..64, width a multiple of 16 in 16..4096\n");
        return 2;
    }
    const int heads = width / 16;
    const int ff = width * 2;

    // Vocabulary: <unk>, <s>, </s>, the 256 bytes, the two turn markers.
    std::vector<std::string> tokens{"<unk>", "<s>", "</s>"};
    std::vector<float> scores{0.0f, 0.0f, 0.0f};
    std::vector<int32_t> types{kTokenUnknown, kTokenControl, kTokenControl};
    for (int b = 0; b < 256; ++b) {
        char piece[8];
        std::snprintf(piece, sizeof piece, "<0x%02X>", b);
        tokens.emplace_back(piece);
        scores.push_back(0.0f);
        types.push_back(!printable || printableByte(b) ? kTokenByte : kTokenControl);
    }
    const int imStart = static_cast<int>(tokens.size());
    tokens.emplace_back("<|im_start|>");
    const int imEnd = static_cast<int>(tokens.size());
    tokens.emplace_back("<|im_end|>");
    scores.insert(scores.end(), {0.0f, 0.0f});
    types.insert(types.end(), {kTokenControl, kTokenControl});
    const int vocab = static_cast<int>(tokens.size());
    (void)kTokenNormal;

    gguf_context* gguf = gguf_init_empty();
    gguf_set_val_str(gguf, "general.architecture", "llama");
    gguf_set_val_str(gguf, "general.name", printable ? "tarvik-tiny-printable" : "tarvik-tiny");
    gguf_set_val_u32(gguf, "general.alignment", 32);
    gguf_set_val_u32(gguf, "llama.context_length", 4096);
    gguf_set_val_u32(gguf, "llama.embedding_length", static_cast<uint32_t>(width));
    gguf_set_val_u32(gguf, "llama.block_count", static_cast<uint32_t>(layers));
    gguf_set_val_u32(gguf, "llama.feed_forward_length", static_cast<uint32_t>(ff));
    gguf_set_val_u32(gguf, "llama.attention.head_count", static_cast<uint32_t>(heads));
    gguf_set_val_u32(gguf, "llama.attention.head_count_kv", static_cast<uint32_t>(heads));
    gguf_set_val_u32(gguf, "llama.rope.dimension_count", 16);
    gguf_set_val_f32(gguf, "llama.rope.freq_base", 10000.0f);
    gguf_set_val_f32(gguf, "llama.attention.layer_norm_rms_epsilon", 1e-5f);
    gguf_set_val_u32(gguf, "general.file_type", 0);

    std::vector<const char*> tokenPtrs;
    for (const std::string& t : tokens)
        tokenPtrs.push_back(t.c_str());
    gguf_set_val_str(gguf, "tokenizer.ggml.model", "llama");
    gguf_set_arr_str(gguf, "tokenizer.ggml.tokens", tokenPtrs.data(), tokenPtrs.size());
    gguf_set_arr_data(gguf, "tokenizer.ggml.scores", GGUF_TYPE_FLOAT32, scores.data(), scores.size());
    gguf_set_arr_data(gguf, "tokenizer.ggml.token_type", GGUF_TYPE_INT32, types.data(), types.size());
    gguf_set_val_u32(gguf, "tokenizer.ggml.unknown_token_id", 0);
    gguf_set_val_u32(gguf, "tokenizer.ggml.bos_token_id", 1);
    gguf_set_val_u32(gguf, "tokenizer.ggml.eos_token_id", static_cast<uint32_t>(imEnd));
    gguf_set_val_u32(gguf, "tokenizer.ggml.eot_token_id", static_cast<uint32_t>(imEnd));
    gguf_set_val_bool(gguf, "tokenizer.ggml.add_bos_token", false);
    gguf_set_val_bool(gguf, "tokenizer.ggml.add_eos_token", false);
    gguf_set_val_str(gguf, "tokenizer.chat_template", kChatTemplate);

    // Weights: F32, small pseudo-random values, norms at one.
    const size_t perLayer = 4 * size_t(width) * width + 3 * size_t(width) * ff + 2 * size_t(width);
    const size_t floats = 2 * size_t(width) * vocab + size_t(width) + layers * perLayer;
    ggml_init_params params{floats * sizeof(float) + size_t(64 + 16 * layers) * ggml_tensor_overhead(), nullptr, false};
    ggml_context* ctx = ggml_init(params);
    std::mt19937 rng(20261215u);
    std::normal_distribution<float> normal(0.0f, 1.0f);

    auto tensor = [&](const std::string& name, int64_t ne0, int64_t ne1, float scale) {
        ggml_tensor* t = ne1 > 0 ? ggml_new_tensor_2d(ctx, GGML_TYPE_F32, ne0, ne1)
                                 : ggml_new_tensor_1d(ctx, GGML_TYPE_F32, ne0);
        ggml_set_name(t, name.c_str());
        auto* data = static_cast<float*>(t->data);
        const int64_t n = ggml_nelements(t);
        for (int64_t i = 0; i < n; ++i)
            data[i] = scale == 0.0f ? 1.0f : normal(rng) * scale;
        gguf_add_tensor(gguf, t);
        return t;
    };

    const float wscale = 1.0f / std::sqrt(static_cast<float>(width));
    tensor("token_embd.weight", width, vocab, 1.0f);
    tensor("output_norm.weight", width, 0, 0.0f);
    ggml_tensor* output = tensor("output.weight", width, vocab, wscale);
    // The turn markers and <s>/</s> get no weight: the reply rarely ends at
    // once, so a test sees text. With --printable neither do the hidden
    // bytes: nearly every token written is a visible character.
    auto silence = [&](int id) {
        std::memset(static_cast<float*>(output->data) + size_t(id) * width, 0, size_t(width) * sizeof(float));
    };
    for (int id : {1, 2, imStart, imEnd})
        silence(id);
    for (int b = 0; printable && b < 256; ++b)
        if (!printableByte(b))
            silence(3 + b);
    for (int l = 0; l < layers; ++l) {
        const std::string p = "blk." + std::to_string(l) + ".";
        tensor(p + "attn_norm.weight", width, 0, 0.0f);
        tensor(p + "attn_q.weight", width, width, wscale);
        tensor(p + "attn_k.weight", width, width, wscale);
        tensor(p + "attn_v.weight", width, width, wscale);
        tensor(p + "attn_output.weight", width, width, wscale);
        tensor(p + "ffn_norm.weight", width, 0, 0.0f);
        tensor(p + "ffn_gate.weight", width, ff, wscale);
        tensor(p + "ffn_down.weight", ff, width, 1.0f / std::sqrt(static_cast<float>(ff)));
        tensor(p + "ffn_up.weight", width, ff, wscale);
    }

    const bool ok = gguf_write_to_file(gguf, out, false);
    gguf_free(gguf);
    ggml_free(ctx);
    if (!ok) {
        std::fprintf(stderr, "could not write %s\n", out);
        return 1;
    }
    return 0;
}
