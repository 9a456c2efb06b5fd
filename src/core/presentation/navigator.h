#pragma once

#include "core/async/pending_result.h"

#include <QColor>
#include <QCoroTask>
#include <QPointer>
#include <QVariant>
#include <QPoint>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QTimer;

namespace tarvik {

// A page that wants a say when the user goes back (Escape or Alt+Left).
class BackHandler {
public:
    virtual ~BackHandler() = default;
    // True when the page handled the back action itself (it stays shown).
    virtual bool handleBack() = 0;
};

struct ModalOptions {
    // A click on the scrim outside the content closes it with a null result.
    bool barrierDismissible = true;
    // Escape closes it with a null result.
    bool escapeDismisses = true;
    // A dialog placed with its top-left corner here (navigator coordinates,
    // moved in so it fits) on a clear scrim, as a menu is; centred when
    // absent.
    std::optional<QPoint> anchor;
};

struct SnackBarSpec {
    QString text;
    std::optional<QColor> background;
    QString actionLabel;
    std::function<void()> action;
    int durationMs = 4000;
};

class ModalBarrier;
class SnackBar;

// Everything the user sees lives inside the one window, in layers, lowest
// first: the page stack (only the top page is shown), the snack bar, modal
// dialogs and bottom sheets (each on a scrim that blocks input to what lies
// below, with keyboard focus kept inside), and finally the overlays added by
// the root (CRT effect, lock gate), which stay above every page and modal.
//
// Pages and modals are owned by the navigator once handed over. Results are
// awaitable: push/showDialog/showBottomSheet complete with the value given
// to pop/closeModal, or a null QVariant when dismissed.
class Navigator : public QWidget {
    Q_OBJECT
public:
    explicit Navigator(QWidget* parent = nullptr);
    ~Navigator() override;

    // The navigator `widget` lives in, or null.
    static Navigator* of(const QWidget* widget);

    // Replaces the whole page stack with `page` (pending results complete null).
    void setHome(QWidget* page);
    QCoro::Task<QVariant> push(QWidget* page);
    // Removes `page` (and anything above it) completing its push with `result`.
    void pop(QWidget* page, QVariant result = {});
    // The back action: asks the top modal or page; pops the top page unless
    // it is the home page or it handled the action itself. True when
    // something was closed or handled.
    bool back();

    QCoro::Task<QVariant> showDialog(QWidget* content, ModalOptions options = {});
    QCoro::Task<QVariant> showBottomSheet(QWidget* content, ModalOptions options = {});
    // Closes the modal holding `content` (content or any descendant).
    void closeModal(QWidget* content, QVariant result = {});

    // Every known secret is redacted from the text.
    void showSnackBar(SnackBarSpec spec);
    void hideSnackBar();
    // While held (the lock screen covers the window), a snack bar is not
    // shown but kept, the newest one, and shown when released: "Settings
    // saved" is not lost behind the lock.
    void setSnackBarsHeld(bool held);
    bool snackBarsHeld() const { return m_snackBarsHeld; }
    // Text of the visible snack bar, or empty.
    QString snackBarText() const;

    // Kept above all pages and modals, filling the navigator, in the order
    // added. Ownership passes to the navigator.
    void addOverlay(QWidget* overlay);
    void removeOverlay(QWidget* overlay);
    // Moves an overlay above the others (the lock gate stays outermost when
    // a later overlay is added).
    void raiseOverlay(QWidget* overlay);
    // Pages, modals and the snack bar take no input while disabled (the lock
    // gate); they keep running and painting.
    void setContentEnabled(bool enabled);

    int pageCount() const { return static_cast<int>(m_pages.size()); }
    QWidget* topPage() const;
    int modalCount() const { return static_cast<int>(m_modals.size()); }
    QWidget* topModalContent() const;

Q_SIGNALS:
    void stackChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct PageEntry {
        QPointer<QWidget> widget;
        std::shared_ptr<PendingResult> result;
    };
    struct ModalEntry {
        QPointer<ModalBarrier> barrier;
        std::shared_ptr<PendingResult> result;
        QPointer<QWidget> focusBefore;
    };
    QCoro::Task<QVariant> showModal(QWidget* content, ModalOptions options, bool sheet);
    void restack();
    void layoutChildren();
    void onFocusChanged(QWidget* old, QWidget* now);
    bool isInOverlay(const QWidget* w) const;

    std::vector<PageEntry> m_pages;
    std::vector<ModalEntry> m_modals;
    std::vector<QPointer<QWidget>> m_overlays;
    SnackBar* m_snackBar = nullptr;
    friend class ModalBarrier;
    QMetaObject::Connection m_focusConnection;
    bool m_contentEnabled = true;
    bool m_snackBarsHeld = false;
    std::optional<SnackBarSpec> m_heldSnackBar;
};

// Scrim + frame holding one dialog or bottom sheet.
class ModalBarrier : public QWidget {
    Q_OBJECT
public:
    ModalBarrier(Navigator* navigator, QWidget* content, ModalOptions options, bool sheet);
    QWidget* content() const { return m_content; }
    QWidget* frame() const { return m_frame; }
    bool isSheet() const { return m_sheet; }
    void focusFirst();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void placeFrame();
    QList<QWidget*> focusables() const;

    Navigator* m_navigator;
    QWidget* m_frame;
    QWidget* m_content;
    ModalOptions m_options;
    bool m_sheet;
};

class SnackBar : public QWidget {
    Q_OBJECT
public:
    explicit SnackBar(QWidget* parent);
    void present(const SnackBarSpec& spec);
    QString text() const;
    void place();
    const SnackBarSpec& spec() const { return m_spec; }
    int remainingMs() const;

private:
    SnackBarSpec m_spec;
    QLabel* m_label;
    QPushButton* m_action;
    QTimer* m_timer;
    std::function<void()> m_callback;
};

} // namespace tarvik
