// The write box: every change of the part size plans the parts again on key frames, through
// the same media::planKeyFrames as splicor-cli's --part-size and --parts.
#include "ui/PartsBox.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "planning/PartSize.h"
#include "plot/SizeChart.h"
#include "ui/SizeChartWidget.h"

namespace splicor {
namespace {

// Joins the frame numbers with a comma and a space, in the order given; an empty list gives an
// empty text.
QString framesText(const std::vector<uint32_t>& frames) {
    QStringList texts;
    for (uint32_t frame : frames) texts << QString::number(frame);
    return texts.join(QStringLiteral(", "));
}

// The longest stretch from one key frame to the next (or to the end).
uint32_t longestKeyFrameInterval(const std::vector<uint32_t>& keyFrames, uint32_t frames) {
    // Counts from frame 0 even when no key frame sits there, so the stretch before the first key
    // frame is included. For key frames {0, 250, 600} in 1000 frames the steps are 0, 250 and 350,
    // then 1000 - 600 = 400 to the end, so 400 is returned. With no key frames the whole movie,
    // 1000, is the interval.
    uint32_t longest = 0;
    uint32_t previous = 0;
    for (uint32_t key : keyFrames) {
        // Key frames at or past the end are ignored; the loop relies on the list being in
        // ascending order.
        if (key >= frames) break;
        longest = std::max(longest, key - previous);
        previous = key;
    }
    return std::max(longest, frames - previous);
}

}  // namespace

// A plain decimal count of bytes with no grouping, used for both the list and the status texts.
QString bytesText(int64_t bytes) { return QString::number(bytes); }

QString mibText(int64_t bytes) { return plot::mibText(bytes); }

// The key frames come from the measured sizes when they have them, otherwise from the analysis;
// with neither, m_keyFrames stays empty and no cut can move. The controls must exist before
// chooseFirstThatFits, which plans through them.
PartsBox::PartsBox(PartsBoxInputs inputs, QWidget* parent)
    : QDialog(parent), m_inputs(std::move(inputs)) {
    setObjectName(QStringLiteral("PartsBox"));
    setWindowTitle(QStringLiteral("Write parts"));
    if (m_inputs.sizes->keyFrames)
        m_keyFrames = *m_inputs.sizes->keyFrames;
    else if (m_inputs.analysis->keyFrames)
        m_keyFrames = *m_inputs.analysis->keyFrames;
    // The default chooser is the system's folder dialog, opened at the given start folder;
    // setFolderChooser can replace it.
    m_chooseFolder = [this](const QString& start) {
        return QFileDialog::getExistingDirectory(this, QStringLiteral("Write the parts into"),
                                                 start);
    };
    createControls();
    chooseFirstThatFits();
}

PartsBox::~PartsBox() = default;

// Replaces the way Choose… asks for a folder; an empty answer from the chooser leaves the field
// unchanged.
void PartsBox::setFolderChooser(std::function<QString(const QString&)> chooser) {
    m_chooseFolder = std::move(chooser);
}

void PartsBox::createControls() {
    auto* layout = new QVBoxLayout(this);
    const QString name = QFileInfo(QFile::decodeName(m_inputs.source.c_str())).fileName();
    auto* heading = new QLabel(
        QStringLiteral("Cut %1 into parts that each begin on a key frame, and write them by "
                       "stream copy.")
            .arg(name.toHtmlEscaped()),
        this);
    heading->setWordWrap(true);
    layout->addWidget(heading);

    auto* sizeRow = new QHBoxLayout;
    auto* sizeLabel = new QLabel(QStringLiteral("&Part size:"), this);
    m_choice = new QComboBox(this);
    m_choice->setObjectName(QStringLiteral("PartSizeChoice"));
    // The first entry describes the window's CD plan only when it exists and fits, with the CD
    // count in singular or plural.
    const QString cdPlan =
        m_inputs.cdPlan && m_inputs.cdPlan->fits()
            ? QStringLiteral("The window's plan: %1 %2 of %3 MiB")
                  .arg(m_inputs.cdPlan->CdCount)
                  .arg(m_inputs.cdPlan->CdCount == 1 ? QStringLiteral("CD") : QStringLiteral("CDs"))
                  .arg(m_inputs.parameters.CdSizeMB)
            : QStringLiteral("The window's plan (it does not fit)");
    // Each entry carries its Choice as item data, so choose() and choice() find entries by value
    // rather than by position.
    m_choice->addItem(cdPlan, static_cast<int>(Choice::CdPlan));
    m_choice->addItem(QStringLiteral("DVD (4.7 GB)"), static_cast<int>(Choice::Dvd));
    m_choice->addItem(QStringLiteral("FAT32 (4 GiB less 1 byte)"), static_cast<int>(Choice::Fat32));
    m_choice->addItem(QStringLiteral("A size of my own:"), static_cast<int>(Choice::Size));
    m_choice->addItem(QStringLiteral("A number of parts:"), static_cast<int>(Choice::Count));
    sizeLabel->setBuddy(m_choice);
    m_choice->setAccessibleName(QStringLiteral("Part size"));
    // A size typed in an earlier session is offered again; otherwise the field starts at 700M.
    m_sizeText = new QLineEdit(m_inputs.typedSize.value_or(QStringLiteral("700M")), this);
    m_sizeText->setAccessibleName(QStringLiteral("Part size in bytes"));
    m_sizeText->setObjectName(QStringLiteral("PartSizeText"));
    m_sizeText->setToolTip(QStringLiteral("Bytes, or a number with ") +
                           QString::fromStdString(partSizeForms()));
    m_count = new QSpinBox(this);
    m_count->setObjectName(QStringLiteral("PartCount"));
    m_count->setRange(1, 999);
    // The stored part count is clamped to the spin box's range of 1 to 999 before it is set.
    m_count->setValue(std::clamp(m_inputs.partCount.value_or(2), 1, 999));
    m_count->setAccessibleName(QStringLiteral("Number of parts"));
    sizeRow->addWidget(sizeLabel);
    sizeRow->addWidget(m_choice, 1);
    sizeRow->addWidget(m_sizeText);
    sizeRow->addWidget(m_count);
    layout->addLayout(sizeRow);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("PlanStatus"));
    m_status->setWordWrap(true);
    layout->addWidget(m_status);

