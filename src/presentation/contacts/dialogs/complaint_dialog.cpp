/*
 * Collects a reason and a few pictures and sends them as one complaint about a given target. The
 * picture row is rebuilt from the path list after each change, so the tiles hold no state that has
 * to be kept. submit() takes a copy of the input and hands it to runSubmit(), which uploads the
 * pictures in order and then sends the complaint with the resulting addresses. While that runs,
 * setSubmitting() locks the input and keeps the dialog from being dismissed. The dialog deletes
 * itself on closing when it was opened through present().
 */
#include "presentation/contacts/dialogs/complaint_dialog.h"

#include "presentation/contacts/contact_services.h"
#include "presentation/contacts/contact_widgets.h"
#include "presentation/contacts/contacts_style.h"
#include "ui/busy_button.h"
#include "ui/focus_mark.h"
#include "ui/notice.h"
#include "ui/picture_tile.h"
#include "ui/text_length_limit.h"
#include "ui/theme.h"
#include "utils/bloc.h"
#include "utils/lifetime.h"
#include "utils/scaled_image_read.h"

#include <QDebug>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QVBoxLayout>

#include <exception>

namespace {

constexpr int kThumb = 72;
constexpr int kThumbRadius = 8;
constexpr int kRemoveSize = 18;
constexpr int kGap = 12;
constexpr int kSubmitHeight = 48;
constexpr int kMinLines = 3;
constexpr int kMaxLines = 5;

// A picked picture with a remove mark at the top right.
class Thumb : public PictureTile {
public:
    Thumb(const QString &path, std::function<void()> onRemove, QWidget *parent)
        : PictureTile(kThumb, kThumbRadius, theme::argb(theme::kInputFill), parent), m_onRemove(std::move(onRemove))
    {
        setObjectName("complaintThumb");
        QImageReader reader(path);
        reader.setAutoTransform(true);
        QSize size = reader.size();
        // size() gives the stored size, before the rotation that setAutoTransform applies. The
        // flag tested is also part of the 270 degree turn, so both quarter turns swap the sides: a
        // stored 4000x3000 picture becomes 3000x4000.
        if (size.isValid() && (reader.transformation() & QImageIOHandler::TransformationRotate90))
            size.transpose();
        // The picture is read at twice the tile's edge, with the shorter side filling it:
        // 3000x4000 scaled to cover 144x144 gives 144x192. When the reader can't tell the size, an
        // empty size is passed on instead.
        setPicture(QPixmap::fromImage(utils::readScaled(
            reader, size.isValid() ? size.scaled(kThumb * 2, kThumb * 2, Qt::KeepAspectRatioByExpanding) : QSize())));
    }
    // Switches off only the click. The remove mark is still painted while a complaint is being
    // sent.
    void setRemovable(bool on)
    {
        m_removable = on;
        update();
    }

protected:
    void paintEvent(QPaintEvent *e) override
    {
        PictureTile::paintEvent(e);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF mark = removeRect();
        p.setPen(Qt::NoPen);
        p.setBrush(theme::argb(contacts_style::kRemoveFill));
        p.drawEllipse(mark);
        contact_ui::paintIcon(p, contact_ui::Icon::close, mark.adjusted(3, 3, -3, -3), theme::argb(theme::kWhite));
    }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        if (m_removable && focus_mark::isClick(this, e) && removeRect().contains(e->position()) && m_onRemove)
            m_onRemove();
    }

private:
    // Used for both painting and hit testing, so the two can't drift apart. In a tile 72 wide the
    // mark starts at x = 72 - 18 - 2 = 52 and covers 52 to 70 across and 2 to 20 down.
    QRectF removeRect() const { return QRectF(width() - kRemoveSize - 2, 2, kRemoveSize, kRemoveSize); }

    std::function<void()> m_onRemove;
    bool m_removable = true;
};

