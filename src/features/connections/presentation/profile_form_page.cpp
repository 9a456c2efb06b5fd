/*
 * Shows the form that creates or edits one connection profile and saves it. The constructor builds
 * the inputs from the given profile; after that the widgets themselves hold the edited values, and
 * buildProfile() reads them back into a new profile. save() runs the steps in a fixed order: check
 * the key file, build, validate, ask about forwards that listen beyond loopback, store through the
 * cubit, then leave the page. The chosen sign-in method in m_method decides which fields are
 * visible, the tab order, and which secret is kept. Coroutines guard the page with a QPointer,
 * because it can be closed while they wait.
 */
#include "features/connections/presentation/profile_form_page.h"

#include "core/async/fire_and_forget.h"
#include "core/di/service_locator.h"
#include "core/presentation/common_widgets.h"
#include "core/presentation/dialogs.h"
#include "core/presentation/navigator.h"
#include "core/presentation/title_bar.h"
#include "core/theme/app_palette.h"
#include "core/util/control_characters.h"
#include "features/connections/domain/connection_validator.h"
#include "features/connections/domain/key_file.h"
#include "features/connections/domain/port_forward.h"
#include "features/connections/presentation/connections_cubit.h"

#include <QButtonGroup>
#include <QDir>
#include <QFileDialog>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QStyle>
#include <QKeyEvent>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace tarvik {