    m_parts = new QTreeWidget(this);
    m_parts->setObjectName(QStringLiteral("PartsList"));
    m_parts->setAccessibleName(QStringLiteral("Parts"));
    m_parts->setRootIsDecorated(false);
    m_parts->setUniformRowHeights(true);
    m_parts->setSelectionMode(QAbstractItemView::SingleSelection);
    m_parts->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_parts->setHeaderLabels({QStringLiteral("Part"), QStringLiteral("First frame"),
                              QStringLiteral("Last frame"), QStringLiteral("Running time"),
                              QStringLiteral("Predicted bytes"), QStringLiteral("MiB")});
    m_parts->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_parts->header()->setStretchLastSection(false);
    // Room for six parts; more scroll, and the chart takes the rest.
    m_parts->setMaximumHeight(m_parts->header()->sizeHint().height() +
                              6 * (m_parts->fontMetrics().height() + 4) +
                              2 * m_parts->frameWidth());
    layout->addWidget(m_parts, 1);

    // Moving the cut before the selected part to the neighbouring key frame.
    auto* moveRow = new QHBoxLayout;
    m_earlier = new QPushButton(QStringLiteral("◀ &Earlier key frame"), this);
    m_earlier->setObjectName(QStringLiteral("CutEarlier"));
    m_earlier->setAccessibleName(QStringLiteral("Move the selected cut to the previous key frame"));
    m_later = new QPushButton(QStringLiteral("&Later key frame ▶"), this);
    m_later->setObjectName(QStringLiteral("CutLater"));
    m_later->setAccessibleName(QStringLiteral("Move the selected cut to the next key frame"));
    m_back = new QPushButton(QStringLiteral("&Back to the plan"), this);
    m_back->setObjectName(QStringLiteral("BackToThePlan"));
    m_back->setAccessibleName(QStringLiteral("Back to the plan"));
    // These buttons start disabled until a plan and a selected row exist; they are not
    // auto-default, so Enter still goes to Write.
    for (QPushButton* button : {m_earlier, m_later, m_back}) {
        button->setAutoDefault(false);
        button->setEnabled(false);
    }
    auto* moveLabel = new QLabel(QStringLiteral("Cut before the selected part:"), this);
    moveRow->addWidget(moveLabel);
    moveRow->addWidget(m_earlier);
    moveRow->addWidget(m_later);
    moveRow->addStretch(1);
    moveRow->addWidget(m_back);
    layout->addLayout(moveRow);

