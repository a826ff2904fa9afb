#include "ui/main/SimilarityControls.h"

#include "library/LibraryModel.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/Theme.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace kerravine {

SegmentedControl::SegmentedControl(const QStringList& titles, int width, QWidget* parent)
    : QWidget(parent), group_(new QButtonGroup(this)) {
    setFixedWidth(width);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    group_->setExclusive(true);
    const QString accent = theme::accent().name();
    QColor dimmed = theme::accent();
    dimmed.setAlpha(130);
    const QString dimmedAccent = QStringLiteral("rgba(%1,%2,%3,%4)").arg(dimmed.red()).arg(dimmed.green()).arg(dimmed.blue()).arg(dimmed.alpha());
    for (int i = 0; i < titles.size(); ++i) {
        auto* b = new QToolButton;
        b->setText(titles[i]);
        b->setCheckable(true);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        b->setMinimumHeight(26);
        const QString left = i == 0 ? QStringLiteral("6px") : QStringLiteral("0");
        const QString right = i == titles.size() - 1 ? QStringLiteral("6px") : QStringLiteral("0");
        b->setStyleSheet(QStringLiteral("QToolButton { border: 1px solid rgba(0,0,0,45); background: rgba(0,0,0,10);"
                                        " border-top-left-radius: %1; border-bottom-left-radius: %1;"
                                        " border-top-right-radius: %2; border-bottom-right-radius: %2; padding: 3px 8px; }"
                                        "QToolButton:checked { background: %3; color: white; }"
                                        "QToolButton:disabled { color: rgba(0,0,0,90); }"
                                        // Dimmed, yet legible, while a run keeps the pickers disabled.
                                        "QToolButton:checked:disabled { background: %4; color: rgba(255,255,255,215); }")
                             .arg(left, right, accent, dimmedAccent));
        group_->addButton(b, i);
        row->addWidget(b, 1);
    }
    connect(group_, &QButtonGroup::idClicked, this, &SegmentedControl::chosen);
}

void SegmentedControl::setCurrent(int index) {
    if (QAbstractButton* b = group_->button(index)) {
        const QSignalBlocker block(group_);
        b->setChecked(true);
    }
}

int SegmentedControl::current() const { return group_->checkedId(); }

QToolButton* SegmentedControl::segment(int index) const { return static_cast<QToolButton*>(group_->button(index)); }

namespace {

QWidget* labelledRow(const QString& label, QWidget* control) {
    auto* w = new QWidget;
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto* text = new QLabel(label);
    text->setFixedWidth(70);
    text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    row->addWidget(text);
    row->addWidget(control);
    row->addStretch();
    return w;
}

}  // namespace

SimilarityControls::SimilarityControls(LibraryModel& model, QWidget* parent)
    : QWidget(parent), model_(model), refresh_(this, [this] { refresh(); }) {
    find_ = new QPushButton(symbols::icon(QStringLiteral("square.on.square"), Qt::white), QStringLiteral("Find Matches"));
    theme::makeProminent(find_);
    theme::makeLarge(find_);
    connect(find_, &QPushButton::clicked, this, [this] { model_.findSimilar(); });

    QStringList methods;
    for (SimilarityMethod m : kAllSimilarityMethods) methods << rawValue(m);
    QStringList levels;
    for (SimilarityLevel l : kAllSimilarityLevels) levels << rawValue(l);
    method_ = new SegmentedControl(methods, 420);
    level_ = new SegmentedControl(levels, 260);
    connect(method_, &SegmentedControl::chosen, this,
            [this](int i) { model_.chooseSimilarityMethod(kAllSimilarityMethods[size_t(i)]); });
    connect(level_, &SegmentedControl::chosen, this,
            [this](int i) { model_.chooseSimilarityLevel(kAllSimilarityLevels[size_t(i)]); });

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);
    column->addWidget(labelledRow(QStringLiteral("Find"), method_));
    levelRow_ = labelledRow(QStringLiteral("Matching"), level_);
    column->addWidget(levelRow_);

    failuresBox_ = new QWidget;
    auto* failures = new QVBoxLayout(failuresBox_);
    failures->setContentsMargins(0, 0, 0, 0);
    failures->setSpacing(6);
    failuresToggle_ = new QToolButton;
    failuresToggle_->setCheckable(true);
    failuresToggle_->setAutoRaise(true);
    failuresToggle_->setArrowType(Qt::RightArrow);
    failuresToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    failuresText_ = new QPlainTextEdit;
    failuresText_->setReadOnly(true);
    failuresText_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    failuresText_->setMaximumHeight(80);
    failuresText_->setFont(theme::font(theme::TextStyle::caption));
    failuresText_->setFrameShape(QFrame::NoFrame);
    failuresText_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    failuresText_->hide();
    connect(failuresToggle_, &QToolButton::toggled, this, [this](bool open) {
        failuresToggle_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        failuresText_->setVisible(open);
    });
    failures->addWidget(failuresToggle_, 0, Qt::AlignLeft);
    failures->addWidget(failuresText_);
    column->addWidget(failuresBox_);

    auto request = [this] { refresh_.request(); };
    connect(&model_, &LibraryModel::similarityChanged, this, request);
    connect(&model_, &LibraryModel::busyChanged, this, request);
    connect(&model_, &LibraryModel::derivedChanged, this, request);
    connect(&model_, &LibraryModel::sectionChanged, this, request);
    refresh_.request();
}

void SimilarityControls::refreshNow() {
    refresh_.request();
    refresh_.flush();
}

void SimilarityControls::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // The expanded state lasts only while the list is on screen.
    if (!event->spontaneous()) failuresToggle_->setChecked(false);
}

void SimilarityControls::refresh() {
    const bool similar = model_.section() == Section::similar;
    const bool busy = model_.busy();
    setVisible(similar);
    find_->setVisible(similar);
    find_->setEnabled(!busy && !model_.availablePhotos().isEmpty());
    method_->setCurrent(int(model_.similarityMethod()));
    level_->setCurrent(levelIndex(model_.similarityLevel()));
    method_->setEnabled(!busy);
    level_->setEnabled(!busy);
    levelRow_->setVisible(model_.similarityMethod() != SimilarityMethod::exact);
    const QStringList& failures = model_.similarityFailures();
    failuresBox_->setVisible(!failures.isEmpty());
    failuresToggle_->setText(QString::number(failures.size()) + QStringLiteral(" analysis failures"));
    const QString joined = failures.join(QLatin1Char('\n'));
    if (failuresText_->toPlainText() != joined) failuresText_->setPlainText(joined);
    if (failures.isEmpty()) failuresToggle_->setChecked(false);
}

}  // namespace kerravine
