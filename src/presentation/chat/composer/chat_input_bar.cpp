#include "presentation/chat/composer/chat_input_bar.h"

#include "presentation/chat/composer/composer_glyphs.h"
#include "presentation/chat/composer/composer_preview_bars.h"
#include "presentation/chat/composer/composer_quote_preview.h"
#include "presentation/chat/composer/composer_text_field.h"
#include "presentation/chat/composer/emoji_picker.h"
#include "presentation/chat/composer/mention/mention_picker.h"
#include "ui/notice.h"
#include "ui/theme.h"
#include "utils/bloc.h"
#include "utils/shown_text.h"

#include <QDebug>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <exception>

namespace {
constexpr int kHandleHeight = 8;
constexpr int kToolbarHeight = 45;
constexpr int kToolButton = 30;
constexpr int kToolIcon = 20;
constexpr int kBottomSpace = 12;
constexpr int kSendW = 80;
constexpr int kSendH = 32;
constexpr int kSidePad = 12;
constexpr int kMinTextBox = 40;
constexpr int kMentionNoticeMs = 2000;
constexpr QRgb kLine = 0xFFE6E6E6;
constexpr QRgb kDisabledText = 0xFF999999;
constexpr QRgb kIconColor = 0xFF666666;
constexpr QRgb kAccent = theme::kAccent;
constexpr QRgb kQuoteBg = 0xFFF5F5F5;
constexpr QRgb kQuoteText = 0xFF555555;
constexpr QRgb kOverlayTint = 0x1A0066FF;

class ToolButton : public QWidget {
public:
    ToolButton(ComposerGlyph glyph, std::function<void()> onClick, QWidget *parent)
        : QWidget(parent), m_glyph(glyph), m_onClick(std::move(onClick))
    {
        setFixedSize(kToolButton, kToolButton);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const QRectF icon((width() - kToolIcon) / 2.0, (height() - kToolIcon) / 2.0, kToolIcon, kToolIcon);
        paintComposerGlyph(p, m_glyph, icon, underMouse() ? QColor::fromRgba(kAccent) : QColor::fromRgba(kIconColor));
    }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        if (e->button() == Qt::LeftButton && rect().contains(e->pos()) && m_onClick) {
            auto cb = m_onClick;
            cb();
        }
    }

private:
    ComposerGlyph m_glyph;
    std::function<void()> m_onClick;
};

class TopLine : public QWidget {
public:
    explicit TopLine(QWidget *parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(0, 0, width(), 1, QColor::fromRgba(kLine)); }
};

void log(const QString &line) { qDebug().noquote() << line; }
} // namespace

class ChatInputBar::ResizeHandle : public QWidget {
public:
    explicit ResizeHandle(ChatInputBar *bar) : QWidget(bar), m_bar(bar)
    {
        setFixedHeight(kHandleHeight);
        setCursor(Qt::SizeVerCursor);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter(this).fillRect(0, height() / 2, width(), 1, QColor::fromRgba(kLine));
    }
    void mousePressEvent(QMouseEvent *e) override
    {
        m_bar->m_dragStartY = e->globalPosition().y();
        m_bar->m_dragStartExtraHeight = m_bar->m_extraInputHeight;
    }
    void mouseMoveEvent(QMouseEvent *e) override
    {
        if (e->buttons() & Qt::LeftButton)
            m_bar->setExtraInputHeight(m_bar->m_dragStartExtraHeight + (m_bar->m_dragStartY - e->globalPosition().y()));
    }

private:
    ChatInputBar *m_bar;
};

class ChatInputBar::DropOverlay : public QWidget {
public:
    explicit DropOverlay(QWidget *parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor::fromRgba(kAccent), 2));
        p.setBrush(QColor::fromRgba(kOverlayTint));
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
        const QRect card(width() / 2 - 110, height() / 2 - 36, 220, 72);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 25));
        p.drawRoundedRect(card.translated(0, 2), 10, 10);
        p.setBrush(Qt::white);
        p.drawRoundedRect(card, 10, 10);
        paintComposerGlyph(p, ComposerGlyph::upload, QRectF(card.left() + 96, card.top() + 8, 28, 28), QColor::fromRgba(kAccent));
        QFont f = font();
        f.setPixelSize(13);
        p.setFont(f);
        p.setPen(QColor(0x33, 0x33, 0x33));
        p.drawText(QRect(card.left(), card.top() + 38, card.width(), 26), Qt::AlignCenter, QStringLiteral("释放以添加文件/图片"));
    }
};