    m_cuts = new QLabel(this);
    m_cuts->setObjectName(QStringLiteral("CutsNote"));
    m_cuts->setWordWrap(true);
    layout->addWidget(m_cuts);

    m_chart = new SizeChartWidget(this);
    m_chart->setObjectName(QStringLiteral("SizeChart"));
    m_chart->setAccessibleName(QStringLiteral("Chart of the movie's sizes and cuts"));
    layout->addWidget(m_chart, 2);

    auto* folderRow = new QHBoxLayout;
    auto* folderLabel = new QLabel(QStringLiteral("&Into folder:"), this);
    m_folder = new QLineEdit(m_inputs.folder, this);
    m_folder->setObjectName(QStringLiteral("OutputFolder"));
    m_folder->setAccessibleName(QStringLiteral("Output folder"));
    folderLabel->setBuddy(m_folder);
    // The folders written into lately; picking one puts it into the field.
    m_recent = new QComboBox(this);
    m_recent->setObjectName(QStringLiteral("RecentFolders"));
    m_recent->setAccessibleName(QStringLiteral("Recent folders"));
    m_recent->setToolTip(QStringLiteral("Folders written into lately"));
    m_recent->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_recent->setMinimumContentsLength(12);
    // The placeholder shows only while no item is current, which the index of -1 below ensures.
    m_recent->setPlaceholderText(m_inputs.recentFolders.isEmpty()
                                     ? QStringLiteral("No recent folders")
                                     : QStringLiteral("Recent folders"));
    m_recent->addItems(m_inputs.recentFolders);
    m_recent->setCurrentIndex(-1);
    m_recent->setEnabled(!m_inputs.recentFolders.isEmpty());
    // Each item's tool tip holds its whole text, since the box is kept narrow and may cut long
    // folder names short.
    for (int i = 0; i < m_recent->count(); ++i)
        m_recent->setItemData(i, m_recent->itemText(i), Qt::ToolTipRole);
    auto* chooseFolder = new QPushButton(QStringLiteral("C&hoose…"), this);
    chooseFolder->setObjectName(QStringLiteral("ChooseFolder"));
    chooseFolder->setAccessibleName(QStringLiteral("Choose the output folder"));
    chooseFolder->setAutoDefault(false);
    folderRow->addWidget(folderLabel);
    folderRow->addWidget(m_folder, 2);
    folderRow->addWidget(m_recent, 1);
    folderRow->addWidget(chooseFolder);
    layout->addLayout(folderRow);

    auto* buttons = new QDialogButtonBox(this);
    m_write = buttons->addButton(QStringLiteral("&Write"), QDialogButtonBox::AcceptRole);
    m_write->setObjectName(QStringLiteral("ButtonWrite"));
    m_write->setDefault(true);
    buttons->addButton(QDialogButtonBox::Cancel);
    layout->addWidget(buttons);