class AddTile : public QWidget {
public:
    AddTile(std::function<void()> onTap, QWidget *parent) : QWidget(parent), m_onTap(std::move(onTap))
    {
        setObjectName("complaintAddTile");
        setFixedSize(kThumb, kThumb);
        setCursor(Qt::PointingHandCursor);
    }
    // Set once after construction, which is enough because renderPictures() makes a new tile
    // whenever the submitting state changes.
    bool active = true;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(theme::argb(contacts_style::kCheckBorder), 1));
        p.setBrush(Qt::NoBrush);
        // The half pixel inset puts the centre of the one pixel pen inside the widget, so the
        // outer half of the line isn't clipped.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kThumbRadius, kThumbRadius);
        contact_ui::paintIcon(p, contact_ui::Icon::picture, QRectF(rect()).adjusted(22, 22, -22, -22),
                              theme::argb(theme::kGrey));
    }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        if (active && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && m_onTap)
            m_onTap();
    }

private:
    std::function<void()> m_onTap;
};

} // namespace

ComplaintDialog::ComplaintDialog(ContactServices &services, QString targetType, QString targetId, QWidget *parent)
    : BaseDialog(Options{QStringLiteral("投诉"), kWidth, true, QMargins(24, 8, 24, 24)}, parent),
      m_services(services), m_targetType(std::move(targetType)), m_targetId(std::move(targetId))
{
    setObjectName("complaintDialog");
    auto *body = new QWidget;
    auto *col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(kGap);

    m_reason = new QPlainTextEdit(body);
    m_reason->setObjectName("complaintReason");
    m_reason->setPlaceholderText(QStringLiteral("请描述投诉原因"));
    m_reason->setFont(theme::font(14));
    m_reason->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; border: none; border-radius: 8px; padding: 6px 8px; }")
                                .arg(theme::cssColor(theme::kInputFill)));
    // The box grows between three and five lines, plus 20 pixels of room around the text. With a
    // line spacing of 20 that makes 80 to 120 pixels.
    const int line = QFontMetrics(m_reason->font()).lineSpacing();
    m_reason->setMinimumHeight(line * kMinLines + 20);
    m_reason->setMaximumHeight(line * kMaxLines + 20);
    // Further typing is refused: what was there stays, and only what fits goes in.
    new TextLengthLimit(m_reason, kMaxReason);
    col->addWidget(m_reason);

    m_pictureRow = new QWidget(body);
    m_pictureRow->setObjectName("complaintPictures");
    m_pictureLayout = new QHBoxLayout(m_pictureRow);
    m_pictureLayout->setContentsMargins(0, 0, 0, 0);
    m_pictureLayout->setSpacing(8);
    col->addWidget(m_pictureRow);

    m_submit = new BusyButton(QStringLiteral("提交"), BusyButton::Pill{kSubmitHeight, kSubmitHeight / 2}, body);
    m_submit->setObjectName("submitButton");
    connect(m_submit, &QPushButton::clicked, this, [this] { submit(); });
    col->addWidget(m_submit);
    setBody(body);
    renderPictures();
    m_reason->setFocus();
}

