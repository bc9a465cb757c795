// The window's controls: places, sizes, texts, fonts, colours, tab order and hints.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <cmath>

#include "ui/ClickWatcher.h"
#include "ui/FileDrop.h"
#include "ui/FormMain.h"
#include "ui/Pictures.h"
#include "ui/SteppingComboBox.h"
#include "ui/WinXP.h"

namespace splicor {

namespace {

const QColor kTeal(0, 128, 128);
const QColor kNavy(0, 0, 128);
const QColor kBlue(0, 0, 255);
const QColor kRed(255, 0, 0);
const QColor kPartLabelGrey(136, 134, 132);

// The design's text line: 13 pixels from one line to the next, the baseline 11 below its top,
// as Windows lays Tahoma and MS Sans Serif at 11 pixels.
constexpr int kLinePitch = 13;

// A font Wine ships outside fontconfig's path, registered once; its family, or none.
QStringList wineFont(const char* file) {
    const int id =
        QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/wine/fonts/") + file);
    return id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
}

// Tahoma as Wine ships it, else a sans font of similar width.
QStringList windowFontFamilies() {
    static const QStringList families =
        wineFont("tahoma.ttf") + QStringList{"Tahoma", "Liberation Sans", "FreeSans"};
    return families;
}

QFont pixelFont(int pixels) {
    QFont font;
    font.setFamilies(windowFontFamilies());
    font.setPixelSize(pixels);
    return font;
}

// MS Sans Serif from Wine holds bitmaps only; its 13-pixel strike is the design's 11-pixel
// font (13 is its line height). Without it, the window's font stands in; so it does when the
// screen scales the window, since a bitmap strike stays at its own size while the advances
// grow, which prints small letters far apart.
QFont msSansSerif() {
    if (qGuiApp->devicePixelRatio() != 1.0) return pixelFont(11);
    static const QStringList families = wineFont("ms_sans_serif.ttf");
    if (families.isEmpty()) return pixelFont(11);
    QFont font;
    font.setFamilies(families);
    font.setPixelSize(kLinePitch);
    return font;
}

// Puts a one-line label's text where the design has it: a font whose lines are lower than
// the design's (Wine's Tahoma: 11 pixels, baseline at 9) draws 2 pixels lower.
void placeTextLine(QLabel* label) {
    const int lower = std::max(0, kLinePitch - QFontMetrics(label->font()).height());
    label->setContentsMargins(0, lower, 0, 0);
}

// The design's size for a label, grown where this font needs more room than the design font
// did; a right-aligned label keeps its right edge.
void fitLabel(QLabel* l, int x, int y, int w, int h, Qt::Alignment horizontal) {
    const int needed = QFontMetrics(l->font()).horizontalAdvance(l->text());
    const int height = std::max(h, l->sizeHint().height());
    if (needed > w) {
        const int left = horizontal & Qt::AlignRight ? x + w - needed : x;
        l->setGeometry(left, y, needed, height);
    } else {
        l->setGeometry(x, y, w, height);
    }
}

// Relative luminance and contrast ratio as WCAG 2 defines them.
double luminance(const QColor& colour) {
    auto linear = [](double c) {
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
           0.0722 * linear(colour.blueF());
}

// A design colour of a text as it reads on the background: the design's own on a light
// background, which it was made for; on a dark one, the same hue lightened until it reaches
// 5:1 (so that the thin strokes of an 11-pixel font, which never show the full colour, still
// give 4.5:1), or the palette's text colour.
QColor readableOn(const QColor& design, const QColor& background, const QColor& text) {
    constexpr double kAimed = 5.0;
    if (background.lightnessF() >= 0.5 || contrastRatio(design, background) >= kAimed)
        return design;
    const QColor hsl = design.toHsl();
    for (int lightness = hsl.lightness(); lightness <= 255; lightness += 5) {
        const QColor lighter = QColor::fromHsl(hsl.hslHue(), hsl.hslSaturation(), lightness);
        if (contrastRatio(lighter, background) >= kAimed) return lighter;
    }
    return text;
}

// The design's colour of a label's text, kept in a property so that a new palette finds it.
void setTextColour(QWidget* widget, const QColor& colour) {
    widget->setProperty("splicorDesignColour", colour);
    const QPalette window =
        widget->parentWidget() ? widget->parentWidget()->palette() : QApplication::palette();
    const QColor shown =
        readableOn(colour, window.color(QPalette::Window), window.color(QPalette::WindowText));
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, shown);
    palette.setColor(QPalette::Link, shown);
    palette.setColor(QPalette::LinkVisited, shown);
    widget->setPalette(palette);
    // A link draws in its own colour, which the label's palette does not reach.
    const QVariant linkText = widget->property("splicorLinkText");
    if (auto* label = qobject_cast<QLabel*>(widget); label && linkText.isValid())
        label->setText(QStringLiteral("<a href=\"#\" style=\"color:%1\">%2</a>")
                           .arg(shown.name(), linkText.toString().toHtmlEscaped()));
}

template <typename Widget>
Widget* make(QWidget* parent, const char* name, int x, int y, int w, int h) {
    auto* widget = new Widget(parent);
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(x, y, w, h);
    return widget;
}

// A label as the design places it, its text on the design's line.
QLabel* label(QWidget* parent, const char* name, const QString& text, int x, int y, int w, int h,
              Qt::Alignment horizontal = Qt::AlignLeft) {
    auto* l = make<QLabel>(parent, name, x, y, w, h);
    l->setText(text);
    l->setAlignment(horizontal | Qt::AlignTop);
    placeTextLine(l);
    fitLabel(l, x, y, w, h, horizontal);
    return l;
}

// A label in MS Sans Serif, as the design has the part labels and the links.
QLabel* msSansSerifLabel(QWidget* parent, const char* name, const QString& text, int x, int y,
                         int w, int h) {
    auto* l = make<QLabel>(parent, name, x, y, w, h);
    l->setFont(msSansSerif());
    l->setText(text);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    placeTextLine(l);
    fitLabel(l, x, y, w, h, Qt::AlignLeft);
    return l;
}

QLabel* picture(QWidget* parent, const char* name, const QPixmap& pixmap, int x, int y, int w,
                int h) {
    auto* l = make<QLabel>(parent, name, x, y, w, h);
    l->setPixmap(pixmap);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return l;
}

QLineEdit* infoEdit(QWidget* parent, const char* name, const QString& text, int x, int y, int w,
                    int h) {
    auto* edit = make<QLineEdit>(parent, name, x, y, w, h);
    edit->setReadOnly(true);
    edit->setText(text);
    edit->setCursorPosition(0);
    // A number too long for the box shows its start, whoever set it (setText leaves the
    // cursor at the end, which scrolls to the last digits).
    QObject::connect(edit, &QLineEdit::textChanged, edit, [edit] { edit->setCursorPosition(0); });
    TFormMain::setInfoEditRed(edit, false);
    return edit;
}

QComboBox* editableCombo(QWidget* parent, const char* name, const QStringList& items,
                         const QString& text, int x, int y, int w, int h) {
    QComboBox* combo = make<SteppingComboBox>(parent, name, x, y, w, h);
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert);
    // Completion would change what the user typed into another item's text.
    combo->setCompleter(nullptr);
    combo->addItems(items);
    combo->setCurrentIndex(-1);
    combo->setEditText(text);
    TFormMain::setComboValid(combo, true);
    return combo;
}

QCheckBox* checkBox(QWidget* parent, const char* name, const QString& text, int x, int y, int w,
                    int h) {
    auto* box = make<QCheckBox>(parent, name, x, y, w, h);
    box->setText(text);
    box->resize(std::max(w, box->sizeHint().width()), h);
    return box;
}

QPushButton* button(QWidget* parent, const char* name, const QString& text, int x, int y, int w,
                    int h) {
    auto* b = make<QPushButton>(parent, name, x, y, w, h);
    b->setText(text);
    b->setAutoDefault(false);
    return b;
}

// A link label: its text as one anchor, raising linkActivated when clicked.
QLabel* link(QWidget* parent, const char* name, const QString& text, int x, int y, int w, int h) {
    QLabel* l = msSansSerifLabel(parent, name, text, x, y, w, h);
    l->setTextFormat(Qt::RichText);
    l->setProperty("splicorLinkText", text);
    l->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    setTextColour(l, kBlue);
    l->setCursor(Qt::PointingHandCursor);
    // A click on a link must not also reach the panel, which would hide itself.
    l->setAttribute(Qt::WA_NoMousePropagation);
    return l;
}

// A word-wrapped label whose lines keep the design's pitch, whatever the font's own.
QLabel* wrapped(QWidget* parent, const char* name, const QString& text, int x, int y, int w,
                int h) {
    auto* l = make<QLabel>(parent, name, x, y, w, h);
    l->setTextFormat(Qt::RichText);
    l->setText(QStringLiteral("<p style=\"line-height:%1px\">%2</p>")
                   .arg(kLinePitch)
                   .arg(text.toHtmlEscaped()));
    l->setWordWrap(true);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    l->resize(w, std::max(h, l->heightForWidth(w)));
    return l;
}

}  // namespace