ChatInputBar::Heights ChatInputBar::heightsFor(double extra, bool quote, bool images, bool documents)
{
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
    setStyleSheet(QStringLiteral("#chatInputBar{background:white;}"));
    m_controller = new MentionTextEditingController(this);
    m_thumbs = new ComposerThumbnails;
    m_thumbs->setParent(this);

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
    df.setPixelSize(13);
    m_disabledLabel->setFont(df);
    m_disabledLabel->setStyleSheet(QStringLiteral("color:%1;").arg(QColor::fromRgba(kDisabledText).name()));
    dl->addWidget(m_disabledLabel);
    m_stack->addWidget(m_disabledPage);

    buildComposer();
    m_stack->addWidget(m_composerPage);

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
    connect(m_controller, &MentionTextEditingController::valueChanged, this, [this] { onTextChanged(); });
    updateMode();
}

ChatInputBar::~ChatInputBar()
{
    *m_alive = false;
    saveDraft(m_draftConversationId);
    hideMentionPicker();
}

void ChatInputBar::buildComposer()
{
    m_composerPage = new QWidget(this);
    auto *col = new QVBoxLayout(m_composerPage);
    col->setContentsMargins(0, 0, 0, kBottomSpace);
    col->setSpacing(0);
    col->addWidget(new ResizeHandle(this));

    auto *toolbar = new QWidget(m_composerPage);
    toolbar->setFixedHeight(kToolbarHeight);
    auto *tl = new QHBoxLayout(toolbar);
    tl->setContentsMargins(kSidePad, 0, kSidePad, 0);
    tl->setSpacing(4);
    m_emojiButton = new ToolButton(ComposerGlyph::smiley, [this] { openEmojiPicker(); }, toolbar);
    m_imageButton = new ToolButton(ComposerGlyph::image, [this] { pickImages(); }, toolbar);
    m_docButton = new ToolButton(ComposerGlyph::folder, [this] { pickDocuments(); }, toolbar);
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
        QPixmap pm(16, 16);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        paintComposerGlyph(p, ComposerGlyph::assignment, QRectF(0, 0, 16, 16), Qt::white);
        p.end();
        m_orderButton->setIcon(QIcon(pm));
        m_orderButton->setIconSize(QSize(16, 16));
    }
    m_orderButton->setStyleSheet(QStringLiteral(
        "QPushButton{background:#0066FF;color:white;border:none;border-radius:4px;padding:5px 10px;font-size:13px;"
        "font-weight:bold;}QPushButton:hover{background:#1A75FF;}"));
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
    mark->setStyleSheet(QStringLiteral("background:#0066FF;"));
    ql->addWidget(mark);
    m_quoteLabel = new QLabel(m_quoteBar);
    m_quoteLabel->setTextFormat(Qt::PlainText);
    QFont qf = font();
    qf.setPixelSize(12);
    m_quoteLabel->setFont(qf);
    m_quoteLabel->setStyleSheet(QStringLiteral("color:%1;").arg(QColor::fromRgba(kQuoteText).name()));
    m_quoteLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    ql->addWidget(m_quoteLabel, 1);
    auto *closeQuote = new ToolButton(ComposerGlyph::close, [this] { emit clearQuoteRequested(); }, m_quoteBar);
    closeQuote->setObjectName(QStringLiteral("closeQuoteButton"));
    closeQuote->setFixedSize(20, 20);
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
    rl->addWidget(m_field, 1);
    m_sendButton = new QPushButton(QStringLiteral("发送"), m_textRow);
    m_sendButton->setObjectName(QStringLiteral("sendButton"));
    m_sendButton->setFixedSize(kSendW, kSendH);
    m_sendButton->setCursor(Qt::PointingHandCursor);
    m_sendButton->setStyleSheet(QStringLiteral(
        "QPushButton{background:#0066FF;color:white;border:none;border-radius:16px;font-weight:bold;font-size:14px;}"
        "QPushButton:hover{background:#1A75FF;}"));
    rl->addWidget(m_sendButton, 0, Qt::AlignBottom);
    col->addWidget(m_textRow, 1);
    col->addStretch(0);
    connect(m_sendButton, &QPushButton::clicked, this, [this] { send(); });
    connect(m_field, &ComposerTextField::sendRequested, this, [this] { send(); });
    connect(m_field, &ComposerTextField::pasteRequested, this, [this] { paste(); });

    m_dropOverlay = new DropOverlay(this);
    rebuildBars();
}