    // Every change of choice, typed size or count plans again from scratch, which discards any
    // cuts moved by hand.
    connect(m_choice, &QComboBox::currentIndexChanged, this, &PartsBox::replan);
    connect(m_sizeText, &QLineEdit::textChanged, this, &PartsBox::replan);
    connect(m_count, &QSpinBox::valueChanged, this, &PartsBox::replan);
    // The folder decides only whether Write can go: moved cuts stay.
    connect(m_folder, &QLineEdit::textChanged, this, [this] {
        m_write->setEnabled(m_plan && m_overCapacity.isEmpty() && !folder().isEmpty());
    });
    connect(m_parts, &QTreeWidget::itemSelectionChanged, this, &PartsBox::updateMoveButtons);
    connect(m_earlier, &QPushButton::clicked, this, [this] { moveSelectedCut(-1); });
    connect(m_later, &QPushButton::clicked, this, [this] { moveSelectedCut(1); });
    connect(m_back, &QPushButton::clicked, this, &PartsBox::backToThePlan);
    // Resetting the index after copying restores the placeholder, so the same folder can be picked
    // again later.
    connect(m_recent, &QComboBox::activated, this, [this](int index) {
        m_folder->setText(m_recent->itemText(index));
        m_recent->setCurrentIndex(-1);
    });
    connect(chooseFolder, &QPushButton::clicked, this, [this] {
        const QString chosen = m_chooseFolder(folder());
        if (!chosen.isEmpty()) m_folder->setText(chosen);
    });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Roomy where the screen allows; within it where the screen is small or scaled up.
    QSize size = sizeHint().expandedTo(QSize(640, 560));
    if (const QScreen* screen =
            parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size() * 9 / 10);
    resize(size.expandedTo(minimumSizeHint()));
}

// setCurrentIndex emits no change when the index is already current, so replan is called directly
// in that case to keep every call to choose() a fresh plan.
void PartsBox::choose(Choice choice) {
    const int index = m_choice->findData(static_cast<int>(choice));
    if (index == m_choice->currentIndex())
        replan();  // planned afresh all the same
    else
        m_choice->setCurrentIndex(index);
}

// Reads the Choice back from the current entry's item data.
PartsBox::Choice PartsBox::choice() const {
    return static_cast<Choice>(m_choice->currentData().toInt());
}

QString PartsBox::typedSize() const { return m_sizeText->text().trimmed(); }

int PartsBox::partCount() const { return m_count->value(); }

// The words are what a saved choice is stored as; choiceOfWord turns them back. The trailing
// return covers an enum value outside the listed ones.
std::string PartsBox::choiceWord(Choice choice) {
    switch (choice) {
        case Choice::CdPlan:
            return "cd";
        case Choice::Dvd:
            return "dvd";
        case Choice::Fat32:
            return "fat32";
        case Choice::Size:
            return "size";
        case Choice::Count:
            return "count";
    }
    return "cd";
}

// Unknown words give no choice, which the caller turns into the CD plan.
std::optional<PartsBox::Choice> PartsBox::choiceOfWord(const std::string& word) {
    for (Choice choice : {Choice::CdPlan, Choice::Dvd, Choice::Fat32, Choice::Size, Choice::Count})
        if (choiceWord(choice) == word) return choice;
    return std::nullopt;
}

// Tries the saved choice first, then DVD, FAT32, own size and count in that order, skipping the
// first; the CD plan is tried only when it is the first choice. If nothing gives a plan, the first
// choice is chosen again so its own problem is what the box shows.
void PartsBox::chooseFirstThatFits() {
    const Choice first =
        m_inputs.choice ? choiceOfWord(*m_inputs.choice).value_or(Choice::CdPlan) : Choice::CdPlan;
    choose(first);
    if (m_plan) return;
    for (Choice next : {Choice::Dvd, Choice::Fat32, Choice::Size, Choice::Count}) {
        if (next == first) continue;
        choose(next);
        if (m_plan) return;
    }
    choose(first);
}

