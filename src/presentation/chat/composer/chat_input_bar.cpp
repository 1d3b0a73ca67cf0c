/*
 * Runs the message composer under a chat: text field, attachments, quote, drafts, mentions, emoji
 * and the order button. setConversation() picks one of three pages through updateMode(), then
 * swaps drafts when the conversation id changed. Sending is a coroutine that sends the attachments
 * first and the text after them, handing the text out through signals. Quote, preview bars and the
 * dragged extra height all meet in heightsFor(), which fixes the height of the whole bar. Work
 * that resumes after a wait checks a lifetime guard before it touches the widget.
 */
#include "presentation/chat/composer/chat_input_bar.h"

#include "presentation/chat/composer/composer_drop_overlay.h"
#include "presentation/chat/composer/composer_glyphs.h"
#include "presentation/chat/composer/composer_preview_bars.h"
#include "presentation/chat/composer/composer_quote_preview.h"
#include "presentation/chat/composer/composer_resize_handle.h"
#include "presentation/chat/composer/composer_text_field.h"
#include "presentation/chat/composer/composer_tool_button.h"
#include "presentation/chat/composer/emoji_picker.h"
#include "ui/focus_mark.h"
#include "ui/keyboard_focus.h"
#include "ui/layer_stack.h"
#include "ui/notice.h"
#include "ui/theme.h"
#include "utils/bloc.h"
#include "utils/lifetime.h"
#include "utils/shown_text.h"

#include <QClipboard>
#include <QDebug>
#include <QDragEnterEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>

namespace {
using namespace composer_style::bar;

// A plain page with a line one pixel high along its top edge; it carries the notice shown in place
// of the composer.
class TopLine : public QWidget {
public:
    explicit TopLine(QWidget *parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(0, 0, width(), 1, QColor::fromRgba(kLine)); }
};

// Each arg() call fills the lowest-numbered marker still left, so the calls must follow the
// numbers and not the places in the text: %6, the text colour, stands second in the sheet but is
// filled last.
QString buttonStyle(int radius, int fontPx, const QString &padding)
{
    return QStringLiteral("QPushButton{background:%1;color:%6;border:none;border-radius:%2px;%3font-size:%4px;"
                          "font-weight:bold;}QPushButton:hover{background:%5;}")
        .arg(QColor::fromRgba(kAccent).name())
        .arg(radius)
        .arg(padding)
        .arg(fontPx)
        .arg(QColor::fromRgba(kAccentHover).name()).arg(theme::cssColor(theme::kWhite));
}

void log(const QString &line) { qDebug().noquote() << line; }
} // namespace

ChatInputBar::Heights ChatInputBar::heightsFor(double extra, bool quote, bool images, bool documents)
{
    // Each visible bar asks for its own height on top of the base. The total is held between
    // kBaseHeight and kMaxHeight, and whatever the base and the bars leave of it goes to the text
    // box, up to kMaxExtra. Bars therefore eat into the dragged extra height once the cap is
    // reached.
    const int bars = (quote ? kQuoteBar : 0) + (images ? kPreviewBar : 0) + (documents ? kPreviewBar : 0);
    const double total = qBound<double>(kBaseHeight, kBaseHeight + extra + bars, kMaxHeight);
    const double extraBox = qBound<double>(0, total - kBaseHeight - bars, kMaxExtra);
    Heights h;
    h.total = int(total);
    // Beyond the cap (a quote and both bars) the text box gives up its own height too.
    h.textBox = qMax(kMinTextBox, kFieldBase + int(extraBox) + qMin(0, int(kMaxHeight - kBaseHeight - bars)));
    return h;
}