double contrastRatio(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

void TFormMain::setComboValid(QComboBox* combo, bool valid) {
    const QColor colour = valid ? QApplication::palette().color(QPalette::Base) : kRed;
    // Black reads on the red (5.3:1), where a dark palette's white text would not.
    const QColor text = valid ? QApplication::palette().color(QPalette::Text) : QColor(Qt::black);
    for (QWidget* widget :
         {static_cast<QWidget*>(combo), static_cast<QWidget*>(combo->lineEdit())}) {
        if (!widget) continue;
        QPalette palette = widget->palette();
        palette.setColor(QPalette::Base, colour);
        palette.setColor(QPalette::Text, text);
        widget->setPalette(palette);
    }
    combo->setProperty("splicorValid", valid);
}

void TFormMain::applyPalette() {
    for (QWidget* widget : findChildren<QWidget*>()) {
        const QVariant design = widget->property("splicorDesignColour");
        if (design.isValid()) setTextColour(widget, design.value<QColor>());
    }
    for (QLineEdit* edit : findChildren<QLineEdit*>())
        if (edit->property("splicorRed").isValid())
            setInfoEditRed(edit, edit->property("splicorRed").toBool());
    for (QComboBox* combo : {ComboBoxFramerate, ComboBoxABitrate})
        setComboValid(combo, isComboValid(combo));
}

void TFormMain::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ApplicationPaletteChange) applyPalette();
}