namespace {
// A label above an input, with an optional explanatory line below.
QWidget* field(const QString& label, QLineEdit* input, const QString& helper, QWidget* parent)
{
    auto* w = new QWidget(parent);
    auto* col = new QVBoxLayout(w);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(6);
    auto* l = new QLabel(label, w);
    l->setTextFormat(Qt::PlainText);
    l->setProperty("role", QStringLiteral("inputLabel"));
    l->setBuddy(input);
    col->addWidget(l);
    // The container takes over the input, which input() created without a parent. The constructor
    // later relies on this: it finds the layout for an input's error line through the input's
    // parentWidget().
    input->setParent(w);
    input->setAccessibleName(label);
    col->addWidget(input);
    if (!helper.isEmpty()) {
        auto* h = new QLabel(helper, w);
        h->setTextFormat(Qt::PlainText);
        h->setProperty("role", QStringLiteral("inputHelper"));
        h->setWordWrap(true);
        col->addWidget(h);
    }
    return w;
}

// The result has no parent and so no owner until field() places it in a container; each input made
// here must be passed on to field().
QLineEdit* input(const QString& objectName, const QString& text, const QString& hint = {})
{
    auto* e = new QLineEdit();
    e->setObjectName(objectName);
    e->setText(text);
    e->setPlaceholderText(hint);
    return e;
}

// Only digits reach a numeric input: typed or pasted, everything else is
// dropped and the cursor stays where the user expects it.
void digitsOnly(QLineEdit* e)
{
    // The hint only suggests a keyboard to an input method; the filter below is what enforces the
    // rule.
    e->setInputMethodHints(Qt::ImhDigitsOnly);
    // textEdited fires for the user's changes but not for setText(), so the correction below does
    // not call this handler again. Example: pasting "2a2" into an empty input leaves the cursor at
    // 3; `kept` becomes "22", one dropped character lay before the cursor, and the cursor ends at
    // 2.
    QObject::connect(e, &QLineEdit::textEdited, e, [e](const QString& text) {
        QString kept;
        int cursor = e->cursorPosition();
        int removedBeforeCursor = 0;
        for (int i = 0; i < text.size(); ++i) {
            const QChar c = text.at(i);
            // Compares with ASCII digits instead of using isDigit(), which would also let digits
            // of other scripts through.
            if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                kept.append(c);
            else if (i < cursor)
                ++removedBeforeCursor;
        }
        // Text that is already clean is left alone, because setText() moves the cursor to the end
        // and drops the undo history. For the same reason the cursor is set again after it.
        if (kept != text) {
            e->setText(kept);
            e->setCursorPosition(cursor - removedBeforeCursor);
        }
    });
}

// A decimal integer, or `fallback` when the text holds none. Values beyond
// the int range stay out of range (so validation reports them) instead of
// silently becoming the fallback.
int readInt(const QString& text, int fallback)
{
    bool ok = false;
    const QString t = text.trimmed();
    const qlonglong v = t.toLongLong(&ok);
    // "99999999999" fits 64 bits but not an int, so it is clamped to 2147483647; a plain cast
    // would wrap it to an unrelated number that might look valid.
    if (ok)
        return static_cast<int>(
            std::clamp<qlonglong>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    // Digits alone that still failed to convert are too long even for 64 bits, so they count as
    // the largest int. Empty text and text such as "abc" fall through to the fallback.
    if (!t.isEmpty() && std::all_of(t.begin(), t.end(), [](QChar c) { return c.isDigit(); }))
        return std::numeric_limits<int>::max();
    return fallback;
}
} // namespace

ProfileFormPage::ProfileFormPage(std::optional<ConnectionProfile> profile, QWidget* parent)
    : QWidget(parent),
      m_original(std::move(profile))
{
    setObjectName(QStringLiteral("ProfileFormPage"));
    // For a new host this is a default-constructed profile. The check boxes take their starting
    // state from it in both modes, while the text inputs test `edit` and choose their own starting
    // text, such as port 22.
    const ConnectionProfile p = m_original.value_or(ConnectionProfile{});
    const bool edit = isEditMode();
    // Only remembered here; setAuthMethod() at the end of the constructor applies it, once the
    // widgets it touches exist.
    m_method = edit ? p.authMethod : AuthMethod::password;

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* title = new TitleBar(edit ? QStringLiteral("Edit host") : QStringLiteral("New host"), this);
    title->showBackButton();
    outer->addWidget(title);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    // The inputs keep a readable width in a wide window: the form is
    // centred, at most `maxFormWidth` wide.
    auto* page = new QWidget();
    page->setObjectName(QStringLiteral("ScrollContent"));
    auto* centre = new QHBoxLayout(page);
    centre->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget(page);
    content->setObjectName(QStringLiteral("ProfileForm"));
    content->setMaximumWidth(maxFormWidth);
    // The side stretches have factor 0 and the form has 1, so the form takes the width first; only
    // what exceeds its maximum goes to the two sides, which centres it.
    centre->addStretch(0);
    centre->addWidget(content, 1);
    centre->addStretch(0);
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(16, 16, 16, 16);
    col->setSpacing(0);
    scroll->setWidget(page);
    outer->addWidget(scroll, 1);

    m_name = input(QStringLiteral("NameInput"), edit ? p.name : QString());
    m_host = input(QStringLiteral("HostInput"), edit ? p.host : QString(), QStringLiteral("myserver or 192.168.1.10"));
    m_host->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase);
    m_port = input(QStringLiteral("PortInput"), edit ? QString::number(p.port) : QStringLiteral("22"));
    digitsOnly(m_port);
    m_username = input(QStringLiteral("UsernameInput"), edit ? p.username : QString());
    m_username->setInputMethodHints(Qt::ImhNoAutoUppercase);
    // The profile keeps one secret: the login password of a password
    // profile, the key's passphrase of a key profile. Each has its own input,
    // so a passphrase is never typed where a password belongs.
    const bool keyProfile = edit && p.authMethod == AuthMethod::privateKey;
    m_password = input(QStringLiteral("PasswordInput"), edit && !keyProfile ? p.password : QString());
    m_passphrase = input(QStringLiteral("PassphraseInput"), keyProfile ? p.password : QString(),
                         QStringLiteral("Only for a passphrase-protected key"));
    // Both inputs are masked, and the hints ask input methods not to predict from or remember what
    // is typed.
    for (QLineEdit* secret : {m_password, m_passphrase}) {
        secret->setEchoMode(QLineEdit::Password);
        secret->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText
                                    | Qt::ImhNoAutoUppercase);
    }
    m_keyPath = input(QStringLiteral("KeyPathInput"), edit ? p.privateKeyPath : QString(),
                      QStringLiteral("/home/me/.ssh/id_ed25519"));
    m_agentSocket = input(QStringLiteral("AgentSocketInput"), edit ? p.identityAgent : QString(),
                          QStringLiteral("SSH_AUTH_SOCK"));
    m_keepAlive =
        input(QStringLiteral("KeepAliveInput"), edit ? QString::number(p.keepAliveSeconds) : QStringLiteral("0"));
    digitsOnly(m_keepAlive);
    m_jumpHosts = input(QStringLiteral("JumpHostsInput"), edit ? p.jumpHosts : QString(),
                        QStringLiteral("bastion, admin@gw.example.com:2222"));
    m_jumpHosts->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase);
    // Kept one per line; shown on one line, separated by semicolons.
    m_portForwards = input(QStringLiteral("PortForwardsInput"),
                           edit ? formatPortForwards(parsePortForwards(p.portForwards)).replace(QLatin1Char('\n'),
                                                                                                 QStringLiteral("; "))
                                : QString(),
                           QStringLiteral("L 5433:localhost:5432; D 1080"));
    m_portForwards->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);

    col->addWidget(field(QStringLiteral("Host name"), m_name, {}, content));
    col->addSpacing(12);
    col->addWidget(field(QStringLiteral("Hostname or IP"), m_host, {}, content));
    col->addSpacing(12);
    col->addWidget(field(QStringLiteral("Port"), m_port, {}, content));
    col->addSpacing(12);
    col->addWidget(field(QStringLiteral("Username"), m_username, {}, content));
    col->addSpacing(16);

    auto* segments = new QWidget(content);
    segments->setObjectName(QStringLiteral("AuthSegments"));
    auto* segRow = new QHBoxLayout(segments);
    segRow->setContentsMargins(0, 0, 0, 0);
    segRow->setSpacing(0);
    m_segPassword = new GlyphPushButton(QStringLiteral("password"), QStringLiteral("Password"), QString(), 18,
                                        &AppColors::text, segments);
    m_segKey = new GlyphPushButton(QStringLiteral("vpn_key"), QStringLiteral("Private key"), QString(), 18,
                                   &AppColors::text, segments);
    m_segAgent = new GlyphPushButton(QStringLiteral("security"), QStringLiteral("Agent"), QString(), 18, &AppColors::text,
                                     segments);
    m_segPassword->setObjectName(QStringLiteral("SegmentPassword"));
    m_segKey->setObjectName(QStringLiteral("SegmentPrivateKey"));
    m_segAgent->setObjectName(QStringLiteral("SegmentAgent"));
    m_segAgent->setToolTip(QStringLiteral("Sign in with the keys of your ssh-agent"));
    // A button group is exclusive by default, so checking one segment unchecks the others, and a
    // click on the checked segment leaves it checked.
    auto* group = new QButtonGroup(this);
    for (QPushButton* b : {m_segPassword, m_segKey, m_segAgent}) {
        b->setCheckable(true);
        b->setProperty("segment", true);
        group->addButton(b);
        segRow->addWidget(b, 1);
    }
    m_segPassword->setProperty("position", QStringLiteral("first"));
    m_segKey->setProperty("position", QStringLiteral("middle"));
    m_segAgent->setProperty("position", QStringLiteral("last"));
    // Uses clicked, not toggled: setAuthMethod() calls setChecked() on these buttons, and toggled
    // would lead straight back into it.
    connect(m_segPassword, &QPushButton::clicked, this, [this] { setAuthMethod(AuthMethod::password); });
    connect(m_segKey, &QPushButton::clicked, this, [this] { setAuthMethod(AuthMethod::privateKey); });
    connect(m_segAgent, &QPushButton::clicked, this, [this] { setAuthMethod(AuthMethod::agent); });
    col->addWidget(segments);
    col->addSpacing(16);

    m_passwordField = field(QStringLiteral("Password"), m_password, {}, content);
    m_keyField = new QWidget(content);
    auto* keyCol = new QVBoxLayout(m_keyField);
    keyCol->setContentsMargins(0, 0, 0, 0);
    keyCol->setSpacing(12);
    // The path field with its chooser beside the input (label above, help
    // below, as every field).
    QWidget* pathField = field(QStringLiteral("Private key (PEM path)"), m_keyPath,
                               QStringLiteral("OpenSSH, PKCS#1 RSA or SEC1 EC PEM."), m_keyField);
    // The cast holds because field() gives its container a QVBoxLayout. Its items are the label at
    // 0, the input at 1 and the help at 2, so `at` is 1 here.
    auto* pathFieldLayout = static_cast<QVBoxLayout*>(pathField->layout());
    const int at = pathFieldLayout->indexOf(m_keyPath);
    auto* inputRow = new QHBoxLayout();
    inputRow->setSpacing(8);
    // The row goes in at the input's place, and adding the input to the row then moves it out of
    // the column. The order ends as label, row, help. The input's parent widget stays pathField,
    // since a layout is not a widget; the error line and the key note depend on that.
    pathFieldLayout->insertLayout(at, inputRow);
    inputRow->addWidget(m_keyPath, 1);
    m_browse = new QPushButton(QStringLiteral("Choose\u2026"), pathField);
    m_browse->setObjectName(QStringLiteral("ChooseKeyButton"));
    m_browse->setProperty("variant", QStringLiteral("outlined"));
    m_browse->setToolTip(QStringLiteral("Choose the private key file"));
    // Expanding in height lets the button grow to the height of the row, so it lines up with the
    // input.
    m_browse->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    connect(m_browse, &QPushButton::clicked, this, [this] { startDetached(chooseKeyFile()); });
    inputRow->addWidget(m_browse);
    keyCol->addWidget(pathField);
    keyCol->addWidget(field(QStringLiteral("Key passphrase"), m_passphrase,
                            QStringLiteral("Unlocks the key on this computer; it is never sent to the server."),
                            m_keyField));
    m_agentNote = new QLabel(QStringLiteral("Signs in with the keys your running ssh-agent holds (the agent named by "
                                            "SSH_AUTH_SOCK when the app started). Add a key with ssh-add."),
                             content);
    m_agentNote->setObjectName(QStringLiteral("AgentNote"));
    m_agentNote->setProperty("role", QStringLiteral("muted"));
    m_agentNote->setWordWrap(true);
    col->addWidget(m_passwordField);
    col->addWidget(m_keyField);
    col->addWidget(m_agentNote);
    m_agentSocketField = field(QStringLiteral("Agent socket (optional)"), m_agentSocket,
                               QStringLiteral("Another agent for this host, e.g. ~/.1password/agent.sock; empty: the "
                                              "one named by SSH_AUTH_SOCK. Also used for forwarding."),
                               content);
    col->addWidget(m_agentSocketField);
    col->addSpacing(12);
    m_forwardAgent = new QCheckBox(QStringLiteral("Forward the agent"), content);
    m_forwardAgent->setObjectName(QStringLiteral("ForwardAgentBox"));
    m_forwardAgent->setChecked(p.forwardAgent);
    col->addWidget(m_forwardAgent);
    auto* forwardWarning =
        new QLabel(QStringLiteral("Lets programs on this host sign in elsewhere with your agent's keys. Anyone with "
                                  "root on the remote host can use the forwarded keys while the session lasts: turn "
                                  "it on only for hosts you trust."),
                   content);
    forwardWarning->setObjectName(QStringLiteral("ForwardAgentWarning"));
    forwardWarning->setProperty("role", QStringLiteral("note"));
    forwardWarning->setWordWrap(true);
    col->addWidget(forwardWarning);
    col->addSpacing(12);
    col->addWidget(field(QStringLiteral("Jump hosts (optional)"), m_jumpHosts,
                         QStringLiteral("Reached through these hosts, in order: saved host names or "
                                        "user@host:port, separated by commas, as OpenSSH's ProxyJump."),
                         content));
    col->addSpacing(12);
    col->addWidget(field(QStringLiteral("Port forwards (optional)"), m_portForwards,
                         QStringLiteral("As OpenSSH's -L, -R and -D, separated by semicolons: \"L 5433:localhost:5432\" "
                                        "listens here and connects from the server; \"R 8080:localhost:3000\" listens on "
                                        "the server and connects from here; \"D 1080\" is a SOCKS proxy. Started with "
                                        "the session; add \"manual\" to start one from the session's forwards panel."),
                         content));
    col->addSpacing(12);
    m_sendOutput = new QCheckBox(QStringLiteral("Send session output to the model"), content);
    m_sendOutput->setObjectName(QStringLiteral("SendOutputBox"));
    m_sendOutput->setChecked(p.sendOutputToModel);
    m_sendOutput->setToolTip(QStringLiteral("Off: the assistant gets the question without what the session shows."));
    col->addWidget(m_sendOutput);
    m_cloudAllowed = new QCheckBox(QStringLiteral("Cloud endpoint allowed for this host"), content);
    m_cloudAllowed->setObjectName(QStringLiteral("CloudAllowedBox"));
    m_cloudAllowed->setChecked(p.cloudAllowed);
    m_cloudAllowed->setToolTip(QStringLiteral("Off: only a local server or the on-device model answers in this host's "
                                              "sessions."));
    col->addWidget(m_cloudAllowed);
    col->addSpacing(12);
    col->addWidget(field(QStringLiteral("Keep-alive (seconds, 0 = off)"), m_keepAlive,
                         QStringLiteral("Sends an SSH keepalive-ping every N seconds."), content));
    col->addSpacing(32);
    m_save =
        new GlyphPushButton(QStringLiteral("save"), edit ? QStringLiteral("Save changes") : QStringLiteral("Save host"),
                            QStringLiteral("filled"), 20, &AppColors::bg, content);
    m_save->setObjectName(QStringLiteral("SaveButton"));
    m_save->setDefault(true);
    connect(m_save, &QPushButton::clicked, this, [this] { startDetached(save()); });
    col->addWidget(m_save);
    col->addStretch(1);

    // Return: host and username move on (as their keyboards' action key
    // does); the other inputs save.
    connect(m_host, &QLineEdit::returnPressed, this, [this] { m_port->setFocus(Qt::TabFocusReason); });
    // The next input is chosen when Return is pressed, not when the form is built, so it follows
    // the current method. With the agent there is no secret to type and the focus goes to the
    // keep-alive input.
    connect(m_username, &QLineEdit::returnPressed, this,
            [this] {
                QWidget* next = m_method == AuthMethod::password ? static_cast<QWidget*>(m_password)
                    : m_method == AuthMethod::privateKey         ? static_cast<QWidget*>(m_keyPath)
                                                                 : static_cast<QWidget*>(m_keepAlive);
                next->setFocus(Qt::TabFocusReason);
            });
    for (QLineEdit* e : {m_name, m_port, m_password, m_keyPath, m_passphrase, m_jumpHosts, m_portForwards, m_keepAlive})
        connect(e, &QLineEdit::returnPressed, this, [this] { startDetached(save()); });

    // Every input has its error line right under it (under the chooser's
    // row for the key path), hidden until there is something to say.
    for (QLineEdit* e :
         {m_name, m_host, m_port, m_username, m_password, m_keyPath, m_passphrase, m_jumpHosts, m_portForwards,
          m_keepAlive}) {
        // The parent is the container made by field(), so this is its column, for the key path
        // too.
        auto* fieldLayout = qobject_cast<QVBoxLayout*>(e->parentWidget()->layout());
        int at = fieldLayout->indexOf(e);
        // indexOf() sees only direct items, so it gives -1 for the key path, which sits in the
        // nested row. The loop then finds the row that holds it, at index 1, and the error goes in
        // at 2, between the row and the help text.
        for (int i = 0; at < 0 && i < fieldLayout->count(); ++i)
            if (QLayout* nested = fieldLayout->itemAt(i)->layout(); nested && nested->indexOf(e) >= 0)
                at = i;
        auto* error = new QLabel(e->parentWidget());
        error->setObjectName(e->objectName() + QStringLiteral("Error"));
        error->setTextFormat(Qt::PlainText);
        error->setWordWrap(true);
        error->setProperty("role", QStringLiteral("inputError"));
        error->hide();
        fieldLayout->insertWidget(at + 1, error);
        m_errors.insert(e, error);
        // Typing clears the error of this input only; the others stay until the next save. A
        // setText() from code does not emit textEdited, so code that replaces a text must clear
        // the error itself.
        connect(e, &QLineEdit::textEdited, this, [this, e] { setError(e, QString()); });
    }
    m_keyNote = new QLabel(m_keyPath->parentWidget());
    m_keyNote->setObjectName(QStringLiteral("KeyPathNote"));
    m_keyNote->setTextFormat(Qt::PlainText);
    m_keyNote->setWordWrap(true);
    m_keyNote->setProperty("role", QStringLiteral("note"));
    m_keyNote->hide();
    // Appended last, so the note stands below the help text and apart from the error line: it
    // reports a replaced path, which does not stop a save.
    static_cast<QVBoxLayout*>(m_keyPath->parentWidget()->layout())->addWidget(m_keyNote);

    // Must come after all widgets are built: it checks the segments, shows or hides the method's
    // fields and chains the inputs, the browse button and the save button for the Tab key.
    setAuthMethod(m_method);
    setFocusProxy(m_name);
}