QString PartsBox::folder() const { return m_folder->text().trimmed(); }

// One line per listed part, its cells joined by tabs in column order, exactly as shown in the
// list.
QStringList PartsBox::partLines() const {
    QStringList lines;
    for (int row = 0; row < m_parts->topLevelItemCount(); ++row) {
        const QTreeWidgetItem* item = m_parts->topLevelItem(row);
        QStringList cells;
        for (int column = 0; column < m_parts->columnCount(); ++column) cells << item->text(column);
        lines << cells.join(QLatin1Char('\t'));
    }
    return lines;
}

// Only the field that belongs to the current choice can be edited; the other keeps its value for
// later.
void PartsBox::replan() {
    const auto choice = static_cast<Choice>(m_choice->currentData().toInt());
    m_sizeText->setEnabled(choice == Choice::Size);
    m_count->setEnabled(choice == Choice::Count);
    media::PartsAsked asked;
    QString sizeProblem;  // shown instead of a plan
    switch (choice) {
        case Choice::CdPlan:
            break;
        case Choice::Dvd:
            asked.partSize = parsePartSize("dvd").value;
            break;
        case Choice::Fat32:
            asked.partSize = parsePartSize("fat32").value;
            break;
        case Choice::Size: {
            // The command line's parser and words, for the field's own name.
            const ParsedNumber size =
                parsePartSize(m_sizeText->text().toStdString(), "The part size");
            if (!size.value) sizeProblem = QString::fromStdString(size.error) + '.';
            asked.partSize = size.value;
            break;
        }
        case Choice::Count:
            asked.partCount = m_count->value();
            break;
    }
    // A size far below the movie's would plan (and list) parts by the million while the user
    // types; as many parts as the count allows is the limit.
    const double seconds =
        static_cast<double>(m_inputs.analysis->FrameCount) / m_inputs.parameters.FrameRate;
    const double movieBytes = static_cast<double>(m_inputs.analysis->MovieBytes) +
                              m_inputs.parameters.AudioBitrate / 8.0 * seconds;
    if (sizeProblem.isEmpty() && asked.partSize &&
        static_cast<double>(*asked.partSize) * m_count->maximum() < movieBytes)
        sizeProblem = QStringLiteral("That size gives more than %1 parts: type a larger one.")
                          .arg(m_count->maximum());
    // Without a plan the list and cut note are emptied, the chart shows the movie with no cuts or
    // part sizes, and Write stays off.
    if (!sizeProblem.isEmpty()) {
        m_plan.reset();
        m_planned.reset();
        updateMoveButtons();
        m_parts->clear();
        m_cuts->clear();
        m_status->setText(sizeProblem);
        m_chart->setData(plot::sizeChartData(m_inputs.analysis->FramePositions,
                                             m_inputs.analysis->MovieBytes * 8,
                                             m_inputs.parameters.FrameRate, m_keyFrames, {}, {}));
        m_write->setEnabled(false);
        return;
    }
    showPlan(media::planKeyFrames(*m_inputs.analysis, *m_inputs.sizes, m_inputs.parameters,
                                  m_inputs.cdPlan, asked));
}