ChatInputBar::ChatInputBar(ChatType type, std::shared_ptr<ComposerServices> services, QWidget *parent)
    : QWidget(parent), m_type(type), m_services(std::move(services))
{
    setObjectName(QStringLiteral("chatInputBar"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#chatInputBar{background:%1;}").arg(theme::cssColor(theme::kWhite)));
    // The controller and the attachments come before buildComposer(), which hands the controller
    // to the text field and ends in rebuildBars(), where the attachment lists are read.
    m_controller = new MentionTextEditingController(this);
    m_thumbs = new ComposerThumbnails;
    m_thumbs->setParent(this);
    m_attachments = new ComposerAttachments(m_services, this);
    connect(m_attachments, &ComposerAttachments::changed, this, [this] { rebuildBars(); });

    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_emptyPage = new QWidget(this);
    m_stack->addWidget(m_emptyPage);

    m_disabledPage = new TopLine(this);
    auto *dl = new QVBoxLayout(m_disabledPage);
    dl->setContentsMargins(0, 0, 0, 0);
    m_disabledLabel = new QLabel(m_disabledPage);
    m_disabledLabel->setTextFormat(Qt::PlainText);
    m_disabledLabel->setAlignment(Qt::AlignCenter);
    QFont df = font();
    df.setPixelSize(kDisabledPx);
    m_disabledLabel->setFont(df);
    m_disabledLabel->setStyleSheet(QStringLiteral("color:%1;").arg(QColor::fromRgba(kDisabledText).name()));
    dl->addWidget(m_disabledLabel);
    m_stack->addWidget(m_disabledPage);

    buildComposer();
    m_stack->addWidget(m_composerPage);

    // The role is taken once from the current user, then followed through the stream, since the
    // order button depends on it. Each service function may be unset, so it is tested before the
    // call.
    if (m_services && m_services->currentUser) {
        const auto u = m_services->currentUser();
        if (u)
            m_role = u->role;
    }
    if (m_services && m_services->roleStream) {
        m_roleSub = m_services->roleStream().listen([this](const std::optional<UserRole> &r) {
            m_role = r;
            updateToolbar();
        });
    }
    // Connected only here because buildComposer() creates m_mentions. updateMode() comes last for
    // the same reason: it uses the stack, all its pages and the mention flow.
    connect(m_controller, &MentionTextEditingController::valueChanged, m_mentions, &MentionPickerFlow::onTextChanged);
    updateMode();
}

ChatInputBar::~ChatInputBar()
{
    // Stored under the id the text belongs to, which is the one last given to
    // onConversationChanged(). Without this, text typed since the last switch would be lost with
    // the widget.
    saveDraft(m_draftConversationId);
    hideMentionPicker();
}

void ChatInputBar::buildComposer()
{
    m_composerPage = new QWidget(this);
    auto *col = new QVBoxLayout(m_composerPage);
    col->setContentsMargins(0, 0, 0, kBottomSpace);
    col->setSpacing(0);
    // The extra height is remembered when a drag starts, and each step adds its offset to that
    // value, not to the current height. A drag that starts at 40 and reports 25 asks for 65, and a
    // later report of 10 asks for 50.
    col->addWidget(new ComposerResizeHandle([this] { m_dragStartExtraHeight = m_extraInputHeight; },
                                            [this](double up) { setExtraInputHeight(m_dragStartExtraHeight + up); }, this));

    auto *toolbar = new QWidget(m_composerPage);
    toolbar->setFixedHeight(kToolbarHeight);
    auto *tl = new QHBoxLayout(toolbar);
    tl->setContentsMargins(kSidePad, 0, kSidePad, 0);
    tl->setSpacing(4);
    m_emojiButton = new ComposerToolButton(ComposerGlyph::smiley, [this] { openEmojiPicker(); }, toolbar);
    m_imageButton = new ComposerToolButton(ComposerGlyph::image, [this] { pickImages(); }, toolbar);
    m_docButton = new ComposerToolButton(ComposerGlyph::folder, [this] { pickDocuments(); }, toolbar);
    m_emojiButton->setObjectName(QStringLiteral("emojiButton"));
    m_imageButton->setObjectName(QStringLiteral("imageButton"));
    m_docButton->setObjectName(QStringLiteral("documentButton"));
    tl->addWidget(m_emojiButton);
    tl->addWidget(m_imageButton);
    tl->addWidget(m_docButton);
    tl->addStretch(1);
    m_orderButton = new QPushButton(QStringLiteral("创建订单"), toolbar);
    m_orderButton->setObjectName(QStringLiteral("createOrderButton"));
    m_orderButton->setCursor(Qt::PointingHandCursor);
    {
        QPixmap pm(kOrderIcon, kOrderIcon);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        paintComposerGlyph(p, ComposerGlyph::assignment, QRectF(0, 0, kOrderIcon, kOrderIcon), theme::argb(theme::kWhite));
        // The painter has to let go of the pixmap before the icon takes it.
        p.end();
        m_orderButton->setIcon(QIcon(pm));
        m_orderButton->setIconSize(QSize(kOrderIcon, kOrderIcon));
    }
    m_orderButton->setStyleSheet(buttonStyle(4, 13, QStringLiteral("padding:5px 10px;")));
    // The focus ring is drawn inside the filled button, so its corner radius is the button's
    // radius less the inset, which keeps the two curves parallel. The send button does the same
    // with half its height.
    KeyboardFocus::ringButton(m_orderButton, 4 - focus_mark::kOnFillInset, theme::argb(focus_mark::kOnFillColor),
                              focus_mark::kOnFillInset);
    connect(m_orderButton, &QPushButton::clicked, this, [this] { openCreateOrder(); });
    tl->addWidget(m_orderButton);
    col->addWidget(toolbar);

    m_quoteBar = new QWidget(m_composerPage);
    m_quoteBar->setObjectName(QStringLiteral("quoteBar"));
    m_quoteBar->setFixedHeight(kQuoteBar);
    m_quoteBar->setAttribute(Qt::WA_StyledBackground);
    m_quoteBar->setStyleSheet(QStringLiteral("#quoteBar{background:%1;}").arg(QColor::fromRgba(kQuoteBg).name()));
    auto *ql = new QHBoxLayout(m_quoteBar);
    ql->setContentsMargins(kSidePad, 0, kSidePad, 0);
    ql->setSpacing(8);
    auto *mark = new QWidget(m_quoteBar);
    mark->setFixedSize(2, 16);
    mark->setStyleSheet(QStringLiteral("background:%1;").arg(QColor::fromRgba(kAccent).name()));
    ql->addWidget(mark);
    m_quoteLabel = new QLabel(m_quoteBar);
    // The label shows text from a message, so markup in it must appear as typed and not be
    // rendered.
    m_quoteLabel->setTextFormat(Qt::PlainText);
    QFont qf = font();
    qf.setPixelSize(kQuotePx);
    m_quoteLabel->setFont(qf);
    m_quoteLabel->setStyleSheet(QStringLiteral("color:%1;").arg(QColor::fromRgba(kQuoteText).name()));
    // With the Ignored policy the label's text has no say in the width, so a long quote can't
    // widen the bar; the stretch factor gives the label the room that is left.
    m_quoteLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    ql->addWidget(m_quoteLabel, 1);
    auto *closeQuote = new ComposerToolButton(ComposerGlyph::close, [this] { emit clearQuoteRequested(); }, m_quoteBar);
    closeQuote->setObjectName(QStringLiteral("closeQuoteButton"));
    closeQuote->setFixedSize(kCloseQuoteButton, kCloseQuoteButton);
    ql->addWidget(closeQuote);
    col->addWidget(m_quoteBar);

    auto *bars = new QWidget(m_composerPage);
    m_barsLayout = new QVBoxLayout(bars);
    m_barsLayout->setContentsMargins(0, 0, 0, 0);
    m_barsLayout->setSpacing(0);
    col->addWidget(bars);

    m_textRow = new QWidget(m_composerPage);
    auto *rl = new QHBoxLayout(m_textRow);
    rl->setContentsMargins(kSidePad, 0, kSidePad, 0);
    rl->setSpacing(8);
    m_field = new ComposerTextField(m_controller, m_textRow);
    m_field->setObjectName(QStringLiteral("composerField"));
    // Needs the field and the controller, and must exist before updateMode() or
    // hideMentionPicker() is called, since neither tests it for null.
    m_mentions = new MentionPickerFlow(m_controller, m_field, m_services, this);
    rl->addWidget(m_field, 1);
    m_sendButton = new QPushButton(QStringLiteral("发送"), m_textRow);
    m_sendButton->setObjectName(QStringLiteral("sendButton"));
    m_sendButton->setFixedSize(kSendW, kSendH);
    m_sendButton->setCursor(Qt::PointingHandCursor);
    m_sendButton->setStyleSheet(buttonStyle(kSendH / 2, 14, QString()));
    KeyboardFocus::ringButton(m_sendButton, kSendH / 2.0 - focus_mark::kOnFillInset,
                              theme::argb(focus_mark::kOnFillColor), focus_mark::kOnFillInset);
    rl->addWidget(m_sendButton, 0, Qt::AlignBottom);
    col->addWidget(m_textRow, 1);
    col->addStretch(0);
    connect(m_sendButton, &QPushButton::clicked, this, [this] { send(); });
    connect(m_field, &ComposerTextField::sendRequested, this, [this] { send(); });
    connect(m_field, &ComposerTextField::pasteRequested, this, [this] { paste(); });

    m_dropOverlay = new ComposerDropOverlay(this);
    // Also hides the quote bar at the start, as no quote is set yet.
    rebuildBars();
}

QWidget *ChatInputBar::sendButton() const { return m_sendButton; }

void ChatInputBar::notice(const QString &text, int ms) { utils::showNotice(this, text, utils::NoticeKind::normal, ms); }

QString ChatInputBar::selectedId() const { return m_conversation ? m_conversation->conversationId() : QString(); }

bool ChatInputBar::isTeam() const { return m_conversation && m_conversation->isTeam(); }

QString ChatInputBar::disabledText() const
{
    switch (m_mode) {
    case Mode::removedFromGroup: return QStringLiteral("你已被移出该群，无法发送消息");
    case Mode::groupDismissed: return QStringLiteral("该群已解散");
    case Mode::systemAccount: return QStringLiteral("系统消息，无法回复");
    default: return {};
    }
}

// May be called again with a newer model of the same conversation: the mode and the toolbar are
// worked out anew, while the draft code returns early and leaves the typed text alone. With a null
// conversation the draft step is skipped, so the text stays in the controller under the old draft
// id until another chat is opened.
void ChatInputBar::setConversation(std::shared_ptr<const UnifiedConversation> conversation)
{
    m_conversation = std::move(conversation);
    m_attachments->setSelected(selectedId(), isTeam());
    updateMode();
    const QString id = selectedId();
    if (!id.isEmpty())
        onConversationChanged(id);
}

void ChatInputBar::updateMode()
{
    Mode mode = Mode::composer;
    if (!m_conversation) {
        mode = Mode::empty;
    } else if (auto team = std::dynamic_pointer_cast<const TeamConversation>(m_conversation)) {
        // A team that is no longer valid has two causes. If its group is known and still
        // effective, the user was removed from it; if the group is not effective or can't be
        // found, the chat counts as dismissed.
        if (!team->isValidTeam()) {
            auto g = m_services && m_services->group ? m_services->group(team->targetId) : nullptr;
            mode = g && g->isTeamEffective ? Mode::removedFromGroup : Mode::groupDismissed;
        }
    } else if (m_conversation->isP2P() && m_services && m_services->isSystemAccount &&
               m_services->isSystemAccount(m_conversation->targetId)) {
        mode = Mode::systemAccount;
    }
    // Set before the calls below, because updateToolbar() and applyHeights() read m_mode and not
    // the local value.
    m_mode = mode;
    // The last argument is true only for a team whose composer is shown, so one-to-one chats and
    // closed groups pass false.
    m_mentions->setConversation(m_conversation ? m_conversation->targetId : QString(), m_conversation != nullptr,
                                isTeam() && mode == Mode::composer);
    switch (mode) {
    case Mode::empty:
        m_stack->setCurrentWidget(m_emptyPage);
        // The fixed heights set for the empty and disabled pages last, because applyHeights()
        // returns at once outside composer mode.
        setFixedHeight(0);
        break;
    case Mode::composer:
        m_stack->setCurrentWidget(m_composerPage);
        break;
    default:
        m_disabledLabel->setText(disabledText());
        m_stack->setCurrentWidget(m_disabledPage);
        setFixedHeight(kDisabledHeight);
        break;
    }
    // Files can be dropped only onto the composer itself.
    setAcceptDrops(mode == Mode::composer);
    // Both pickers serve the text field, which is now hidden, so neither may stay open over a chat
    // that takes no text.
    if (mode != Mode::composer) {
        hideMentionPicker();
        EmojiPickerOverlay::hide();
    }
    updateToolbar();
    applyHeights();
    // A chat opened before its group was known shows the composer only now.
    if (mode == Mode::composer && m_focusOnShow)
        QTimer::singleShot(0, this, &ChatInputBar::takeFocusIfShown);
}

bool ChatInputBar::createOrderVisible() const
{
    // An unknown role is an empty optional, which compares unequal to merchant, so the button
    // stays hidden until the role is known.
    if (m_mode != Mode::composer || m_role != UserRole::merchant)
        return false;
    auto team = std::dynamic_pointer_cast<const TeamConversation>(m_conversation);
    if (!team)
        return false;
    auto g = m_services && m_services->group ? m_services->group(team->targetId) : nullptr;
    if (!g || !g->profile || g->profile->groupType != 1)
        return false;
    // The button goes away once the team has an order number, and it shows only while the team has
    // exactly three members: with two or four it is hidden.
    return team->memberCount() == 3 && team->orderNo().isEmpty();
}

void ChatInputBar::updateToolbar()
{
    if (m_orderButton)
        m_orderButton->setVisible(createOrderVisible());
}

int ChatInputBar::textBoxHeight() const
{
    // Computed from the same inputs as in applyHeights(), so it gives the composer's text box
    // height even while another page is shown.
    return heightsFor(m_extraInputHeight, m_quote.has_value(), !m_attachments->images().isEmpty(),
                      !m_attachments->documents().isEmpty())
        .textBox;
}

void ChatInputBar::applyHeights()
{
    if (m_mode != Mode::composer)
        return;
    const Heights h = heightsFor(m_extraInputHeight, m_quote.has_value(), !m_attachments->images().isEmpty(),
                                 !m_attachments->documents().isEmpty());
    // The row and the whole bar are fixed together from one result, so the parts can't disagree
    // about how the height is shared.
    m_textRow->setFixedHeight(h.textBox);
    setFixedHeight(h.total);
}

void ChatInputBar::setExtraInputHeight(double h)
{
    // The value is clamped before the comparison, so a drag that goes on past either end changes
    // nothing and causes no new layout.
    const double v = qBound<double>(0, h, kMaxExtra);
    if (v == m_extraInputHeight)
        return;
    m_extraInputHeight = v;
    applyHeights();
}

void ChatInputBar::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    // The overlay is in no layout and has to follow the bar's size by hand. A resize may also come
    // before buildComposer() has created it.
    if (m_dropOverlay)
        m_dropOverlay->setGeometry(rect());
}

QString ChatInputBar::quoteBarText() const
{
    if (!m_quote)
        return {};
    const QString sender = m_quote->senderId;
    // The name stays empty when the message has no sender or no lookup is set, and the line is
    // still built from the message preview.
    const QString name = sender.isEmpty() || !m_services || !m_services->displayName ? QString() : m_services->displayName(sender);
    return QStringLiteral("回复 ") + utils::isolatedName(name) + QStringLiteral(": ") + utils::isolated(composer::quotePreviewText(*m_quote));
}

void ChatInputBar::setQuote(std::optional<im::Message> quote)
{
    m_quote = std::move(quote);
    m_quoteBar->setVisible(m_quote.has_value());
    if (m_quote) {
        const QString text = quoteBarText();
        // The label may not have been laid out yet and then reports a very small width, so at
        // least 40 pixels are assumed; otherwise the text could shrink to the ellipsis alone. The
        // tooltip keeps the full text.
        m_quoteLabel->setText(m_quoteLabel->fontMetrics().elidedText(text, Qt::ElideRight, qMax(40, m_quoteLabel->width())));
        m_quoteLabel->setToolTip(text);
    }
    applyHeights();
}

void ChatInputBar::rebuildBars()
{
    // Both preview bars are thrown away and built again from the current lists, which keeps the
    // indexes in their remove callbacks in line with the lists. deleteLater() is used because a
    // click in a bar can lead here while that bar is still handling it. The image bar is added
    // first, so it stands above the document bar.
    if (m_imageBar) {
        m_imageBar->deleteLater();
        m_barsLayout->removeWidget(m_imageBar);
        m_imageBar = nullptr;
    }
    if (m_docBar) {
        m_docBar->deleteLater();
        m_barsLayout->removeWidget(m_docBar);
        m_docBar = nullptr;
    }
    if (!m_attachments->images().isEmpty()) {
        m_imageBar = new ImagePreviewBar(m_attachments->images(), m_thumbs, [this](int i) { removePreviewImage(i); }, this);
        m_barsLayout->addWidget(m_imageBar);
    }
    if (!m_attachments->documents().isEmpty()) {
        m_docBar = new DocumentPreviewBar(m_attachments->documents(), [this](int i) { removePreviewDocument(i); }, this);
        m_barsLayout->addWidget(m_docBar);
    }
    if (m_quoteBar)
        m_quoteBar->setVisible(m_quote.has_value());
    applyHeights();
}

void ChatInputBar::removePreviewImage(int index) { m_attachments->removeImage(index); }

void ChatInputBar::removePreviewDocument(int index) { m_attachments->removeDocument(index); }

void ChatInputBar::pickImages() { m_attachments->pickImages(); }

void ChatInputBar::pickDocuments() { m_attachments->pickDocuments(); }

void ChatInputBar::dropFiles(const QStringList &paths)
{
    // The mode is tested again here, since a drop can end after the chat has changed to one that
    // takes no messages.
    if (selectedId().isEmpty() || m_mode != Mode::composer)
        return;
    m_attachments->dropFiles(paths);
}

// ---- sending

void ChatInputBar::send()
{
    if (m_mode != Mode::composer)
        return;
    // The quote is copied at the click. Uploading attachments may take a while, and the text must
    // still answer the message that was quoted when the user pressed send.
    utils::fireAndForget("ChatInputBar", [this, alive = utils::guard(this), quote = m_quote]() -> QCoro::Task<> {
        if (alive)
            co_await sendMessageWithImages(quote);
    });
}

QCoro::Task<> ChatInputBar::sendMessageWithImages(std::optional<im::Message> quote)
{
    // Read before the wait, so attachments, text and the cleared draft all refer to the chat in
    // which the send began.
    const QString conversationId = selectedId();
    if (conversationId.isEmpty())
        co_return;
    // One send at a time: the items of a running send must not go out twice.
    if (m_sending)
        co_return;
    m_sending = true;
    const utils::LifetimeGuard alive = utils::guard(this);
    const bool stillHere = co_await m_attachments->send(conversationId);
    // Must come before m_sending is touched: the bar may have been destroyed during the wait, and
    // then its members are gone.
    if (!alive)
        co_return;
    m_sending = false;
    // A false result ends the send here, and the typed text stays in the composer.
    if (!stillHere)
        co_return;
    // The text is read only now, so what was typed while the attachments went out is sent too.
    // Attachments alone are a complete send.
    if (!m_controller->text().trimmed().isEmpty())
        sendText(quote, conversationId);
}

void ChatInputBar::paste()
{
    const QString conversationId = selectedId();
    if (conversationId.isEmpty() || m_mode != Mode::composer)
        return;
    utils::fireAndForget("ChatInputBar", [this, alive = utils::guard(this), conversationId]() -> QCoro::Task<> {
        if (!alive)
            co_return;
        // The attachments get the first look at the clipboard; only when they don't take it is its
        // text inserted, so one paste never does both.
        const bool taken = co_await m_attachments->paste(conversationId);
        if (alive && !taken)
            handleTextPaste();
    });
}

void ChatInputBar::handleTextPaste()
{
    try {
        const QClipboard *cb = QGuiApplication::clipboard();
        const QString text = cb ? cb->text() : QString();
        if (text.isEmpty())
            return;
        const TextEditingValue &v = m_controller->value();
        if (v.selectionValid()) {
            // The selection is held within the text before it is cut. With "abcd", a selection
            // from 1 to 3 and a pasted "X", the result is "aXd" with the cursor at 2. Without a
            // valid selection the text goes to the end.
            const int s = qBound(0, v.selectionStart(), int(v.text.size()));
            const int e = qBound(0, v.selectionEnd(), int(v.text.size()));
            m_controller->setValue(TextEditingValue::collapsed(v.text.left(s) + text + v.text.mid(e), s + int(text.size())));
        } else {
            m_controller->setValue(TextEditingValue::collapsed(v.text + text, int(v.text.size() + text.size())));
        }
    } catch (const std::exception &e) {
        log(QStringLiteral("Text paste error: ") + QString::fromUtf8(e.what()));
    }
}

void ChatInputBar::sendText(const std::optional<im::Message> &quote, const QString &conversationId)
{
    const QString text = m_controller->text().trimmed();
    if (text.isEmpty() || conversationId.isEmpty())
        return;
    // The service refuses a longer text: it stays in the composer to be cut.
    if (text.size() > im::kMaxTextLength) {
        notice(QStringLiteral("消息过长，单条消息最多 %1 个字，请分开发送").arg(im::kMaxTextLength));
        return;
    }
    // Read before clear(), which empties the composer, as the signal needs the mentions that
    // belong to this text.
    const QList<MentionInfo> mentions = m_controller->mentions();
    if (!quote)
        emit sendMessageRequested(m_type, text, mentions);
    else
        emit sendQuoteRequested(m_type, text, *quote);
    m_controller->clear();
    // The stored draft is emptied as well, or the sent text would come back when the chat is next
    // opened.
    if (m_services && m_services->setDraft)
        m_services->setDraft(conversationId, QString());
}

// ---- drafts

void ChatInputBar::onConversationChanged(const QString &id)
{
    if (id == m_draftConversationId)
        return;
    // The order matters: the controller still holds the old chat's text here, and restoreDraft()
    // overwrites it. Going from A to B stores the text under A, then makes B the draft's owner,
    // then loads B's draft.
    saveDraft(m_draftConversationId);
    m_draftConversationId = id;
    restoreDraft();
    // Comes after the restore, so it also closes a picker that the restored text may have opened.
    hideMentionPicker();
    m_attachments->setOwner(id);
    focusAfterOpen();
}

// A chat just opened takes the typing: the row that was clicked keeps no keys of its own, so
// what the user types next would otherwise go nowhere. A chat opened for the first time is
// shown only after this, so the focus then waits for the show. Not while a layer above the
// page holds the focus, and not when the composer is not what the chat shows.
void ChatInputBar::focusAfterOpen()
{
    m_focusOnShow = true;
    QTimer::singleShot(0, this, &ChatInputBar::takeFocusIfShown);
}

void ChatInputBar::takeFocusIfShown()
{
    if (!m_focusOnShow || !m_field->isVisible() || m_mode != Mode::composer)
        return;
    // Cleared only once the field is visible in composer mode; until then the request waits for
    // showEvent() or updateMode() to try again. It is cleared before the layer test, so a chat
    // opened under a layer doesn't grab the focus later.
    m_focusOnShow = false;
    if (ui::LayerStack *layers = ui::LayerStack::existing(this); layers && layers->top())
        return;
    m_field->setFocus(Qt::OtherFocusReason);
}

void ChatInputBar::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    if (m_focusOnShow)
        QTimer::singleShot(0, this, &ChatInputBar::takeFocusIfShown);
}

