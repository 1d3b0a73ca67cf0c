/*
 * Presents a new release and carries its installation through to the restart. The constructor
 * builds the widgets once; from then on the updating flag, the progress and the status text are
 * the shared state, and render() applies them after each change. The update button leads through
 * startUpdate() to runUpdate(), a coroutine that waits for UpdateService, takes its progress
 * reports and then restarts the application or returns the dialog to its idle look. A forced
 * release offers no way to put the update off.
 */
#include "presentation/update/update_dialog.h"

#include "service/update/update_service.h"
#include "ui/notice.h"
#include "ui/theme.h"
#include "utils/clock.h"
#include "utils/lifetime.h"
#include "utils/result.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {

constexpr int kWidth = 480;
constexpr int kSectionGap = 16;
constexpr int kSmallGap = 8;
constexpr int kLabelSize = 14;
constexpr int kNotesSize = 13;
constexpr int kNotesPadding = 12;
constexpr int kNotesRadius = 8;
constexpr quint32 kNotesBackground = theme::kPaleFill;
constexpr quint32 kNotesColor = theme::kTextDark;
constexpr quint32 kForcedColor = theme::kDanger;
constexpr quint32 kForcedBackground = theme::kDangerLight;
constexpr int kForcedRadius = 8;
constexpr int kForcedIcon = 16;
constexpr int kStatusSize = 12;
constexpr int kProgressHeight = 6;
constexpr int kButtonRadius = 8;
constexpr int kButtonPadV = 8;
constexpr int kButtonPadH = 20;
constexpr int kFailureNoticeMs = 5000;
constexpr int kRestartDelayMs = 1000;
// The bar counts in thousandths, so it moves in steps of a tenth of a percent.
constexpr int kProgressSteps = 1000;

QLabel *plainLabel(const QString &text, QWidget *parent, int size, quint32 color, int weight = QFont::Normal)
{
    auto *l = new QLabel(parent);
    // Release notes and status texts come from outside this class; as plain text, markup in them
    // is shown literally and not rendered.
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    l->setFont(theme::font(size, weight));
    l->setStyleSheet(QStringLiteral("color: %1;").arg(theme::cssColor(color)));
    return l;
}

} // namespace