QWidget *ChatInputBar::sendButton() const { return m_sendButton; }

void ChatInputBar::notice(const QString &text, int ms) { utils::showNotice(this, text, utils::NoticeKind::normal, ms); }

QString ChatInputBar::selectedId() const { return m_conversation ? m_conversation->conversationId() : QString(); }

bool ChatInputBar::isTeam() const { return m_conversation && m_conversation->isTeam(); }

ChatInputBar::Gate ChatInputBar::attachmentGate() const
{
    const auto user = m_services && m_services->currentUser ? m_services->currentUser() : std::nullopt;
    if (!user)
        return Gate::none;
    if (user->role == UserRole::guest && isTeam())
        return Gate::guestInTeam;
    return Gate::allowed;
}

QString ChatInputBar::disabledText() const
{
    switch (m_mode) {
    case Mode::removedFromGroup: return QStringLiteral("你已被移出该群，无法发送消息");
    case Mode::groupDismissed: return QStringLiteral("该群已解散");
    case Mode::systemAccount: return QStringLiteral("系统消息，无法回复");
    default: return {};
    }
}

void ChatInputBar::setConversation(std::shared_ptr<const UnifiedConversation> conversation)
{
    m_conversation = std::move(conversation);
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
        if (!team->isValidTeam()) {
            auto g = m_services && m_services->group ? m_services->group(team->targetId) : nullptr;
            mode = g && g->isTeamEffective ? Mode::removedFromGroup : Mode::groupDismissed;
        }
    } else if (m_conversation->isP2P() && m_services && m_services->isSystemAccount &&
               m_services->isSystemAccount(m_conversation->targetId)) {
        mode = Mode::systemAccount;
    }
    m_mode = mode;
    switch (mode) {
    case Mode::empty:
        m_stack->setCurrentWidget(m_emptyPage);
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
    if (mode != Mode::composer) {
        hideMentionPicker();
        EmojiPickerOverlay::hide();
    }
    updateToolbar();
    applyHeights();
}

bool ChatInputBar::createOrderVisible() const
{
    if (m_mode != Mode::composer || m_role != UserRole::merchant)
        return false;
    auto team = std::dynamic_pointer_cast<const TeamConversation>(m_conversation);
    if (!team)
        return false;
    auto g = m_services && m_services->group ? m_services->group(team->targetId) : nullptr;
    if (!g || !g->profile || g->profile->groupType != 1)
        return false;
    return team->memberCount() == 3 && team->orderNo().isEmpty();
}

void ChatInputBar::updateToolbar()
{
    if (m_orderButton)
        m_orderButton->setVisible(createOrderVisible());
}

int ChatInputBar::textBoxHeight() const
{
    return heightsFor(m_extraInputHeight, m_quote.has_value(), !m_pendingImages.isEmpty(), !m_pendingDocuments.isEmpty()).textBox;
}

void ChatInputBar::applyHeights()
{
    if (m_mode != Mode::composer)
        return;
    const Heights h =
        heightsFor(m_extraInputHeight, m_quote.has_value(), !m_pendingImages.isEmpty(), !m_pendingDocuments.isEmpty());
    m_textRow->setFixedHeight(h.textBox);
    setFixedHeight(h.total);
}

void ChatInputBar::setExtraInputHeight(double h)
{
    const double v = qBound<double>(0, h, kMaxExtra);
    if (v == m_extraInputHeight)
        return;
    m_extraInputHeight = v;
    applyHeights();
}

