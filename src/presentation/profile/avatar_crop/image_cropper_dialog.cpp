/*
 * Runs the crop dialog from reading the picture to handing back the path of the written JPEG. The
 * constructor builds the controls and starts load(), which decodes on a worker and gives the
 * picture to the CropView. The done button starts finish(), which passes the view's turned picture
 * and frame to avatar_crop::crop, then accepts the dialog or shows a notice. Both coroutines may
 * outlive the dialog, so they check a lifetime guard after suspending before they touch members.
 * setProcessing() derives the button states from the current phase.
 */
#include "presentation/profile/avatar_crop/image_cropper_dialog.h"

#include "presentation/common/dialog_result.h"
#include "presentation/profile/avatar_crop/avatar_crop.h"
#include "presentation/profile/avatar_crop/crop_view.h"
#include "presentation/profile/profile_glyphs.h"
#include "ui/busy_button.h"
#include "ui/theme.h"
#include "utils/bloc.h"
#include "utils/lifetime.h"

#include <QDebug>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <coroutine>

namespace {
constexpr int kBarPadH = 16;
constexpr int kIconButton = 40;
constexpr int kIconSize = 22;
constexpr int kTextSize = 16;
constexpr int kNoticeBottom = 24;

QIcon glyphIcon(ProfileGlyph g)
{
    // Painted at twice the icon size, 44 px for 22, so it stays sharp on high-density screens.
    QPixmap pm(kIconSize * 2, kIconSize * 2);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    paintProfileGlyph(p, g, QRectF(0, 0, pm.width(), pm.height()), theme::argb(theme::kWhite));
    return QIcon(pm);
}
} // namespace

// Waiters for the end of the picture's loading.
struct CropLoadState {
    // Set before the waiters are resumed, so a later loaded() goes straight through.
    bool done = false;
    std::vector<std::coroutine_handle<>> waiters;
};

ImageCropperDialog::ImageCropperDialog(QString imageFile, QWidget *parent)
    : LayerDialog(parent), m_outputDir(QDir::tempPath()), m_loadState(std::make_shared<CropLoadState>())
{
    setObjectName("imageCropperDialog");
    setModal(true);

    m_view = new CropView(this);
    m_bar = new QWidget(this);
    m_bar->setObjectName("cropBar");
    auto *row = new QHBoxLayout(m_bar);
    row->setContentsMargins(kBarPadH, 0, kBarPadH, 0);

    const QString textCss = QStringLiteral("QPushButton { color: %1; background: transparent; border: none; }"
                                           " QPushButton:disabled { color: rgba(255,255,255,90); }");
    m_cancel = new QPushButton(QStringLiteral("取消"), m_bar);
    m_cancel->setObjectName("cropCancel");
    m_cancel->setFont(theme::font(kTextSize));
    m_cancel->setStyleSheet(textCss.arg(theme::cssColor(theme::kWhite)));
    m_cancel->setCursor(Qt::PointingHandCursor);
    row->addWidget(m_cancel);
    row->addStretch(1);

    auto iconButton = [this](ProfileGlyph g, const char *name) {
        auto *b = new QPushButton(m_bar);
        b->setObjectName(name);
        b->setIcon(glyphIcon(g));
        b->setIconSize(QSize(kIconSize, kIconSize));
        b->setFixedSize(kIconButton, kIconButton);
        b->setCursor(Qt::PointingHandCursor);
        b->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; }"));
        return b;
    };
    m_left = iconButton(ProfileGlyph::rotateLeft, "cropRotateLeft");
    m_right = iconButton(ProfileGlyph::rotateRight, "cropRotateRight");
    row->addWidget(m_left);
    row->addWidget(m_right);
    row->addStretch(1);

    m_done = new BusyButton(QStringLiteral("完成"), theme::argb(theme::kWhite), m_bar);
    m_done->setObjectName("cropDone");
    m_done->setFont(theme::font(kTextSize, QFont::Bold));
    m_done->setMinimumWidth(56);
    m_done->setStyleSheet(textCss.arg(theme::cssColor(profile_style::kAccent)));
    row->addWidget(m_done);

    m_notice = new QLabel(this);
    m_notice->setObjectName("cropNotice");
    m_notice->setTextFormat(Qt::PlainText);
    m_notice->setAlignment(Qt::AlignCenter);
    m_notice->setWordWrap(true);
    m_notice->setFont(theme::font(14));
    m_notice->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 6px; padding: 10px 16px; }")
                                .arg(theme::cssColor(theme::kNoticeDefault)).arg(theme::cssColor(theme::kWhite)));
    m_notice->hide();

    connect(m_cancel, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
    connect(m_left, &QPushButton::clicked, m_view, &CropView::rotateLeft);
    connect(m_right, &QPushButton::clicked, m_view, &CropView::rotateRight);
    connect(m_done, &QPushButton::clicked, this, [this] {
        utils::fireAndForget("ImageCropperDialog", [this] { return finish(); });
    });
    // Sets the starting button states: m_loading is still true, so rotating and finishing are
    // disabled while cancel works.
    setProcessing(false);
    utils::fireAndForget("ImageCropperDialog", [this, imageFile] { return load(imageFile); });
}