QString ProfileFormPage::errorOf(const QLineEdit* input) const
{
    const QLabel* label = m_errors.value(input);
    // isHidden() tells whether the label itself was hidden, whereas isVisible() would also be
    // false while the page is not on screen. An input without an error line gives an empty string.
    return label && !label->isHidden() ? label->text() : QString();
}

QString ProfileFormPage::keyNote() const
{
    return m_keyNote->isHidden() ? QString() : m_keyNote->text();
}

void ProfileFormPage::setError(QLineEdit* input, const QString& message)
{
    // Not every input has an error line (the agent socket has none); for those the call does
    // nothing.
    QLabel* label = m_errors.value(input);
    if (!label)
        return;
    label->setText(message);
    label->setVisible(!message.isEmpty());
    // A style sheet does not look at a changed property by itself, so the input is unpolished and
    // polished to apply the new look. This is done only when the error state flips, not when one
    // message replaces another.
    if (input->property("error").toBool() != !message.isEmpty()) {
        input->setProperty("error", !message.isEmpty());
        input->style()->unpolish(input);
        input->style()->polish(input);
    }
}

// Translates the field names used by the validator into inputs. The strings must match those in
// ValidationError::field exactly; a name not listed gives nullptr, and save() then shows no
// message for it.
QLineEdit* ProfileFormPage::inputFor(const QString& field) const
{
    if (field == QLatin1String("name"))
        return m_name;
    if (field == QLatin1String("host"))
        return m_host;
    if (field == QLatin1String("port"))
        return m_port;
    if (field == QLatin1String("username"))
        return m_username;
    // The profile has a single secret, so the validator has one name for it; the method decides
    // which of the two inputs it means.
    if (field == QLatin1String("password"))
        return m_method == AuthMethod::password ? m_password : m_passphrase;
    if (field == QLatin1String("privateKeyPath"))
        return m_keyPath;
    if (field == QLatin1String("keepAliveSeconds"))
        return m_keepAlive;
    if (field == QLatin1String("jumpHosts"))
        return m_jumpHosts;
    if (field == QLatin1String("portForwards"))
        return m_portForwards;
    return nullptr;
}