void ChatInputBar::saveDraft(const QString &id)
{
    if (id.isEmpty() || !m_services || !m_services->setDraft)
        return;
    // Only the text is stored, without its mentions. An empty text is stored too, which overwrites
    // an older draft.
    m_services->setDraft(id, m_controller->text());
}

void ChatInputBar::restoreDraft()
{
    const QString id = selectedId();
    if (id.isEmpty())
        return;
    // Mentions belong to the text being replaced and must not carry over into the next chat. A
    // chat without a draft service gets an empty field.
    m_controller->clearMentions();
    const QString draft = m_services && m_services->getDraft ? m_services->getDraft(id) : QString();
    m_controller->setText(draft);
}

// ---- emoji

void ChatInputBar::openEmojiPicker()
{
    // The picker is a separate overlay and may still call back after this bar is gone; the guard
    // drops such a call.
    EmojiPickerOverlay::show(m_emojiButton, utils::guarded(utils::guard(this), [this](const QString &e) { insertEmoji(e); }));
}

void ChatInputBar::insertEmoji(const QString &emoji)
{
    const TextEditingValue &v = m_controller->value();
    TextEditingValue next;
    if (v.selectionValid()) {
        const int s = qBound(0, v.selectionStart(), int(v.text.size()));
        const int e = qBound(0, v.selectionEnd(), int(v.text.size()));
        // Replaces the selection and puts the cursor behind the emoji by its length in UTF-16
        // units: an emoji of two units inserted at 3 leaves the cursor at 5.
        next = TextEditingValue::collapsed(v.text.left(s) + emoji + v.text.mid(e), s + int(emoji.size()));
    } else {
        next = TextEditingValue::collapsed(v.text + emoji, int(v.text.size() + emoji.size()));
    }
    m_controller->setValue(next);
    // Gives the keys back to the field, so typing can go on after the pick.
    m_field->setFocus();
}

