#pragma once

#include <QTextEdit>

namespace tarvik {

// Plain text that can be selected and copied and that wraps anywhere when a
// word does not fit: a 400-character token never makes its column wider
// than the column. Read-only, frameless, transparent; its height follows
// the text at the width it is given. Never rich text: markup shows as typed.
class SelectableText : public QTextEdit {
    Q_OBJECT
public:
    explicit SelectableText(const QString& text = {}, QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return toPlainText(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitHeight();
};

// A long text shown in part: up to `shownCharacters` as selectable text and
// "Show all (N characters)", which shows the whole in a scrolling box of its
// own (laid out only then). Short texts are shown whole.
class LongText : public QWidget {
    Q_OBJECT
public:
    static constexpr int shownCharacters = 2000;
    explicit LongText(const QString& text, QWidget* parent = nullptr);

    bool isCollapsed() const;
    // The text shown now (the part, or the whole).
    QString shownText() const;
    void showAll();

private:
    QString m_text;
    SelectableText* m_part = nullptr;
    QWidget* m_more = nullptr;
    QWidget* m_whole = nullptr;
};

} // namespace tarvik