void ProfileFormPage::showErrors(const QList<QPair<QLineEdit*, QString>>& errors)
{
    // Clears everything first, so errors that were corrected since the last attempt disappear; an
    // empty list therefore just clears the form. The map's keys are pointers to const, hence the
    // cast.
    for (auto it = m_errors.cbegin(); it != m_errors.cend(); ++it)
        setError(const_cast<QLineEdit*>(it.key()), QString());
    QLineEdit* first = nullptr;
    for (const auto& [input, message] : errors) {
        // When an input occurs twice in the list, the later message replaces the earlier one.
        setError(input, message);
        // The first in the order of the screen, not of the list.
        if (!first || input->mapTo(this, QPoint()).y() < first->mapTo(this, QPoint()).y())
            first = input;
    }
    // With errors on the port and on the host, the focus goes to the host, as it stands higher,
    // whichever of them the list names first.
    if (first)
        first->setFocus(Qt::OtherFocusReason);
}

// Returns a message only when the chosen file is a public key and no private key is found beside
// it. When one is found, it changes the input to that path and shows a note, so callers must run
// it before they read the path.
std::optional<QString> ProfileFormPage::checkKeyPath()
{
    const QString path = m_keyPath->text().trimmed();
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return std::nullopt; // the connection says what is wrong with it
    // The start of the file is enough to classify it, so a large file picked by mistake is not
    // read whole. Anything not recognised as a public key passes here without a message.
    if (classifyKeyFile(file.read(4096)) != KeyFileKind::publicKey)
        return std::nullopt;
    const QString beside = privateKeyBeside(path);
    if (beside.isEmpty())
        return publicKeyChosenText(path);
    m_keyPath->setText(beside);
    m_keyNote->setText(
        QStringLiteral("%1 is a public key; its private key beside it is used instead.").arg(QFileInfo(path).fileName()));
    m_keyNote->show();
    return std::nullopt;
}

void ProfileFormPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The first input takes the keyboard when the form opens.
    if (!m_focusedOnce) {
        // A show event comes again whenever the page is shown again, for example after it was
        // hidden. Without the flag the focus would jump back to the name each time.
        m_focusedOnce = true;
        m_name->setFocus(Qt::OtherFocusReason);
    }
}

void ProfileFormPage::setAuthMethod(AuthMethod method)
{
    m_method = method;
    // An exclusive group ignores unchecking its checked button. Going from password to key, the
    // first call therefore has no effect, and checking the key segment is what releases the
    // password segment. The group ends with exactly one checked.
    m_segPassword->setChecked(method == AuthMethod::password);
    m_segKey->setChecked(method == AuthMethod::privateKey);
    m_segAgent->setChecked(method == AuthMethod::agent);
    // The hidden input keeps its text: both are saved with the profile.
    m_passwordField->setVisible(method == AuthMethod::password);
    m_keyField->setVisible(method == AuthMethod::privateKey);
    m_agentNote->setVisible(method == AuthMethod::agent);
    m_agentSocketField->setVisible(method == AuthMethod::agent);
    // The chain contains the inputs of the current method, so it has to be rebuilt with each
    // change.
    updateTabOrder();
}

void ProfileFormPage::updateTabOrder()
{
    // Lists the stops from top to bottom, with the chosen method's inputs between the segments and
    // the options. For a key profile that part is path, browse button, passphrase.
    std::vector<QWidget*> chain{m_name, m_host, m_port, m_username, m_segPassword, m_segKey, m_segAgent};
    if (m_method == AuthMethod::password)
        chain.push_back(m_password);
    else if (m_method == AuthMethod::privateKey)
        chain.insert(chain.end(), {m_keyPath, m_browse, m_passphrase});
    else
        chain.push_back(m_agentSocket);
    chain.insert(chain.end(),
                 {m_forwardAgent, m_jumpHosts, m_portForwards, m_sendOutput, m_cloudAllowed, m_keepAlive, m_save});
    // setTabOrder() puts the second widget right after the first, so the pairs have to be applied
    // from front to back. Writing i + 1 < size() avoids subtracting from an unsigned size.
    for (size_t i = 0; i + 1 < chain.size(); ++i)
        setTabOrder(chain[i], chain[i + 1]);
}