// Every earlier plan and capacity note is dropped first, so a failing plan leaves no stale parts
// behind.
void PartsBox::showPlan(const media::KeyFrameReport& report) {
    m_plan.reset();
    m_planned.reset();
    m_overCapacity.clear();
    m_write->setToolTip(QString());
    m_capacityAsked = report.capacityAsked;
    // Only a plan that fits and has at least one cut can be written. m_plan is the one the user
    // edits and m_planned the untouched copy that movedCuts and backToThePlan compare against.
    if (report.plan && report.plan->fits && !report.plan->cuts.empty()) {
        m_plan = *report.plan;
        m_planned = *report.plan;
        showParts(report.capacityAsked);
        return;
    }
    m_parts->clear();
    m_cuts->clear();
    const uint32_t frames = m_inputs.sizes->measured.frameCount();
    const double rate = m_inputs.parameters.FrameRate;
    std::vector<int64_t> partBytes;
    // Without any plan the CD plan itself did not fit, as the text tells the user.
    if (!report.plan) {
        m_status->setText(QStringLiteral(
            "The window's plan does not fit on four CDs: choose another part size."));
    } else if (!report.plan->fits) {
        // The planner's reason starts in lower case; its first letter is raised to begin the
        // sentence.
        QString why = QString::fromStdString(report.plan->reason);
        if (!why.isEmpty()) why[0] = why[0].toUpper();
        m_status->setText(QStringLiteral("No choice of key frames fits: %1.").arg(why));
    } else {
        // One part: listed, nothing to write.
        const int64_t bytes = report.plan->partBytes.empty() ? 0 : report.plan->partBytes[0];
        partBytes = report.plan->partBytes;
        auto* item = new QTreeWidgetItem(
            m_parts, {QStringLiteral("1"), QStringLiteral("0"), QString::number(frames - 1),
                      plot::runningTimeText(frames / rate), bytesText(bytes), mibText(bytes)});
        for (int column = 1; column < m_parts->columnCount(); ++column)
            item->setTextAlignment(column, Qt::AlignRight | Qt::AlignVCenter);
        m_status->setText(QStringLiteral("The plan has one part: there is nothing to write."));
    }
    // The chart shows key frames and, for a single part, its bytes, but never any cuts in these
    // cases.
    plot::SizeChartData data =
        plot::sizeChartData(m_inputs.analysis->FramePositions, m_inputs.analysis->MovieBytes * 8,
                            rate, m_keyFrames, {}, partBytes);
    data.title = QFileInfo(QFile::decodeName(m_inputs.source.c_str())).fileName();
    m_chart->setData(std::move(data));
    m_write->setEnabled(false);
    updateMoveButtons();
    fitPartsColumns();
}

