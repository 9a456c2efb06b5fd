/*
 * Asks whether to accept a server's host key and closes its modal with true or false. One flag of
 * the question, isMismatch, picks between two forms: a first meeting, where accepting is the
 * default, and a changed key, where warning colours are used, the old fingerprint is shown if
 * known, and refusing is the default. The checkbox is not part of the modal's result; it is read
 * through remember(), so the dialog must still exist at that point. The dialog itself stores no
 * key.
 */
#include "features/terminal/presentation/host_key_dialog.h"

#include "core/presentation/navigator.h"
#include "core/util/control_characters.h"
#include "core/theme/app_palette.h"
#include "core/theme/app_tokens.h"
#include "core/theme/material_icons.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tarvik {

namespace {
// Host, fingerprint and note come in with the question, so the labels made here are fixed to plain
// text and show markup as typed characters. Long texts wrap instead of widening the dialog.
QLabel* label(const QString& text, QWidget* parent, const QString& objectName = {})
{
    auto* l = new QLabel(text, parent);
    l->setWordWrap(true);
    l->setTextFormat(Qt::PlainText);
    if (!objectName.isEmpty())
        l->setObjectName(objectName);
    return l;
}

// A selectable monospace fingerprint, optionally in a framed box.
QLabel* fingerprintLabel(const QString& text, int size, bool framed, const QColor& color, bool semiBold,
                         QWidget* parent, const QString& objectName)
{
    auto* l = label(text, parent, objectName);
    QFont f = AppTokens::monospaceFont(size);
    if (semiBold)
        f.setWeight(QFont::DemiBold);
    l->setFont(f);
    // Selection by mouse and keyboard lets the user copy the fingerprint and compare it elsewhere.
    l->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    l->setCursor(Qt::IBeamCursor);
    // HexArgb writes the alpha into the colour, as in #80 followed by the six colour digits for
    // alpha 0x80. The plain name() would drop it and turn a translucent colour opaque.
    QString style = QStringLiteral("color: %1; background: transparent;").arg(color.name(QColor::HexArgb));
    if (framed)
        style += QStringLiteral("border: 1px solid %1; border-radius: 8px; padding: 10px; background: %2;")
                     .arg(AppColors::border().name(QColor::HexArgb), AppColors::bg().name(QColor::HexArgb));
    l->setStyleSheet(style);
    return l;
}
} // namespace

