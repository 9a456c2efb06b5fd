#pragma once

#include "features/ai/domain/ai_provider_config.h"
#include "features/ai/domain/download_progress.h"
#include "features/ai/domain/gguf_model_info.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QFrame>
#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QCheckBox;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStackedWidget;

namespace tarvik {

class AiAssistantService;
class AiConfigRepository;
class MaterialIconWidget;
class ModelDownloadService;
class TitleBar;

// The banner naming the active mode at the top of the AI screen.
class ModeBanner : public QFrame {
    Q_OBJECT
public:
    explicit ModeBanner(AiMode mode, QWidget* parent = nullptr);
    void setMode(AiMode mode);
    AiMode mode() const { return m_mode; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void restyle();
    AiMode m_mode;
    MaterialIconWidget* m_icon;
    QLabel* m_heading;
    QLabel* m_text;
    bool m_restyling = false;
};

// What one model card shows, derived from the screen's maps each redraw.
struct ModelCardState {
    bool downloaded = false;
    bool downloading = false;
    bool paused = false;
    bool verifying = false;
    bool partial = false;
    bool active = false;
    std::optional<DownloadProgress> progress;
    qint64 partialBytes = 0;
    // Speed and time left of a running download, or empty.
    QString rateLine;

    static ModelCardState derive(const GgufModelInfo& model, const std::optional<DownloadProgress>& progress,
                                 qint64 partialBytes, bool downloaded, const QString& localModelPath);
};

// One catalog model: status, description, download state and the actions
// that apply to it.
class ModelCard : public QFrame {
    Q_OBJECT
public:
    explicit ModelCard(const GgufModelInfo& model, QWidget* parent = nullptr);
    const GgufModelInfo& model() const { return m_model; }
    void render(const ModelCardState& state);
    // Texts of the action buttons shown now, in layout order.
    QStringList visibleActions() const;
    QString stateLine() const;
    QPushButton* action(const QString& objectName) const;

Q_SIGNALS:
    void download();
    void pause();
    void cancel();
    void useModel();
    void remove();

private:
    GgufModelInfo m_model;
    ModelCardState m_state;
    MaterialIconWidget* m_icon;
    QLabel* m_activePill;
    QWidget* m_stateRow;
    QProgressBar* m_bar;
    QLabel* m_stateLabel;
    QLabel* m_rateLabel;
    QList<QPushButton*> m_buttons;
};

// Sends one prompt with the settings as they stand on screen and shows the
// reply or the error.
class TestAiCard : public QFrame {
    Q_OBJECT
public:
    explicit TestAiCard(std::function<AiProviderConfig()> config, QWidget* parent = nullptr);
    QCoro::Task<> run();
    void copyReply();
    bool isRunning() const { return m_running; }
    std::optional<QString> reply() const { return m_reply; }
    std::optional<QString> error() const { return m_error; }

private:
    void redraw();
    void scrollReplyIntoView();

    std::function<AiProviderConfig()> m_config;
    std::shared_ptr<AiAssistantService> m_service;
    bool m_running = false;
    std::optional<QString> m_reply;
    std::optional<QString> m_error;
    QLineEdit* m_prompt;
    QPushButton* m_runButton;
    QProgressBar* m_busy;
    QFrame* m_answerBox;
    QLabel* m_answer;
    QFrame* m_errorBox;
    QLabel* m_errorText;
};

// Where the user chooses and configures the assistant's backend: cloud
// endpoint, key and model, or an on-device GGUF model from the catalog (with
// downloads) and an optional local server. Nothing is stored until Save.
class AiPage : public QWidget {
    Q_OBJECT
public:
    static inline const QString defaultModel = QStringLiteral("gpt-4o-mini");
    static inline const QString keptKeyText =
        QStringLiteral("Kept in the system key ring on this device only.");
    static inline const QString notKeptKeyText =
        QStringLiteral("Not kept: there is no system key ring, so the key is forgotten when the app closes and must "
                       "be entered again.");

    explicit AiPage(QWidget* parent = nullptr);
    ~AiPage() override;

    bool isLoaded() const { return m_loaded; }
    AiMode mode() const { return m_mode; }
    // The record the screen shows now (trimmed texts, the default model
    // when the model field is empty).
    AiProviderConfig onScreenConfig() const;
    const QList<ModelCard*>& cards() const { return m_cards; }
    TestAiCard* testCard() const { return m_test; }

    QCoro::Task<> load();
    QCoro::Task<> save();
    void setMode(AiMode mode);

Q_SIGNALS:
    // The on-screen settings were stored.
    void saved();

protected:
    void showEvent(QShowEvent* event) override;

private:
public:
    // The in-window chooser of "Use a GGUF file…", and what it does with the
    // chosen file: checked as a download is, then used where it is.
    QCoro::Task<> chooseModelFile();
    QCoro::Task<> useModelFile(QString path);

private:
    void redrawKeyHelper();
    void redraw();
    void onProgress(const DownloadProgress& event);
    QCoro::Task<> onCompleted(GgufModelInfo model);
    QCoro::Task<> useModel(GgufModelInfo model);
    QCoro::Task<> deleteModel(GgufModelInfo model);
    void cancel(const GgufModelInfo& model);
    void startDownload(const GgufModelInfo& model);
    void setModelPath(const QString& path);

    std::shared_ptr<AiConfigRepository> m_repository;
    std::shared_ptr<ModelDownloadService> m_downloads;
    AiMode m_mode = AiMode::cloud;
    AiProviderConfig m_config;
    bool m_loaded = false;
    bool m_loadStarted = false;
    bool m_backShown = false;
    QElapsedTimer m_rateClock;
    QHash<QString, DownloadProgress> m_progress;
    QHash<QString, qint64> m_partial;
    QHash<QString, bool> m_downloaded;
    QHash<QString, DownloadRateMeter> m_rates;
    QMetaObject::Connection m_subscription;

    TitleBar* m_title;
    QStackedWidget* m_stack;
    QScrollArea* m_scroll;
    ModeBanner* m_banner;
    QPushButton* m_segCloud;
    QPushButton* m_segLocal;
    QLabel* m_modeLine;
    QWidget* m_cloudSection;
    QWidget* m_localSection;
    QLineEdit* m_endpoint;
    QLineEdit* m_apiKey;
    QLabel* m_apiKeyHelper = nullptr;
    QLineEdit* m_model;
    QLineEdit* m_localPath;
    QLineEdit* m_localServer;
    QCheckBox* m_filterLocal = nullptr;
    QList<ModelCard*> m_cards;
    TestAiCard* m_test;
};

} // namespace tarvik