void ChatInputBar::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    if (m_dropOverlay)
        m_dropOverlay->setGeometry(rect());
}

QString ChatInputBar::quoteBarText() const
{
    if (!m_quote)
        return {};
    const QString sender = m_quote->senderId;
    const QString name = sender.isEmpty() || !m_services || !m_services->displayName ? QString() : m_services->displayName(sender);
    return QStringLiteral("回复 ") + utils::isolatedName(name) + QStringLiteral(": ") + utils::isolated(composer::quotePreviewText(*m_quote));
}

void ChatInputBar::setQuote(std::optional<im::Message> quote)
{
    m_quote = std::move(quote);
    m_quoteBar->setVisible(m_quote.has_value());
    if (m_quote) {
        const QString text = quoteBarText();
        m_quoteLabel->setText(m_quoteLabel->fontMetrics().elidedText(text, Qt::ElideRight, qMax(40, m_quoteLabel->width())));
        m_quoteLabel->setToolTip(text);
    }
    applyHeights();
}

void ChatInputBar::rebuildBars()
{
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
    if (!m_pendingImages.isEmpty()) {
        m_imageBar = new ImagePreviewBar(m_pendingImages, m_thumbs, [this](int i) { removePreviewImage(i); }, this);
        m_barsLayout->addWidget(m_imageBar);
    }
    if (!m_pendingDocuments.isEmpty()) {
        m_docBar = new DocumentPreviewBar(m_pendingDocuments, [this](int i) { removePreviewDocument(i); }, this);
        m_barsLayout->addWidget(m_docBar);
    }
    if (m_quoteBar)
        m_quoteBar->setVisible(m_quote.has_value());
    applyHeights();
}

void ChatInputBar::publishImages(const QStringList &images)
{
    m_pendingImages = images;
    rebuildBars();
}

void ChatInputBar::publishDocuments(const QList<DocumentFile> &docs)
{
    m_pendingDocuments = docs;
    rebuildBars();
}

void ChatInputBar::removePreviewImage(int index)
{
    if (index < 0 || index >= m_pendingImages.size())
        return;
    QStringList next = m_pendingImages;
    next.removeAt(index);
    publishImages(next);
}

void ChatInputBar::removePreviewDocument(int index)
{
    if (index < 0 || index >= m_pendingDocuments.size())
        return;
    QList<DocumentFile> next = m_pendingDocuments;
    next.removeAt(index);
    publishDocuments(next);
}

// ---- sending

void ChatInputBar::send()
{
    if (m_mode != Mode::composer)
        return;
    utils::fireAndForget("ChatInputBar", [this, alive = std::weak_ptr<bool>(m_alive), quote = m_quote]() -> QCoro::Task<> {
        if (alive.lock())
            co_await sendMessageWithImages(quote);
    });
}