// Only reads the widgets and does not judge the values; save() hands the result to the validator.
// A new host keeps the default id of ConnectionProfile.
ConnectionProfile ProfileFormPage::buildProfile() const
{
    ConnectionProfile p;
    if (m_original) {
        // What the form does not show is kept as it was saved.
        p.id = m_original->id;
        p.sshConfigAlias = m_original->sshConfigAlias;
    }
    p.name = m_name->text().trimmed();
    p.host = m_host->text().trimmed();
    // An emptied port input means 22, and an emptied keep-alive input below means 0, which is off.
    p.port = readInt(m_port->text(), 22);
    p.username = m_username->text().trimmed();
    // The secret that belongs to the chosen method; the other input keeps
    // its text in case the user switches back, but is not saved.
    p.password = m_method == AuthMethod::password ? m_password->text()
        : m_method == AuthMethod::privateKey     ? m_passphrase->text()
                                                 : QString();
    // Dropped for the agent only. With password sign-in the path is kept although its field is
    // hidden, so a later switch to the key method finds it again.
    p.privateKeyPath = m_method == AuthMethod::agent ? QString() : m_keyPath->text().trimmed();
    p.keepAliveSeconds = readInt(m_keepAlive->text(), 0);
    p.forwardAgent = m_forwardAgent->isChecked();
    p.sendOutputToModel = m_sendOutput->isChecked();
    p.cloudAllowed = m_cloudAllowed->isChecked();
    // Saved with every method, not just the agent's: as the field's help says, the socket also
    // serves forwarding.
    p.identityAgent = m_agentSocket->text().trimmed();
    p.jumpHosts = m_jumpHosts->text().trimmed();
    // Each rule on its own line, as stored; what is not a rule stays as
    // typed so the validator names it.
    QStringList rules;
    // Undoes the one-line form shown in the input: "L 5433:localhost:5432; ; D 1080" becomes two
    // lines, as the blank part between the semicolons is skipped.
    for (const QString& rule : m_portForwards->text().split(QLatin1Char(';')))
        if (!rule.trimmed().isEmpty())
            rules.append(rule.trimmed());
    p.portForwards = rules.join(QLatin1Char('\n'));
    p.authMethod = m_method;
    return p;
}