// The base class is initialized before the members, so the title and the closable option are read
// from updateInfo before it is moved from. The body must use m_updateInfo instead, since the
// parameter has been emptied by then.
UpdateDialog::UpdateDialog(UpdateInfo updateInfo, QWidget *parent)
    : BaseDialog(Options{QStringLiteral("发现新版本 ") + updateInfo.folderName(), kWidth, !updateInfo.forceUpdate,
                         QMargins(24, 20, 24, 24)},
                 parent),
      m_updateInfo(std::move(updateInfo))
{
    setObjectName("updateDialog");
    auto *body = new QWidget;
    auto *col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    auto *notesTitle = plainLabel(QStringLiteral("更新内容："), body, kLabelSize, theme::kTextPrimary, QFont::Bold);
    notesTitle->setObjectName("notesTitle");
    col->addWidget(notesTitle);
    col->addSpacing(kSmallGap);

    auto *notes = plainLabel(m_updateInfo.releaseNotes, body, kNotesSize, kNotesColor);
    notes->setObjectName("releaseNotes");
    notes->setWordWrap(true);
    notes->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // This replaces the style sheet that plainLabel() set, so the text colour has to be given
    // again.
    notes->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: %3px; padding: %4px;")
                             .arg(theme::cssColor(kNotesColor), theme::cssColor(kNotesBackground))
                             .arg(kNotesRadius)
                             .arg(kNotesPadding));
    col->addWidget(notes);
    col->addSpacing(kSectionGap);

    auto *sizeRow = new QHBoxLayout;
    sizeRow->setSpacing(0);
    sizeRow->addWidget(plainLabel(QStringLiteral("更新大小："), body, kLabelSize, theme::kTextSecondary));
    auto *size = plainLabel(formatSize(m_updateInfo.zipSize), body, kLabelSize, theme::kTextPrimary);
    size->setObjectName("packageSize");
    sizeRow->addWidget(size);
    sizeRow->addStretch(1);
    col->addLayout(sizeRow);

    if (m_updateInfo.forceUpdate) {
        col->addSpacing(kSectionGap);
        auto *forced = new QFrame(body);
        forced->setObjectName("forcedNotice");
        // The name selector limits the style to the frame. Without it, the background and rounded
        // corners would also reach the icon and the text inside.
        forced->setStyleSheet(QStringLiteral("#forcedNotice { background: %1; border-radius: %2px; }")
                                  .arg(theme::cssColor(kForcedBackground))
                                  .arg(kForcedRadius));
        auto *row = new QHBoxLayout(forced);
        row->setContentsMargins(12, 8, 12, 8);
        row->setSpacing(kSmallGap);
        auto *icon = new QLabel(forced);
        icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(kForcedIcon, kForcedIcon));
        row->addWidget(icon);
        auto *text = plainLabel(QStringLiteral("此版本为强制更新，必须更新后才能继续使用"), forced, kNotesSize,
                                kForcedColor);
        text->setObjectName("forcedText");
        text->setWordWrap(true);
        row->addWidget(text, 1);
        col->addWidget(forced);
    }

    m_progressBox = new QWidget(body);
    m_progressBox->setObjectName("progressBox");
    auto *progressCol = new QVBoxLayout(m_progressBox);
    // The space above the bar belongs to the box, so hiding the box while idle removes the gap
    // too.
    progressCol->setContentsMargins(0, kSectionGap, 0, 0);
    progressCol->setSpacing(kSmallGap);
    m_progressBar = new QProgressBar(m_progressBox);
    m_progressBar->setObjectName("updateProgress");
    m_progressBar->setRange(0, kProgressSteps);
    m_progressBar->setTextVisible(false);
    m_progressBar->setFixedHeight(kProgressHeight);
    m_progressBar->setStyleSheet(
        QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 3px; }"
                       "QProgressBar::chunk { background: %2; border-radius: 3px; }")
            .arg(theme::cssColor(theme::kDivider), theme::cssColor(theme::kAccent)));
    progressCol->addWidget(m_progressBar);
    m_statusLabel = plainLabel(QString(), m_progressBox, kStatusSize, theme::kGrey);
    m_statusLabel->setObjectName("updateStatus");
    progressCol->addWidget(m_statusLabel);
    col->addWidget(m_progressBox);

    col->addSpacing(kSectionGap + kSmallGap);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(kSmallGap);
    buttons->addStretch(1);
    m_laterButton = new QPushButton(QStringLiteral("稍后提醒"), body);
    m_laterButton->setObjectName("laterButton");
    m_laterButton->setCursor(Qt::PointingHandCursor);
    m_laterButton->setFlat(true);
    m_laterButton->setFont(theme::font(kLabelSize));
    m_laterButton->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: none; "
                                                "padding: %2px %3px; }")
                                     .arg(theme::cssColor(theme::kTextSecondary))
                                     .arg(kButtonPadV)
                                     .arg(kButtonPadH));
    buttons->addWidget(m_laterButton);
    m_updateButton = new QPushButton(QStringLiteral("立即更新"), body);
    m_updateButton->setObjectName("updateButton");
    m_updateButton->setCursor(Qt::PointingHandCursor);
    m_updateButton->setFont(theme::font(kLabelSize));
    m_updateButton->setStyleSheet(QStringLiteral("QPushButton { color: %5; background: %1; border: none; "
                                                 "border-radius: %2px; padding: %3px %4px; }")
                                      .arg(theme::cssColor(theme::kAccent))
                                      .arg(kButtonRadius)
                                      .arg(kButtonPadV)
                                      .arg(kButtonPadH).arg(theme::cssColor(theme::kWhite)));
    buttons->addWidget(m_updateButton);
    col->addLayout(buttons);

    connect(m_laterButton, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
    connect(m_updateButton, &QPushButton::clicked, this, &UpdateDialog::startUpdate);

    setBody(body);
    // Comes last because it touches the progress widgets and both buttons, which must all exist.
    // It also gives the dialog its idle look: no progress box, and the later button only if the
    // update is not forced.
    render();
}

// The dialog deletes itself once closed, so a caller that keeps the returned pointer longer needs
// a QPointer. This function hides the one of the same name in QDialog, which is why the call
// inside is qualified.
UpdateDialog *UpdateDialog::open(QWidget *parent, const UpdateInfo &updateInfo)
{
    auto *dlg = new UpdateDialog(updateInfo, parent);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->QDialog::open();
    return dlg;
}

// Units step by 1024, and a limit itself belongs to the larger unit: 1023 gives "1023 B", 1536
// gives "1.5 KB" and 1048576 gives "1.0 MB".
QString UpdateDialog::formatSize(qint64 bytes)
{
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" B");
    if (bytes < 1048576)
        return QString::number(double(bytes) / 1024.0, 'f', 1) + QStringLiteral(" KB");
    return QString::number(double(bytes) / 1048576.0, 'f', 1) + QStringLiteral(" MB");
}