void PartsBox::showParts(bool capacityAsked) {
    const KeyFramePlan& plan = *m_plan;
    // The selected row is remembered by position, so after a cut moves the same part stays
    // selected.
    const int selected =
        m_parts->currentItem() ? m_parts->indexOfTopLevelItem(m_parts->currentItem()) : -1;
    m_parts->clear();
    const uint32_t frames = m_inputs.sizes->measured.frameCount();
    const double rate = m_inputs.parameters.FrameRate;
    QString over;  // the first part above its capacity
    // Part i runs from the cut before it to one frame before the next cut. For cuts {1200, 2500}
    // in 4000 frames the parts are 0–1199, 1200–2499 and 2500–3999.
    for (size_t i = 0; i <= plan.cuts.size(); ++i) {
        const uint32_t first = i == 0 ? 0 : plan.cuts[i - 1];
        const uint32_t last = i < plan.cuts.size() ? plan.cuts[i] - 1 : frames - 1;
        const int64_t bytes = i < plan.partBytes.size() ? plan.partBytes[i] : 0;
        auto* item = new QTreeWidgetItem(
            m_parts,
            {QString::number(i + 1), QString::number(first), QString::number(last),
             plot::runningTimeText((last - first + 1) / rate), bytesText(bytes), mibText(bytes)});
        for (int column = 1; column < m_parts->columnCount(); ++column)
            item->setTextAlignment(column, Qt::AlignRight | Qt::AlignVCenter);
        // Each part over its own capacity is marked red, but the message names only the first such
        // part.
        if (i < plan.capacities.size() && bytes > plan.capacities[i]) {
            // Black on red reads at 5.3:1 in any palette.
            for (int column = 0; column < m_parts->columnCount(); ++column) {
                item->setBackground(column, QColor(255, 0, 0));
                item->setForeground(column, QColor(Qt::black));
            }
            if (over.isEmpty())
                over = QStringLiteral(
                           "Part %1 is predicted at %2 bytes, above its capacity of %3 "
                           "bytes: move its cuts, or go back to the plan.")
                           .arg(i + 1)
                           .arg(bytesText(bytes), bytesText(plan.capacities[i]));
        }
    }
    if (selected >= 0 && selected < m_parts->topLevelItemCount())
        m_parts->setCurrentItem(m_parts->topLevelItem(selected));
    const std::vector<uint32_t> moved = movedCuts();
    if (!over.isEmpty()) {
        m_status->setText(over);
    } else if (capacityAsked && !plan.capacities.empty()) {
        const int64_t largest = *std::max_element(plan.capacities.begin(), plan.capacities.end());
        m_status->setText(QStringLiteral("%1 parts, each predicted at most %2 bytes (%3).")
                              .arg(plan.cuts.size() + 1)
                              .arg(bytesText(largest), mibText(largest)));
    } else {
        m_status->setText(
            QStringLiteral("%1 parts of about equal size.").arg(plan.cuts.size() + 1));
    }
    QString note = cutsNote(plan);
    if (!moved.empty()) note = QStringLiteral("Moved by hand: %1. ").arg(framesText(moved)) + note;
    m_cuts->setText(note);
    plot::SizeChartData data =
        plot::sizeChartData(m_inputs.analysis->FramePositions, m_inputs.analysis->MovieBytes * 8,
                            rate, m_keyFrames, plan.cuts, plan.partBytes);
    data.title = QFileInfo(QFile::decodeName(m_inputs.source.c_str())).fileName();
    m_chart->setData(std::move(data));
    // Kept so that a change of folder alone can decide Write without planning again; the tool tip
    // explains why Write is off.
    m_overCapacity = over;
    m_write->setEnabled(over.isEmpty() && !folder().isEmpty());
    m_write->setToolTip(over);
    updateMoveButtons();
    fitPartsColumns();
}

// Part numbers start at 1 as in the list; a number outside the list changes nothing.
void PartsBox::selectPart(int part) {
    if (part >= 1 && part <= m_parts->topLevelItemCount())
        m_parts->setCurrentItem(m_parts->topLevelItem(part - 1));
}

// Compares cut by cut with the untouched plan; a cut at an index the plan lacks also counts as
// moved. Without both plans nothing is moved.
std::vector<uint32_t> PartsBox::movedCuts() const {
    std::vector<uint32_t> moved;
    if (!m_plan || !m_planned) return moved;
    for (size_t i = 0; i < m_plan->cuts.size(); ++i)
        if (i >= m_planned->cuts.size() || m_plan->cuts[i] != m_planned->cuts[i])
            moved.push_back(m_plan->cuts[i]);
    return moved;
}