QCoro::Task<> ProfileFormPage::chooseKeyFile()
{
    Navigator* nav = Navigator::of(this);
    if (!nav)
        co_return;
    // The file chooser lives inside the window, like every dialog here.
    auto* chooser = new QFileDialog(nullptr, QStringLiteral("Choose the private key"));
    chooser->setObjectName(QStringLiteral("KeyFileChooser"));
    // A QFileDialog is a window of its own by default; as a plain widget it can be embedded in
    // this one. That also needs Qt's own dialog, since a native one cannot be embedded.
    chooser->setWindowFlags(Qt::Widget);
    chooser->setOption(QFileDialog::DontUseNativeDialog, true);
    chooser->setFileMode(QFileDialog::ExistingFile);
    // Hidden entries are included because keys usually live in ~/.ssh, whose name starts with a
    // dot.
    chooser->setFilter(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    const QString current = m_keyPath->text().trimmed();
    // Starts in the folder of the path already typed, so a second choice continues where the first
    // was made.
    chooser->setDirectory(current.isEmpty() ? QDir::homePath() + QStringLiteral("/.ssh")
                                            : QFileInfo(current).absolutePath());
    chooser->setMinimumSize(560, 380);
    QPointer<QFileDialog> guard(chooser);
    // Turns the end of the chooser into the result of showDialog(): the chosen path when accepted,
    // an invalid QVariant when cancelled or when nothing is selected.
    QObject::connect(chooser, &QFileDialog::finished, chooser, [chooser](int result) {
        if (auto* n = Navigator::of(chooser))
            n->closeModal(chooser,
                          result == QDialog::Accepted && !chooser->selectedFiles().isEmpty()
                              ? QVariant(chooser->selectedFiles().first())
                              : QVariant());
    });
    QPointer<ProfileFormPage> self(this);
    ModalOptions options;
    options.barrierDismissible = true;
    const QVariant picked = co_await nav->showDialog(chooser, options);
    // The page may be gone by the time the dialog closes, so `self` is tested before any member is
    // used. Without a path, the old text stays.
    if (self && picked.isValid() && !picked.toString().isEmpty()) {
        self->m_keyPath->setText(picked.toString());
        // The note from an earlier choice is hidden before checkKeyPath() runs, because that call
        // may show it again for the new file. An empty result clears the error line.
        self->m_keyNote->hide();
        self->setError(self->m_keyPath, self->checkKeyPath().value_or(QString()));
    }
}

QCoro::Task<> ProfileFormPage::save()
{
    // One save at a time: a double click must not insert the host twice.
    if (m_saving)
        co_return;
    QList<QPair<QLineEdit*, QString>> shown;
    // Runs before buildProfile() because it may replace the path in the input, and the profile
    // must carry the replaced one. The path is not checked for the other methods, where its field
    // is hidden.
    if (m_method == AuthMethod::privateKey)
        if (const std::optional<QString> keyError = checkKeyPath())
            shown.append({m_keyPath, *keyError});
    const ConnectionProfile profile = buildProfile();
    for (const ValidationError& e : ConnectionValidator().validate(profile))
        if (QLineEdit* input = inputFor(e.field))
            shown.append({input, e.message});
    // Called even with an empty list, to remove the messages of an earlier attempt.
    showErrors(shown);
    if (!shown.isEmpty())
        co_return;
    // Set before the first co_await, with nothing awaited since the test at the top, so a second
    // call on the GUI thread cannot slip in between. Disabling the button alone would not do:
    // Return and Ctrl+Return also call save().
    m_saving = true;
    m_save->setEnabled(false);
    QPointer<ProfileFormPage> self(this);
    // Cancelling stores nothing. The form becomes usable again with the focus on the forwards, the
    // input that raised the question.
    if (!co_await confirmWideListeners(profile)) {
        if (self) {
            m_saving = false;
            m_save->setEnabled(true);
            m_portForwards->setFocus(Qt::OtherFocusReason);
        }
        co_return;
    }
    // The question can be answered after the page is gone, so a yes alone is not enough to go on.
    if (!self)
        co_return;
    auto cubit = locate<ConnectionsCubit>();
    const bool saved = co_await cubit->save(profile);
    if (!self)
        co_return;
    if (!saved) {
        // The form stays open with everything typed, so the user can retry.
        m_saving = false;
        m_save->setEnabled(true);
        // Prefers the reason the cubit published with its state; the fixed sentence is used only
        // when there is none.
        if (Navigator* nav = Navigator::of(self))
            nav->showSnackBar({cubit->state().error.value_or(QStringLiteral("Could not save host")),
                               AppColors::danger(),
                               {},
                               {},
                               6000});
        co_return;
    }
    // m_saving stays set after a success, so a key press that still reaches the page while it is
    // leaving cannot store the host again.
    if (Navigator* nav = Navigator::of(self))
        nav->pop(self);
}

// Takes the profile by value: a coroutine may still run after the caller's object is gone, and the
// host name is needed for the warning.
QCoro::Task<bool> ProfileFormPage::confirmWideListeners(ConnectionProfile profile)
{
    // Only rules that newly listen beyond loopback: what was confirmed
    // before is not asked again.
    const QList<PortForward> before = m_original ? parsePortForwards(m_original->portForwards) : QList<PortForward>();
    // A rule is skipped only if an equal one was in the profile as it was opened, so an edited
    // rule counts as new. For a new host `before` is empty and each wide rule is listed.
    QStringList wide;
    for (const PortForward& rule : parsePortForwards(profile.portForwards))
        if (rule.bindsBeyondLoopback() && !before.contains(rule))
            wide.append(formatPortForward(rule));
    if (wide.isEmpty())
        co_return true;
    // Without a navigator the question cannot be asked, and that counts as a refusal, not as
    // consent.
    Navigator* nav = Navigator::of(this);
    if (!nav)
        co_return false;
    DialogSpec spec;
    spec.title = QStringLiteral("Listen beyond this computer?");
    spec.text = wideListenerWarning(wide, profile.host);
    spec.buttons = {
        {QStringLiteral("Cancel"), false, DialogButton::Style::text},
        {QStringLiteral("Allow"), true, DialogButton::Style::danger},
    };
    const QVariant answer = co_await showStandardDialog(nav, std::move(spec));
    // The pressed button's value is the answer. An invalid QVariant converts to false, so a dialog
    // that ends without a value counts as Cancel.
    co_return answer.toBool();
}

void ProfileFormPage::keyPressEvent(QKeyEvent* event)
{
    // Key_Enter is the Enter key of the numeric keypad. Ctrl+Return saves from controls where
    // Return alone does not, such as a check box; a call during a running save returns at once.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && (event->modifiers() & Qt::ControlModifier)) {
        startDetached(save());
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace tarvik
