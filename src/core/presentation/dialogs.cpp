/*
 * Turns a DialogSpec into a widget tree and shows it as a modal layer of a Navigator. The buttons
 * and the waiting coroutine meet through the content pointer: a click closes the layer that holds
 * the content and hands over the button's result, which showStandardDialog then returns.
 */
#include "core/presentation/dialogs.h"

#include "core/presentation/navigator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarvik {

QWidget* buildDialogContent(const DialogSpec& spec)
{
    auto* content = new QWidget();
    content->setObjectName(QStringLiteral("DialogContent"));
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(24, 22, 24, 18);
    layout->setSpacing(14);
    // An empty title or text adds no label, so the layout leaves no gap for it.
    if (!spec.title.isEmpty()) {
        auto* title = new QLabel(spec.title, content);
        title->setTextFormat(Qt::PlainText);
        title->setObjectName(QStringLiteral("DialogTitle"));
        title->setWordWrap(true);
        layout->addWidget(title);
    }
    if (!spec.text.isEmpty()) {
        auto* text = new QLabel(spec.text, content);
        text->setTextFormat(Qt::PlainText);
        text->setObjectName(QStringLiteral("DialogText"));
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(text);
    }
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    row->addStretch(1);
    for (const auto& b : spec.buttons) {
        auto* button = new QPushButton(b.label, content);
        switch (b.style) {
        case DialogButton::Style::text: button->setProperty("variant", QStringLiteral("text")); break;
        case DialogButton::Style::outlined: button->setProperty("variant", QStringLiteral("outlined")); break;
        case DialogButton::Style::filled: button->setProperty("variant", QStringLiteral("filled")); break;
        case DialogButton::Style::danger: button->setProperty("variant", QStringLiteral("danger")); break;
        }
        // The modal layer searches for this flag when Return is pressed and no button has the
        // focus.
        button->setDefault(b.isDefault);
        button->setAutoDefault(false);
        button->setCursor(Qt::PointingHandCursor);
        // The lambda needs its own copy: b refers into spec, which the buttons outlive when a
        // caller passes a temporary.
        const QVariant result = b.result;
        QObject::connect(button, &QPushButton::clicked, content, [content, result] {
            // Looked up at click time, because the content still has no parent while it is being
            // built. Without a Navigator above it the click does nothing.
            if (auto* nav = Navigator::of(content))
                nav->closeModal(content, result);
        });
        row->addWidget(button);
    }
    layout->addLayout(row);
    return content;
}

QCoro::Task<QVariant> showStandardDialog(Navigator* navigator, DialogSpec spec)
{
    ModalOptions options;
    options.barrierDismissible = spec.barrierDismissible;
    co_return co_await navigator->showDialog(buildDialogContent(spec), options);
}

} // namespace tarvik
