/*
 * Builds the AI settings screen: the cloud or on-device choice, the endpoint fields, a card per
 * catalogue model, and a box for trying a prompt. The first show starts load(), which fills the
 * fields and the per-model maps and then swaps the spinner for the form. Cards report clicks as
 * signals; the page passes them to the download service, whose progress events come back through
 * onProgress() into those maps. redraw() derives card states from the maps and the path field, so
 * a map must be changed before redraw() is called. Edits stay on screen until save() writes them,
 * while the test box already runs with them. Coroutines here can outlive their widget, so they
 * keep a QPointer and check it after a wait before touching members.
 */
#include "features/ai/presentation/ai_page.h"

#include "core/async/fire_and_forget.h"
#include "core/di/service_locator.h"
#include "core/error/app_error.h"
#include "core/logging/app_log.h"
#include "core/platform/clipboard_service.h"
#include "core/presentation/common_widgets.h"
#include "core/presentation/navigator.h"
#include "core/presentation/title_bar.h"
#include "core/theme/app_palette.h"
#include "core/theme/app_tokens.h"
#include "core/theme/material_icons.h"
#include "features/ai/data/ai_assistant_service.h"
#include "features/ai/data/ai_config_repository.h"
#include "features/ai/data/model_download_service.h"

#include <QButtonGroup>
#include <QEasingCurve>
#include <QEvent>
#include <QCoroFuture>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace tarvik {

namespace {

// A label above an input with an optional explanatory line below.
QWidget* field(const QString& label, QLineEdit* input, const QString& helper, QWidget* parent)
{
    // The helper label is created last, and only when there is text for it. The API key field
    // depends on that order to find its helper again among the children.
    auto* w = new QWidget(parent);
    auto* col = new QVBoxLayout(w);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(6);
    QLabel* l = plainLabel(label, w);
    l->setProperty("role", QStringLiteral("inputLabel"));
    l->setBuddy(input);
    col->addWidget(l);
    // lineEdit() hands over an input without a parent; from here on the wrapper owns it and
    // deletes it.
    input->setParent(w);
    input->setAccessibleName(label);
    col->addWidget(input);
    if (!helper.isEmpty()) {
        QLabel* h = plainLabel(helper, w);
        h->setProperty("role", QStringLiteral("inputHelper"));
        h->setWordWrap(true);
        col->addWidget(h);
    }
    return w;
}

QLineEdit* lineEdit(const QString& objectName, const QString& hint = {})
{
    // Returned without a parent, so the caller has to pass it to field() or put it in a layout, or
    // it would leak and never appear inside the form.
    auto* e = new QLineEdit();
    e->setObjectName(objectName);
    e->setPlaceholderText(hint);
    return e;
}

QString barStyle(const QColor& chunk)
{
    // The colours are written into the sheet as they are at the time of the call, so a changed
    // palette reaches a bar only when its style sheet is set again.
    return QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 2px; max-height: 4px; }"
                          "QProgressBar::chunk { background: %2; border-radius: 2px; }")
        .arg(AppColors::surface().name(), chunk.name());
}

void showSnack(QWidget* from, const QString& text, std::optional<QColor> background)
{
    // With no navigator above the widget there is nowhere to show the message, and it is dropped
    // without an error.
    if (Navigator* navigator = Navigator::of(from))
        navigator->showSnackBar({text, background, {}, {}, 4000});
}

} // namespace

// ---------------------------------------------------------------- ModeBanner