void TFormMain::setCaption(QLabel* label, const QString& text) {
    label->setText(text);
    const int needed = QFontMetrics(label->font()).horizontalAdvance(text);
    if (needed <= label->width()) return;
    const int left =
        label->alignment() & Qt::AlignRight ? label->x() + label->width() - needed : label->x();
    label->setGeometry(left, label->y(), needed, label->height());
}

bool TFormMain::isComboValid(const QComboBox* combo) {
    const QVariant valid = combo->property("splicorValid");
    return !valid.isValid() || valid.toBool();
}

void TFormMain::setInfoEditRed(QLineEdit* edit, bool red) {
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Base,
                     red ? kRed : QApplication::palette().color(QPalette::ToolTipBase));
    palette.setColor(QPalette::Text, red ? QColor(Qt::black)
                                         : QApplication::palette().color(QPalette::ToolTipText));
    edit->setPalette(palette);
    edit->setProperty("splicorRed", red);
}

void TFormMain::createControls() {
    setWindowTitle(QStringLiteral("Splicor 2.0"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    setFont(pixelFont(11));
    setFixedSize(368, 396);

    // From bottom to top: later siblings lie over earlier ones.
    createCalculatedValuesGroup();
    createParametersGroup();
    createInputFileGroup();
    createHelpPanel();
    createNonVisualItems();
}

void TFormMain::createInputFileGroup() {
    GroupBoxInputFile = make<QGroupBox>(this, "GroupBoxInputFile", 8, 4, 353, 85);
    GroupBoxInputFile->setTitle(QStringLiteral("Input File (drop log/avi file here)"));
    QWidget* g = GroupBoxInputFile;

    LabelMode = label(g, "LabelMode", QStringLiteral("AVI"), 324, 24, 17, 13);
    setTextColour(LabelMode, kNavy);
    LabelMode->setToolTip(
        QStringLiteral("File format (DivX Log file, AVI idx1 used, AVI without idx1 usage)"));
    LabelMBVideoData =
        label(g, "LabelMBVideoData", QStringLiteral("MB Video Data"), 56, 58, 69, 13);
    Label3 = label(g, "Label3", QStringLiteral("Frames"), 200, 58, 35, 13);
    Label4 = label(g, "Label4", QStringLiteral("H:M:S"), 304, 58, 29, 13);

    ButtonDatei = button(g, "ButtonDatei", QStringLiteral("&File"), 16, 20, 33, 21);
    EditDatei = infoEdit(g, "EditDatei",
                         QStringLiteral("select file or start with file as command line parameter"),
                         56, 20, 257, 21);
    ProgressBarFileOpen = make<QProgressBar>(g, "ProgressBarFileOpen", 56, 41, 257, 10);
    ProgressBarFileOpen->setRange(0, 100);
    ProgressBarFileOpen->setValue(0);
    ProgressBarFileOpen->setTextVisible(false);
    ProgressBarFileOpen->hide();
    EditSizeMB = infoEdit(g, "EditSizeMB", QStringLiteral("0"), 16, 54, 33, 21);
    EditFrames = infoEdit(g, "EditFrames", QStringLiteral("0"), 144, 54, 49, 21);
    EditHMS = infoEdit(g, "EditHMS", QStringLiteral("0:00:00"), 248, 54, 49, 21);
}

void TFormMain::createParametersGroup() {
    GroupBox2 = make<QGroupBox>(this, "GroupBox2", 8, 92, 353, 109);
    GroupBox2->setTitle(QStringLiteral("Parameters"));
    QWidget* g = GroupBox2;

    Label14 = label(g, "Label14", QStringLiteral("CD size [MB]"), 16, 22, 60, 13);
    Label15 = label(g, "Label15", QStringLiteral("Framerate [fps]"), 184, 22, 76, 13);
    Label8 = label(g, "Label8", QStringLiteral("Audio Bitrate [kbps]"), 184, 50, 95, 13);
    Label8->setToolTip(QStringLiteral("accumulated Bitrate of all Audio Streams"));

    ComboBoxCDsize = make<SteppingComboBox>(g, "ComboBoxCDsize", 88, 18, 49, 21);
    ComboBoxCDsize->addItems({"650", "700", "800", "900"});
    ComboBoxFramerate =
        editableCombo(g, "ComboBoxFramerate", {"15", "23.976", "24", "25", "29.97", "30"},
                      QStringLiteral("25"), 272, 18, 65, 21);
    CheckBoxHalf =
        checkBox(g, "CheckBoxHalf", QStringLiteral("half-filled CDs allowed"), 16, 48, 129, 17);
    CheckBoxHalf->setToolTip(QStringLiteral("it's allowed to have a CD that is filled half"));
    ComboBoxABitrate = editableCombo(
        g, "ComboBoxABitrate",
        {"0", "64", "80", "96", "112", "128", "160", "192", "224", "256", "320", "384", "448"},
        QStringLiteral("128"), 288, 46, 49, 21);
    ComboBoxABitrate->setMaxVisibleItems(13);
    ComboBoxABitrate->setToolTip(QStringLiteral("accumulated bitrate of all audio streams"));
    CheckBoxHalfFirst =
        checkBox(g, "CheckBoxHalfFirst", QStringLiteral("first CD filled 50%"), 16, 78, 105, 17);
    CheckBoxHalfFirst->setToolTip(
        QStringLiteral("force the first CD in the set to be filled half"));
    CheckBoxHalfFirst->setEnabled(false);
    ButtonAbout = button(g, "ButtonAbout", QStringLiteral("&About"), 208, 78, 41, 21);
    ButtonSaveSettings =
        button(g, "ButtonSaveSettings", QStringLiteral("&Save Settings"), 256, 78, 80, 21);
    ButtonSaveSettings->setToolTip(QStringLiteral("save window position and settings to INI"));
}

void TFormMain::createCalculatedValuesGroup() {
    GroupBox1 = make<QGroupBox>(this, "GroupBox1", 8, 204, 353, 185);
    GroupBox1->setTitle(QStringLiteral("Calculated Values"));
    QWidget* g = GroupBox1;

    // Labels and pictures in painting order; the edit boxes and the check box lie over them.
    LabelVBitrate = label(g, "LabelVBitrate", QStringLiteral("Video Bitrate [kbps]"), 16, 22, 94,
                          13, Qt::AlignRight);
    LabelCDs = label(g, "LabelCDs", QStringLiteral("CDs"), 186, 40, 19, 13);
    LabelCDs->hide();
    LabelFilesizePerCD = label(g, "LabelFilesizePerCD", QStringLiteral("Filesize per CD [MB]"), 15,
                               48, 95, 13, Qt::AlignRight);
    Label2 = label(g, "Label2", QStringLiteral("Cutting Positions [frame]"), 15, 96, 119, 13);
    Image1 = picture(g, "Image1", pictures::filmStrip(), 15, 116, 323, 26);
    Label9 = label(g, "Label9", QStringLiteral("(click number to copy to clipboard)"), 173, 96, 164,
                   13, Qt::AlignRight);
    setTextColour(Label9, kTeal);

    const int markerLefts[] = {80, 168, 256};
    QLabel** markers[] = {&ImageLinie1, &ImageLinie2, &ImageLinie3};
    const char* markerNames[] = {"ImageLinie1", "ImageLinie2", "ImageLinie3"};
    for (int k = 0; k < 3; ++k) {
        QLabel* marker =
            picture(g, markerNames[k], pictures::markerLine(), markerLefts[k], 116, 3, 26);
        marker->setScaledContents(true);
        marker->hide();
        *markers[k] = marker;
    }

    const int partLefts[] = {24, 96, 192, 272};
    QLabel** parts[] = {&LabelTeil1, &LabelTeil2, &LabelTeil3, &LabelTeil4};
    const char* partNames[] = {"LabelTeil1", "LabelTeil2", "LabelTeil3", "LabelTeil4"};
    for (int k = 0; k < 4; ++k) {
        QLabel* part = msSansSerifLabel(g, partNames[k], QLatin1String(partNames[k]), partLefts[k],
                                        122, 49, 13);
        part->setAutoFillBackground(true);
        QPalette palette = part->palette();
        palette.setColor(QPalette::Window, kPartLabelGrey);
        palette.setColor(QPalette::WindowText, Qt::white);
        part->setPalette(palette);
        part->hide();
        *parts[k] = part;
    }

    LabelStart = label(g, "LabelStart", QStringLiteral("0"), 15, 152, 6, 13);
    LabelStart->hide();
    LabelEnde =
        label(g, "LabelEnde", QStringLiteral("LabelEnde"), 288, 144, 49, 13, Qt::AlignRight);
    LabelEnde->hide();
    ImageCDs1 = picture(g, "ImageCDs1", pictures::cdsFull(), 218, 32, 117, 29);
    ImageCDs1->hide();
    ImageCDs2 = picture(g, "ImageCDs2", pictures::cdsHalfFirst(), 216, 32, 103, 29);
    ImageCDs2->hide();
    ImageLogo = picture(g, "ImageLogo", pictures::logo(), 182, 18, 145, 58);
    LabelESC = label(g, "LabelESC", QStringLiteral("ESC = Exit"), 286, 158, 51, 13, Qt::AlignRight);
    setTextColour(LabelESC, kTeal);

    EditVBitrate = infoEdit(g, "EditVBitrate", QStringLiteral("0"), 120, 18, 33, 21);
    EditCDGroesse = infoEdit(g, "EditCDGroesse", QStringLiteral("0"), 120, 44, 25, 21);
    const int cutLefts[] = {64, 152, 240};
    QLineEdit** cuts[] = {&EditSchnitt1, &EditSchnitt2, &EditSchnitt3};
    const char* cutNames[] = {"EditSchnitt1", "EditSchnitt2", "EditSchnitt3"};
    for (int k = 0; k < 3; ++k) {
        QLineEdit* cut = infoEdit(g, cutNames[k], QStringLiteral("0"), cutLefts[k], 152, 49, 21);
        cut->hide();
        *cuts[k] = cut;
    }
    CheckBoxAutoClipboard = checkBox(
        g, "CheckBoxAutoClipboard", QStringLiteral("Copy 1st Value to Clipboard"), 15, 72, 162, 17);
    CheckBoxAutoClipboard->setToolTip(
        QStringLiteral("Copy first cutting position to clipboard on load/change."));
    // In the column of "Save Settings" above, over the logo's empty lower edge; a wider text
    // grows it to the left.
    ButtonWriteParts =
        button(g, "ButtonWriteParts", QStringLiteral("&Write parts…"), 256, 74, 81, 21);
    const int wide = ButtonWriteParts->sizeHint().width();
    if (wide > 81) ButtonWriteParts->setGeometry(337 - wide, 74, wide, 21);
    ButtonWriteParts->setAccessibleName(QStringLiteral("Write parts"));
    ButtonWriteParts->setEnabled(false);
}

void TFormMain::createHelpPanel() {
    PanelHelp = make<QFrame>(this, "PanelHelp", 8, 0, 353, 201);
    PanelHelp->setFrameShape(QFrame::NoFrame);
    PanelHelp->setAutoFillBackground(true);
    PanelHelp->hide();
    QWidget* p = PanelHelp;

    Label1 = wrapped(p, "Label1",
                     QStringLiteral("Splicor helps you with cutting video files if you use 2-pass "
                                    "encoding and create movies on more than one CD."),
                     8, 16, 300, 26);
    Label11 = wrapped(p, "Label11",
                      QStringLiteral("The bitrates of scenes in a movie are very different. If you "
                                     "cut into parts with the same running time, mostly the files "
                                     "haven't the same size (and probably don't fit on a CD)."),
                      8, 52, 325, 39);
    Label12 = wrapped(p, "Label12",
                      QStringLiteral("This program analyzes an AVI in any format (DivX 3/4/5, XviD "
                                     "etc.) or (to save time) the divx.log of your DivX 5.0.3+ and "
                                     "tells you where to cut to get files of equal size."),
                      8, 104, 323, 39);
    // One line in the design font; kept on one line here too, above the link row.
    const QString learnMore = QStringLiteral("To learn more about this program, read the");
    Label13 = wrapped(p, "Label13", learnMore, 8, 160,
                      std::max(192, QFontMetrics(font()).horizontalAdvance(learnMore) + 2), 26);
    Image2 = picture(p, "Image2", pictures::silhouette(), 280, 150, 57, 41);
    Image2->setAttribute(Qt::WA_NoMousePropagation);
    LabelHtmlDoc = link(p, "LabelHtmlDoc", QStringLiteral("html documentation"), 8, 173, 92, 13);
    Label18 = label(p, "Label18", QStringLiteral("or visit"), 104, 173, 32, 13);
    Label18->setAttribute(Qt::WA_NoMousePropagation);
    LabelWwwLink = link(p, "LabelWwwLink", QLatin1String(kWebSiteHost), 138, 173, 84, 13);
    LabelWwwLink->setToolTip(QString::fromLatin1(kWebSiteAddress));
    // Where a text runs wider than the design's, the row moves right instead of overlapping.
    Label18->move(std::max(104, LabelHtmlDoc->x() + LabelHtmlDoc->width() + 2), 173);
    LabelWwwLink->move(std::max(138, Label18->x() + Label18->width() + 2), 173);
}

void TFormMain::createNonVisualItems() {
    OpenDialog1 = new QFileDialog(this);
    OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
    OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
    OpenDialog1->setFileMode(QFileDialog::AnyFile);  // a typed name need not exist
    OpenDialog1->setOption(QFileDialog::DontUseNativeDialog);
    OpenDialog1->setOption(QFileDialog::HideNameFilterDetails);  // the descriptions alone
    OpenDialog1->setFilter(OpenDialog1->filter() & ~QDir::CaseSensitive);
    // Every input the window reads first, so that no movie it reads is hidden at first.
    OpenDialog1->setNameFilters({QStringLiteral("Logs and movies (*.log *.avi *.mkv *.mp4 *.m4v "
                                                "*.mov *.webm)"),
                                 QStringLiteral("DivX 5.0.3+ Log Files and AVIs (*.log *.avi)"),
                                 QStringLiteral("DivX 5.0.3+ Log Files (*.log)"),
                                 QStringLiteral("AVI files (any video codec) (*.avi)"),
                                 QStringLiteral("Matroska, MP4 and QuickTime movies "
                                                "(*.mkv *.mp4 *.m4v *.mov *.webm)"),
                                 QStringLiteral("All files (*)")});
    OpenDialog1->selectNameFilter(OpenDialog1->nameFilters().first());

    TimerCheckFinished = new QTimer(this);
    TimerCheckFinished->setObjectName(QStringLiteral("TimerCheckFinished"));
    TimerCheckFinished->setInterval(100);
    TimerCheckFinished->setSingleShot(true);

    FileDrop = new TFileDrop(this);
    FileDrop->setObjectName(QStringLiteral("FileDrop"));
    FileDrop->SetDropControl(GroupBoxInputFile);
    FileDrop->SetEnableDrop(true);
    // Beside the design: a file dropped anywhere else on the window counts as on the input
    // group. The edit fields take no text drops, so that the window gets them.
    WindowDrop = new TFileDrop(this);
    WindowDrop->setObjectName(QStringLiteral("WindowDrop"));
    WindowDrop->SetDropControl(this);
    WindowDrop->SetEnableDrop(true);
    for (QLineEdit* edit : findChildren<QLineEdit*>()) edit->setAcceptDrops(false);

    WinXP1 = new TWinXP(this);
    WinXP1->setObjectName(QStringLiteral("WinXP1"));
}

void TFormMain::arrangeTabOrder() {
    // Group by group in the window's tab order, each group's controls in their own order.
    const QWidget* chain[] = {EditVBitrate,      EditCDGroesse,      EditSchnitt1,
                              EditSchnitt2,      EditSchnitt3,       CheckBoxAutoClipboard,
                              ComboBoxCDsize,    ComboBoxFramerate,  CheckBoxHalf,
                              CheckBoxHalfFirst, ButtonSaveSettings, ComboBoxABitrate,
                              ButtonAbout,       ButtonDatei,        EditDatei,
                              EditSizeMB,        EditFrames,         EditHMS,
                              ButtonWriteParts};
    for (size_t i = 1; i < std::size(chain); ++i)
        QWidget::setTabOrder(const_cast<QWidget*>(chain[i - 1]), const_cast<QWidget*>(chain[i]));
    EditVBitrate->setFocus();
}

void TFormMain::connectHandlers() {
    connect(ButtonDatei, &QPushButton::clicked, this, &TFormMain::ButtonDateiClick);
    // Only the user raises the combo handlers: typing (textEdited) or picking (activated).
    connect(ComboBoxCDsize, &QComboBox::activated, this, &TFormMain::ComboBoxCDsizeChange);
    connect(ComboBoxFramerate->lineEdit(), &QLineEdit::textEdited, this,
            &TFormMain::ComboBoxFramerateChange);
    connect(ComboBoxFramerate, &QComboBox::activated, this, &TFormMain::ComboBoxFramerateChange);
    connect(ComboBoxABitrate->lineEdit(), &QLineEdit::textEdited, this,
            &TFormMain::ComboBoxABitrateChange);
    connect(ComboBoxABitrate, &QComboBox::activated, this, &TFormMain::ComboBoxABitrateChange);
    // A check box's handler runs on a click and when the program changes its state.
    connect(CheckBoxHalf, &QCheckBox::toggled, this, &TFormMain::CheckBoxHalfClick);
    connect(CheckBoxHalfFirst, &QCheckBox::toggled, this, &TFormMain::ComboBoxCDsizeChange);
    connect(ButtonAbout, &QPushButton::clicked, this, &TFormMain::ButtonAboutClick);
    connect(ButtonSaveSettings, &QPushButton::clicked, this, &TFormMain::ButtonSaveSettingsClick);
    connect(TimerCheckFinished, &QTimer::timeout, this, &TFormMain::TimerCheckFinishedTimer);
    FileDrop->OnDrop = [this](TFileDrop* sender) { FileDropDrop(sender); };
    WindowDrop->OnDrop = [this](TFileDrop* sender) { FileDropDrop(sender); };

    // Escape closes from every control of the window, also from a combo box's own editor;
    // the modifiers are not looked at.
    for (const Qt::KeyboardModifiers modifiers :
         {Qt::KeyboardModifiers(), Qt::KeyboardModifiers(Qt::ShiftModifier),
          Qt::KeyboardModifiers(Qt::ControlModifier), Qt::KeyboardModifiers(Qt::AltModifier),
          Qt::ShiftModifier | Qt::ControlModifier, Qt::ShiftModifier | Qt::AltModifier,
          Qt::ControlModifier | Qt::AltModifier,
          Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier}) {
        auto* escape = new QShortcut(QKeyCombination(modifiers, Qt::Key_Escape), this);
        escape->setContext(Qt::WindowShortcut);
        connect(escape, &QShortcut::activated, this, &TFormMain::FormKeyDown);
    }

    // The panel and its four texts hide it; the picture, "or visit" and the links do not.
    for (QWidget* hides :
         std::initializer_list<QWidget*>{PanelHelp, Label1, Label11, Label12, Label13})
        connect(ClickWatcher::watch(hides, ClickWatcher::Click::Consumed), &ClickWatcher::clicked,
                this, &TFormMain::PanelHelpClick);
    connect(LabelHtmlDoc, &QLabel::linkActivated, this, &TFormMain::LabelHtmlDocClick);
    connect(LabelWwwLink, &QLabel::linkActivated, this, &TFormMain::LabelWwwLinkClick);

    // The cut fields copy on a click and still take it themselves (selection, focus).
    for (QLineEdit* field : {EditSchnitt1, EditSchnitt2, EditSchnitt3})
        connect(ClickWatcher::watch(field, ClickWatcher::Click::PassedOn), &ClickWatcher::clicked,
                this, &TFormMain::CopyToClipboard);
}

}  // namespace splicor