QCoro::Task<> ImageCropperDialog::load(QString file)
{
    const utils::LifetimeGuard alive = utils::guard(this);
    // A separate owner of the state: if the dialog is deleted during the read, the waiters can
    // still be woken.
    auto state = m_loadState;
    auto future = QtConcurrent::run([file] { return avatar_crop::loadUpright(file); });
    const QImage image = co_await future;
    if (alive) {
        // Cleared ahead of setProcessing(), which reads it to decide whether the buttons are
        // usable.
        m_loading = false;
        if (image.isNull())
            fail(QStringLiteral("Exception: Failed to decode image"));
        else
            m_view->setImage(image);
        setProcessing(false);
    }
    state->done = true;
    // The exchange empties the list first, so no handle is resumed twice and a resumed coroutine
    // cannot alter the list being walked.
    for (auto h : std::exchange(state->waiters, {}))
        h.resume();
}

QCoro::Task<> ImageCropperDialog::loaded()
{
    struct Awaiter {
        // Shares ownership, so the state outlives the dialog for as long as somebody waits on it.
        std::shared_ptr<CropLoadState> s;
        bool await_ready() const { return s->done; }
        void await_suspend(std::coroutine_handle<> h) { s->waiters.push_back(h); }
        void await_resume() {}
    };
    Awaiter a{m_loadState};
    co_await a;
}

// The dialog deletes itself on close, so its result is copied into a shared optional when accepted
// is emitted. Cancelling leaves that optional empty.
QCoro::Task<std::optional<QString>> ImageCropperDialog::crop(QWidget *context, QString imageFile)
{
    auto *dlg = new ImageCropperDialog(std::move(imageFile), context);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    auto result = std::make_shared<std::optional<QString>>();
    QObject::connect(dlg, &QDialog::accepted, dlg, [dlg, result] { *result = dlg->result(); });
    dlg->open();
    DialogFinished finished(dlg);
    co_await finished;
    co_return *result;
}

void ImageCropperDialog::setProcessing(bool processing)
{
    m_processing = processing;
    // Needs a decoded picture, so after a failed read rotating and finishing stay disabled and
    // cancelling is the way out. Cancel itself is blocked only during processing.
    const bool usable = !processing && !m_loading && m_view->hasImage();
    m_cancel->setEnabled(!processing);
    m_left->setEnabled(usable);
    m_right->setEnabled(usable);
    m_done->setBusy(processing);
    m_done->setEnabled(usable);
}

void ImageCropperDialog::fail(const QString &description)
{
    qDebug().noquote() << "Crop error: " + description;
    m_notice->setText(QStringLiteral("裁剪失败: ") + description);
    m_notice->adjustSize();
    // Lays the notice out again for its new text; the handler ignores its event argument, so null
    // is fine.
    resizeEvent(nullptr);
    m_notice->show();
    m_notice->raise();
    // The timer callback holds a QPointer, which turns null if the label is destroyed before the
    // notice time runs out.
    QPointer<QLabel> label(m_notice);
    m_noticeTimer.start(kNoticeMs, [label] {
        if (label)
            label->hide();
    });
}

QString ImageCropperDialog::noticeText() const
{
    // isVisible() is also false while the dialog itself is hidden, so the text is then empty too.
    return m_notice->isVisible() ? m_notice->text() : QString();
}

QCoro::Task<> ImageCropperDialog::finish()
{
    // Ignores a second call while one is running, as well as a direct call before a picture is
    // there.
    if (m_processing || !m_view->hasImage())
        co_return;
    const utils::LifetimeGuard alive = utils::guard(this);
    setProcessing(true);
    QString description;
    try {
        // Picture and frame are copied before suspending, so the worker handles them as they were
        // when finishing began.
        const QImage image = m_view->image();
        const QRectF frame = m_view->frame();
        const qint64 now = utils::Clock::instance().nowMs();
        auto work = avatar_crop::crop(image, frame, m_outputDir, now);
        const QString path = co_await work;
        // alive has to be tested first, because isVisible() already touches the dialog. One hidden
        // in the meantime is not accepted, though the file has been written.
        if (alive && isVisible()) {
            // Stored before done(), since the accepted handler in crop() reads result().
            m_result = path;
            done(QDialog::Accepted);
        }
        co_return;
    } catch (const std::exception &e) {
        description = QStringLiteral("Exception: ") + QString::fromUtf8(e.what());
    } catch (...) {
        description = QStringLiteral("Exception: unknown error");
    }
    if (!alive)
        co_return;
    // The dialog stays open with its picture and frame, and the buttons come back, so the user can
    // try again or cancel.
    fail(description);
    setProcessing(false);
}

void ImageCropperDialog::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), theme::argb(theme::kBlack));
    p.fillRect(m_bar->geometry(), theme::argb(kBar));
}

void ImageCropperDialog::resizeEvent(QResizeEvent *)
{
    m_view->setGeometry(0, 0, width(), std::max(0, height() - kBarHeight));
    m_bar->setGeometry(0, height() - kBarHeight, width(), kBarHeight);
    // Leaves 24 px free on both sides: in a 400 px window a notice wanting 500 gets 352. The
    // minimum of 120 yields to a narrower window.
    const int w = std::min(width() - 48, std::max(120, m_notice->sizeHint().width()));
    // heightForWidth() returns -1 when a height does not depend on the width; the size hint then
    // serves instead.
    const int h = m_notice->heightForWidth(w) > 0 ? m_notice->heightForWidth(w) : m_notice->sizeHint().height();
    m_notice->setGeometry((width() - w) / 2, height() - kBarHeight - kNoticeBottom - h, w, h);
}

#include "moc_image_cropper_dialog.cpp"
