// The write box of "Write parts…": the part size (the window's CD plan, DVD, FAT32, a size of
// one's own or a number of parts), the parts it gives on key frames with their predicted sizes,
// the window's exact cuts beside them, a chart of the movie's sizes, the output folder and Write.
#pragma once

#include <QDialog>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/Analysis.h"
#include "media/PartsPlan.h"
#include "planning/Parameters.h"
#include "planning/Plan.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTreeWidget;

namespace splicor {

class SizeChartWidget;

// What the box plans with: the analysis and measured sizes the packets gave, and the window's
// parameters and plan.
struct PartsBoxInputs {
    std::string source;  // in the system's bytes
    std::shared_ptr<const Analysis> analysis;
    std::shared_ptr<const media::PartSizeInputs> sizes;
    PlanParameters parameters;
    std::optional<Plan> cdPlan;
    std::vector<uint32_t> windowCuts;  // the window's exact cuts (its CD plan)
    QString folder;                    // where the parts go unless the user picks another
    QStringList recentFolders;         // offered beside it, the latest first
    // What the box showed when it was closed last: "cd", "dvd", "fat32", "size" or "count"
    // (none: the window's plan), the size typed and the number of parts.
    std::optional<std::string> choice;
    std::optional<QString> typedSize;
    std::optional<int> partCount;
};

class PartsBox : public QDialog {
    Q_OBJECT

public:
    enum class Choice { CdPlan, Dvd, Fat32, Size, Count };

    explicit PartsBox(PartsBoxInputs inputs, QWidget* parent = nullptr);
    ~PartsBox() override;

    // The folder chooser behind "Choose…"; a QFileDialog unless set.
    void setFolderChooser(std::function<QString(const QString& start)> chooser);

    void choose(Choice choice);
    // The choice as the settings file names it, and back.
    static std::string choiceWord(Choice choice);
    static std::optional<Choice> choiceOfWord(const std::string& word);
    Choice choice() const;
    QString typedSize() const;
    int partCount() const;
    // The plan of the choice when it has something to write (it fits, two parts or more).
    const std::optional<KeyFramePlan>& plan() const { return m_plan; }
    QString folder() const;
    // The parts as listed, one line each; for reports and tests.
    QStringList partLines() const;
    // The cut before the selected part (part 2 and on) one key frame earlier or later, within
    // its neighbours; false when there is no such key frame. The plan, the table and the chart
    // follow; a part above its capacity turns Write off.
    bool moveSelectedCut(int keyFrames);
    // Selects part (1 …) in the table.
    void selectPart(int part);
    // The plan's cuts again.
    void backToThePlan();
    // The cuts that differ from the plan's (moved by hand).
    std::vector<uint32_t> movedCuts() const;

private:
    void createControls();
    // The remembered choice, else the window's plan; when that gives nothing to write, the first
    // of DVD, FAT32, the typed size and the number of parts that does.
    void chooseFirstThatFits();
    void replan();
    void showPlan(const media::KeyFrameReport& report);
    void fitPartsColumns();
    // The table, the chart, the status and Write for the plan as it stands (m_shown).
    void showParts(bool capacityAsked);
    void updateMoveButtons();
    QString cutsNote(const KeyFramePlan& plan) const;

    PartsBoxInputs m_inputs;
    std::vector<uint32_t> m_keyFrames;
    std::optional<KeyFramePlan> m_plan;     // what Write writes: the plan, or its cuts moved
    std::optional<KeyFramePlan> m_planned;  // the plan of the choice as it was planned
    bool m_capacityAsked = true;
    QString m_overCapacity;  // why Write is off for the cuts shown; empty when they fit
    std::unique_ptr<media::PlanSizes> m_planSizes;  // made at the first move
    std::function<QString(const QString&)> m_chooseFolder;

    QComboBox* m_choice = nullptr;
    QLineEdit* m_sizeText = nullptr;
    QSpinBox* m_count = nullptr;
    QLabel* m_status = nullptr;
    QTreeWidget* m_parts = nullptr;
    QLabel* m_cuts = nullptr;
    SizeChartWidget* m_chart = nullptr;
    QLineEdit* m_folder = nullptr;
    QComboBox* m_recent = nullptr;
    QPushButton* m_earlier = nullptr;
    QPushButton* m_later = nullptr;
    QPushButton* m_back = nullptr;
    QPushButton* m_write = nullptr;
};

// Sizes as the box, its chart and the final report show them, in the program's own number
// format as the main window and splicor-cli show numbers: bytes as plain digits, and MiB with
// two decimals after a ".".
QString bytesText(int64_t bytes);
QString mibText(int64_t bytes);

}  // namespace splicor
