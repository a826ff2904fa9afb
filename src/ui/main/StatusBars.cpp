#include "ui/main/StatusBars.h"

#include "library/LibraryModel.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/Theme.h"
#include "ui/main/DevicePolling.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace kerravine {

BusySpinner::BusySpinner(QWidget* parent) : QWidget(parent), timer_(new QTimer(this)) {
    setFixedSize(16, 16);
    timer_->setInterval(80);
    connect(timer_, &QTimer::timeout, this, [this] {
        angle_ = (angle_ + 30) % 360;
        update();
    });
}

void BusySpinner::setAnimated(bool on) {
    animated_ = on;
    if (!on) timer_->stop();
    else if (isVisible()) timer_->start();
}

void BusySpinner::showEvent(QShowEvent*) {
    if (animated_) timer_->start();
}
void BusySpinner::hideEvent(QHideEvent*) { timer_->stop(); }

void BusySpinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(8, 8);
    p.rotate(angle_);
    const QColor c = palette().color(QPalette::WindowText);
    for (int i = 0; i < 12; ++i) {
        QColor tick = c;
        tick.setAlphaF(0.15f + 0.7f * float(i) / 11.0f);
        p.setPen(QPen(tick, 1.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(0, -3.5), QPointF(0, -7));
        p.rotate(30);
    }
}

QString DeviceBanner::volumeName(const FileUrl& device) {
    const QString name = device.fileName();
    return name.isEmpty() ? device.path() : name;
}

DeviceBanner::DeviceBanner(LibraryModel& model, DeviceSource& devices, QWidget* parent)
    : QWidget(parent), model_(model), devices_(devices), refresh_(this, [this] { refresh(); }) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(12);
    auto* icon = new QLabel;
    icon->setPixmap(symbols::pixmap(QStringLiteral("externaldrive.badge.plus"), 20, theme::accent(), devicePixelRatioF()));
    row->addWidget(icon);
    auto* text = new QVBoxLayout;
    text->setSpacing(3);
    auto* title = new QLabel(QStringLiteral("New device detected"));
    title->setFont(theme::font(theme::TextStyle::callout, QFont::Medium));
    name_ = new QLabel;
    name_->setFont(theme::font(theme::TextStyle::caption));
    theme::setSecondary(name_);
    text->addWidget(title);
    text->addWidget(name_);
    row->addLayout(text);
    row->addStretch();
    browse_ = new QPushButton(QStringLiteral("Browse"));
    theme::makeProminent(browse_);
    dismiss_ = new QPushButton(QStringLiteral("Dismiss"));
    row->addWidget(browse_);
    row->addWidget(dismiss_);
    connect(browse_, &QPushButton::clicked, this, [this] {
        const auto pending = devices_.pending();
        if (!pending.isEmpty()) devices_.browse(pending.front());
    });
    connect(dismiss_, &QPushButton::clicked, this, [this] {
        const auto pending = devices_.pending();
        if (!pending.isEmpty()) devices_.dismiss(pending.front());
    });
    connect(&devices_, &DeviceSource::changed, this, [this] { refresh_.request(); });
    connect(&model_, &LibraryModel::busyChanged, this, [this] { refresh_.request(); });
    setVisible(false);
    refresh_.request();
}

void DeviceBanner::refreshNow() {
    refresh_.request();
    refresh_.flush();
}

void DeviceBanner::refresh() {
    const auto pending = devices_.pending();
    setVisible(!pending.isEmpty());
    if (pending.isEmpty()) return;
    name_->setText(volumeName(pending.front()));
    browse_->setEnabled(!model_.busy());
}

void DeviceBanner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Window));
    p.fillRect(rect(), theme::accent(0.08));
}

FooterBar::FooterBar(LibraryModel& model, QWidget* parent)
    : QWidget(parent), model_(model), refresh_(this, [this] { refresh(); }) {
    setFont(theme::font(theme::TextStyle::caption));
    theme::setSecondary(this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(24, 13, 24, 13);
    row->setSpacing(8);
    spinner_ = new BusySpinner;
    shield_ = new QLabel;
    shield_->setPixmap(symbols::pixmap(QStringLiteral("checkmark.shield"), 14, theme::accent(), devicePixelRatioF()));
    shield_->setFixedSize(16, 16);
    status_ = new ElidedLabel;
    cancel_ = new QPushButton(QStringLiteral("Cancel"));
    cancel_->setFlat(true);
    counts_ = new QLabel;
    QFont mono = counts_->font();
    mono.setStyleHint(QFont::Monospace);
    mono.setFamily(QStringLiteral("DejaVu Sans Mono"));
    counts_->setFont(mono);
    row->addWidget(spinner_);
    row->addWidget(shield_);
    row->addWidget(status_, 1);
    row->addWidget(cancel_);
    row->addWidget(counts_);
    connect(cancel_, &QPushButton::clicked, this, [this] { model_.cancelSimilarity(); });
    auto request = [this] { refresh_.request(); };
    for (auto signal : {&LibraryModel::busyChanged, &LibraryModel::statusChanged, &LibraryModel::similarityChanged,
                        &LibraryModel::derivedChanged, &LibraryModel::libraryChanged})
        connect(&model_, signal, this, request);
    refresh_.request();
}

void FooterBar::refreshNow() {
    refresh_.request();
    refresh_.flush();
}

void FooterBar::refresh() {
    const bool busy = model_.busy();
    spinner_->setVisible(busy);
    shield_->setVisible(!busy);
    status_->setText(model_.status());
    cancel_->setVisible(model_.similarityRunning());
    counts_->setText(QString::number(model_.availablePhotos().size()) + QStringLiteral(" available / ") +
                     QString::number(model_.photos().size()) + QStringLiteral(" recorded"));
}

void FooterBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Window));
    p.setPen(theme::primary(palette(), 0.1));
    p.drawLine(0, 0, width(), 0);
}

}  // namespace kerravine