void ComplaintDialog::present(ContactServices &services, QWidget *context, QString targetType, QString targetId)
{
    auto *dialog = new ComplaintDialog(services, std::move(targetType), std::move(targetId), context);
    // Nobody waits for this dialog or keeps a pointer to it, so it has to free itself. open()
    // returns at once, and the services must therefore outlive the dialog.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

bool ComplaintDialog::showsAddTile() const
{
    return m_pictures.size() < kMaxPictures;
}

void ComplaintDialog::pickPicture()
{
    if (m_submitting || !showsAddTile() || !m_services.pickImage)
        return;
    // No path comes back when nothing was picked, and the list then stays as it is.
    const auto path = m_services.pickImage(this);
    if (path)
        addPicture(*path);
}

void ComplaintDialog::addPicture(const QString &path)
{
    // The limit is checked again here because this method can be called without the picker. The
    // same path may be added twice.
    if (!showsAddTile() || path.isEmpty())
        return;
    m_pictures << path;
    renderPictures();
}

void ComplaintDialog::removePicture(int index)
{
    if (m_submitting || index < 0 || index >= m_pictures.size())
        return;
    m_pictures.removeAt(index);
    renderPictures();
}

void ComplaintDialog::renderPictures()
{
    // takeAt() hands over the layout item, so it is deleted here. The widget gets deleteLater()
    // instead, because this can run from a tile's own mouse handler, which must return before the
    // tile goes away. The stretch at the end has no widget.
    while (m_pictureLayout->count() > 0) {
        QLayoutItem *it = m_pictureLayout->takeAt(0);
        if (QWidget *w = it->widget())
            w->deleteLater();
        delete it;
    }
    // Each callback keeps the index its picture has now. If picture 0 of two is removed, the other
    // one moves from 1 to 0, so the tiles must be rebuilt after each change to the list.
    for (int i = 0; i < m_pictures.size(); ++i) {
        auto *thumb = new Thumb(m_pictures.at(i), [this, i] { removePicture(i); }, m_pictureRow);
        thumb->setRemovable(!m_submitting);
        m_pictureLayout->addWidget(thumb);
    }
    if (showsAddTile()) {
        auto *tile = new AddTile([this] { pickPicture(); }, m_pictureRow);
        tile->active = !m_submitting;
        m_pictureLayout->addWidget(tile);
    }
    m_pictureLayout->addStretch();
}

void ComplaintDialog::setSubmitting(bool submitting)
{
    // Set before renderPictures(), which reads it to decide whether the new tiles react to clicks.
    m_submitting = submitting;
    setDismissible(!submitting);
    m_reason->setReadOnly(submitting);
    m_submit->setBusy(submitting);
    m_submit->setEnabled(!submitting);
    renderPictures();
}

void ComplaintDialog::submit()
{
    if (m_submitting)
        return;
    // A reason made only of white space counts as empty and ends the call silently. The trimmed
    // text is also what gets sent.
    const QString reason = m_reason->toPlainText().trimmed();
    if (reason.isEmpty())
        return;
    const QStringList pictures = m_pictures;
    utils::fireAndForget("ComplaintDialog", [this, reason, pictures]() { return runSubmit(reason, pictures); });
}

QCoro::Task<> ComplaintDialog::runSubmit(QString reason, QStringList pictures)
{
    setSubmitting(true);
    const utils::LifetimeGuard alive = utils::guard(this);
    // The window behind can be destroyed during the uploads, in which case this pointer turns
    // null.
    QPointer<QWidget> window = context();
    // Destroying the dialog does not stop the sending, because the loop below never stops on the
    // guard. These local copies let it go on without reading members.
    auto &services = m_services;
    const QString targetType = m_targetType;
    const QString targetId = m_targetId;
    try {
        QJsonArray urls;
        // One upload at a time, so the addresses keep the order of the pictures. The first failure
        // ends the attempt before a complaint is sent, and a new try uploads all pictures again.
        for (const QString &path : pictures) {
            const auto uploaded = co_await services.backend.uploadImage(path);
            if (!uploaded) {
                // A notice or an unlock makes sense only on a dialog that still exists and is
                // still on screen.
                if (alive && isVisible()) {
                    utils::showNotice(this, QStringLiteral("图片上传失败，请重试"));
                    setSubmitting(false);
                }
                co_return;
            }
            urls.append(uploaded->url);
        }
        OrderedJson complaint;
        complaint.add(QStringLiteral("target_type"), targetType);
        complaint.add(QStringLiteral("target_id"), targetId);
        complaint.add(QStringLiteral("content"), reason);
        // With no pictures this is an empty array; the field is still present.
        complaint.add(QStringLiteral("images"), QJsonValue(urls));
        auto result = co_await services.backend.submitComplaint(complaint);
        if (!alive || !isVisible())
            co_return;
        if (result.isSuccess()) {
            // The notice goes to the window behind, since this dialog closes first. Without such a
            // window the success is not announced.
            QWidget *noticeContext = window ? window.data() : nullptr;
            accept();
            if (noticeContext)
                utils::showNotice(noticeContext, QStringLiteral("投诉已提交"));
            co_return;
        }
        utils::showFailureNotice(this, result.failure().message.isEmpty() ? QStringLiteral("操作失败")
                                                                         : result.failure().message);
        // Unlocks the dialog with its text and pictures unchanged, so the complaint can be sent
        // again.
        setSubmitting(false);
    } catch (const std::exception &e) {
        qDebug().noquote() << "[ComplaintDialog] submit failed: " + QString::fromUtf8(e.what());
        // Without this reset an exception would leave the dialog locked: read-only, busy and not
        // dismissible.
        if (alive && isVisible()) {
            utils::showNotice(this, QStringLiteral("提交失败，请重试"));
            setSubmitting(false);
        }
    }
}

#include "moc_complaint_dialog.cpp"
