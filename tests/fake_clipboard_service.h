#pragma once

#include "core/platform/clipboard_service.h"

namespace tarvik {

// Records what the view copies; hands out what a test put there.
class FakeClipboardService : public ClipboardService {
public:
    void setText(const QString& text) override
    {
        lastText = text;
        ++writes;
    }
    QString text() const override { return lastText; }
    void setSelectionText(const QString& text) override { selection = text; }
    QString selectionText() const override { return selection; }
    QString lastText;
    QString selection;
    int writes = 0;
};

} // namespace tarvik