void UpdateDialog::render()
{
    // Beside-the-card clicks and Escape close it only while idle and not forced;
    // the frame's close button (not forced only) closes it at any time.
    setDismissible(!m_isUpdating && !m_updateInfo.forceUpdate);
    m_progressBox->setVisible(m_isUpdating);
    // Reported fractions are clamped before scaling, so 1.2 fills the bar and a negative value
    // empties it. The cast cuts off the rest: 0.4567 becomes step 456.
    m_progressBar->setValue(int(qBound(0.0, m_progress, 1.0) * kProgressSteps));
    m_statusLabel->setText(m_statusText);
    m_laterButton->setVisible(!m_isUpdating && !m_updateInfo.forceUpdate);
    m_updateButton->setVisible(!m_isUpdating);
}

// The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
// handle. It sets m_isUpdating before its first wait, so a second click finds the flag set and
// returns.
void UpdateDialog::startUpdate()
{
    if (m_isUpdating)
        return;
    runUpdate();
}

// Drives one attempt from download to restart. The dialog can be closed or destroyed during each
// wait, so the code after one relies on the guard before using members. A failure puts
// m_isUpdating back to false while the dialog is there, which brings the update button back for
// another try.
QCoro::Task<> UpdateDialog::runUpdate()
{
    const utils::LifetimeGuard alive = utils::guard(this);
    // The guard is tested first, so isVisible() is never called on a destroyed dialog. A dialog
    // that is closed but not yet deleted also counts as not shown.
    const auto shown = [this, alive] { return alive && isVisible(); };
    try {
        m_isUpdating = true;
        m_progress = 0;
        m_statusText = QStringLiteral("准备下载...");
        render();

        // Reports that arrive after the dialog was closed are ignored; they do not stop the
        // installation.
        const UpdateService::ProgressCallback onProgress = [this, alive, shown](double fraction, const QString &status) {
            if (!shown())
                return;
            m_progress = fraction;
            m_statusText = status;
            render();
        };
        // Named, not a temporary inside the co_await: GCC 12 may destroy such temporaries twice.
        QCoro::Task<bool> install = UpdateService::instance().downloadAndUpdate(m_updateInfo, onProgress);
        const bool ok = co_await install;
        // Closed meanwhile: the install has run to its end, but no restart follows.
        if (!shown())
            co_return;

        // The text is the last status the callback delivered, or the opening one if none came.
        // render() hides the progress box together with its label, so the notice is what still
        // shows the reason.
        if (!ok) {
            m_isUpdating = false;
            render();
            utils::showFailureNotice(this, m_statusText, kFailureNoticeMs);
            co_return;
        }

        m_statusText = QStringLiteral("更新完成，准备重启应用...");
        render();
        // From here the new version is the installed one: closing the dialog during the wait no
        // longer holds the restart back, and a failed restart is told over the window below.
        const QPointer<QWidget> host = parentWidget() ? parentWidget()->window() : nullptr;
        // Gives the line above one second on screen before the application goes down.
        co_await utils::delay(kRestartDelayMs);
        // By now the installation has succeeded, so a failed restart gets its own text here; the
        // outer handler speaks of a failed update.
        try {
            UpdateService::instance().restartApp();
        } catch (const AppException &e) {
            const QString failed = QStringLiteral("重启失败: ") + e.toString();
            // The dialog may have closed during the delay. The message then goes to the parent's
            // window, and is dropped if that window is gone too.
            if (shown()) {
                m_isUpdating = false;
                m_statusText = failed;
                render();
                utils::showFailureNotice(this, m_statusText, kFailureNoticeMs);
            } else if (host) {
                utils::showFailureNotice(host, failed, kFailureNoticeMs);
            }
        }
    } catch (const std::exception &e) {
        // Logged before the guard is tested, so the cause is recorded even when no dialog is left
        // to show a message; the user sees only a general text.
        qWarning().noquote() << QStringLiteral("Update dialog failed: ") + QString::fromUtf8(e.what());
        if (alive) {
            m_isUpdating = false;
            m_statusText = QStringLiteral("更新失败，请重试");
            render();
            utils::showFailureNotice(this, m_statusText, kFailureNoticeMs);
        }
    }
}

#include "moc_update_dialog.cpp"