ModeBanner::ModeBanner(AiMode mode, QWidget* parent) : QFrame(parent), m_mode(mode)
{
    // The style sheet in restyle() selects this frame and its two labels by object name, so the
    // names here and the selectors there have to change together.
    setObjectName(QStringLiteral("ModeBanner"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(12);
    m_icon = new MaterialIconWidget(QStringLiteral("cloud_done"), 24, &AppColors::accent, this);
    row->addWidget(m_icon, 0, Qt::AlignTop);
    auto* col = new QVBoxLayout();
    col->setSpacing(4);
    m_heading = plainLabel({}, this);
    m_heading->setObjectName(QStringLiteral("ModeBannerHeading"));
    m_text = plainLabel({}, this);
    m_text->setObjectName(QStringLiteral("ModeBannerText"));
    m_text->setWordWrap(true);
    col->addWidget(m_heading);
    col->addWidget(m_text);
    row->addLayout(col, 1);
    // The icon and the empty labels get their real glyph, text and colours here; what was passed
    // to them above is a placeholder.
    restyle();
}

void ModeBanner::setMode(AiMode mode)
{
    // The page's redraw() calls this for each progress event of a catalogue model. Leaving early
    // on an unchanged mode avoids setting the style sheet again, which would restyle the banner
    // each time.
    if (mode == m_mode)
        return;
    m_mode = mode;
    restyle();
}

void ModeBanner::changeEvent(QEvent* event)
{
    // restyle() sets a style sheet, and Qt answers that with another StyleChange on this same
    // widget. Without the m_restyling check the two would call each other without end.
    if (event->type() == QEvent::StyleChange && !m_restyling)
        restyle();
    QFrame::changeEvent(event);
}

void ModeBanner::restyle()
{
    m_restyling = true;
    const bool cloud = m_mode == AiMode::cloud;
    // The icon receives the colour function itself, while the sheet below receives the colour that
    // function returns now. That is why a style change has to run this method again.
    const MaterialIconWidget::ColorFn role = cloud ? &AppColors::accent : &AppColors::accent2;
    const QColor color = role();
    m_icon->setName(cloud ? QStringLiteral("cloud_done") : QStringLiteral("memory"));
    m_icon->setColorFn(role);
    m_heading->setText(cloud ? QStringLiteral("CLOUD AI \u2014 DEFAULT")
                             : QStringLiteral("ON-DEVICE AI \u2014 OPTIONAL"));
    m_text->setText(cloud ? QStringLiteral("Assistant requests are answered by your configured cloud backend.")
                          : QStringLiteral("Assistant requests run on this device only \u2014 no network. Enabled "
                                           "explicitly by you."));
    // HexArgb is needed for the fill and the border: the default QColor::name() drops the alpha
    // part, and both would turn opaque. An alpha of 26 out of 255 is about 10 percent, 102 is 40
    // percent.
    setStyleSheet(QStringLiteral("#ModeBanner { background: %1; border: 1px solid %2; border-radius: 10px; }"
                                 "#ModeBannerHeading { color: %3; font-size: 11px; font-weight: 700; background: "
                                 "transparent; }"
                                 "#ModeBannerText { color: %4; font-size: 12px; background: transparent; }")
                      .arg(withAlpha(color, 26).name(QColor::HexArgb), withAlpha(color, 102).name(QColor::HexArgb),
                           color.name(), AppColors::textMuted().name()));
    m_restyling = false;
}

// ---------------------------------------------------------------- ModelCard

ModelCardState ModelCardState::derive(const GgufModelInfo& model, const std::optional<DownloadProgress>& progress,
                                      qint64 partialBytes, bool downloaded, const QString& localModelPath)
{
    // The three running states come straight from the last progress event. A completed or failed
    // event sets none of them, so the card then goes by what is on disk.
    ModelCardState s;
    s.downloaded = downloaded;
    s.progress = progress;
    s.downloading = progress && progress->status == DownloadStatus::downloading;
    s.paused = progress && progress->status == DownloadStatus::paused;
    s.verifying = progress && progress->status == DownloadStatus::verifying;
    // Leftover bytes count only when nothing stronger describes the model. With 500 bytes on disk
    // and a paused download the card is paused, not partial; after a failed download the same 500
    // bytes make it partial, which offers Resume and Discard.
    s.partial = !s.downloaded && !s.downloading && !s.paused && !s.verifying && partialBytes > 0;
    s.partialBytes = partialBytes;
    // A model is active when the chosen path holds its file name. The emptiness check matters
    // because QString::contains() is true for an empty string, which would mark a model without a
    // file name as active for whatever path is set.
    s.active = !model.fileName.isEmpty() && localModelPath.contains(model.fileName);
    return s;
}

ModelCard::ModelCard(const GgufModelInfo& model, QWidget* parent) : QFrame(parent), m_model(model)
{
    setObjectName(QStringLiteral("ModelCard"));
    setProperty("role", QStringLiteral("card"));
    setAccessibleName(model.name);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(14, 12, 14, 12);
    col->setSpacing(8);

    auto* head = new QHBoxLayout();
    head->setSpacing(10);
    m_icon = new MaterialIconWidget(QStringLiteral("cloud_download"), 22, &AppColors::textMuted, this);
    head->addWidget(m_icon, 0, Qt::AlignTop);
    auto* titles = new QVBoxLayout();
    titles->setSpacing(2);
    QLabel* name = plainLabel(model.name, this);
    name->setObjectName(QStringLiteral("ModelName"));
    name->setWordWrap(true);
    name->setStyleSheet(QStringLiteral("font-size: 14px; font-weight: 700; background: transparent;"));
    titles->addWidget(name);
    QLabel* size = plainLabel(QStringLiteral("~%1 MB").arg(model.sizeMb), this);
    size->setStyleSheet(
        QStringLiteral("color: %1; font-size: 11px; background: transparent;").arg(AppColors::textMuted().name()));
    titles->addWidget(size);
    head->addLayout(titles, 1);
    m_activePill = plainLabel(QStringLiteral("ACTIVE"), this);
    m_activePill->setObjectName(QStringLiteral("ActivePill"));
    head->addWidget(m_activePill, 0, Qt::AlignTop);
    col->addLayout(head);

    QLabel* description = noteLabel(model.description, this);
    description->setObjectName(QStringLiteral("ModelDescription"));
    col->addWidget(description);

    // Buttons made here are also collected in m_buttons, where action() finds them by object name
    // and visibleActions() lists them in the order they were made. A button created any other way
    // would be missed by both.
    const auto makeButton = [this](const QString& objectName, const QString& glyph, const QString& text,
                                   const QString& variant, MaterialIconWidget::ColorFn color) {
        auto* b = new GlyphPushButton(glyph, text, variant, 18, color, this);
        b->setObjectName(objectName);
        // The cards repeat the same button texts, so the model's name is added to let a screen
        // reader tell one card's Download from another's.
        b->setAccessibleName(text + QStringLiteral(" ") + m_model.name);
        m_buttons << b;
        return b;
    };

    // The bar, the texts and four of the buttons share this one widget, so render() can hide the
    // whole block when there is no transfer to describe.
    m_stateRow = new QWidget(this);
    auto* stateCol = new QVBoxLayout(m_stateRow);
    stateCol->setContentsMargins(0, 0, 0, 0);
    stateCol->setSpacing(6);
    m_bar = new QProgressBar(m_stateRow);
    m_bar->setObjectName(QStringLiteral("DownloadBar"));
    m_bar->setTextVisible(false);
    m_bar->setRange(0, 1000);
    stateCol->addWidget(m_bar);
    auto* stateLine = new QHBoxLayout();
    stateLine->setSpacing(6);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    m_stateLabel = plainLabel({}, m_stateRow);
    m_stateLabel->setObjectName(QStringLiteral("DownloadState"));
    m_stateLabel->setWordWrap(true);
    texts->addWidget(m_stateLabel);
    m_rateLabel = plainLabel({}, m_stateRow);
    m_rateLabel->setObjectName(QStringLiteral("DownloadRate"));
    texts->addWidget(m_rateLabel);
    stateLine->addLayout(texts, 1);
    QPushButton* pauseButton = makeButton(QStringLiteral("Pause"), QStringLiteral("pause"), QStringLiteral("Pause"),
                                          QStringLiteral("outlined"), &AppColors::textMuted);
    // There are two Resume buttons: this one sits beside the progress of a paused download, the
    // other one in the bottom row for bytes left on disk with no download under way. Their object
    // names differ so that render() can show them separately.
    QPushButton* resumePaused = makeButton(QStringLiteral("ResumePaused"), QStringLiteral("play_arrow"),
                                           QStringLiteral("Resume"), QStringLiteral("tonal"), &AppColors::text);
    QPushButton* cancelButton = makeButton(QStringLiteral("Cancel"), QString(), QStringLiteral("Cancel"),
                                           QStringLiteral("text"), &AppColors::accent);
    QPushButton* discardButton = makeButton(QStringLiteral("Discard"), QString(), QStringLiteral("Discard"),
                                            QStringLiteral("text"), &AppColors::accent);
    for (QPushButton* b : {pauseButton, resumePaused, cancelButton, discardButton})
        stateLine->addWidget(b, 0, Qt::AlignVCenter);
    stateCol->addLayout(stateLine);
    col->addWidget(m_stateRow);

    auto* actions = new QHBoxLayout();
    actions->setSpacing(8);
    actions->addStretch(1);
    QPushButton* useButton = makeButton(QStringLiteral("UseModel"), QString(), QStringLiteral("Use Model"),
                                        QStringLiteral("outlined"), &AppColors::textMuted);
    QPushButton* deleteButton = makeButton(QStringLiteral("Delete"), QString(), QStringLiteral("Delete"),
                                           QStringLiteral("dangerText"), &AppColors::danger);
    QPushButton* downloadButton = makeButton(QStringLiteral("Download"), QStringLiteral("download"),
                                             QStringLiteral("Download"), QStringLiteral("filled"), &AppColors::bg);
    QPushButton* resumePartial = makeButton(QStringLiteral("ResumePartial"), QStringLiteral("play_arrow"),
                                            QStringLiteral("Resume"), QStringLiteral("filled"), &AppColors::bg);
    for (QPushButton* b : {useButton, deleteButton, downloadButton, resumePartial})
        actions->addWidget(b);
    col->addLayout(actions);

    // Download and both Resume buttons emit the same signal, and Cancel and Discard share another.
    // The receiver cannot tell which button was pressed, so each pair or group has to mean the
    // same thing to the page.
    connect(downloadButton, &QPushButton::clicked, this, &ModelCard::download);
    connect(resumePartial, &QPushButton::clicked, this, &ModelCard::download);
    connect(resumePaused, &QPushButton::clicked, this, &ModelCard::download);
    connect(pauseButton, &QPushButton::clicked, this, &ModelCard::pause);
    connect(cancelButton, &QPushButton::clicked, this, &ModelCard::cancel);
    connect(discardButton, &QPushButton::clicked, this, &ModelCard::cancel);
    connect(useButton, &QPushButton::clicked, this, &ModelCard::useModel);
    connect(deleteButton, &QPushButton::clicked, this, &ModelCard::remove);
    // This must stay last: render() looks up eight buttons by name and uses the labels and the
    // bar, so all of them have to exist by now.
    render(m_state);
}

QPushButton* ModelCard::action(const QString& objectName) const
{
    // An unknown name gives nullptr. render() uses the result without a check, so the names it
    // asks for have to match the ones given in the constructor.
    for (QPushButton* b : m_buttons)
        if (b->objectName() == objectName)
            return b;
    return nullptr;
}

QStringList ModelCard::visibleActions() const
{
    QStringList texts;
    for (QPushButton* b : m_buttons)
        if (!b->isHidden())
            texts << b->text();
    return texts;
}

QString ModelCard::stateLine() const
{
    // The label keeps the text of the last state when the row is hidden, so the row has to be
    // asked first or an outdated line would be returned.
    return m_stateRow->isHidden() ? QString() : m_stateLabel->text();
}

void ModelCard::render(const ModelCardState& state)
{
    m_state = state;
    struct Look {
        const char* glyph;
        MaterialIconWidget::ColorFn color;
    };
    // The first match wins, so the model in use keeps its check mark even while an event for it is
    // pending, and a downloaded file outranks a paused or running transfer. The row below the
    // title is chosen in a different order, by the transfer first.
    const Look look = state.active ? Look{"check_circle", &AppColors::success}
        : state.downloaded         ? Look{"done", &AppColors::accent}
        : state.paused             ? Look{"pause_circle", &AppColors::warning}
        : state.downloading        ? Look{"downloading", &AppColors::ansiCyan}
                                   : Look{"cloud_download", &AppColors::textMuted};
    m_icon->setName(QString::fromLatin1(look.glyph));
    m_icon->setColorFn(look.color);
    m_icon->update();

    m_activePill->setVisible(state.active);
    m_activePill->setStyleSheet(
        QStringLiteral("color: %1; background: %2; border-radius: 8px; padding: 2px 8px; "
                       "font-size: 10px; font-weight: 700;")
            .arg(AppColors::success().name(), withAlpha(AppColors::success(), 38).name(QColor::HexArgb)));

    // A template whose colour is filled in per branch; the paused state puts the warning colour
    // into it.
    const QString muted = QStringLiteral("color: %1; font-size: 12px; background: transparent;");
    // The default value only keeps the code below free of optional checks. The two branches that
    // read it are entered only when a progress event exists.
    const DownloadProgress progress = state.progress.value_or(DownloadProgress{});
    // Shows the named buttons of the state row and hides the others of that row. Each branch has
    // to call it, or buttons of the previous state would remain.
    const auto show = [this](const QStringList& names) {
        for (const QString& n : {QStringLiteral("Pause"), QStringLiteral("ResumePaused"), QStringLiteral("Cancel"),
                                 QStringLiteral("Discard")})
            action(n)->setVisible(names.contains(n));
    };
    // Hidden up front because just the downloading branch may bring it back, and only when there
    // is a speed to show.
    m_rateLabel->setVisible(false);
    m_stateRow->setVisible(state.downloading || state.paused || state.verifying || state.partial);
    if (state.downloading) {
        m_bar->setVisible(true);
        // The verifying state leaves the range at 0 to 0, so it has to be restored before a value
        // can mean anything.
        m_bar->setRange(0, 1000);
        // The fraction is scaled to the bar's thousand steps and cut off: 0.4256 becomes 425.
        m_bar->setValue(static_cast<int>(progress.progress * 1000));
        m_bar->setStyleSheet(barStyle(AppColors::ansiCyan()));
        m_stateLabel->setText(downloadingLine(progress));
        m_stateLabel->setStyleSheet(muted.arg(AppColors::textMuted().name()));
        m_rateLabel->setText(state.rateLine);
        m_rateLabel->setStyleSheet(
            QStringLiteral("color: %1; font-size: 11px; background: transparent;").arg(AppColors::textFaint().name()));
        m_rateLabel->setVisible(!state.rateLine.isEmpty());
        show({QStringLiteral("Pause"), QStringLiteral("Cancel")});
    } else if (state.paused) {
        m_bar->setVisible(true);
        m_bar->setRange(0, 1000);
        // A paused bar stays where the transfer stopped: a fraction of 0.75 stands at 750 of 1000.
        m_bar->setValue(static_cast<int>(progress.progress * 1000));
        m_bar->setStyleSheet(barStyle(AppColors::warning()));
        m_stateLabel->setText(pausedLine(progress));
        m_stateLabel->setStyleSheet(muted.arg(AppColors::warning().name()));
        show({QStringLiteral("ResumePaused"), QStringLiteral("Cancel")});
    } else if (state.verifying) {
        m_bar->setVisible(true);
        // Equal limits make Qt draw a moving busy bar, which suits a check whose progress is not
        // reported here.
        m_bar->setRange(0, 0);
        m_bar->setStyleSheet(barStyle(AppColors::accent()));
        m_stateLabel->setText(QStringLiteral("Verifying GGUF integrity..."));
        m_stateLabel->setStyleSheet(QStringLiteral("color: %1; font-size: 11px; font-weight: 600; background: "
                                                   "transparent;")
                                        .arg(AppColors::accent().name()));
        // No button is offered while the file is being checked, so the user cannot pause or cancel
        // from the card at this point.
        show({});
    } else if (state.partial) {
        m_bar->setVisible(false);
        m_stateLabel->setText(partialLine(state.partialBytes));
        m_stateLabel->setStyleSheet(muted.arg(AppColors::textMuted().name()));
        // Discard stands alone here; the Resume that goes with it is the one in the bottom row,
        // shown further down for the same state.
        show({QStringLiteral("Discard")});
    } else {
        show({});
    }

    // True when no other state applies, which includes a failed download that left no bytes.
    // Download is shown in just this case, so it does not appear next to a Resume button.
    const bool idle = !state.downloaded && !state.downloading && !state.paused && !state.verifying && !state.partial;
    // The active model has no Use button, since it is already chosen, but it can still be deleted.
    action(QStringLiteral("UseModel"))->setVisible(state.downloaded && !state.active);
    action(QStringLiteral("Delete"))->setVisible(state.downloaded);
    action(QStringLiteral("Download"))->setVisible(idle);
    action(QStringLiteral("ResumePartial"))->setVisible(state.partial);
}

// ---------------------------------------------------------------- TestAiCard

TestAiCard::TestAiCard(std::function<AiProviderConfig()> config, QWidget* parent)
    : QFrame(parent),
      m_config(std::move(config)),
      m_service(locate<AiAssistantService>())
{
    setObjectName(QStringLiteral("TestAiCard"));
    setProperty("role", QStringLiteral("card"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(14, 12, 14, 14);
    col->setSpacing(10);
    col->addWidget(sectionHeading(QStringLiteral("TEST ASSISTANT"), this));
    col->addWidget(noteLabel(QStringLiteral("Send a prompt with the current settings to check the endpoint or "
                                            "on-device model. No terminal context is attached."),
                             this));
    m_prompt =
        lineEdit(QStringLiteral("TestPrompt"), QStringLiteral("Try \"Reply with OK\" to confirm the model works"));
    m_prompt->setText(QStringLiteral("What command should I run next?"));
    col->addWidget(field(QStringLiteral("Test prompt"), m_prompt, {}, this));
    // Return can be pressed while a request is running, because only the button is disabled then.
    // The check avoids starting a coroutine that run() would end at once.
    connect(m_prompt, &QLineEdit::returnPressed, this, [this] {
        if (!m_running)
            startDetached(run());
    });
    m_runButton = new GlyphPushButton(QStringLiteral("play_arrow"), QStringLiteral("Run test"),
                                      QStringLiteral("filled"), 18, &AppColors::bg, this);
    m_runButton->setObjectName(QStringLiteral("RunTest"));
    connect(m_runButton, &QPushButton::clicked, this, [this] { startDetached(run()); });
    col->addWidget(m_runButton, 0, Qt::AlignLeft);
    m_busy = new QProgressBar(this);
    m_busy->setRange(0, 0);
    m_busy->setTextVisible(false);
    col->addWidget(m_busy);

    m_answerBox = new QFrame(this);
    m_answerBox->setObjectName(QStringLiteral("TestAnswer"));
    auto* answerCol = new QVBoxLayout(m_answerBox);
    answerCol->setContentsMargins(12, 10, 12, 10);
    answerCol->setSpacing(6);
    QLabel* answerTitle = plainLabel(QStringLiteral("ANSWER"), m_answerBox);
    answerTitle->setObjectName(QStringLiteral("TestAnswerTitle"));
    answerCol->addWidget(answerTitle);
    m_answer = plainLabel({}, m_answerBox);
    m_answer->setObjectName(QStringLiteral("TestAnswerText"));
    m_answer->setWordWrap(true);
    m_answer->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_answer->setFont(AppTokens::monospaceFont(12));
    answerCol->addWidget(m_answer);
    auto* copy = new GlyphPushButton(QStringLiteral("content_copy"), QStringLiteral("Copy"), QStringLiteral("outlined"),
                                     16, &AppColors::textMuted, m_answerBox);
    copy->setObjectName(QStringLiteral("CopyReply"));
    connect(copy, &QPushButton::clicked, this, &TestAiCard::copyReply);
    answerCol->addWidget(copy, 0, Qt::AlignLeft);
    col->addWidget(m_answerBox);

    m_errorBox = new QFrame(this);
    m_errorBox->setObjectName(QStringLiteral("TestError"));
    auto* errorRow = new QHBoxLayout(m_errorBox);
    errorRow->setContentsMargins(12, 10, 12, 10);
    errorRow->setSpacing(10);
    errorRow->addWidget(new MaterialIconWidget(QStringLiteral("error_outline"), 20, &AppColors::danger, m_errorBox), 0,
                        Qt::AlignTop);
    m_errorText = plainLabel({}, m_errorBox);
    m_errorText->setObjectName(QStringLiteral("TestErrorText"));
    m_errorText->setWordWrap(true);
    m_errorText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    errorRow->addWidget(m_errorText, 1);
    col->addWidget(m_errorBox);
    // Neither a reply nor an error exists yet, so this hides both boxes and the busy bar that were
    // just added.
    redraw();
}

void TestAiCard::redraw()
{
    // The display follows three members: m_running, m_reply and m_error. run() clears the last two
    // when it starts and then sets one of them, so at most one of busy bar, answer and error is on
    // screen.
    m_runButton->setText(m_running ? QStringLiteral("Testing\u2026") : QStringLiteral("Run test"));
    m_runButton->setEnabled(!m_running);
    m_busy->setVisible(m_running);
    // The test is for a reply being there, not for its text, so an empty answer still opens the
    // box and shows that the request came back.
    m_answerBox->setVisible(m_reply.has_value());
    m_answer->setText(m_reply.value_or(QString()));
    m_answerBox->setStyleSheet(
        QStringLiteral("#TestAnswer { background: %1; border: 1px solid %2; border-radius: 8px; }"
                       "#TestAnswerTitle { color: %3; font-size: 10px; font-weight: 700; background: transparent; }"
                       "#TestAnswerText { color: %4; background: transparent; }")
            .arg(AppColors::bg().name(), AppColors::border().name(), AppColors::accent2().name(),
                 AppColors::text().name()));
    m_errorBox->setVisible(m_error.has_value());
    m_errorText->setText(m_error.value_or(QString()));
    m_errorBox->setStyleSheet(QStringLiteral("#TestError { background: %1; border: 1px solid %2; border-radius: 8px; }"
                                             "#TestErrorText { color: %3; background: transparent; }")
                                  .arg(withAlpha(AppColors::danger(), 30).name(QColor::HexArgb),
                                       withAlpha(AppColors::danger(), 102).name(QColor::HexArgb),
                                       AppColors::text().name()));
}

QCoro::Task<> TestAiCard::run()
{
    const QString prompt = m_prompt->text().trimmed();
    // A blank prompt or a request already running ends here without a message.
    if (prompt.isEmpty() || m_running)
        co_return;
    // Set before the first wait, so a second click or Return handled in the meantime is turned
    // away by the check above.
    m_running = true;
    m_reply.reset();
    m_error.reset();
    redraw();
    QPointer<TestAiCard> self(this);
    // The settings are read once, at the start: fields edited while the request runs do not affect
    // it. The service is held by a local pointer because the card, and its own pointer with it,
    // may be gone before the answer arrives.
    const AiProviderConfig config = m_config();
    const std::shared_ptr<AiAssistantService> service = m_service;
    std::optional<QString> failure;
    try {
        // An empty context packet is passed, in keeping with the note on the card that no terminal
        // context is attached.
        const QString reply = co_await service->ask(config, AiContextPacket{}, prompt, {});
        if (!self)
            co_return;
        m_running = false;
        m_reply = reply;
        redraw();
        // The box has only just been made visible and its layout is not settled yet, so scrolling
        // waits for the next turn of the event loop. Naming the card as the receiver drops the
        // call if the card is deleted first.
        QTimer::singleShot(0, this, &TestAiCard::scrollReplyIntoView);
        co_return;
    } catch (const AiAssistantException& e) {
        // The service's own exception carries a message that is shown as it is; other exceptions
        // get a prefix that says what failed.
        failure = e.message();
    } catch (const std::exception& e) {
        failure = QStringLiteral("Request failed: ") + errorText(e);
    }
    if (!self)
        co_return;
    // Success has already returned inside the try block, so failure holds a text whenever this
    // line is reached.
    applog::error(*failure, QStringLiteral("AI:TEST"), QStringLiteral("Prompt: ") + prompt);
    m_running = false;
    m_error = failure;
    redraw();
}

void TestAiCard::scrollReplyIntoView()
{
    // Walks up to the nearest enclosing scroll area, so the card does not need to know the page it
    // was placed in.
    QScrollArea* scroll = nullptr;
    for (QWidget* w = parentWidget(); w && !scroll; w = w->parentWidget())
        scroll = qobject_cast<QScrollArea*>(w);
    // The box can be hidden again by the time the timer fires, for instance when another test was
    // started; there is nothing to scroll to then.
    if (!scroll || !scroll->widget() || !m_answerBox->isVisible())
        return;
    QScrollBar* bar = scroll->verticalScrollBar();
    // Measured in the coordinates of the scrolled content, the same scale as the scroll bar's
    // value.
    const int top = m_answerBox->mapTo(scroll->widget(), QPoint(0, 0)).y();
    const int bottom = top + m_answerBox->height();
    const int viewport = scroll->viewport()->height();
    int target = bar->value();
    // Scrolls down just far enough to show the end of the answer plus a 16 pixel margin. With a
    // viewport of 600, the bar at 0 and the box from 700 to 900, the target is 900 - 600 + 16 =
    // 316.
    if (bottom > target + viewport)
        target = bottom - viewport + 16;
    // The start of the answer takes precedence over its end. A box from 700 to 1500 in a viewport
    // of 600 first gives 916, which would cut off the top, so the target becomes 700 - 16 = 684.
    if (top < target)
        target = top - 16;
    // The margin can carry the target past either end of the bar.
    target = std::clamp(target, bar->minimum(), bar->maximum());
    if (target == bar->value())
        return;
    // No start value is set, so the animation runs from wherever the bar stands. It deletes itself
    // when it stops, and the bar owns it in case the page closes earlier.
    auto* animation = new QPropertyAnimation(bar, "value", bar);
    animation->setDuration(300);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    animation->setEndValue(target);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void TestAiCard::copyReply()
{
    locate<ClipboardService>()->setText(m_reply.value_or(QString()));
    showSnack(this, QStringLiteral("Copied to clipboard"), std::nullopt);
}

// ---------------------------------------------------------------- AiPage

AiPage::AiPage(QWidget* parent)
    : QWidget(parent),
      m_repository(locate<AiConfigRepository>()),
      m_downloads(locate<ModelDownloadService>())
{
    setObjectName(QStringLiteral("AiPage"));
    // onProgress() stamps its speed samples with this clock, so it has to be running before the
    // first event.
    m_rateClock.start();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_title = new TitleBar(QStringLiteral("AI Assistant"), this);
    outer->addWidget(m_title);

    // Page 0 is the spinner and page 1 the form. load() switches by index, so the order in which
    // they are added matters.
    m_stack = new QStackedWidget(this);
    auto* waiting = new QWidget(m_stack);
    auto* waitingLayout = new QVBoxLayout(waiting);
    waitingLayout->addWidget(new ProgressSpinner(36, waiting), 0, Qt::AlignCenter);
    m_stack->addWidget(waiting);

    m_scroll = new QScrollArea(m_stack);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget();
    content->setObjectName(QStringLiteral("ScrollContent"));
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(16, 16, 16, 16);
    col->setSpacing(12);
    m_scroll->setWidget(content);
    m_stack->addWidget(m_scroll);
    outer->addWidget(m_stack, 1);

    m_banner = new ModeBanner(m_mode, content);
    col->addWidget(m_banner);

    col->addSpacing(4);
    col->addWidget(sectionHeading(QStringLiteral("MODE"), content));
    auto* segments = new QWidget(content);
    segments->setObjectName(QStringLiteral("ModeSegments"));
    auto* segRow = new QHBoxLayout(segments);
    segRow->setContentsMargins(0, 0, 0, 0);
    segRow->setSpacing(0);
    m_segCloud = new GlyphPushButton(QStringLiteral("cloud"), QStringLiteral("Cloud"), QString(), 18, &AppColors::text,
                                     segments);
    m_segLocal = new GlyphPushButton(QStringLiteral("memory"), QStringLiteral("On-device"), QString(), 18,
                                     &AppColors::text, segments);
    m_segCloud->setObjectName(QStringLiteral("SegmentCloud"));
    m_segLocal->setObjectName(QStringLiteral("SegmentLocal"));
    // A button group is exclusive by default, so one segment stays checked and clicking it again
    // cannot clear it.
    auto* group = new QButtonGroup(this);
    for (QPushButton* b : {m_segCloud, m_segLocal}) {
        b->setCheckable(true);
        b->setProperty("segment", true);
        group->addButton(b);
        segRow->addWidget(b, 1);
    }
    m_segCloud->setProperty("position", QStringLiteral("first"));
    m_segLocal->setProperty("position", QStringLiteral("last"));
    // The clicked signal is used because redraw() sets the checked state from code. That emits
    // toggled but not clicked, so setMode() is not called back from there.
    connect(m_segCloud, &QPushButton::clicked, this, [this] { setMode(AiMode::cloud); });
    connect(m_segLocal, &QPushButton::clicked, this, [this] { setMode(AiMode::local); });
    col->addWidget(segments);
    m_modeLine = noteLabel({}, content);
    m_modeLine->setObjectName(QStringLiteral("ModeLine"));
    col->addWidget(m_modeLine);

    // Both sections are built once and merely shown or hidden, so what was typed for one mode
    // survives a switch to the other and is saved along with it.
    m_cloudSection = new QWidget(content);
    auto* cloudCol = new QVBoxLayout(m_cloudSection);
    cloudCol->setContentsMargins(0, 0, 0, 0);
    cloudCol->setSpacing(12);
    m_endpoint = lineEdit(QStringLiteral("EndpointInput"), QStringLiteral("https://api.openai.com/v1"));
    m_endpoint->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase);
    cloudCol->addWidget(field(QStringLiteral("API endpoint (base URL)"), m_endpoint, {}, m_cloudSection));
    m_apiKey = lineEdit(QStringLiteral("ApiKeyInput"));
    m_apiKey->setEchoMode(QLineEdit::Password);
    m_apiKey->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText
                                  | Qt::ImhNoAutoUppercase);
    QWidget* keyField = field(QStringLiteral("API key"), m_apiKey, keptKeyText, m_cloudSection);
    // The helper is the last label field() creates, so this relies on keptKeyText not being empty;
    // otherwise the caption would be picked up and overwritten by redrawKeyHelper().
    m_apiKeyHelper = keyField->findChildren<QLabel*>().last();
    m_apiKeyHelper->setObjectName(QStringLiteral("ApiKeyHelper"));
    cloudCol->addWidget(keyField);
    m_model = lineEdit(QStringLiteral("ModelInput"));
    m_model->setInputMethodHints(Qt::ImhNoAutoUppercase);
    cloudCol->addWidget(field(QStringLiteral("Model"), m_model, {}, m_cloudSection));
    col->addWidget(m_cloudSection);

    m_localSection = new QWidget(content);
    auto* localCol = new QVBoxLayout(m_localSection);
    localCol->setContentsMargins(0, 0, 0, 0);
    localCol->setSpacing(12);
    localCol->addWidget(sectionHeading(QStringLiteral("DOWNLOADABLE ON-DEVICE MODELS"), m_localSection));
    for (const GgufModelInfo& model : ggufModelCatalog()) {
        auto* card = new ModelCard(model, m_localSection);
        m_cards << card;
        localCol->addWidget(card);
        // The cards' signals do not say which model they concern, so each connection carries its
        // own copy of the model.
        connect(card, &ModelCard::download, this, [this, model] { startDownload(model); });
        // Pausing changes nothing on the page by itself; the card changes when an event arrives in
        // onProgress().
        connect(card, &ModelCard::pause, this, [this, model] { m_downloads->pauseDownload(model.fileName); });
        connect(card, &ModelCard::cancel, this, [this, model] { cancel(model); });
        connect(card, &ModelCard::useModel, this, [this, model] { startDetached(useModel(model)); });
        connect(card, &ModelCard::remove, this, [this, model] { startDetached(deleteModel(model)); });
    }
    m_localPath = lineEdit(QStringLiteral("LocalModelPathInput"));
    // The path is changed only through load() and setModelPath(), not by typing.
    m_localPath->setReadOnly(true);
    QWidget* pathField = field(QStringLiteral("Selected Local Model Path"), m_localPath,
                               QStringLiteral("Select a downloaded model above, or a GGUF file you already have."),
                               m_localSection);
    // A model the user already has is used where it is.
    auto* pathLayout = static_cast<QVBoxLayout*>(pathField->layout());
    auto* pathRow = new QHBoxLayout();
    pathRow->setSpacing(8);
    // The row has to be inserted while the input is still in the column, since its index marks the
    // place. With the caption at 0 and the input at 1, the row goes in at 1; adding the input to
    // the row then takes it out of the column, and the helper text stays below.
    pathLayout->insertLayout(pathLayout->indexOf(m_localPath), pathRow);
    pathRow->addWidget(m_localPath, 1);
    auto* useFile = new QPushButton(QStringLiteral("Use a GGUF file\u2026"), pathField);
    useFile->setObjectName(QStringLiteral("UseGgufFileButton"));
    useFile->setProperty("variant", QStringLiteral("outlined"));
    connect(useFile, &QPushButton::clicked, this, [this] { startDetached(chooseModelFile()); });
    pathRow->addWidget(useFile);
    localCol->addWidget(pathField);
    m_localServer = lineEdit(QStringLiteral("LocalServerInput"), QStringLiteral("http://127.0.0.1:8080"));
    m_localServer->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase);
    localCol->addWidget(field(QStringLiteral("Inference server URL (optional)"), m_localServer,
                              QStringLiteral("Optional OpenAI-compatible server such as a llama.cpp server "
                                             "(http://127.0.0.1:8080). Leave empty to run the selected GGUF model "
                                             "fully on-device."),
                              m_localSection));
    m_filterLocal = new QCheckBox(QStringLiteral("Take secrets out for local models too"), m_localSection);
    m_filterLocal->setObjectName(QStringLiteral("FilterSecretsLocallyBox"));
    m_filterLocal->setChecked(true);
    m_filterLocal->setToolTip(QStringLiteral("Passwords, keys and tokens in the session's output are replaced by "
                                             "placeholders before a local server or the on-device model reads it. "
                                             "A cloud endpoint always gets them replaced."));
    localCol->addWidget(m_filterLocal);
    col->addWidget(m_localSection);

    auto* saveButton = new GlyphPushButton(QStringLiteral("save"), QStringLiteral("Save"), QStringLiteral("filled"), 18,
                                           &AppColors::bg, content);
    saveButton->setObjectName(QStringLiteral("SaveAiSettings"));
    // The shortcut triggers the same click as the mouse, so both ways go through save() and its
    // checks.
    saveButton->setShortcut(QKeySequence::Save);
    saveButton->setToolTip(
        QStringLiteral("Save (%1)").arg(QKeySequence(QKeySequence::Save).toString(QKeySequence::NativeText)));
    connect(saveButton, &QPushButton::clicked, this, [this] { startDetached(save()); });
    col->addWidget(saveButton);

    // The card gets a function instead of a copy, so each test reads the fields as they are at
    // that moment, saved or not.
    m_test = new TestAiCard([this] { return onScreenConfig(); }, content);
    col->addWidget(m_test);
    col->addStretch(1);
    // Brings the sections and segments in line with the starting mode while the spinner is still
    // in front; load() does it again with the stored settings.
    redraw();
}

QCoro::Task<> AiPage::chooseModelFile()
{
    Navigator* nav = Navigator::of(this);
    if (!nav)
        co_return;
    // The chooser lives inside the window, like every dialog here.
    auto* chooser = new QFileDialog(nullptr, QStringLiteral("Use a GGUF file"));
    chooser->setObjectName(QStringLiteral("GgufFileChooser"));
    // As a plain widget the chooser can be placed in the window's own dialog layer. The native
    // dialog is switched off below because the system would open it as a separate window.
    chooser->setWindowFlags(Qt::Widget);
    chooser->setOption(QFileDialog::DontUseNativeDialog, true);
    chooser->setFileMode(QFileDialog::ExistingFile);
    chooser->setNameFilters({QStringLiteral("GGUF models (*.gguf)"), QStringLiteral("All files (*)")});
    const QString current = m_localPath->text().trimmed();
    // Starts in the folder of the model chosen now, or in the home folder when there is none.
    chooser->setDirectory(current.isEmpty() ? QDir::homePath() : QFileInfo(current).absolutePath());
    chooser->setMinimumSize(560, 380);
    // The dialog's end is passed on to the navigator, which lets the wait below continue.
    // Cancelling, or accepting without a file, gives an invalid QVariant.
    QObject::connect(chooser, &QFileDialog::finished, chooser, [chooser](int result) {
        if (auto* n = Navigator::of(chooser))
            n->closeModal(chooser, result == QDialog::Accepted && !chooser->selectedFiles().isEmpty()
                                       ? QVariant(chooser->selectedFiles().first())
                                       : QVariant());
    });
    QPointer<AiPage> self(this);
    const QVariant picked = co_await nav->showDialog(chooser);
    // Three cases end here quietly: the page is gone, the dialog was dismissed, or the path is
    // empty.
    if (!self || !picked.isValid() || picked.toString().isEmpty())
        co_return;
    co_await useModelFile(picked.toString());
}

QCoro::Task<> AiPage::useModelFile(QString path)
{
    // The path is taken by value, so the coroutine keeps its own copy across the wait, whatever
    // happens to the caller's string.
    QPointer<AiPage> self(this);
    // The same check a download passes: a whole GGUF file, read off the UI
    // thread (a header can be megabytes).
    QFuture<ModelDownloadService::FileCheck> checking =
        QtConcurrent::run(&ModelDownloadService::checkModelFile, path, qint64(0), QString());
    const ModelDownloadService::FileCheck check = co_await checking;
    if (!self)
        co_return;
    if (check.verdict != ModelDownloadService::FileCheck::Verdict::whole) {
        QString problem = check.problem;
        // The check can report that a file was removed. This method deletes nothing, so that
        // clause is cut from the message; a text without it is left unchanged.
        problem.replace(QStringLiteral("; it was removed"), QString());
        showSnack(this, QStringLiteral("Cannot use %1: %2").arg(QFileInfo(path).fileName(), problem),
                  AppColors::danger());
        co_return;
    }
    // This selects the file on screen only. Nothing is copied or stored, which is why the message
    // asks the user to save.
    setModelPath(path);
    showSnack(this, QStringLiteral("Using %1 where it is. Save to keep the choice.").arg(QFileInfo(path).fileName()),
              std::nullopt);
}

AiPage::~AiPage()
{
    // Stops progress events before the maps that onProgress() writes to are destroyed. If load()
    // never got as far as connecting, disconnecting the empty handle does nothing.
    disconnect(m_subscription);
}

void AiPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Pushed on its own (from the assistant), the screen has a way back.
    if (Navigator* navigator = Navigator::of(this); navigator && navigator->topPage() == this && !m_backShown) {
        // A page can be shown many times; the flag adds the back button once.
        m_backShown = true;
        m_title->showBackButton();
    }
    if (!m_loadStarted) {
        // Set before load() starts, so later show events do not load again and overwrite what the
        // user has typed.
        m_loadStarted = true;
        startDetached(load());
    }
}

AiProviderConfig AiPage::onScreenConfig() const
{
    // Fields of the hidden section are read too, so saving in cloud mode keeps the on-device path
    // and server, and the other way round.
    AiProviderConfig c;
    c.mode = m_mode;
    c.endpoint = m_endpoint->text().trimmed();
    c.apiKey = m_apiKey->text().trimmed();
    c.model = m_model->text().trimmed();
    // A blank or all-space model name falls back to the default here, so both the test and a save
    // use it without the field being filled in.
    if (c.model.isEmpty())
        c.model = defaultModel;
    c.localModelPath = m_localPath->text().trimmed();
    c.localEndpoint = m_localServer->text().trimmed();
    c.filterSecretsLocally = m_filterLocal->isChecked();
    return c;
}

QCoro::Task<> AiPage::load()
{
    QPointer<AiPage> self(this);
    // Held locally because the loop below uses it across several waits, during which the page and
    // its own pointer may go away.
    const std::shared_ptr<ModelDownloadService> downloads = m_downloads;
    const AiProviderConfig config = co_await m_repository->load();
    if (!self)
        co_return;
    m_config = config;
    m_mode = config.mode;
    redrawKeyHelper();
    m_endpoint->setText(config.endpoint);
    m_apiKey->setText(config.apiKey);
    m_model->setText(config.model.isEmpty() ? defaultModel : config.model);
    m_localPath->setText(config.localModelPath);
    m_localServer->setText(config.localEndpoint);
    m_filterLocal->setChecked(config.filterSecretsLocally);
    for (const GgufModelInfo& model : ggufModelCatalog()) {
        // The files are asked about one after another, and the page may close during any of these
        // waits, so the check is repeated after each one.
        const bool downloaded = co_await downloads->isModelDownloaded(model.fileName);
        if (!self)
            co_return;
        m_downloaded.insert(model.id, downloaded);
        // A download can have been started before this page was opened; its latest event lets the
        // card show it at once instead of waiting for the next one.
        if (const std::optional<DownloadProgress> latest = downloads->latestProgress(model.fileName))
            m_progress.insert(model.id, *latest);
        const qint64 partial = co_await downloads->getPartialFileBytes(model.fileName);
        if (!self)
            co_return;
        m_partial.insert(model.id, partial);
    }
    // Dropping the old connection first keeps it to one, so an event is not handled twice.
    disconnect(m_subscription);
    m_subscription = connect(downloads.get(), &ModelDownloadService::progress, this, &AiPage::onProgress);
    m_loaded = true;
    // The form appears only now, after the fields and maps are filled, so a user cannot type into
    // a field that is about to be overwritten.
    m_stack->setCurrentIndex(1);
    redraw();
}

void AiPage::setMode(AiMode mode)
{
    // Takes effect on screen and for the test at once, but the stored mode changes only with
    // save().
    m_mode = mode;
    m_config.mode = mode;
    redraw();
}

void AiPage::redrawKeyHelper()
{
    // Asked after loading and again after a successful save, so the helper text matches what the
    // repository reports then. An empty sheet takes the warning colour off again.
    const bool kept = m_repository->keepsApiKey();
    m_apiKeyHelper->setText(kept ? keptKeyText : notKeptKeyText);
    m_apiKeyHelper->setStyleSheet(kept ? QString() : QStringLiteral("color: %1;").arg(AppColors::warning().name()));
}

void AiPage::redraw()
{
    const bool cloud = m_mode == AiMode::cloud;
    m_banner->setMode(m_mode);
    m_segCloud->setChecked(cloud);
    m_segLocal->setChecked(!cloud);
    m_modeLine->setText(cloud ? QStringLiteral("Cloud is the default: requests go to your OpenAI-compatible endpoint.")
                              : QStringLiteral("On-device mode runs locally using a downloaded GGUF model."));
    m_cloudSection->setVisible(cloud);
    m_localSection->setVisible(!cloud);
    // as_const() lets the loop read the list without making Qt detach a copy of it.
    for (ModelCard* card : std::as_const(m_cards)) {
        const GgufModelInfo& model = card->model();
        // A lookup is used instead of value() because a missing entry has to stay missing: value()
        // would supply a default event, and derive() could take that for a real status.
        const auto progress = m_progress.constFind(model.id);
        // The path is taken from the field, so the ACTIVE mark follows the choice on screen even
        // before it is saved.
        ModelCardState state = ModelCardState::derive(
            model, progress == m_progress.constEnd() ? std::nullopt : std::optional<DownloadProgress>(*progress),
            m_partial.value(model.id), m_downloaded.value(model.id), m_localPath->text());
        if (state.downloading) {
            const DownloadRateMeter& meter = m_rates[model.id];
            // The meter may have no speed to give. The line then stays empty and the card hides
            // it; the time left is added only when it can be worked out as well.
            if (const std::optional<double> rate = meter.bytesPerSecond()) {
                state.rateLine = speedText(*rate);
                if (const auto left = meter.secondsLeft(state.progress->receivedBytes, state.progress->totalBytes))
                    state.rateLine += QStringLiteral(" \u00b7 ") + timeLeftText(*left);
            }
        }
        card->render(state);
    }
}

void AiPage::onProgress(const DownloadProgress& event)
{
    // The service reports by file name, the maps are keyed by model id. Events for files outside
    // the catalogue have no card and are ignored.
    const GgufModelInfo* model = catalogModelForFile(event.fileName);
    if (!model)
        return;
    const GgufModelInfo info = *model;
    m_progress.insert(info.id, event);
    // Speed is measured only while bytes are arriving. Resetting the meter on any other status
    // keeps a pause from counting as slow transfer once the download resumes.
    if (event.status == DownloadStatus::downloading)
        m_rates[info.id].add(m_rateClock.elapsed(), event.receivedBytes);
    else
        m_rates[info.id].reset();
    // The maps are brought up to date before redraw(), so the card turns to Use Model and Delete
    // in the same step. The finished event may stay in m_progress, since derive() does not treat
    // it as a running transfer.
    if (event.status == DownloadStatus::completed) {
        m_downloaded.insert(info.id, true);
        m_partial.remove(info.id);
    }
    redraw();
    if (event.status == DownloadStatus::completed) {
        startDetached(onCompleted(info));
    } else if (event.errorMessage || event.status == DownloadStatus::error) {
        // A failure without a message still shows the snack bar, with just the fixed part of the
        // text.
        showSnack(this, QStringLiteral("Download failed: ") + event.errorMessage.value_or(QString()),
                  AppColors::danger());
        // What was kept on disk is offered for a resume.
        QPointer<AiPage> self(this);
        // The lambda captures nothing and takes what it needs as arguments. Arguments are copied
        // into the coroutine, while captures live in the lambda object, which is gone once this
        // statement ends, before the coroutine continues.
        startDetached([](QPointer<AiPage> self, std::shared_ptr<ModelDownloadService> downloads,
                         GgufModelInfo info) -> QCoro::Task<> {
            const qint64 partial = co_await downloads->getPartialFileBytes(info.fileName);
            if (!self)
                co_return;
            // Until this arrives the card shows the old byte count. Any bytes left lead to Resume
            // and Discard, a count of 0 to a plain Download.
            self->m_partial.insert(info.id, partial);
            self->redraw();
        }(self, m_downloads, info));
    }
}

QCoro::Task<> AiPage::onCompleted(GgufModelInfo model)
{
    QPointer<AiPage> self(this);
    const QString path = co_await m_downloads->getModelFilePath(model.fileName);
    if (!self)
        co_return;
    // A finished download becomes the chosen model straight away, replacing an earlier choice on
    // screen, though it is not stored until the user saves.
    setModelPath(path);
    showSnack(this, QStringLiteral("Successfully downloaded and verified ") + model.name, AppColors::success());
}

void AiPage::setModelPath(const QString& path)
{
    // The field has to be set before redraw(), which reads it to decide which card is active. An
    // empty path clears the choice.
    m_localPath->setText(path);
    m_config.localModelPath = path;
    redraw();
}

void AiPage::startDownload(const GgufModelInfo& model)
{
    // Nothing waits for the result here: progress, completion and failure come back as events in
    // onProgress(). The checksum from the catalogue goes along with the request.
    startDetached(m_downloads->startDownload(model.fileName, model.url, model.sha256));
}

void AiPage::cancel(const GgufModelInfo& model)
{
    m_downloads->cancelDownload(model.fileName);
    // The last event is forgotten and the byte count set to 0, so the card of a model not yet
    // downloaded returns to Download at once. With the event left in place it would still look
    // paused or running.
    m_progress.remove(model.id);
    m_partial.insert(model.id, 0);
    redraw();
}

QCoro::Task<> AiPage::useModel(GgufModelInfo model)
{
    QPointer<AiPage> self(this);
    const QString path = co_await m_downloads->getModelFilePath(model.fileName);
    // Changes the choice on screen only; the redraw in setModelPath() moves the ACTIVE mark to
    // this card.
    if (self)
        setModelPath(path);
}

QCoro::Task<> AiPage::deleteModel(GgufModelInfo model)
{
    QPointer<AiPage> self(this);
    // The error is kept as text so that success and failure share one check of whether the page
    // still exists.
    std::optional<QString> failure;
    try {
        co_await m_downloads->deleteModel(model.fileName);
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    if (!self)
        co_return;
    if (failure) {
        showSnack(this, QStringLiteral("Could not delete %1: %2").arg(model.name, *failure), AppColors::danger());
        co_return;
    }
    // The maps change only after the deletion succeeded; after a failure the card goes on showing
    // the model as downloaded.
    m_downloaded.insert(model.id, false);
    m_progress.remove(model.id);
    m_partial.insert(model.id, 0);
    // The same name test that marks a card active. If the deleted file was the chosen one, the
    // path is cleared so that it does not point to a file that is gone. The redraw below covers
    // the models that were not chosen.
    if (m_localPath->text().contains(model.fileName))
        setModelPath(QString());
    redraw();
    showSnack(this, QStringLiteral("Deleted ") + model.name, std::nullopt);
}

QCoro::Task<> AiPage::save()
{
    const AiProviderConfig config = onScreenConfig();
    const QStringList errors = config.validationErrors();
    // All problems are shown together, one per line, and nothing is written while there is at
    // least one.
    if (!errors.isEmpty()) {
        showSnack(this, errors.join(QLatin1Char('\n')), AppColors::danger());
        co_return;
    }
    QPointer<AiPage> self(this);
    std::optional<QString> failure;
    try {
        co_await m_repository->save(config);
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    if (!self)
        co_return;
    if (failure) {
        // What was typed stays on screen for another try.
        showSnack(this, QStringLiteral("Could not save the AI settings: ") + *failure, AppColors::danger());
        co_return;
    }
    // This is the copy that was written, not the fields read again, since the user may have typed
    // more during the wait.
    m_config = config;
    // Without a key ring the key lives until the app closes: said plainly.
    if (!config.apiKey.isEmpty() && !m_repository->keepsApiKey())
        showSnack(this, QStringLiteral("AI settings saved. The API key will not be kept: there is no system key "
                                       "ring, so it is forgotten when the app closes."),
                  AppColors::warning());
    else
        showSnack(this, QStringLiteral("AI settings saved"), std::nullopt);
    redrawKeyHelper();
    // Sent only after a successful save, and last, so a listener finds m_config and the helper
    // text already updated.
    emit saved();
}

} // namespace tarvik