// ---- create order

void ChatInputBar::openCreateOrder()
{
    auto team = std::dynamic_pointer_cast<const TeamConversation>(m_conversation);
    if (!team || !m_services || !m_services->createOrder)
        return;
    const QString teamId = team->targetId;
    // The team id and the services are captured by value: the selection may change while the order
    // is being made, and the shared pointer keeps the services alive until the call returns.
    utils::fireAndForget("ChatInputBar", [this, alive = utils::guard(this), teamId, services = m_services]() -> QCoro::Task<> {
        const std::optional<OrderDetail> order = co_await services->createOrder(this, teamId);
        // No order came back, or the bar is gone: in both cases nothing is announced.
        if (!alive || !order)
            co_return;
        emit orderCreated(*order);
    });
}

// ---- mentions

void ChatInputBar::hideMentionPicker() { m_mentions->hide(); }

void ChatInputBar::onMemberSelected(const QString &accid, const QString &displayName)
{
    m_mentions->onMemberSelected(accid, displayName);
}

// ---- drag and drop

void ChatInputBar::dragEnterEvent(QDragEnterEvent *e)
{
    // Only drags that carry URLs are taken, so dragged plain text is refused. Whether the URLs are
    // local files is settled at the drop.
    if (m_mode != Mode::composer || !e->mimeData()->hasUrls()) {
        e->ignore();
        return;
    }
    e->acceptProposedAction();
    m_isDragOver = true;
    m_dropOverlay->setGeometry(rect());
    m_dropOverlay->show();
    // The overlay must lie above the composer's other children to be seen.
    m_dropOverlay->raise();
}

void ChatInputBar::dragMoveEvent(QDragMoveEvent *e)
{
    if (m_mode == Mode::composer && e->mimeData()->hasUrls())
        e->acceptProposedAction();
}

void ChatInputBar::dragLeaveEvent(QDragLeaveEvent *)
{
    m_isDragOver = false;
    m_dropOverlay->hide();
}

void ChatInputBar::dropEvent(QDropEvent *e)
{
    m_isDragOver = false;
    // Qt sends no leave event after a drop, so the overlay has to be hidden here as well.
    m_dropOverlay->hide();
    QStringList paths;
    // Web addresses are left out and only paths of local files go on; a drop of one file and one
    // web link passes on a single path.
    for (const QUrl &u : e->mimeData()->urls())
        if (u.isLocalFile())
            paths << u.toLocalFile();
    e->acceptProposedAction();
    dropFiles(paths);
}

#include "moc_chat_input_bar.cpp"
