/*
 * Shows the import sheet and runs its copy on a pool thread. The widgets hold little state of
 * their own: handlers change members such as busy_, report_ and error_, and refresh() then derives
 * every label, row and button from them. copy() starts a run with its own copies of the inputs,
 * progress comes back through applyProgress(), and the outcome, result or exception, ends in
 * finishRun(). While busy_ is set, the sheet refuses to close, to change its destination or to
 * start again.
 */
#include "ui/archive/ArchiveView.h"

#include "archive/ArchiveEngine.h"
#include "library/KerravineLifecycle.h"
#include "platform/Errors.h"
#include "ui/kit/ElidedLabel.h"
#include "ui/kit/FileRevealer.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/Theme.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QThreadPool>
#include <QToolButton>
#include <QVBoxLayout>

namespace kerravine {

namespace {

constexpr int kWidth = 650;
constexpr int kMargin = 26;
// 650 - 2 * 26 = 598, the width left for the rows between the margins.
constexpr int kContentWidth = kWidth - 2 * kMargin;

// The default folder chooser, opened at the current destination if there is one. Cancelling gives
// an empty string, returned as nullopt so that the caller keeps what it had.
std::optional<FileUrl> chooseWithDialog(QWidget* parent, const std::optional<FileUrl>& start) {
    const QString dir = QFileDialog::getExistingDirectory(parent, QStringLiteral("Choose Destination"),
                                                          start ? start->path() : QString(), QFileDialog::ShowDirsOnly);
    if (dir.isEmpty()) return std::nullopt;
    return FileUrl::fromQString(dir);
}

// Only exactly 1 takes the singular: "1 photo", but "0 photos" and "2 photos".
QString count(qsizetype n, const char* one, const char* many) {
    return QString::number(n) + QLatin1Char(' ') + QLatin1String(n == 1 ? one : many);
}

}  // namespace

// ---- ArchiveView ----

QString ArchiveView::scopeText(qsizetype photos) {
    return count(photos, "photo", "photos") + QStringLiteral(" · Import and unmarked · Originals unchanged");
}

QString ArchiveView::summaryText(const ArchiveReport& report) {
    return QStringLiteral("%1 copied · %2 skipped · %3 failed")
        .arg(qsizetype(report.copied.size()))
        .arg(report.duplicates)
        .arg(qsizetype(report.failures.size()));
}

ArchiveView::ArchiveView(PhotoList photos, ArchiveViewOptions options, QWidget* parent)
    : QDialog(parent), photos_(std::move(photos)), options_(std::move(options)) {
    // Callers may leave the chooser and the pool empty; filling them here lets the rest of the
    // class use both without a check.
    if (!options_.chooseFolder) options_.chooseFolder = chooseWithDialog;
    if (!options_.pool) options_.pool = &pools::archive();
    setWindowTitle(QStringLiteral("Import Photos"));

    auto* column = new QVBoxLayout(this);
    column->setSpacing(20);
    column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    column->setSizeConstraint(QLayout::SetFixedSize);  // 650 wide, as high as the rows shown

    auto* titleRow = new QWidget;
    // This fixed row holds the sheet at its full width, 598 plus two margins of 26, whichever of
    // the other rows are hidden.
    titleRow->setFixedWidth(kContentWidth);
    auto* title = new QHBoxLayout(titleRow);
    title->setContentsMargins(0, 0, 0, 0);
    auto* heading = new QLabel(QStringLiteral("Import Photos"));
    heading->setFont(theme::font(theme::TextStyle::title2, QFont::DemiBold));
    done_ = new QPushButton(QStringLiteral("Done"));
    // Buttons in a QDialog are auto-default unless told otherwise, and Enter would press the one
    // with focus. Turning that off here and on the other plain buttons leaves Enter to Import
    // Photos.
    done_->setAutoDefault(false);
    title->addWidget(heading);
    title->addStretch(1);
    title->addWidget(done_);
    column->addWidget(titleRow);

    auto* destination = new QHBoxLayout;
    auto* folder = new QLabel;
    folder->setPixmap(symbols::pixmap(QStringLiteral("folder"), 16, palette().color(QPalette::WindowText),
                                      devicePixelRatioF()));
    path_ = new ElidedLabel;
    path_->setElideMode(Qt::ElideMiddle);
    choose_ = new QPushButton(QStringLiteral("Choose…"));
    choose_->setAutoDefault(false);
    destination->addWidget(folder);
    destination->addWidget(path_, 1);
    destination->addWidget(choose_);
    column->addLayout(destination);

    skip_ = new QCheckBox(QStringLiteral("Skip exact duplicates"));
    skip_->setChecked(true);
    column->addWidget(skip_);

    scope_ = new QLabel(scopeText(photos_.size()));
    scope_->setFont(theme::font(theme::TextStyle::callout));
    theme::setSecondary(scope_);
    column->addWidget(scope_);

    progressRow_ = new QWidget;
    auto* progress = new QVBoxLayout(progressRow_);
    progress->setContentsMargins(0, 0, 0, 0);
    bar_ = new QProgressBar;
    // refresh() scales the fraction to these thousandths, which moves the bar more finely than
    // whole percents would.
    bar_->setRange(0, 1000);
    bar_->setTextVisible(false);
    status_ = new QLabel;
    status_->setFont(theme::font(theme::TextStyle::caption));
    theme::setSecondary(status_);
    progress->addWidget(bar_);
    progress->addWidget(status_);
    column->addWidget(progressRow_);

    errorText_ = new QLabel;
    errorText_->setFont(theme::font(theme::TextStyle::callout));
    // Error texts can carry file names, and QLabel would otherwise guess the format and might
    // render one that looks like markup.
    errorText_->setTextFormat(Qt::PlainText);
    errorText_->setWordWrap(true);
    errorText_->setMaximumWidth(kContentWidth);
    errorText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette red = errorText_->palette();
    red.setColor(QPalette::WindowText, QColor(0xd7, 0x2c, 0x2c));
    errorText_->setPalette(red);
    column->addWidget(errorText_);

    summary_ = new QLabel;
    summary_->setFont(theme::font(theme::TextStyle::headline, QFont::DemiBold));
    column->addWidget(summary_);

    detailsGroup_ = new QWidget;
    auto* group = new QVBoxLayout(detailsGroup_);
    group->setContentsMargins(0, 0, 0, 0);
    detailsToggle_ = new QToolButton;
    detailsToggle_->setText(QStringLiteral("Details"));
    detailsToggle_->setCheckable(true);
    detailsToggle_->setAutoRaise(true);
    detailsToggle_->setArrowType(Qt::RightArrow);
    detailsToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    details_ = new QPlainTextEdit;
    details_->setReadOnly(true);
    details_->setFont(theme::font(theme::TextStyle::caption));
    details_->setMaximumHeight(100);
    details_->setFixedWidth(kContentWidth);
    details_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Each failure stays on one line of its own; long paths scroll sideways.
    details_->setLineWrapMode(QPlainTextEdit::NoWrap);
    details_->setVisible(false);
    group->addWidget(detailsToggle_, 0, Qt::AlignLeft);
    group->addWidget(details_);
    column->addWidget(detailsGroup_);

    reveal_ = new QPushButton(QStringLiteral("Show Results in File Manager"));
    reveal_->setAutoDefault(false);
    column->addWidget(reveal_, 0, Qt::AlignLeft);

    auto* importRow = new QHBoxLayout;
    import_ = new QPushButton(QStringLiteral("Import Photos"));
    theme::makeProminent(import_);
    import_->setDefault(true);
    importRow->addStretch(1);
    importRow->addWidget(import_);
    column->addLayout(importRow);

    connect(done_, &QPushButton::clicked, this, [this] {
        if (!busy_) accept();
    });
    connect(choose_, &QPushButton::clicked, this, &ArchiveView::chooseDestination);
    // A finished report blocks canImport(), so changing the option drops it and makes a new run
    // with the other setting possible.
    connect(skip_, &QCheckBox::toggled, this, [this] {
        clearResult();
        refresh();
    });
    connect(detailsToggle_, &QToolButton::toggled, this, [this](bool open) {
        detailsToggle_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        details_->setVisible(open);
    });
    connect(reveal_, &QPushButton::clicked, this, &ArchiveView::revealResults);
    connect(import_, &QPushButton::clicked, this, &ArchiveView::copy);
    // Sets the first state: the progress, error, summary, details and reveal rows start hidden,
    // and Import stays disabled until a destination is chosen.
    refresh();
}

ArchiveView::~ArchiveView() {
    // Only the application's teardown destroys a running sheet; the run stops at its next safe
    // point and still finishes its task for whoever waits on it.
    if (run_ && !run_->done()) run_->cancel();
}

// A failed run may still show what it copied; it can be started again at once.
bool ArchiveView::canImport() const { return destination_ && !photos_.isEmpty() && !busy_ && (!report_ || error_); }

// Forgets the last run and its messages. Callers follow with refresh(), as the widgets do not
// change by themselves.
void ArchiveView::clearResult() {
    report_.reset();
    error_.reset();
    revealError_.reset();
}

void ArchiveView::revealResults() {
    if (!report_ || !report_->logURL || !options_.revealer) return;
    // Shown here, not behind the sheet in the main window.
    revealError_ = options_.revealer->reveal(*report_->logURL);
    refresh();
}

// Cancelling the chooser changes nothing and keeps the shown result. Any folder picked, even the
// same one again, clears it and so allows another import.
void ArchiveView::chooseDestination() {
    if (busy_) return;
    std::optional<FileUrl> chosen = options_.chooseFolder(this, destination_);
    if (!chosen) return;
    destination_ = std::move(chosen);
    clearResult();
    refresh();
}

// Starts one run. The guard repeats the button's condition, so a call from elsewhere cannot start
// a second run beside the first.
void ArchiveView::copy() {
    if (!canImport()) return;
    busy_ = true;
    progress_ = 0;
    statusText_ = QStringLiteral("Checking photos…");
    error_.reset();
    revealError_.reset();
    // Read here on the GUI thread, because the worker must not touch widgets.
    const bool skipDuplicates = skip_->isChecked();
    refresh();

    // The handle is shared by this sheet, the lifecycle and the worker, so it outlives whichever
    // of them goes first. Its token is how a cancel() reaches the engine.
    run_ = std::make_shared<TaskHandle>();
    if (options_.lifecycle) options_.lifecycle->holdQuitFor(run_);
    ArchiveRunOptions runOptions;
    runOptions.stop = run_->token();
    runOptions.ops = options_.ops;
    // The sheet can be destroyed during a run; the QPointer then turns null, where a captured
    // `this` would dangle.
    QPointer<ArchiveView> self(this);
    // Photos, destination and options are captured by value, so the worker reads none of the
    // sheet's members and later changes to them do not affect the run.
    options_.pool->start([self, task = run_, photos = photos_, destination = *destination_, skipDuplicates,
                          runOptions] {
        Outcome<ArchiveReport> outcome;
        try {
            outcome.value = ArchiveEngine::copy(
                photos, destination, skipDuplicates,
                [self](double fraction, const QString& text) {
                    postTo(self, [self, fraction, text] { self->applyProgress(fraction, text); });
                },
                runOptions);
        } catch (...) {
            // An exception must not leave the pool's thread. It travels as a pointer and is
            // rethrown in finishRun(), where its type decides what is shown.
            outcome.error = std::current_exception();
        }
        // The task finishes even when the sheet is gone: a quit may be waiting for it.
        postToMain([self, task, outcome = std::move(outcome)] {
            // The result is applied before the task is finished, so whoever waits for the task
            // finds the sheet already up to date.
            if (self) self->finishRun(outcome);
            task->finish();
        });
    });
}

// A report that arrives after the run has ended is stored but redraws nothing, as busy_ is false
// by then.
void ArchiveView::applyProgress(double fraction, const QString& text) {
    progress_ = fraction;
    statusText_ = text;
    if (busy_) refresh();
}

// Turns the outcome into report_ and error_. A stop is no error, so both cancel cases leave error_
// empty; a missing report file sets both members, which shows the copies beside the message and
// keeps Import enabled.
void ArchiveView::finishRun(const Outcome<ArchiveReport>& outcome) {
    // Cleared first, because refresh() below works out the buttons and the progress row from it.
    busy_ = false;
    if (outcome.ok()) {
        report_ = *outcome.value;
    } else {
        try {
            std::rethrow_exception(outcome.error);
        } catch (const ArchiveCancelled& stopped) {
            // Stopped for a quit: what was copied is on disk and in the report.
            report_ = stopped.report();
        } catch (const Cancelled&) {
            // Stopped while checking: nothing was written.
        } catch (const ArchiveReportUnsaved& unsaved) {
            // The report file could not be written: the copies it lists are in place all the
            // same, so show them beside the error rather than lose them.
            error_ = QString::fromStdString(errorDescription(std::current_exception()));
            report_ = unsaved.report();
        } catch (...) {
            error_ = QString::fromStdString(errorDescription(std::current_exception()));
        }
    }
    refresh();
    Q_EMIT runFinished();
}

// The one place that maps state to widgets. It reads the members and changes none of them, so it
// may be called after any change and as often as needed.
void ArchiveView::refresh() {
    if (destination_) {
        path_->setText(destination_->path());
    } else {
        path_->setText(QStringLiteral("Choose a destination"));
        // Removes the tooltip, so that the placeholder does not carry one that belongs to a path.
        path_->setToolTip(QString());
    }
    done_->setEnabled(!busy_);
    choose_->setEnabled(!busy_);
    skip_->setEnabled(!busy_);
    import_->setEnabled(canImport());

    progressRow_->setVisible(busy_);
    // Clamped before scaling, so a fraction outside 0 to 1 stays on the bar: 0.375 gives 375 and
    // 1.2 gives 1000.
    bar_->setValue(int(std::lround(std::clamp(progress_, 0.0, 1.0) * 1000)));
    status_->setText(statusText_);

    QStringList errors;
    // A failed run and a failed reveal can both be pending; each gets its own line, in this order.
    for (const std::optional<QString>& e : {error_, revealError_})
        if (e) errors.append(*e);
    errorText_->setVisible(!errors.isEmpty());
    errorText_->setText(errors.join(QLatin1Char('\n')));

    summary_->setVisible(report_.has_value());
    if (report_) summary_->setText(summaryText(*report_));
    // Needs a report as well as entries in it: a run that ended in an error without a report shows
    // its message but no details.
    const bool failures = report_ && !report_->failures.empty();
    detailsGroup_->setVisible(failures);
    if (failures) {
        QStringList lines;
        for (const std::string& line : report_->failures) lines.append(QString::fromStdString(line));
        details_->setPlainText(lines.join(QLatin1Char('\n')));
    } else {
        details_->clear();
    }
    // The button needs the report's log file, which is what revealResults() opens; a report
    // without one hides it.
    reveal_->setVisible(report_ && report_->logURL);
}

void ArchiveView::reject() {
    if (busy_) return;  // Escape while copying
    QDialog::reject();
}

// Covers closing by the title bar or close(), as reject() covers Escape. Ignoring the event tells
// Qt to keep the window open, so the sheet stays until finishRun() clears busy_.
void ArchiveView::closeEvent(QCloseEvent* event) {
    if (busy_) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

}  // namespace kerravine
