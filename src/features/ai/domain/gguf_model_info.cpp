#include "features/ai/domain/gguf_model_info.h"

namespace tarvik {

namespace {
const QString host = QStringLiteral("https://huggingface.co");
}

const QList<GgufModelInfo>& ggufModelCatalog()
{
    static const QList<GgufModelInfo> catalog = {
        {QStringLiteral("qwen2.5-coder-0.5b"), QStringLiteral("Qwen2.5 Coder 0.5B Instruct (Q4)"),
         QStringLiteral("Recommended default \u2014 small, fast on-device coding model for shell commands and scripts "
                        "(~469MB)."),
         QStringLiteral("qwen2.5-coder-0.5b-instruct-q4_k_m.gguf"),
         host
             + QStringLiteral(
                 "/Qwen/Qwen2.5-Coder-0.5B-Instruct-GGUF/resolve/main/qwen2.5-coder-0.5b-instruct-q4_k_m.gguf"),
         469},
        {QStringLiteral("qwen2.5-coder-1.5b"), QStringLiteral("Qwen2.5 Coder 1.5B Instruct (Q4)"),
         QStringLiteral(
             "Extremely fast and lightweight coding model optimized for shell commands and scripts (~980MB)."),
         QStringLiteral("qwen2.5-coder-1.5b-instruct-q4_k_m.gguf"),
         host
             + QStringLiteral(
                 "/Qwen/Qwen2.5-Coder-1.5B-Instruct-GGUF/resolve/main/qwen2.5-coder-1.5b-instruct-q4_k_m.gguf"),
         980},
        {QStringLiteral("llama-3.2-3b"), QStringLiteral("Llama 3.2 3B Instruct (Q4)"),
         QStringLiteral("Meta Llama 3.2 model offering exceptional reasoning for Linux debugging and tasks (~2.0GB)."),
         QStringLiteral("llama-3.2-3b-instruct-q4_k_m.gguf"),
         host + QStringLiteral("/unsloth/Llama-3.2-3B-Instruct-GGUF/resolve/main/Llama-3.2-3B-Instruct-Q4_K_M.gguf"),
         2000},
        {QStringLiteral("phi-3.5-mini"), QStringLiteral("Phi-3.5 Mini Instruct (Q4)"),
         QStringLiteral("Microsoft Phi 3.5 3.8B model with robust code assistance and general knowledge (~2.2GB)."),
         QStringLiteral("phi-3.5-mini-instruct-q4_k_m.gguf"),
         host + QStringLiteral("/bartowski/Phi-3.5-mini-instruct-GGUF/resolve/main/Phi-3.5-mini-instruct-Q4_K_M.gguf"),
         2200},
    };
    return catalog;
}

const GgufModelInfo* catalogModelForFile(const QString& fileName)
{
    for (const GgufModelInfo& model : ggufModelCatalog())
        if (model.fileName == fileName)
            return &model;
    return nullptr;
}

} // namespace tarvik