// The cut before selected row r is cuts[r - 1]; row 0, the first part, has none, so it moves
// nothing.
bool PartsBox::moveSelectedCut(int keyFrames) {
    if (!m_plan || !m_parts->currentItem()) return false;
    const int part = m_parts->indexOfTopLevelItem(m_parts->currentItem());
    if (part < 1) return false;
    std::vector<uint32_t>& cuts = m_plan->cuts;
    const size_t cut = static_cast<size_t>(part - 1);
    const uint32_t frames = m_inputs.sizes->measured.frameCount();
    // The new cut must lie strictly between its neighbours, or the end of the movie, so every part
    // keeps at least one frame and the cuts stay in order.
    const uint32_t low = cut == 0 ? 0 : cuts[cut - 1];
    const uint32_t high = cut + 1 < cuts.size() ? cuts[cut + 1] : frames;
    uint32_t target = cuts[cut];
    if (keyFrames < 0) {
        // lower_bound finds the first key frame at or after the cut, so the one before it is
        // strictly earlier; upper_bound below finds the first one strictly later.
        const auto at = std::lower_bound(m_keyFrames.begin(), m_keyFrames.end(), target);
        if (at == m_keyFrames.begin()) return false;
        target = *std::prev(at);
    } else {
        const auto at = std::upper_bound(m_keyFrames.begin(), m_keyFrames.end(), target);
        if (at == m_keyFrames.end()) return false;
        target = *at;
    }
    // With key frames {0, 250, 500, 750}, one cut at 500 and 1000 frames, Earlier moves it to 250;
    // from there Earlier would give 0, equal to the low bound, so it is refused and false
    // returned.
    if (target <= low || target >= high) return false;
    cuts[cut] = target;
    // The size model is built once, on the first move, and reused for every later move in this
    // box.
    if (!m_planSizes)
        m_planSizes =
            std::make_unique<media::PlanSizes>(*m_inputs.sizes, m_keyFrames, m_inputs.parameters);
    // Every part's bytes are recomputed from its first frame to the next cut, end excluded; this
    // relies on partBytes holding one entry per part.
    for (size_t i = 0; i <= cuts.size(); ++i)
        m_plan->partBytes[i] =
            m_planSizes->exact(i == 0 ? 0 : cuts[i - 1], i < cuts.size() ? cuts[i] : frames);
    showParts(m_capacityAsked);
    return true;
}

// Restores the untouched plan but keeps the selected row; nothing happens when no plan exists.
void PartsBox::backToThePlan() {
    if (!m_planned) return;
    m_plan = m_planned;
    showParts(m_capacityAsked);
}

void PartsBox::updateMoveButtons() {
    // Earlier and Later need a plan and a selected row past the first; Back needs at least one
    // moved cut.
    const bool cutSelected = m_plan && m_parts->currentItem() &&
                             m_parts->indexOfTopLevelItem(m_parts->currentItem()) >= 1;
    m_earlier->setEnabled(cutSelected);
    m_later->setEnabled(cutSelected);
    m_back->setEnabled(!movedCuts().empty());
}

void PartsBox::fitPartsColumns() {
    // Every column as wide as its widest text, with room for the vertical scroll bar that many
    // parts bring: the box grows rather than the table scrolling sideways.
    const QAbstractItemView* view = m_parts;
    // The scroll bar's width is always added, whether or not it shows, so the width does not jump
    // as the count of parts changes.
    int width = 2 * m_parts->frameWidth() + m_parts->verticalScrollBar()->sizeHint().width();
    for (int column = 0; column < m_parts->columnCount(); ++column)
        width +=
            std::max(view->sizeHintForColumn(column), m_parts->header()->sectionSizeHint(column));
    m_parts->setMinimumWidth(width);
}

QString PartsBox::cutsNote(const KeyFramePlan& plan) const {
    const uint32_t frames = m_inputs.sizes->measured.frameCount();
    // Tells how far a cut may lie from where it was asked for, with the longest interval given in
    // frames and running time.
    const uint32_t interval = longestKeyFrameInterval(m_keyFrames, frames);
    const QString why =
        QStringLiteral(
            "A part can begin only on a key frame, so a cut moves to a key frame near "
            "it: by up to one key-frame interval (the longest here: %1 frames, %2).")
            .arg(interval)
            .arg(plot::runningTimeText(interval / m_inputs.parameters.FrameRate));
    const auto choice = static_cast<Choice>(m_choice->currentData().toInt());
    // For the window's CD plan the exact cuts it computed are shown beside the key-frame cuts they
    // moved to; every other choice shows only the key-frame cuts.
    if (choice == Choice::CdPlan && !m_inputs.windowCuts.empty())
        return QStringLiteral("The window's exact cuts: %1; on key frames: %2. ")
                   .arg(framesText(m_inputs.windowCuts), framesText(plan.cuts)) +
               why;
    return QStringLiteral("Cuts on key frames: %1. ").arg(framesText(plan.cuts)) + why;
}

}  // namespace splicor