QCoro::Task<> ChatInputBar::sendMessageWithImages(std::optional<im::Message> quote)
{
    const QString conversationId = selectedId();
    if (conversationId.isEmpty())
        co_return;
    // One send at a time: the items of a running send must not go out twice.
    if (m_sending)
        co_return;
    m_sending = true;
    std::weak_ptr<bool> alive = m_alive;
    auto services = m_services;
    const QStringList images = m_pendingImages;
    const QList<DocumentFile> docs = m_pendingDocuments;
    QStringList sentImages;
    QList<DocumentFile> sentDocs;
    int failed = 0;

    for (const QString &image : images) {
        bool ok = false;
        try {
            const im::Result<im::SendResult> r = co_await services->sendImage(conversationId, image);
            ok = r.code == 0 || r.code == 200;
            if (!ok)
                log(QStringLiteral("Send image error: ") + QStringLiteral("code ") + QString::number(r.code));
        } catch (const std::exception &e) {
            log(QStringLiteral("Send image error: ") + QString::fromUtf8(e.what()));
        }
        if (!alive.lock())
            co_return;
        if (ok)
            sentImages << image;
        else
            ++failed;
    }
    for (const DocumentFile &doc : docs) {
        bool ok = false;
        try {
            const im::Result<im::SendResult> r = co_await services->sendFile(conversationId, doc.file);
            ok = r.code == 0 || r.code == 200;
            if (!ok)
                log(QStringLiteral("Send document error: ") + QStringLiteral("code ") + QString::number(r.code));
        } catch (const std::exception &e) {
            log(QStringLiteral("Send document error: ") + QString::fromUtf8(e.what()));
        }
        if (!alive.lock())
            co_return;
        if (ok)
            sentDocs << doc;
        else
            ++failed;
    }
    m_sending = false;

    // The lists now belong to another conversation when the user switched meanwhile.
    const bool sameConversation = selectedId() == conversationId && m_draftConversationId == conversationId;
    if (!sameConversation)
        co_return;
    if (!sentImages.isEmpty()) {
        QStringList next = m_pendingImages;
        for (const QString &s : std::as_const(sentImages))
            next.removeOne(s);
        publishImages(next);
    }
    if (!sentDocs.isEmpty()) {
        QList<DocumentFile> next = m_pendingDocuments;
        for (const DocumentFile &d : std::as_const(sentDocs))
            next.removeOne(d);
        publishDocuments(next);
    }
    if (failed > 0)
        notice(QString::number(failed) + QStringLiteral(" 个附件发送失败，已保留，可重新发送"));
    if (!m_controller->text().trimmed().isEmpty())
        sendText(quote, conversationId);
}

void ChatInputBar::sendText(const std::optional<im::Message> &quote, const QString &conversationId)
{
    const QString text = m_controller->text().trimmed();
    if (text.isEmpty() || conversationId.isEmpty())
        return;
    const QList<MentionInfo> mentions = m_controller->mentions();
    if (!quote)
        emit sendMessageRequested(m_type, text, mentions);
    else
        emit sendQuoteRequested(m_type, text, *quote);
    m_controller->clear();
    if (m_services && m_services->setDraft)
        m_services->setDraft(conversationId, QString());
}

// ---- drafts

void ChatInputBar::onConversationChanged(const QString &id)
{
    if (id == m_draftConversationId)
        return;
    saveDraft(m_draftConversationId);
    m_draftConversationId = id;
    restoreDraft();
    hideMentionPicker();
    publishImages({});
    publishDocuments({});
}

void ChatInputBar::saveDraft(const QString &id)
{
    if (id.isEmpty() || !m_services || !m_services->setDraft)
        return;
    m_services->setDraft(id, m_controller->text());
}

void ChatInputBar::restoreDraft()
{
    const QString id = selectedId();
    if (id.isEmpty())
        return;
    m_controller->clearMentions();
    const QString draft = m_services && m_services->getDraft ? m_services->getDraft(id) : QString();
    m_controller->setText(draft);
}

// ---- emoji

void ChatInputBar::openEmojiPicker()
{
    QPointer<ChatInputBar> self(this);
    EmojiPickerOverlay::show(m_emojiButton, [self](const QString &e) {
        if (self)
            self->insertEmoji(e);
    });
}

void ChatInputBar::insertEmoji(const QString &emoji)
{
    const TextEditingValue &v = m_controller->value();
    TextEditingValue next;
    if (v.selectionValid()) {
        const int s = qBound(0, v.selectionStart(), int(v.text.size()));
        const int e = qBound(0, v.selectionEnd(), int(v.text.size()));
        next = TextEditingValue::collapsed(v.text.left(s) + emoji + v.text.mid(e), s + int(emoji.size()));
    } else {
        next = TextEditingValue::collapsed(v.text + emoji, int(v.text.size() + emoji.size()));
    }
    m_controller->setValue(next);
    m_field->setFocus();
}

// ---- create order

void ChatInputBar::openCreateOrder()
{
    auto team = std::dynamic_pointer_cast<const TeamConversation>(m_conversation);
    if (!team || !m_services || !m_services->createOrder)
        return;
    const QString teamId = team->targetId;
    utils::fireAndForget("ChatInputBar", [this, alive = std::weak_ptr<bool>(m_alive), teamId,
                                          services = m_services]() -> QCoro::Task<> {
        const std::optional<OrderDetail> order = co_await services->createOrder(this, teamId);
        if (!alive.lock() || !order)
            co_return;
        emit orderCreated(*order);
    });
}

