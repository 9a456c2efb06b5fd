#pragma once

#include "core/presentation/navigator.h"

#include <QPushButton>

namespace tarvik::test {

// The button with this text inside the navigator's top modal, or null.
inline QPushButton* modalButton(const Navigator& nav, const QString& text)
{
    auto* barrier = nav.findChild<ModalBarrier*>();
    if (!barrier)
        return nullptr;
    for (auto* b : barrier->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

} // namespace tarvik::test