HostKeyDialog::HostKeyDialog(const HostKeyQuestion& q, QWidget* parent) : QWidget(parent)
{
    setObjectName(q.isMismatch ? QStringLiteral("HostKeyChangedDialog") : QStringLiteral("UnknownHostKeyDialog"));
    setMinimumWidth(460);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 22, 24, 18);
    outer->setSpacing(14);

    auto* titleRow = new QHBoxLayout();
    titleRow->setSpacing(10);
    const MaterialIconWidget::ColorFn titleColor = q.isMismatch ? &AppColors::danger : &AppColors::accent;
    titleRow->addWidget(new MaterialIconWidget(q.isMismatch ? QStringLiteral("warning") : QStringLiteral("vpn_key"), 24,
                                               titleColor, this));
    auto* title = label(q.isMismatch ? QStringLiteral("Host key changed!") : QStringLiteral("Unknown host key"), this,
                        QStringLiteral("DialogTitle"));
    if (q.isMismatch)
        title->setStyleSheet(QStringLiteral("color: %1;").arg(AppColors::danger().name()));
    titleRow->addWidget(title, 1);
    outer->addLayout(titleRow);

    // Just the middle part scrolls. Title, checkbox and buttons stay outside it, so a long warning
    // or note cannot push the answers out of reach.
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget();
    body->setObjectName(QStringLiteral("ScrollContent"));
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(10);
    const QString muted = QStringLiteral("color: %1;").arg(AppColors::textMuted().name());
    if (!q.isMismatch) {
        auto* intro = label(QStringLiteral("This is the first time you connect to this server. Verify the fingerprint "
                                           "below against the server console, then trust it to continue."),
                            body);
        intro->setStyleSheet(muted);
        col->addWidget(intro);
        auto* host = label(q.hostPort, body, QStringLiteral("HostKeyHostPort"));
        host->setStyleSheet(QStringLiteral("color: %1; font-weight: 700;").arg(AppColors::accent().name()));
        col->addWidget(host);
        col->addWidget(fingerprintLabel(q.fingerprint, 12, true, AppColors::text(), false, body,
                                        QStringLiteral("HostKeyFingerprint")));
    } else {
        auto* warning = label(QStringLiteral("WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!\nSomeone could be "
                                             "eavesdropping on your connection (man-in-the-middle attack) or the "
                                             "server SSH host key was regenerated."),
                              body, QStringLiteral("HostKeyWarning"));
        warning->setStyleSheet(QStringLiteral("color: %1; background: %2; border: 1px solid %3; border-radius: 8px; "
                                              "padding: 10px;")
                                   .arg(AppColors::danger().name(),
                                        withAlpha(AppColors::danger(), 0x1F).name(QColor::HexArgb),
                                        withAlpha(AppColors::danger(), 0x80).name(QColor::HexArgb)));
        col->addWidget(warning);
        auto* host = label(QStringLiteral("Host: ") + q.hostPort, body, QStringLiteral("HostKeyHostPort"));
        col->addWidget(host);
        // The old fingerprint is optional. Without one the dialog still warns and shows the new
        // key, but offers nothing to compare it with.
        if (q.expectedFingerprint) {
            // The record may be OpenSSH's rather than the app's own.
            const bool fromOpenSsh = !q.openSshNote.isEmpty() && !q.openSshTrusted;
            // A note that is present while openSshTrusted is false means the conflict is with
            // OpenSSH's record. An empty note, or one with the flag true, leaves the app's own
            // record as the source.
            auto* prev = label(fromOpenSsh ? QStringLiteral("Fingerprint OpenSSH has recorded:")
                                           : QStringLiteral("Previously saved fingerprint:"),
                               body);
            prev->setStyleSheet(muted);
            col->addWidget(prev);
            col->addWidget(fingerprintLabel(*q.expectedFingerprint, 11, false, AppColors::textMuted(), false, body,
                                            QStringLiteral("HostKeyExpected")));
        }
        auto* presented = label(QStringLiteral("New fingerprint presented by server:"), body);
        presented->setStyleSheet(QStringLiteral("color: %1;").arg(AppColors::danger().name()));
        col->addWidget(presented);
        // Framed, larger and in the danger colour, the new key stands out from the muted old one.
        // It has the same object name as in the first-meeting form, so a lookup by name finds the
        // presented key in both.
        col->addWidget(fingerprintLabel(q.fingerprint, 12, true, AppColors::danger(), true, body,
                                        QStringLiteral("HostKeyFingerprint")));
    }
    // The same key as `ssh-keygen -l` prints it by default.
    if (!q.sha256.isEmpty())
        col->addWidget(fingerprintLabel(q.sha256, 11, false, AppColors::textMuted(), false, body,
                                        QStringLiteral("HostKeySha256")));
    // The note belongs to both forms, hence its place after the branch. It is reduced to a single
    // line first, and its colour tells whether OpenSSH's record speaks for the key or against it.
    if (!q.openSshNote.isEmpty()) {
        auto* note = label(singleLineText(q.openSshNote), body, QStringLiteral("HostKeyOpenSsh"));
        note->setStyleSheet(QStringLiteral("color: %1;")
                                .arg((q.openSshTrusted ? AppColors::success() : AppColors::danger()).name()));
        col->addWidget(note);
    }
    col->addStretch(1);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);

    m_remember = new QCheckBox(QStringLiteral("Don't ask again for this server"), this);
    m_remember->setObjectName(QStringLiteral("RememberHostKey"));
    // Starts checked, so accepting without touching the box means the key is to be remembered.
    // This comes before the signal is connected, which is why paintHint() is called once by hand
    // below.
    m_remember->setChecked(true);
    outer->addWidget(m_remember);
    auto* hint = label(q.isMismatch ? QStringLiteral("Replace previously saved fingerprint with this new one")
                                    : QStringLiteral("Remember this fingerprint and automatically connect next time"),
                       this, QStringLiteral("RememberHint"));
    // The question is copied into the lambda because q is a reference that may not outlive the
    // constructor, while the lambda runs at every later toggle. The hint turns to the danger
    // colour in one case: a changed key with the box checked, where accepting would replace the
    // saved fingerprint.
    auto paintHint = [hint, q, this] {
        const bool danger = q.isMismatch && m_remember->isChecked();
        hint->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;")
                                .arg((danger ? AppColors::danger() : AppColors::textMuted()).name()));
    };
    paintHint();
    connect(m_remember, &QCheckBox::toggled, this, paintHint);
    hint->setContentsMargins(26, 0, 0, 0);
    outer->addWidget(hint);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    m_refuse =
        new QPushButton(q.isMismatch ? QStringLiteral("Disconnect (Recommended)") : QStringLiteral("Reject"), this);
    m_refuse->setProperty("variant", QStringLiteral("text"));
    m_trust =
        new QPushButton(q.isMismatch ? QStringLiteral("Trust New Key") : QStringLiteral("Trust and connect"), this);
    m_trust->setProperty("variant", q.isMismatch ? QStringLiteral("danger") : QStringLiteral("filled"));
    m_refuse->setObjectName(QStringLiteral("RefuseHostKey"));
    m_trust->setObjectName(QStringLiteral("TrustHostKey"));
    for (QPushButton* b : {m_refuse, m_trust}) {
        b->setCursor(Qt::PointingHandCursor);
        // With autoDefault on, a button that has the focus would also react to Return. Turned off,
        // that is left to the default button chosen below, while Space still presses whichever has
        // the focus.
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    // For a changed key the safe answer is the one Return gives.
    (q.isMismatch ? m_refuse : m_trust)->setDefault(true);
    // Closes with an explicit false, where the other button gives true. If no navigator is found,
    // the click does nothing and the question stays open.
    connect(m_refuse, &QPushButton::clicked, this, [this] {
        if (auto* nav = Navigator::of(this))
            nav->closeModal(this, false);
    });
    connect(m_trust, &QPushButton::clicked, this, [this] {
        if (auto* nav = Navigator::of(this))
            nav->closeModal(this, true);
    });
    outer->addLayout(buttons);
}

bool HostKeyDialog::remember() const
{
    // This is the bare state of the box, whichever button was pressed. As it starts checked, it
    // can be true after a refusal too, so it has to be read together with the modal's result.
    return m_remember->isChecked();
}

} // namespace tarvik
