#pragma once

#include <QCoroTask>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <vector>

namespace tarvik {

class Navigator;

struct DialogButton {
    enum class Style { text, outlined, filled, danger };
    QString label;
    QVariant result;
    Style style = Style::text;
    bool isDefault = false;
};

struct DialogSpec {
    QString title;
    QString text;
    std::vector<DialogButton> buttons;
    bool barrierDismissible = true;
};

// The content widget of a standard dialog: title, text and a right-aligned
// row of buttons; a button closes the dialog with its result.
QWidget* buildDialogContent(const DialogSpec& spec);

// Shows a standard dialog and completes with the pressed button's result
// (null when dismissed).
QCoro::Task<QVariant> showStandardDialog(Navigator* navigator, DialogSpec spec);

} // namespace tarvik