// ---- mentions

void ChatInputBar::onTextChanged()
{
    const TextEditingValue &v = m_controller->value();
    if (!v.selectionValid() || !v.selectionCollapsed()) {
        hideMentionPicker();
        return;
    }
    const int caret = v.selectionBase;
    if (m_mentionStart >= 0 && m_isMentionPickerShown) {
        if (m_mentionStart < caret) {
            m_mentionFilter = v.text.mid(m_mentionStart + 1, caret - m_mentionStart - 1);
            updateMentionPicker();
        } else {
            hideMentionPicker();
        }
        return;
    }
    if (caret >= 1 && caret <= v.text.size() && v.text.at(caret - 1) == QLatin1Char('@') && isTeam() &&
        m_mode == Mode::composer) {
        if (m_controller->hasAllMention()) {
            notice(QStringLiteral("已经@所有人，无需再添加其他@"), kMentionNoticeMs);
        } else if (m_controller->mentionCount() < MentionTextEditingController::kMaxMentions) {
            m_mentionStart = caret - 1;
            m_mentionFilter.clear();
            showMentionPicker();
        } else {
            notice(QStringLiteral("最多只能@50人"), kMentionNoticeMs);
        }
    }
}

void ChatInputBar::showMentionPicker()
{
    if (m_isMentionPickerShown)
        return;
    m_isMentionPickerShown = true;
    updateMentionPicker();
}

void ChatInputBar::updateMentionPicker()
{
    if (!m_isMentionPickerShown || !m_conversation)
        return;
    QSet<QString> excluded;
    for (const MentionInfo &m : m_controller->mentions())
        if (!m.accid.isEmpty())
            excluded.insert(m.accid);
    QPointer<ChatInputBar> self(this);
    MentionPickerOverlay::show(
        m_field, m_mentionFilter, m_controller->mentionCount() > 0, excluded,
        [self](QString accid, QString name) {
            if (self)
                self->onMemberSelected(accid, name);
        },
        m_conversation->targetId, m_services);
}

void ChatInputBar::hideMentionPicker()
{
    if (!m_isMentionPickerShown)
        return;
    m_isMentionPickerShown = false;
    m_mentionStart = -1;
    m_mentionFilter.clear();
    MentionPickerOverlay::hide();
}

void ChatInputBar::onMemberSelected(const QString &accid, const QString &displayName)
{
    MentionInfo info;
    info.accid = accid;
    info.displayName = displayName;
    info.start = info.end = m_mentionStart;
    const bool already = std::any_of(m_controller->mentions().cbegin(), m_controller->mentions().cend(),
                                     [&](const MentionInfo &m) { return !accid.isEmpty() && m.accid == accid; });
    const bool inserted = m_controller->insertMention(info);
    if (!inserted) {
        if (accid.isEmpty() || m_controller->hasAllMention())
            notice(QStringLiteral("已经@所有人，无需再添加其他@"), kMentionNoticeMs);
        else if (already)
            notice(QStringLiteral("已经@过该用户"), kMentionNoticeMs);
        else
            notice(QStringLiteral("最多只能@50人，如需通知所有人请使用@所有人"), kMentionNoticeMs);
    }
    hideMentionPicker();
    m_field->setFocus();
}

// ---- drag and drop

void ChatInputBar::dragEnterEvent(QDragEnterEvent *e)
{
    if (m_mode != Mode::composer || !e->mimeData()->hasUrls()) {
        e->ignore();
        return;
    }
    e->acceptProposedAction();
    m_isDragOver = true;
    m_dropOverlay->setGeometry(rect());
    m_dropOverlay->show();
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
    m_dropOverlay->hide();
    QStringList paths;
    for (const QUrl &u : e->mimeData()->urls())
        if (u.isLocalFile())
            paths << u.toLocalFile();
    e->acceptProposedAction();
    dropFiles(paths);
}

#include "moc_chat_input_bar.cpp"
