#pragma once

#include "core/presentation/navigator.h"

#include <QPushButton>

namespace tarvik::test {

// The button with this text inside the navigator's modals, the top one
// first, or null.
inline QPushButton* modalButton(const Navigator& nav, const QString& text)
{
    // A dialog over a sheet has a barrier of its own: the newest first.
    const auto barriers = nav.findChildren<ModalBarrier*>();
    for (auto it = barriers.crbegin(); it != barriers.crend(); ++it)
        for (auto* b : (*it)->findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
    return nullptr;
}

} // namespace tarvik::test
